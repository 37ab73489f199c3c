/*
 * Carries out chat navigation operations: each checks its target against the read model, and
 * against the document where messages must be found, and yields a ViewChange for the caller
 * together with a handled, failed or not-handled outcome. run_chat_operation gates by operation
 * type before the Run visitor does the work; the encoded overload first filters by type name and
 * decodes. A failure names what no longer exists and carries an empty change. common_reset and
 * leave_context hold the settings the open operations share.
 */
#include "actions/operations.h"

#include <algorithm>

#include "actions/action_json.h"
#include "document/messages.h"

namespace chat::actions {
namespace {

using zarn_actions::OperationOutcome;
using zarn_actions::OperationType;

OperationRun fail(std::string error) {
  return {OperationOutcome::failed(std::move(error)), {}};
}

OperationRun done(ViewChange change) {
  return {OperationOutcome::handled(), std::move(change)};
}

// Thread focus off, follow the newest message from the top, no highlighted person.
void common_reset(ViewChange& c) {
  c.thread_focus = false;
  c.follow_latest = true;
  c.scroll_offset = 0;
  c.scroll_animation = 0;
  c.open_person = std::optional<std::string>{};
}

// Inbox mode off, no thread, nothing to reveal.
void leave_context(ViewChange& c) {
  c.inbox_mode = false;
  c.open_thread = std::optional<std::string>{};
  c.revealed_message = std::optional<std::string>{};
  c.reveal_pending = false;
}

// Matches id and workspace both; the pointer is into model.channels and is valid as long as the
// model.
const document::Channel* channel_in(const document::ReadModel& model, std::string_view workspace,
                                    std::string_view channel) {
  for (const auto& c : model.channels) {
    if (c.id == channel && c.workspace == workspace) return &c;
  }
  return nullptr;
}

bool channel_has_message(const OperationInputs& in, std::string_view channel,
                         std::string_view message) {
  // The loaded messages of the open channel are searched first; a miss there, or another channel,
  // falls back to the document.
  if (in.model.current_channel == channel) {
    for (const auto& m : in.model.messages) {
      if (m.id == message) return true;
    }
  }
  return document::find_message(in.doc, channel, message).has_value();
}

// Written by `user`, mentioning them or carrying their reaction. Only those fields are read:
// a person from elsewhere is looked for through every channel.
bool involves(const crdt::MapView& m, std::string_view user) {
  const auto is = [&](const std::string* s) { return s != nullptr && *s == user; };
  if (is(m.str("author"))) return true;
  bool found = false;
  // The visit has no early exit, so found latches once true over the remaining entries.
  m.visit_list_maps("mentions",
                    [&](const crdt::MapView& e) { found = found || is(e.str("user")); });
  if (found) return true;
  m.visit_list_maps("reactions", [&](const crdt::MapView& e) {
    const std::string* emoji = e.str("emoji");
    // A reaction with an empty emoji does not count as involvement.
    found = found || (emoji != nullptr && !emoji->empty() && is(e.str("user")));
  });
  return found;
}

bool any_involves(const crdt::Document& doc, std::string_view channel, std::string_view user) {
  const auto list = document::channel_messages(doc, channel);
  if (!list) return false;
  bool found = false;
  doc.visit_list_maps(*list, [&](const crdt::MapView& m) { found = found || involves(m, user); });
  return found;
}

struct Run {
  const OperationInputs& in;

  OperationRun operator()(const OpenWorkspace& op) const {
    const auto& ws = in.model.workspaces;
    if (std::none_of(ws.begin(), ws.end(), [&](const auto& w) { return w.id == op.workspace; }))
      return fail("workspace no longer exists");
    ViewChange c;
    c.selected_workspace = op.workspace;
    // An empty current channel opens the workspace with no conversation chosen.
    c.current_channel = std::string();
    leave_context(c);
    common_reset(c);
    return done(std::move(c));
  }

  OperationRun operator()(const OpenChannel& op) const {
    if (!channel_in(in.model, op.workspace, op.channel))
      return fail("conversation no longer exists");
    ViewChange c;
    c.selected_workspace = op.workspace;
    c.current_channel = op.channel;
    leave_context(c);
    common_reset(c);
    return done(std::move(c));
  }

  OperationRun operator()(const OpenCategory& op) const {
    const auto& cats = in.model.categories;
    if (std::none_of(cats.begin(), cats.end(), [&](const auto& k) {
          return k.id == op.category && k.workspace == op.workspace;
        }))
      return fail("category no longer exists");
    const document::Channel* first = nullptr;
    for (const auto& ch : in.model.channels) {
      if (ch.voice || ch.workspace != op.workspace || ch.category != op.category) continue;
      // The first non-voice channel of the category by smallest order; on equal orders the earlier
      // one in model.channels wins, and with none no channel is chosen.
      if (first == nullptr || ch.order < first->order) first = &ch;
    }
    ViewChange c;
    c.selected_workspace = op.workspace;
    c.current_channel = first != nullptr ? first->id : std::string();
    leave_context(c);
    common_reset(c);
    return done(std::move(c));
  }

  OperationRun operator()(const RevealMessage& op) const {
    if (!channel_in(in.model, op.workspace, op.channel))
      return fail("conversation no longer exists");
    if (!channel_has_message(in, op.channel, op.message)) return fail("message no longer exists");
    ViewChange c;
    c.selected_workspace = op.workspace;
    c.current_channel = op.channel;
    c.inbox_mode = false;
    // A parent opens that thread in the right flap with focus; without one the message is shown in
    // the main list.
    c.open_thread = op.parent;
    c.revealed_message = std::optional<std::string>(op.message);
    c.reveal_pending = true;
    c.open_person = std::optional<std::string>{};
    c.scroll_animation = 0;
    // The list stays where the message is shown.
    c.follow_latest = false;
    c.thread_focus = op.parent.has_value();
    c.open_right_flap = op.parent.has_value();
    return done(std::move(c));
  }

  OperationRun operator()(const OpenPerson& op) const {
    const auto& users = in.model.users;
    if (std::none_of(users.begin(), users.end(), [&](const auto& u) { return u.id == op.user; }))
      return fail("person no longer exists");
    ViewChange c;
    const auto& people = in.model.people;
    const bool here =
        std::any_of(people.begin(), people.end(), [&](const auto& p) { return p.id == op.user; });
    // A person listed in people keeps the current view; anyone else sends it to the first channel,
    // in model order, where they wrote, were mentioned or reacted, and with none the selection
    // stays.
    if (!here) {
      for (const auto& ch : in.model.channels) {
        if (any_involves(in.doc, ch.id, op.user)) {
          c.selected_workspace = ch.workspace;
          c.current_channel = ch.id;
          break;
        }
      }
    }
    // No common_reset here, so scroll position and following are left as they were.
    c.inbox_mode = false;
    c.open_thread = std::optional<std::string>{};
    c.revealed_message = std::optional<std::string>{};
    c.open_person = std::optional<std::string>(op.user);
    c.thread_focus = false;
    c.open_right_flap = true;
    return done(std::move(c));
  }

  OperationRun operator()(const ImportAttachment& op) const {
    if (op.path.empty()) return fail("attachment path is empty");
    const auto& chans = in.model.channels;
    // The channel is matched by id alone, in any workspace.
    if (std::none_of(chans.begin(), chans.end(),
                     [&](const auto& ch) { return ch.id == op.channel; }))
      return fail("conversation no longer exists");
    ViewChange c;
    c.import = ImportRequest{op.channel, op.path};
    return done(std::move(c));
  }
};

}  // namespace

OperationRun run_chat_operation(OperationType type, const ChatOperation& op,
                                const OperationInputs& in) {
  // ImportAttachment needs Effect; any other operation runs only under View, Effect is a failure,
  // and None or any other type is not handled.
  if (std::holds_alternative<ImportAttachment>(op)) {
    if (type != OperationType::Effect)
      return fail("attachment import requires an Effect operation");
  } else if (type == OperationType::None) {
    return {OperationOutcome::not_handled(), {}};
  } else if (type == OperationType::Effect) {
    return fail("Chat navigation requires a View operation");
  } else if (type != OperationType::View) {
    return {OperationOutcome::not_handled(), {}};
  }
  return std::visit(Run{in}, op);
}

OperationRun run_chat_operation(OperationType type, const zarn_actions::EncodedAction& encoded,
                                const OperationInputs& in) {
  // Other type names are left to other handlers; a decode error becomes a failure carrying the
  // decoder's text.
  if (encoded.type_name != kChatOperationType) return {OperationOutcome::not_handled(), {}};
  auto op = decode_chat_operation(encoded.json);
  if (!op) return fail(op.error());
  return run_chat_operation(type, *op, in);
}

}  // namespace chat::actions
