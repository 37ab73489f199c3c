// The composer feature: the main and thread composers with their drafts in the document,
// sending, the emoji picker, editing a message and renaming a channel or category. It owns the
// four text fields and decides which of them has input focus. Its controls: FocusMain,
// FocusThread, Send, ComposerEmoji, AddReaction, EmojiChoice, FocusEdit, EditSave, EditCancel
// and FocusRename. UI thread only.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/app_context.h"
#include "app/controls.h"
#include "app/conversation_feature.h"
#include "platform/zarn_ui/event.h"

namespace chat::app {

class ComposerFeature {
 public:
  ComposerFeature(AppContext& app, ConversationFeature& conversation);

  const views::ComposerState& state() const { return state_; }
  views::ComposerState& state() { return state_; }
  views::TextFields& fields() { return fields_; }
  const views::TextFields& fields() const { return fields_; }
  std::vector<ControlDecl> controls();

  // ---- Frame cycle.
  // Copies the drafts of the rebuilt model into the composers (and the override, if any).
  void mirror_drafts();
  // Which field has input focus: the edit or rename field while one is under way, else the
  // active composer.
  void recompute_focus();
  // Splices composer edits not yet in the document (from semantic text actions) into drafts.
  void flush_edits(zarn_ui::FrameCtx& ctx);
  // Text the main composer shows whatever its draft says, caret at the end (screenshots).
  void set_override(std::string text) { override_ = std::move(text); }

  // ---- Input.
  // While an edit or rename is under way every key goes to its field (Escape cancels); true
  // when the key was taken.
  bool take_field_key(const zarn_ui::KeyEvent& key, const zarn_ui::Event& event,
                      zarn_ui::EventCtx& ctx);
  // A key for the active composer: ArrowUp in an empty one edits the newest own message.
  void composer_key(const zarn_ui::KeyEvent& key, const zarn_ui::Event& event,
                    zarn_ui::EventCtx& ctx);
  // Text and composition: to the field under way, else to the active composer when `typing`.
  void text(const zarn_ui::Event& event, zarn_ui::EventCtx& ctx, bool typing);
  // Enter with nothing open sends; Shift+Enter inserts a line break.
  void enter(bool shift, zarn_ui::FrameCtx& ctx);
  // Pointer moves and releases reach every field, so a drag-selection can end anywhere.
  void forward_to_fields(const zarn_ui::Event& event, zarn_ui::EventCtx& ctx);
  // A semantic text action on one of the fields; false when it does nothing.
  bool text_action(views::ControlKind kind, const zarn_ui::SemanticAction& action);
  // Keyboard focus landed on a composer: thread focus follows it.
  void focus(views::ControlKind kind);

  // ---- What other features ask.
  bool editing() const { return state_.editing_message.has_value(); }
  bool renaming() const { return state_.rename.has_value(); }
  void start_edit(const std::string& message_id);
  void start_rename(views::RenameTarget target, std::string name);
  bool picker_open() const { return state_.picker.open; }
  void close_picker() { state_.picker = {}; }
  void send_active(zarn_ui::FrameCtx& ctx);

 private:
  bool thread_composer_active() const;
  zarn_ui::TextInput& active_composer();
  std::optional<std::string> active_draft_key() const;
  zarn_ui::TextInput* field_for(views::ControlKind kind);
  // Writes the composer's text to its draft when the field reports an edit.
  void splice_edit(zarn_ui::TextInput& input, std::string_view key, zarn_ui::FrameCtx& ctx);
  void insert(std::string_view text, zarn_ui::FrameCtx& ctx);
  void route(const zarn_ui::Event& event, zarn_ui::EventCtx& ctx);
  void start_edit_newest();
  void save_edit(zarn_ui::FrameCtx& ctx);
  void cancel_edit();
  void commit_rename(zarn_ui::FrameCtx& ctx);
  void cancel_rename();
  ControlDecl field_control(views::ControlKind kind, const char* label, zarn_ui::AccessRole role);

  AppContext& app_;
  ConversationFeature& conversation_;
  views::ComposerState state_;
  views::TextFields fields_;
  std::optional<std::string> override_;
  bool edits_pending_ = false;
};

}  // namespace chat::app
