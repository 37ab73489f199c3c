/*
 * Owns the chat view's four text fields: the main composer, the thread composer, the message edit
 * field and the rename field. It keeps composer text in step with per-channel and per-thread
 * drafts in the shared document. Keys reach an open edit or rename field first through
 * take_field_key, and otherwise a composer through composer_key, text and route. route writes each
 * change to the active draft with splice_edit and sends on submit. send_active reads the draft
 * back, adds mentions, dispatches the message through app_ and clears the draft. mirror_drafts
 * copies draft text from the model back into the fields. recompute_focus must follow any change to
 * thread focus, editing or renaming. Text actions only set edits_pending_, and flush_edits writes
 * them later.
 */
#include "app/composer_feature.h"

#include <algorithm>
#include <cstdio>
#include <utility>

#include "actions/apply.h"
#include "compose/mentions.h"
#include "document/ids.h"
#include "platform/zarn_ui/host/document_host.h"
#include "views/conversation.h"
#include "views/people.h"

namespace chat::app {

namespace {

using K = views::ControlKind;
using zarn_ui::AccessRole;
using zarn_ui::Key;

constexpr double kChannelRenameSize = 14;
constexpr double kCategoryRenameSize = 12;

}  // namespace

ComposerFeature::ComposerFeature(AppContext& app, ConversationFeature& conversation)
    : app_(app), conversation_(conversation) {
  // The rename field is single-line and, unlike the other three fields, has no byte limit.
  // recompute_focus gives the fields a consistent focus from the start.
  fields_.rename_input.set_line_mode(zarn_ui::LineMode::Single);
  fields_.edit_input.set_placeholder("Edit message\u2026");
  fields_.thread_composer.set_placeholder("Reply\u2026");
  // A composer holds no more than one message can carry; input past that is cut, and said so.
  fields_.main_composer.set_max_bytes(actions::kMaxMessageTextBytes);
  fields_.thread_composer.set_max_bytes(actions::kMaxMessageTextBytes);
  fields_.edit_input.set_max_bytes(actions::kMaxMessageTextBytes);
  recompute_focus();
}

// A text field: activating focuses it, and a press also places the caret.
ControlDecl ComposerFeature::field_control(views::ControlKind kind, const char* label,
                                           AccessRole role) {
  // The activate hook moves thread focus by kind before recomputing. The press hook runs the
  // shared activation first and only then hands the press to the field, so focus is settled before
  // the caret is placed.
  return {.kind = kind,
          .role = role,
          .field = field_for(kind),
          .label = fixed_label(label),
          .activate =
              [this, kind](const views::ControlId&, zarn_ui::FrameCtx&) {
                if (kind == K::FocusMain) app_.shell.thread_focus = false;
                if (kind == K::FocusThread) app_.shell.thread_focus = true;
                recompute_focus();
              },
          .press =
              [this, kind](const views::HitRegion& region, zarn_ui::Point, const zarn_ui::Event& e,
                           zarn_ui::EventCtx& ctx) {
                app_.activate(region.id, ctx);
                field_for(kind)->handle_event(e, ctx);
              }};
}

std::vector<ControlDecl> ComposerFeature::controls() {
  // The thread composer's Send and emoji buttons carry no payload; the press position says
  // which composer they belong to.
  const auto composer_button = [this](const views::HitRegion& region, zarn_ui::Point p,
                                      const zarn_ui::Event&, zarn_ui::EventCtx& ctx) {
    // The thread composer is focused first when a thread is open, the press lands inside the
    // thread composer's area and the thread is not yet focused. The Send or emoji action that
    // follows then acts on the thread composer; otherwise it acts on whichever composer has focus.
    const auto& shell = app_.shell;
    if (shell.selection.open_thread.has_value() && shell.layout.thread_composer.contains(p) &&
        !shell.thread_focus) {
      app_.activate(views::ControlId::of(K::FocusThread), ctx);
    }
    app_.activate(region.id, ctx);
  };

  ControlDecl main = field_control(K::FocusMain, "Message composer", AccessRole::TextArea);
  main.focused = [this] { focus(K::FocusMain); };
  main.node_rect = [this](const zarn_ui::Rect& r) {
    // An empty layout rect, as before the composer is laid out, falls back to the region's own
    // rect.
    return app_.shell.layout.main_composer.empty() ? r : app_.shell.layout.main_composer;
  };
  ControlDecl thread = field_control(K::FocusThread, "Thread reply composer", AccessRole::TextArea);
  thread.focused = [this] { focus(K::FocusThread); };
  thread.node_rect = [this](const zarn_ui::Rect& r) {
    return app_.shell.layout.thread_composer.empty() ? r : app_.shell.layout.thread_composer;
  };

  return {
      std::move(main),
      std::move(thread),
      field_control(K::FocusEdit, "Edit message", AccessRole::TextArea),
      field_control(K::FocusRename, "Rename field", AccessRole::TextField),
      {.kind = K::Send,
       .role = AccessRole::Button,
       .tooltip = true,
       .label = fixed_label("Send message"),
       .activate = [this](const views::ControlId&, zarn_ui::FrameCtx& ctx) { send_active(ctx); },
       .press = composer_button},
      {.kind = K::ComposerEmoji,
       .role = AccessRole::Button,
       .tooltip = true,
       .label = fixed_label("Insert emoji"),
       .activate =
           [this](const views::ControlId& id, zarn_ui::FrameCtx&) {
             // A picker opened with no target message inserts its choice into the composer.
             if (app_.shell.can_write()) state_.picker = {true, std::nullopt, id.anchor};
           },
       .press = composer_button},
      {.kind = K::AddReaction,
       .role = AccessRole::Button,
       .tooltip = true,
       .label = fixed_label("Add reaction"),
       .activate =
           [this](const views::ControlId& id, zarn_ui::FrameCtx&) {
             state_.picker = {true, id.a, id.anchor};
           }},
      {.kind = K::EmojiChoice,
       .role = AccessRole::Button,
       .label = [](const views::ControlId& id) { return "Choose " + id.a; },
       .activate =
           [this](const views::ControlId& id, zarn_ui::FrameCtx& ctx) {
             // std::exchange closes the picker and takes its target in one step. With no target
             // the emoji is inserted, and insert checks write access itself; with a target, only a
             // writer toggles the reaction.
             const auto target = std::exchange(state_.picker, {}).message;
             if (!target) {
               insert(id.a, ctx);
             } else if (app_.shell.can_write()) {
               conversation_.toggle_reaction(*target, id.a, ctx);
             }
           }},
      {.kind = K::EditSave,
       .role = AccessRole::Button,
       .label = fixed_label("Save message edit"),
       .activate = [this](const views::ControlId&, zarn_ui::FrameCtx& ctx) { save_edit(ctx); }},
      {.kind = K::EditCancel,
       .role = AccessRole::Button,
       .label = fixed_label("Cancel message edit"),
       .activate = [this](const views::ControlId&, zarn_ui::FrameCtx&) { cancel_edit(); }},
  };
}

// ---- Frame cycle.

void ComposerFeature::mirror_drafts() {
  const auto& model = app_.model;
  auto& main = fields_.main_composer;
  // Field text is replaced only when the model's draft differs, so an unchanged field is left as
  // it is. The thread composer takes the local id as author, and the main composer takes the
  // model's author.
  if (main.text() != model.main_composer.text) main.set_text(model.main_composer.text);
  main.set_placeholder(model.main_composer.placeholder);
  main.set_local_author(model.main_composer.author);
  auto& thread = fields_.thread_composer;
  if (thread.text() != model.thread_composer.text) thread.set_text(model.thread_composer.text);
  thread.set_placeholder(model.thread_composer.placeholder);
  thread.set_local_author(app_.shell.local.id);
  // A set override replaces the main composer's text on every mirror, with the caret after its
  // last byte.
  if (override_) {
    main.set_text(*override_);
    main.set_cursor_pos(override_->size());
  }
}

void ComposerFeature::recompute_focus() {
  // Editing or renaming takes focus from both composers. The two composers exclude each other
  // through thread_focus, and rename wins over edit, so at most one field is focused. With thread
  // focus but no open thread, no composer is focused.
  const bool busy = editing() || renaming();
  const bool thread = app_.shell.thread_focus && app_.shell.selection.open_thread.has_value();
  fields_.main_composer.set_focused(!busy && !app_.shell.thread_focus);
  fields_.thread_composer.set_focused(!busy && thread);
  fields_.edit_input.set_focused(editing() && !renaming());
  fields_.rename_input.set_focused(renaming());
}

void ComposerFeature::flush_edits(zarn_ui::FrameCtx& ctx) {
  // The flag is cleared first, so pending edits made with no channel selected are never written.
  // Both composers are passed on, and splice_edit writes only the one that changed.
  if (!std::exchange(edits_pending_, false)) return;
  const auto& sel = app_.shell.selection;
  if (sel.current_channel.empty()) return;
  splice_edit(fields_.main_composer, document::draft_key(sel.current_channel), ctx);
  if (sel.open_thread) {
    splice_edit(fields_.thread_composer,
                document::thread_draft_key(sel.current_channel, *sel.open_thread), ctx);
  }
}

// ---- Input.

bool ComposerFeature::take_field_key(const zarn_ui::KeyEvent& key, const zarn_ui::Event& event,
                                     zarn_ui::EventCtx& ctx) {
  // Rename outranks edit. Each branch returns true so the caller stops routing the key. The dirty
  // flag is discarded, and a submit commits the rename or saves the edit.
  if (renaming()) {
    if (key.key == Key::Escape) {
      cancel_rename();
      return true;
    }
    fields_.rename_input.handle_event(event, ctx);
    (void)fields_.rename_input.take_dirty();  // renames are committed whole, never as drafts
    if (fields_.rename_input.take_submit()) commit_rename(ctx);
    return true;
  }
  if (editing()) {
    if (key.key == Key::Escape) {
      cancel_edit();
      return true;
    }
    fields_.edit_input.handle_event(event, ctx);
    (void)fields_.edit_input.take_dirty();  // an edit in progress is never a draft
    if (fields_.edit_input.take_submit()) save_edit(ctx);
    return true;
  }
  return false;
}

void ComposerFeature::composer_key(const zarn_ui::KeyEvent& key, const zarn_ui::Event& event,
                                   zarn_ui::EventCtx& ctx) {
  // Up without Shift in an empty composer opens that composer's newest own message for editing;
  // other keys are routed as typing.
  if (key.key == Key::Up && !key.mods.shift && active_composer().text().empty()) {
    start_edit_newest();
    return;
  }
  route(event, ctx);
}

void ComposerFeature::text(const zarn_ui::Event& event, zarn_ui::EventCtx& ctx, bool typing) {
  // The typing flag gates only the composers; the rename and edit fields still take text.
  if (renaming()) {
    fields_.rename_input.handle_event(event, ctx);
    (void)fields_.rename_input.take_dirty();
  } else if (editing()) {
    fields_.edit_input.handle_event(event, ctx);
    (void)fields_.edit_input.take_dirty();
  } else if (typing) {
    route(event, ctx);
  }
}

void ComposerFeature::enter(bool shift, zarn_ui::FrameCtx& ctx) {
  if (shift) {
    // Shift+Enter inserts a newline through insert, so the newline also reaches the draft; plain
    // Enter sends.
    insert("\n", ctx);
  } else {
    send_active(ctx);
  }
}

void ComposerFeature::route(const zarn_ui::Event& event, zarn_ui::EventCtx& ctx) {
  const auto key = active_draft_key();
  zarn_ui::TextInput& input = active_composer();
  input.handle_event(event, ctx);
  // The draft must hold the last keystroke before a submit reads it back.
  if (key) {
    splice_edit(input, *key, ctx);
  } else {
    (void)input.take_dirty();
  }
  if (input.take_submit()) send_active(ctx);
}

void ComposerFeature::forward_to_fields(const zarn_ui::Event& event, zarn_ui::EventCtx& ctx) {
  for (zarn_ui::TextInput* input : {&fields_.main_composer, &fields_.thread_composer,
                                    &fields_.edit_input, &fields_.rename_input}) {
    // Each field gets the event whether it is focused or not.
    input->handle_event(event, ctx);
  }
}

bool ComposerFeature::text_action(views::ControlKind kind, const zarn_ui::SemanticAction& action) {
  zarn_ui::TextInput* input = field_for(kind);
  // Non-field kinds return false, and focus is always granted. Changing a composer's text needs
  // write access, and a failed or refused action returns false.
  if (input == nullptr) return false;
  if (action.kind == zarn_ui::SemanticActionKind::Focus) {
    focus(kind);
    return true;
  }
  const bool composer = kind == K::FocusMain || kind == K::FocusThread;
  if (composer && !app_.shell.can_write()) return false;
  if (!input->perform_action(action)) return false;
  if (composer) {
    // The draft is written at the next sync, which lends the document.
    edits_pending_ = true;
  } else {
    (void)input->take_dirty();
  }
  return true;
}

void ComposerFeature::focus(views::ControlKind kind) {
  if (kind == K::FocusThread) app_.shell.thread_focus = true;
  if (kind == K::FocusMain) app_.shell.thread_focus = false;
  recompute_focus();
}

// ---- Composers and drafts.

bool ComposerFeature::thread_composer_active() const {
  return app_.shell.thread_focus && app_.shell.selection.open_thread.has_value();
}

zarn_ui::TextInput& ComposerFeature::active_composer() {
  return thread_composer_active() ? fields_.thread_composer : fields_.main_composer;
}

std::optional<std::string> ComposerFeature::active_draft_key() const {
  const auto& sel = app_.shell.selection;
  if (sel.current_channel.empty()) return std::nullopt;
  if (thread_composer_active())
    return document::thread_draft_key(sel.current_channel, *sel.open_thread);
  return document::draft_key(sel.current_channel);
}

zarn_ui::TextInput* ComposerFeature::field_for(views::ControlKind kind) {
  // Maps each field control to its input. Any other kind gives nullptr; field_control stores the
  // result as the control's field, and handle_key treats a control whose field is null as a
  // button.
  switch (kind) {
    case K::FocusMain:
      return &fields_.main_composer;
    case K::FocusThread:
      return &fields_.thread_composer;
    case K::FocusEdit:
      return &fields_.edit_input;
    case K::FocusRename:
      return &fields_.rename_input;
    default:
      return nullptr;
  }
}

void ComposerFeature::splice_edit(zarn_ui::TextInput& input, std::string_view key,
                                  zarn_ui::FrameCtx& ctx) {
  // Both flags are taken together. The matching composer's cut flag is updated whenever either is
  // set, so a later edit that is not cut clears it: a cut paste sets main_cut, and the next
  // ordinary keystroke clears it. Only an edited field is written, and only with a host and write
  // access.
  const bool cut = input.take_truncated();
  const bool edited = input.take_dirty().has_value();
  if (cut || edited) {
    (&input == &fields_.thread_composer ? state_.thread_cut : state_.main_cut) = cut;
  }
  if (!edited) return;
  if (ctx.document_host() == nullptr || !app_.shell.can_write()) return;
  auto written = app_.write(ctx, "draft", [&](crdt::Document& doc) {
    return document::set_draft(doc, key, input.text());
  });
  // A failed write is logged, and the refresh follows either way.
  if (!written) std::fprintf(stderr, "warning: draft not saved: %s\n", written.error().c_str());
  app_.refresh(ctx);
}

void ComposerFeature::insert(std::string_view text, zarn_ui::FrameCtx& ctx) {
  if (!app_.shell.can_write()) return;
  const auto key = active_draft_key();
  zarn_ui::TextInput& input = active_composer();
  input.insert_at_cursor(text);
  if (key) splice_edit(input, *key, ctx);
}

void ComposerFeature::send_active(zarn_ui::FrameCtx& ctx) {
  if (!app_.shell.can_write()) return;
  zarn_ui::DocumentHost* host = ctx.document_host();
  const auto key = active_draft_key();
  if (host == nullptr || !key) return;
  const bool in_thread = thread_composer_active();
  std::string text = document::read_draft(host->doc(), *key);
  // Blank, or more than a message can carry (the composer says so): nothing is sent, and the
  // draft stays for the person to shorten.
  if (!views::composer_can_send(text)) return;

  // Candidates are the model's people, then roster users the model lacks, under their display name
  // and with no agent flag.
  std::vector<compose::MentionCandidate> candidates;
  for (const auto& person : app_.model.people) {
    candidates.push_back({person.id, person.name, person.agent});
  }
  for (const auto& [user, entry] : app_.shell.roster) {
    const bool known = std::any_of(candidates.begin(), candidates.end(),
                                   [&](const auto& c) { return c.user == user; });
    if (!known)
      candidates.push_back({user, views::display_name(app_.shell, app_.model, user), false});
  }

  actions::SendMessage msg;
  msg.channel = app_.shell.selection.current_channel;
  msg.id = document::mint_id("m_");
  msg.author = app_.shell.local.id;
  msg.ts = AppContext::wall_seconds(ctx);
  // Mentions are scanned before the text is moved into the message.
  msg.mentions = compose::scan_mentions(text, candidates);
  msg.text = std::move(text);
  if (in_thread) msg.parent = app_.shell.selection.open_thread;
  app_.dispatch(msg, ctx);

  // The draft is cleared only after the dispatch. A failed clear is logged and leaves the sent
  // text in the draft.
  auto cleared = app_.write(ctx, "draft",
                            [&](crdt::Document& doc) { return document::clear_draft(doc, *key); });
  if (!cleared) std::fprintf(stderr, "warning: draft not cleared: %s\n", cleared.error().c_str());
  (in_thread ? state_.thread_cut : state_.main_cut) = false;
  // Clearing the composer's cut flag drops the truncation notice along with the sent text. Only a
  // main send jumps to the latest.
  if (!in_thread) conversation_.jump_to_latest();
  app_.refresh(ctx);
}

// ---- Editing and renaming.

void ComposerFeature::start_edit(const std::string& message_id) {
  if (!app_.shell.can_write()) return;
  const document::Message* msg = views::find_message(app_.model, message_id);
  // Only the local user's own messages open for editing. The caret goes to the end, and the
  // picker, the history and thread focus are all closed.
  if (msg == nullptr || !app_.shell.is_self(msg->author)) return;
  fields_.edit_input.set_text(msg->text);
  fields_.edit_input.set_cursor_pos(fields_.edit_input.text().size());
  state_.editing_message = message_id;
  app_.shell.thread_focus = false;
  state_.picker = {};
  conversation_.close_history();
  recompute_focus();
}

void ComposerFeature::start_edit_newest() {
  const auto& messages = app_.model.messages;
  const bool in_thread = thread_composer_active();
  // Walks the messages from the back and takes the last own message that fits: a reply in the open
  // thread, or a top-level message for the main composer. With none, nothing happens.
  for (auto it = messages.rbegin(); it != messages.rend(); ++it) {
    if (!app_.shell.is_self(it->author)) continue;
    const bool fits = in_thread ? it->parent == app_.shell.selection.open_thread : !it->parent;
    if (fits) {
      start_edit(it->id);
      return;
    }
  }
}

void ComposerFeature::save_edit(zarn_ui::FrameCtx& ctx) {
  if (!app_.shell.can_write() || !editing()) return;
  // The edit ends before the checks, so a blank text or a message gone from the model closes the
  // editor without dispatching.
  const std::string id = *std::exchange(state_.editing_message, std::nullopt);
  std::string text = fields_.edit_input.text();
  fields_.edit_input.set_text("");
  recompute_focus();
  if (views::trimmed(text).empty()) return;
  const document::Message* msg = views::find_message(app_.model, id);
  if (msg == nullptr) return;
  app_.dispatch(
      actions::EditMessage{msg->channel, id, std::move(text), AppContext::wall_seconds(ctx)}, ctx);
}

void ComposerFeature::cancel_edit() {
  state_.editing_message.reset();
  fields_.edit_input.set_text("");
  recompute_focus();
}

void ComposerFeature::start_rename(views::RenameTarget target, std::string name) {
  // The field takes the size of the row it replaces.
  zarn_ui::TextStyle style = fields_.rename_input.text_style();
  // Channel rows get size 14 and category rows 12. Opening a rename does not check write access;
  // commit_rename does.
  style.size =
      target.kind == views::RenameTarget::Kind::Channel ? kChannelRenameSize : kCategoryRenameSize;
  fields_.rename_input.set_text_style(style);
  fields_.rename_input.set_text(name);
  fields_.rename_input.set_cursor_pos(fields_.rename_input.text().size());
  state_.rename = std::move(target);
  recompute_focus();
}

void ComposerFeature::commit_rename(zarn_ui::FrameCtx& ctx) {
  if (!renaming()) return;
  // The rename ends before validation. The name is trimmed, and a blank result or a reader ends
  // the rename without an action.
  const views::RenameTarget target = *std::exchange(state_.rename, std::nullopt);
  const std::string name = views::trimmed(fields_.rename_input.text());
  fields_.rename_input.set_text("");
  recompute_focus();
  if (name.empty() || !app_.shell.can_write()) return;
  if (target.kind == views::RenameTarget::Kind::Channel) {
    app_.dispatch(actions::RenameChannel{target.id, name}, ctx);
  } else {
    app_.dispatch(actions::RenameCategory{target.id, name}, ctx);
  }
}

void ComposerFeature::cancel_rename() {
  state_.rename.reset();
  fields_.rename_input.set_text("");
  recompute_focus();
}

}  // namespace chat::app
