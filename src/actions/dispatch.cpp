/*
 * Turns a chat action into a host dispatch: it encodes the action, decodes those bytes back
 * through the host's registry so the value applied is the one that replicates, and hands it to
 * DocumentHost::dispatch with a context built from the Describe visitor and action_name. A failed
 * dispatch is reported as one warning line and its result still returned. chat_context_provider
 * builds the same context for chat actions that reach the host already encoded, and
 * chat_action_registry supplies a registry with the chat action registered.
 */
#include "actions/dispatch.h"

#include <iostream>
#include <memory>
#include <utility>
#include <variant>

#include "actions/action_json.h"
#include "actions/typed_action.h"

namespace chat::actions {
namespace {

// A label for people, a target kind such as chat.message or chat.call, and the id within that
// kind.
struct Described {
  std::string label;
  std::string kind;
  std::string id;
};

std::string pick(bool first, const char* yes, const char* no) {
  return first ? yes : no;
}

// Needs an overload for every ChatAction alternative; message actions target the message id, call
// actions and MarkRead the channel id.
struct Describe {
  Described operator()(const SendMessage& a) const {
    return {"Send message", "chat.message", a.id};
  }
  Described operator()(const EditMessage& a) const {
    return {"Edit message", "chat.message", a.id};
  }
  Described operator()(const DeleteMessage& a) const {
    return {"Delete message", "chat.message", a.id};
  }
  Described operator()(const AddReaction& a) const {
    return {"Add reaction", "chat.message", a.msg};
  }
  Described operator()(const RemoveReaction& a) const {
    return {"Remove reaction", "chat.message", a.msg};
  }
  Described operator()(const PinMessage& a) const {
    return {pick(a.pinned, "Pin message", "Unpin message"), "chat.message", a.msg};
  }
  Described operator()(const CreateChannel& a) const {
    return {"Create channel", "chat.channel", a.id};
  }
  Described operator()(const CreateCategory& a) const {
    return {"Create category", "chat.category", a.id};
  }
  Described operator()(const RenameCategory& a) const {
    return {"Rename category", "chat.category", a.id};
  }
  Described operator()(const DeleteCategory& a) const {
    return {"Delete category", "chat.category", a.id};
  }
  Described operator()(const SetCategoryCollapsed& a) const {
    return {pick(a.collapsed, "Collapse category", "Expand category"), "chat.category", a.id};
  }
  Described operator()(const ReorderChannel& a) const {
    return {pick(a.up, "Move channel up", "Move channel down"), "chat.channel", a.id};
  }
  Described operator()(const RenameChannel& a) const {
    return {"Rename channel", "chat.channel", a.id};
  }
  Described operator()(const DeleteChannel& a) const {
    return {"Delete channel", "chat.channel", a.id};
  }
  Described operator()(const ArchiveChannel& a) const {
    return {pick(a.archived, "Archive channel", "Unarchive channel"), "chat.channel", a.id};
  }
  Described operator()(const MarkRead& a) const {
    return {"Mark channel read", "chat.channel", a.channel};
  }
  Described operator()(const SetAgentWork& a) const {
    return {"Update agent work", "chat.message", a.msg};
  }
  Described operator()(const JoinCall& a) const { return {"Join call", "chat.call", a.channel}; }
  Described operator()(const LeaveCall& a) const { return {"Leave call", "chat.call", a.channel}; }
  Described operator()(const SetCallState& a) const {
    return {"Update call state", "chat.call", a.channel};
  }
  Described operator()(const SetScreenShare& a) const {
    return {pick(a.sharing, "Start presenting", "Stop presenting"), "chat.call", a.channel};
  }
  Described operator()(const SetCallTicket& a) const {
    return {"Update call connection", "chat.call", a.channel};
  }
};

}  // namespace

zarn_actions::ActionRegistry chat_action_registry() {
  zarn_actions::ActionRegistry registry;
  register_chat_action(registry);
  return registry;
}

std::string action_name(const ChatAction& action) {
  const Json j = to_json_value(action);
  // Only a single-member object carries a variant name to humanize, its one key.
  if (!j.is_object() || j.size() != 1) return "Update";
  return zarn_actions::context::humanize_identifier(j.begin().key());
}

zarn_actions::ActionContext dispatch_context(
    const ChatAction& action, const std::optional<zarn_actions::ActorIdentity>& identity) {
  Described d = std::visit(Describe{}, action);
  zarn_actions::ActionContext ctx;
  ctx.app_id = std::string(kActionContextAppId);
  ctx.app_name = std::string(kActionContextAppName);
  ctx.action_name = action_name(action);
  ctx.label = std::move(d.label);
  // The target id is kind and id joined by a colon, so CreateChannel with id general gives
  // chat.channel:general; message targets display as Message instead of their id.
  ctx.target =
      zarn_actions::ActionTarget{d.kind + ":" + d.id, d.kind == "chat.message" ? "Message" : d.id};
  return identity ? ctx.enriched_by(*identity) : ctx;
}

zarn_actions::DispatchResult dispatch_chat_action(
    zarn_ui::DocumentHost& host, const ChatAction& action,
    const std::optional<zarn_actions::ActorIdentity>& identity, zarn_ui::Origin origin,
    const Warn& warn) {
  // encoded.json is also what a failure warning quotes.
  const zarn_actions::EncodedAction encoded = encode_chat_action(action);
  // The value applied is the one decoded from the bytes that replicate, so this replica and
  // its peers apply the same action.
  // Decoded by the host's registry, whose chat decoder shares a message-id index across actions.
  auto decoded = zarn_actions::decode_with(host.registry(), encoded);
  std::unique_ptr<zarn_actions::TypedAction> owned;
  // Only a successful decode holds a TypedAction; otherwise owned stays null.
  if (auto* typed = std::get_if<std::unique_ptr<zarn_actions::TypedAction>>(&decoded)) {
    owned = std::move(*typed);
  }
  // A null or non-chat result falls back to decoding the JSON directly, and then to the original
  // action, so dispatch always has a ChatTypedAction to run.
  if (dynamic_cast<const ChatTypedAction*>(owned.get()) == nullptr) {
    auto plain = decode_chat_action(encoded.json);
    owned = std::make_unique<ChatTypedAction>(plain ? std::move(plain).value() : action);
  }
  // The context is built from the original action, not the decoded one.
  auto result = host.dispatch(*owned, encoded, dispatch_context(action, identity), origin);
  if (!result.has_value()) {
    const std::string line = "warning: action dispatch failed: " + result.error().display_text() +
                             "; action: " + encoded.json;
    // An empty Warn sends the line to standard error with a newline added.
    if (warn) {
      warn(line);
    } else {
      std::cerr << line << '\n';
    }
  }
  return result;
}

zarn_ui::DocumentHost::ContextProvider chat_context_provider(
    std::function<std::optional<zarn_actions::ActorIdentity>()> identity) {
  // identity is called each time a context is built, so the actor is whoever it names then; an
  // empty function gives no identity.
  return [identity = std::move(identity)](
             const zarn_actions::TypedAction& typed,
             const zarn_actions::EncodedAction&) -> std::optional<zarn_actions::ActionContext> {
    const auto* chat = dynamic_cast<const ChatTypedAction*>(&typed);
    if (chat == nullptr) return std::nullopt;
    return dispatch_context(chat->action(), identity ? identity() : std::nullopt);
  };
}

}  // namespace chat::actions
