// What the views read of the application, one record per owner: the shell's (selection, modes,
// who the local user is, presence, layout, pointer) and each feature's. The application's
// features own these records; a frame hands the views a ViewState of const references to them,
// so nothing a view does while drawing changes them. The four text fields are the platform's
// widgets and draw themselves (recording their own geometry), so they travel apart, in
// TextFields. UI thread only.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "attachments/listing.h"
#include "document/read_model.h"
#include "platform/zarn_ui/geometry.h"
#include "platform/zarn_ui/presence.h"
#include "platform/zarn_ui/text_input.h"
#include "views/control_id.h"
#include "views/layout.h"

namespace chat::views {

struct LocalPerson {
  std::string id;
  std::string name;
  std::string initials;
  std::size_t color_idx = 0;
};

struct RosterEntry {
  std::string name;  // trimmed, never empty
  zarn_ui::Color color{};
};

struct LayoutState {
  zarn_ui::Rect bounds{};
  double scale = 1;  // the frame's text scale, as given (geometry divides by max(scale, 1))
  LayoutFlags flags{};
  Flap left{};
  Flap right{};
  PaneGeometry panes{};
  // Where the last frame drew the composers and the popover cards (see FrameOutput).
  zarn_ui::Rect main_composer{};
  zarn_ui::Rect thread_composer{};
  std::vector<zarn_ui::Rect> popover_cards{};
};

// The shell's record: what every view may read.
struct ShellState {
  document::Selection selection{};
  bool inbox_mode = false;
  bool thread_focus = false;  // the thread composer, not the main one, is the active composer

  LocalPerson local{};
  std::vector<std::string> self_ids{};
  zarn_ui::PresenceCtx presence{};
  std::map<std::string, RosterEntry, std::less<>> roster{};

  LayoutState layout{};
  std::optional<ControlId> hovered{};
  zarn_ui::Point pointer{};  // logical pixels
  // Bumped whenever the read model is replaced; 0 means "not tracked", so views must not reuse
  // anything derived from an earlier model.
  std::uint64_t model_generation = 0;
  // What the bump to `generation` did to the current channel's messages: those below `kept`
  // stayed where they were, unchanged but for `rewritten` (ascending); the rest are new. A
  // view one generation behind extends what it derived instead of deriving it all again.
  struct MessagesDelta {
    std::uint64_t generation = 0;
    std::size_t kept = 0;
    std::vector<std::size_t> rewritten{};
  };
  MessagesDelta messages_delta{};

  bool can_write() const { return presence.permissions.can_write(); }
  bool can_read() const { return presence.permissions.can_read(); }
  // The local user id, or one of the ids that count as the local user.
  bool is_self(std::string_view user_id) const;
};

// ---- Sidebar.

// A press on a channel row that may become a leftward swipe.
struct ChannelGesture {
  zarn_ui::Point press{};
  zarn_ui::Point current{};
  std::string channel{};
  std::size_t channel_index = 0;
  bool active = false;
};

struct SidebarState {
  ChannelGesture gesture{};
};

// ---- Conversation.

struct EditHistoryState {
  bool open = false;
  std::string message{};
  zarn_ui::Rect anchor{};
};

struct ConversationState {
  bool follow_latest = true;
  double scroll_offset = 0;                     // logical pixels scrolled back from the newest
  std::optional<std::string> reveal_message{};  // centre this message once
  EditHistoryState history{};
};

// ---- Thread and people (the right pane).

struct ThreadState {
  std::optional<std::string> highlighted_person{};  // last opened through navigation
};

// ---- Composer, message edits, renames and the emoji picker.

struct RenameTarget {
  enum class Kind { Channel, Category };
  Kind kind = Kind::Channel;
  std::string id;
};

struct EmojiPickerState {
  bool open = false;
  std::optional<std::string> message;  // none: the picker targets the composer
  zarn_ui::Rect anchor{};
};

struct ComposerState {
  // The composer's last input was cut to fit one message; cleared by the next edit.
  bool main_cut = false;
  bool thread_cut = false;
  std::optional<std::string> editing_message{};
  std::optional<RenameTarget> rename{};
  EmojiPickerState picker{};
};

// The platform's text fields behind the composers, the edit card and the rename field.
struct TextFields {
  zarn_ui::TextInput main_composer;
  zarn_ui::TextInput thread_composer;
  zarn_ui::TextInput edit_input;
  zarn_ui::TextInput rename_input;
};

// ---- Attach popover.

struct AttachPopoverState {
  bool open = false;
  std::vector<attachments::ListingEntry> files{};
  std::optional<std::uint64_t> outstanding_listing{};
  std::uint64_t request_counter = 0;
  std::string status{};
  bool import_running = false;  // rows take no picks while a file is being imported
  std::string folder{};         // the listed folder; empty: the configured workspace folder
};

// ---- Calls: the local call as views show it (membership itself lives in the document).

struct CallViewState {
  bool in_call = false;
  std::string channel{};
  bool expanded = false;
  bool participants_shown = false;
  bool muted = false;
  bool deafened = false;
  bool audio_only = false;
  bool sharing = false;
};

// ---- Sync and sharing.

struct SyncViewState {
  // The identity bar's sync line ("Synced", "Syncing 3 changes", "Offline"); empty: no sync.
  std::string status{};
  std::string tooltip{};
  bool invite_open = false;
  std::string invite{};  // the line a person copies
  bool invite_copied = false;
  bool join_open = false;
  std::string join_text{};    // the invite pasted so far
  std::string join_status{};  // progress or the reason it failed
  bool joining = false;
};

// One frame's read-only view of every record.
struct ViewState {
  const ShellState& shell;
  const SidebarState& sidebar;
  const ConversationState& conversation;
  const ThreadState& thread;
  const ComposerState& composer;
  const AttachPopoverState& attach;
  const CallViewState& call;
  const SyncViewState* sync = nullptr;
};

}  // namespace chat::views
