#include "actions/typed_action.h"

#include "actions/action_json.h"
#include "actions/apply.h"

namespace chat::actions {

std::string ChatTypedAction::debug_text() const {
  return std::string(variant_name(action_)) + " " + to_json_text(action_);
}

void ChatTypedAction::apply(crdt::Document& doc) const {
  if (ids_) {
    chat::actions::apply(doc, action_, *ids_);
  } else {
    chat::actions::apply(doc, action_);
  }
}

zarn::Result<std::unique_ptr<zarn_actions::TypedAction>> decode_typed_chat_action(
    std::string_view json) {
  auto action = decode_chat_action(json);
  if (!action) return std::move(action).take_error();
  return std::unique_ptr<zarn_actions::TypedAction>(
      std::make_unique<ChatTypedAction>(std::move(action).value()));
}

void register_chat_action(zarn_actions::ActionRegistry& registry) {
  // One id index per registration: the application applies action after action to one
  // document, and each SendMessage would otherwise read every message id to find duplicates.
  auto ids = std::make_shared<document::MessageIdIndex>();
  registry.insert(
      std::string(kChatActionType),
      [ids](std::string_view json) -> zarn::Result<std::unique_ptr<zarn_actions::TypedAction>> {
        auto action = decode_chat_action(json);
        if (!action) return std::move(action).take_error();
        // Applying drops a message it cannot keep; refusing here tells whoever sent it.
        if (const auto* send = std::get_if<SendMessage>(&action.value());
            send != nullptr && send->text.size() > kMaxMessageTextBytes) {
          return zarn::make_error("the text is " + std::to_string(send->text.size()) +
                                  " bytes; a message holds at most " +
                                  std::to_string(kMaxMessageTextBytes));
        }
        return std::unique_ptr<zarn_actions::TypedAction>(
            std::make_unique<ChatTypedAction>(std::move(action).value(), ids));
      });
}

}  // namespace chat::actions
