/*
 * Holds the message list's scroll and follow-latest state and answers for the conversation's own
 * controls. Reaction controls carry the message id in a and the emoji in b. Their label, toggle
 * state and activation all start from the current model, so a message that is no longer found
 * reads as not reacted.
 */
#include "app/conversation_feature.h"

#include <algorithm>

#include "views/people.h"

namespace chat::app {

namespace {
using K = views::ControlKind;
using zarn_ui::AccessRole;
}  // namespace

ConversationFeature::ConversationFeature(AppContext& app) : app_(app) {}

std::vector<ControlDecl> ConversationFeature::controls() {
  return {
      {.kind = K::JumpToLatest,
       .role = AccessRole::Button,
       .label = fixed_label("Jump to latest message"),
       .activate = [this](const views::ControlId&, zarn_ui::FrameCtx&) { jump_to_latest(); }},
      {.kind = K::Reaction,
       .role = AccessRole::Toggle,
       .label =
           [this](const views::ControlId& id) {
             // When the local user has already reacted with this emoji, the label starts with
             // "Remove"; otherwise it starts with "Add".
             return std::string(self_reacted(id) ? "Remove " : "Add ") + id.b + " reaction";
           },
       .flag = [this](const views::ControlId& id) { return self_reacted(id); },
       .activate =
           [this](const views::ControlId& id, zarn_ui::FrameCtx& ctx) {
             // Without write access, activating a reaction does nothing.
             if (app_.shell.can_write()) toggle_reaction(id.a, id.b, ctx);
           }},
      {.kind = K::EditHistory,
       .role = AccessRole::Button,
       .label = fixed_label("Show edit history"),
       .activate =
           [this](const views::ControlId& id, zarn_ui::FrameCtx&) {
             // Records the popover as open, with the message id and the control's anchor.
             state_.history = {true, id.a, id.anchor};
           }},
      // A right press opens the message's menu; a left press on the row does nothing.
      {.kind = K::MessageMenu,
       .activate = [](const views::ControlId&, zarn_ui::FrameCtx&) {},
       .menu =
           [](const views::ControlId& id) {
             // Each MessageMenu control opens a Message menu for the message id in a.
             return std::optional(MenuTarget{MenuTarget::Kind::Message, id.a});
           }},
  };
}

void ConversationFeature::jump_to_latest() {
  state_.scroll_offset = 0;
  state_.follow_latest = true;
}

void ConversationFeature::scroll_by(double delta) {
  // 0 is the newest message at the bottom; there is nothing below it to scroll to.
  state_.scroll_offset = std::max(0.0, state_.scroll_offset + delta);
  // A negative delta leaves follow-latest as it was. Example: with offset 10 and delta -25, the
  // offset clamps to 0 and follow is unchanged.
  if (delta > 0) state_.follow_latest = false;
}

void ConversationFeature::take_scroll(const std::optional<views::ResolvedScroll>& scroll) {
  if (!scroll) return;
  state_.scroll_offset = scroll->offset;
  state_.follow_latest = scroll->follow;
  // Once the frame reports the requested message as revealed, the request is dropped so it is not
  // sought again.
  if (scroll->revealed) state_.reveal_message.reset();
}

bool ConversationFeature::self_reacted(const views::ControlId& id) const {
  const document::Message* msg = views::find_message(app_.model, id.a);
  if (msg == nullptr) return false;
  return std::any_of(msg->reactions.begin(), msg->reactions.end(), [&](const auto& group) {
    return group.emoji == id.b && views::reacted_by_self(app_.shell, group);
  });
}

void ConversationFeature::toggle_reaction(const std::string& message_id, const std::string& emoji,
                                          zarn_ui::FrameCtx& ctx) {
  const document::Message* msg = views::find_message(app_.model, message_id);
  if (msg == nullptr) return;
  for (const auto& group : msg->reactions) {
    if (group.emoji != emoji) continue;
    for (const auto& user : group.users) {
      // Remove the id that is stored, which may be another id that counts as the local user.
      if (app_.shell.is_self(user)) {
        // Only the first self id found is removed, so one toggle removes one reaction.
        app_.dispatch(actions::RemoveReaction{msg->channel, message_id, emoji, user}, ctx);
        return;
      }
    }
  }
  // No group with this emoji holds a self id, or no such group exists, so the reaction is added
  // under the local id.
  app_.dispatch(actions::AddReaction{msg->channel, message_id, emoji, app_.shell.local.id}, ctx);
}

}  // namespace chat::app
