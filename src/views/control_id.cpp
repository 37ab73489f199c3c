/*
 * Maps each ControlKind to its debug name and its string id through a constexpr table that is
 * indexed by the enumerator's numeric value. kind_name and string_id both find a kind's row by
 * casting the kind to an index, so the table must hold exactly one row per kind, in enumeration
 * order. A static_assert checks that at compile time. string_id then either joins the row's stable
 * prefix with the control's `a` and `b` payload, or builds a "chat.control:" debug id, as the
 * row's Form says. Kinds outside the table come out as "Unknown".
 */
#include "views/control_id.h"

#include <array>

namespace chat::views {

namespace {

// How a kind's string id is formed from its payload.
enum class Form : std::uint8_t {
  Plain,    // the stable id alone
  A,        // stable id + ":" + a
  AB,       // stable id + ":" + a + ":" + b
  // The payload is ignored, so every control of a Debug kind gets the same id.
  Debug,    // "chat.control:" + the variant name
  // Only `a` goes into the id; `b` is ignored.
  DebugMsg  // "chat.control:" + the variant name with its msg field
};

// One table row. `name` is what kind_name returns and what the debug forms embed. `stable` is
// empty on the rows whose Form is Debug or DebugMsg, because those forms never read it.
struct Identity {
  ControlKind kind;
  std::string_view name;
  std::string_view stable;
  Form form;
};

// One row per kind, in the enumeration's order.
constexpr std::array kIdentities{
    Identity{ControlKind::Inbox, "Inbox", "chat.inbox", Form::Plain},
    Identity{ControlKind::CurrentContext, "CurrentContext", "chat.current-context", Form::Plain},
    Identity{ControlKind::Channel, "Channel", "chat.channel", Form::A},
    Identity{ControlKind::VoiceChannel, "VoiceChannel", "chat.voice-channel", Form::A},
    Identity{ControlKind::CategoryToggle, "CategoryToggle", "chat.category-toggle", Form::A},
    Identity{ControlKind::AddChannel, "AddChannel", "chat.add-channel", Form::AB},
    Identity{ControlKind::AddCategory, "AddCategory", "chat.add-category", Form::A},
    Identity{ControlKind::FocusRename, "FocusRename", "chat.rename", Form::Plain},
    Identity{ControlKind::Reaction, "Reaction", "chat.reaction", Form::AB},
    Identity{ControlKind::AddReaction, "AddReaction", "chat.add-reaction", Form::A},
    Identity{ControlKind::OpenThread, "OpenThread", "chat.open-thread", Form::A},
    Identity{ControlKind::EditHistory, "EditHistory", "chat.edit-history", Form::A},
    Identity{ControlKind::MessageMenu, "MessageMenu", {}, Form::DebugMsg},
    Identity{ControlKind::EditSave, "EditSave", "chat.edit-save", Form::Plain},
    Identity{ControlKind::EditCancel, "EditCancel", "chat.edit-cancel", Form::Plain},
    Identity{ControlKind::FocusEdit, "FocusEdit", "chat.message-edit", Form::Plain},
    Identity{ControlKind::EmojiChoice, "EmojiChoice", "chat.emoji-choice", Form::A},
    Identity{ControlKind::FocusMain, "FocusMain", "chat.composer", Form::Plain},
    Identity{ControlKind::FocusThread, "FocusThread", "chat.thread-composer", Form::Plain},
    Identity{ControlKind::Send, "Send", "chat.send", Form::Plain},
    Identity{ControlKind::JumpToLatest, "JumpToLatest", "chat.jump-to-latest", Form::Plain},
    Identity{ControlKind::ComposerEmoji, "ComposerEmoji", "chat.composer-emoji", Form::Plain},
    Identity{ControlKind::Attach, "Attach", "chat.attach", Form::Plain},
    Identity{ControlKind::AttachPick, "AttachPick", "chat.attach-pick", Form::A},
    Identity{ControlKind::StartCall, "StartCall", "chat.start-call", Form::Plain},
    Identity{ControlKind::CloseThread, "CloseThread", "chat.close-thread", Form::Plain},
    Identity{ControlKind::CallDragHandle, "CallDragHandle", {}, Form::Debug},
    Identity{ControlKind::CallParticipantsToggle, "CallParticipantsToggle",
             "chat.call-participants", Form::Plain},
    Identity{ControlKind::CallMute, "CallMute", "chat.call-mute", Form::Plain},
    Identity{ControlKind::CallDeafen, "CallDeafen", "chat.call-deafen", Form::Plain},
    Identity{ControlKind::CallAudioOnly, "CallAudioOnly", "chat.call-audio-only", Form::Plain},
    Identity{ControlKind::CallShareScreen, "CallShareScreen", "chat.call-share-screen",
             Form::Plain},
    Identity{ControlKind::CallExpand, "CallExpand", "chat.call-expand", Form::Plain},
    Identity{ControlKind::CallLeave, "CallLeave", "chat.call-leave", Form::Plain},
    Identity{ControlKind::ToggleLeftFlap, "ToggleLeftFlap", "chat.toggle-navigation", Form::Plain},
    Identity{ControlKind::ToggleRightFlap, "ToggleRightFlap", "chat.toggle-details", Form::Plain},
    Identity{ControlKind::SyncStatus, "SyncStatus", "chat.sync-status", Form::Plain},
    Identity{ControlKind::AddWorkspace, "AddWorkspace", "chat.join-workspace", Form::Plain},
    Identity{ControlKind::InviteCopy, "InviteCopy", "chat.invite-copy", Form::Plain},
    Identity{ControlKind::JoinPaste, "JoinPaste", "chat.join-paste", Form::Plain},
    Identity{ControlKind::JoinConfirm, "JoinConfirm", "chat.join-confirm", Form::Plain},
    Identity{ControlKind::OpenSearch, "OpenSearch", "chat.search", Form::Plain},
    Identity{ControlKind::Dismiss, "Dismiss", {}, Form::Debug},
};

// Checks that each row's kind equals its index, so identity() can index the table directly. The
// final check that the last row is Dismiss also catches a table that stops short of the
// enumeration's end, which the per-index loop alone would accept.
constexpr bool in_enumeration_order() {
  for (std::size_t i = 0; i < kIdentities.size(); ++i) {
    if (static_cast<std::size_t>(kIdentities[i].kind) != i) return false;
  }
  return kIdentities.back().kind == ControlKind::Dismiss;
}
static_assert(in_enumeration_order(), "one identity per control kind, in enumeration order");

// Returns null for a value past the table, such as a ControlKind cast from an out-of-range
// integer. Both callers turn null into "Unknown".
const Identity* identity(ControlKind kind) {
  const auto i = static_cast<std::size_t>(kind);
  return i < kIdentities.size() ? &kIdentities[i] : nullptr;
}

}  // namespace

std::string_view kind_name(ControlKind kind) {
  const Identity* id = identity(kind);
  return id ? id->name : std::string_view("Unknown");
}

// Examples: ControlId::of(Channel, "c_general") gives "chat.channel:c_general". AddChannel with a
// = "w1" and b = "k2" gives "chat.add-channel:w1:k2". Dismiss gives "chat.control:Dismiss". An
// empty `a` on an A-form kind still keeps the colon, as in "chat.channel:".
std::string string_id(const ControlId& id) {
  const Identity* ident = identity(id.kind);
  if (ident == nullptr) return "chat.control:Unknown";
  const std::string stable(ident->stable);
  switch (ident->form) {
    case Form::Plain:
      return stable;
    case Form::A:
      return stable + ":" + id.a;
    case Form::AB:
      return stable + ":" + id.a + ":" + id.b;
    case Form::Debug:
      return "chat.control:" + std::string(ident->name);
    case Form::DebugMsg:
      // Example: MessageMenu with a = "m7" gives chat.control:MessageMenu { msg: "m7" }.
      return "chat.control:" + std::string(ident->name) + " { msg: \"" + id.a + "\" }";
  }
  // Reached only if `form` holds a value outside the five enumerators, since the switch returns
  // for each of them.
  return "chat.control:Unknown";
}

}  // namespace chat::views
