/*
 * Drives the chat app end to end through the shared fixture: tests feed clicks, presses, drags,
 * keys, wheel steps and semantic actions into the app, then check the shell selection, composer,
 * calls and conversation state. Effects are read back from the document with the document readers
 * and from the rebuilt read model, and dispatched actions are counted or compared as JSON to show
 * whether a path wrote anything. Tests that need hit regions call draw first so the regions match
 * the current layout. sync brings changes dispatched elsewhere into the app before assertions.
 */
#include "app/chat_app.h"

#include <cairo.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "actions/action_json.h"
#include "actions/typed_action.h"
#include "app/chat_app_fixture.h"
#include "document/entities.h"
#include "document/messages.h"
#include "document/upkeep.h"
#include "platform/crdt/document.h"
#include "platform/zarn_ui/painter.h"
#include "platform/zarn_ui/text_renderer.h"

namespace chat::app {
namespace {

using views::ControlId;
using K = views::ControlKind;
using zarn_ui::Key;

// The first sync seeds the demonstration data, selects ws_acme and c_crit, and focuses the main
// composer, whose placeholder names the channel.
TEST_F(ChatAppTest, FirstSyncSeedsAndSelectsTheDemonstrationConversation) {
  EXPECT_TRUE(document::is_seeded(doc));
  EXPECT_EQ(app.shell().selection.selected_workspace, "ws_acme");
  EXPECT_EQ(app.shell().selection.current_channel, "c_crit");
  EXPECT_FALSE(app.model().messages.empty());
  EXPECT_TRUE(app.composer().fields().main_composer.is_focused());
  EXPECT_EQ(app.composer().fields().main_composer.placeholder(), "Message #design-crit");
}

// c_general starts with one unread message. The open thread, thread focus and scroll-follow state
// are set up front so the test can see selecting the channel clear them.
TEST_F(ChatAppTest, SelectingAChannelMarksItReadAndSwitchesWorkspace) {
  ASSERT_NE(channel("c_general"), nullptr);
  EXPECT_EQ(channel("c_general")->unread, 1u);
  app.shell().selection.open_thread = "m_concept";
  app.shell().thread_focus = true;
  app.conversation().state().follow_latest = false;

  click(ControlId::of(K::Channel, "c_general"));
  const auto& v = app.shell();
  EXPECT_EQ(v.selection.current_channel, "c_general");
  EXPECT_FALSE(v.selection.open_thread);
  EXPECT_FALSE(v.thread_focus);
  EXPECT_TRUE(app.conversation().state().follow_latest);
  EXPECT_EQ(channel("c_general")->unread, 0u);
  // The stored read mark for u_me is 1, matching the single unread, and a MarkRead action was
  // dispatched.
  EXPECT_EQ(document::read_mark(doc, "u_me", "c_general"), 1);
  EXPECT_NE(last_action().find("MarkRead"), std::string::npos);

  // Selecting it again writes no second mark.
  const auto count = dispatched().size();
  // Comparing dispatch counts shows that the second click wrote nothing.
  click(ControlId::of(K::Channel, "c_general"));
  EXPECT_EQ(dispatched().size(), count);

  // A channel of another workspace selects that workspace; the sidebar context stays.
  activate(ControlId::of(K::Channel, "c_kernel"));
  // selected_workspace follows the channel to ws_zarn, while context_workspace, which drives the
  // sidebar, stays ws_acme.
  EXPECT_EQ(app.shell().selection.selected_workspace, "ws_zarn");
  EXPECT_EQ(app.shell().selection.context_workspace, "ws_acme");
  EXPECT_EQ(app.shell().selection.current_channel, "c_kernel");
}

TEST_F(ChatAppTest, InboxAndCurrentContext) {
  app.shell().selection.open_thread = "m_concept";
  app.shell().thread_focus = true;
  // Entering the inbox closes the open thread and drops thread focus.
  click(ControlId::of(K::Inbox));
  EXPECT_TRUE(app.shell().inbox_mode);
  EXPECT_FALSE(app.shell().selection.open_thread);
  EXPECT_FALSE(app.shell().thread_focus);

  // The sidebar shows Zarn Core while Acme Design is selected: the context wins.
  app.shell().selection.context_workspace = "ws_zarn";
  // CurrentContext leaves the inbox and selects the context workspace over the selected one,
  // landing on c_kernel.
  click(ControlId::of(K::CurrentContext));
  EXPECT_FALSE(app.shell().inbox_mode);
  EXPECT_EQ(app.shell().selection.selected_workspace, "ws_zarn");
  EXPECT_EQ(app.shell().selection.current_channel, "c_kernel");
}

TEST_F(ChatAppTest, VoiceChannelJoinsItsCall) {
  // Joining records u_me as the only member of the call, marked talking, while current_channel
  // stays c_crit.
  activate(ControlId::of(K::Channel, "c_standup"));
  EXPECT_TRUE(app.calls().state().in_call);
  EXPECT_EQ(app.calls().state().channel, "c_standup");
  EXPECT_EQ(app.shell().selection.current_channel, "c_crit");  // a call is not a conversation
  const auto members = document::read_call_members(doc, "c_standup");
  ASSERT_EQ(members.size(), 1u);
  EXPECT_EQ(members[0].user, "u_me");
  EXPECT_TRUE(members[0].talking);

  // Joining another call leaves the first.
  click(ControlId::of(K::VoiceChannel, "c_huddle"));
  // Clicking c_huddle removed u_me from c_standup's members, so at most one call is joined at a
  // time.
  EXPECT_TRUE(document::read_call_members(doc, "c_standup").empty());
  activate(ControlId::of(K::CallLeave));
  EXPECT_FALSE(app.calls().state().in_call);
  // Leaving the call reports a surface change, read through take_surface_changed.
  EXPECT_TRUE(app.take_surface_changed());
}

TEST_F(ChatAppTest, CategoryToggleFlipsTheStoredState) {
  // Each click flips collapsed in the document, so a second click restores it.
  click(ControlId::of(K::CategoryToggle, "cat_acme_main"));
  EXPECT_TRUE(document::read_category(doc, "cat_acme_main")->collapsed);
  click(ControlId::of(K::CategoryToggle, "cat_acme_main"));
  EXPECT_FALSE(document::read_category(doc, "cat_acme_main")->collapsed);
}

TEST_F(ChatAppTest, AddChannelStartsARenameThatEnterCommits) {
  const auto before = document::read_channels(doc).size();
  // The AddChannel id carries both the workspace and the category. The new channel's id is read
  // back from the rename target.
  click(ControlId::of(K::AddChannel, "ws_acme", "cat_acme_main"));
  const auto channels = document::read_channels(doc);
  ASSERT_EQ(channels.size(), before + 1);
  ASSERT_TRUE(app.composer().state().rename);
  const std::string id = app.composer().state().rename->id;
  auto created = document::read_channel(doc, id);
  ASSERT_TRUE(created);
  EXPECT_EQ(created->name, "new-channel");
  EXPECT_EQ(created->category, "cat_acme_main");
  EXPECT_EQ(app.composer().fields().rename_input.text(), "new-channel");
  EXPECT_TRUE(app.composer().fields().rename_input.is_focused());
  EXPECT_FALSE(app.composer().fields().main_composer.is_focused());

  // Typing goes to the rename field, never to the composer's draft.
  key(Key::A, {.ctrl = true});
  // Ctrl+A selects the seeded name so the typing replaces it. The spaces around "ops-room" are
  // trimmed on commit, and focus returns to the main composer.
  type("  ops-room ");
  key(Key::Enter);
  EXPECT_EQ(document::read_channel(doc, id)->name, "ops-room");
  EXPECT_FALSE(app.composer().state().rename);
  EXPECT_TRUE(app.composer().fields().main_composer.is_focused());
  EXPECT_EQ(document::read_draft(doc, document::draft_key("c_crit")), "");
}

TEST_F(ChatAppTest, AddCategoryRenameCancelledByEscape) {
  // Escape discards the typed x and clears the rename field. The category keeps its default name,
  // so cancelling does not undo its creation.
  click(ControlId::of(K::AddCategory, "ws_acme"));
  ASSERT_TRUE(app.composer().state().rename);
  EXPECT_EQ(app.composer().state().rename->kind, views::RenameTarget::Kind::Category);
  const std::string id = app.composer().state().rename->id;
  type("x");
  key(Key::Escape);
  EXPECT_FALSE(app.composer().state().rename);
  EXPECT_EQ(app.composer().fields().rename_input.text(), "");
  EXPECT_EQ(document::read_category(doc, id)->name, "New Category");
}

TEST_F(ChatAppTest, ReactionTogglesTheLocalUsersReaction) {
  // Returns the users who reacted to m_open with the given emoji, or an empty list when that group
  // is missing.
  auto users_of = [&](const std::string& emoji) {
    for (const auto& m : app.model().messages) {
      if (m.id != "m_open") continue;
      for (const auto& g : m.reactions) {
        if (g.emoji == emoji) return g.users;
      }
    }
    return std::vector<std::string>{};
  };
  const std::string party = "\U0001F389";
  ASSERT_EQ(users_of(party), (std::vector<std::string>{"u_me", "u_owen"}));
  // m_open starts with u_me and u_owen. The first activation removes u_me, and the second adds
  // u_me back, giving two users again.
  activate(ControlId::of(K::Reaction, "m_open", party));
  EXPECT_EQ(users_of(party), (std::vector<std::string>{"u_owen"}));
  activate(ControlId::of(K::Reaction, "m_open", party));
  EXPECT_EQ(users_of(party).size(), 2u);

  // Without write permission nothing is dispatched.
  presence.permissions = zarn_ui::PermissionContext::read_only();
  draw();
  const auto count = dispatched().size();
  // Under read-only permissions, activating the reaction dispatches nothing.
  activate(ControlId::of(K::Reaction, "m_open", party));
  EXPECT_EQ(dispatched().size(), count);
}

TEST_F(ChatAppTest, ThreadOpensWithTheRightFlapAndClosesOnSecondActivation) {
  // Opening a thread opens the right flap and moves focus to the thread composer. A second
  // activation of the same thread closes it and returns focus to the main composer.
  activate(ControlId::of(K::OpenThread, "m_concept"));
  EXPECT_EQ(app.shell().selection.open_thread, "m_concept");
  EXPECT_TRUE(app.shell().thread_focus);
  EXPECT_TRUE(app.shell().layout.right.target());
  EXPECT_TRUE(app.composer().fields().thread_composer.is_focused());
  EXPECT_FALSE(app.composer().fields().main_composer.is_focused());
  activate(ControlId::of(K::OpenThread, "m_concept"));
  EXPECT_FALSE(app.shell().selection.open_thread);
  EXPECT_FALSE(app.shell().thread_focus);
  EXPECT_TRUE(app.composer().fields().main_composer.is_focused());
}

TEST_F(ChatAppTest, EscapeClosesOnlyTheTopmostSurface) {
  activate(ControlId::of(K::OpenThread, "m_concept"));
  activate(ControlId::of(K::AddReaction, "m_open"));
  ASSERT_TRUE(app.composer().state().picker.open);
  // The first Escape closes only the reaction picker, and the thread stays open until the second
  // Escape.
  key(Key::Escape);
  EXPECT_FALSE(app.composer().state().picker.open);
  EXPECT_EQ(app.shell().selection.open_thread, "m_concept");
  key(Key::Escape);
  EXPECT_FALSE(app.shell().selection.open_thread);
}

TEST_F(ChatAppTest, DismissClosesPopoversThenHeldFlaps) {
  activate(ControlId::of(K::AddReaction, "m_open"));
  activate(ControlId::of(K::EditHistory, "m_nina"));  // under the picker's Dismiss region
  ASSERT_TRUE(app.composer().state().picker.open);
  ASSERT_TRUE(app.conversation().state().history.open);
  // Each Dismiss click closes one surface: the picker first, then the edit-history popover.
  click(ControlId::of(K::Dismiss));
  EXPECT_FALSE(app.composer().state().picker.open);
  EXPECT_TRUE(app.conversation().state().history.open);
  click(ControlId::of(K::Dismiss));
  EXPECT_FALSE(app.conversation().state().history.open);

  // A compact window with the right pane toggled open: Dismiss hides it again.
  draw(900);
  // At width 900 the layout is compact and the right pane starts hidden.
  ASSERT_TRUE(app.shell().layout.flags.compact);
  ASSERT_FALSE(app.shell().layout.right.target());
  click(ControlId::of(K::ToggleRightFlap));
  EXPECT_TRUE(app.shell().layout.right.target());
  host.time += std::chrono::seconds(1);  // the pane slides in over its scrim
  draw();
  // After a second of host time and a fresh frame, the pane and its scrim are present, so Dismiss
  // hides the pane again.
  click(ControlId::of(K::Dismiss));
  EXPECT_FALSE(app.shell().layout.right.target());
}

TEST_F(ChatAppTest, FlapTogglesFlipTheirTarget) {
  // At width 1280 the left flap starts shown; each toggle flips its target.
  draw(1280);
  ASSERT_TRUE(app.shell().layout.left.target());
  activate(ControlId::of(K::ToggleLeftFlap));
  EXPECT_FALSE(app.shell().layout.left.target());
  activate(ControlId::of(K::ToggleLeftFlap));
  EXPECT_TRUE(app.shell().layout.left.target());
  click(ControlId::of(K::ToggleRightFlap));
  EXPECT_TRUE(app.shell().layout.right.target());
}

TEST_F(ChatAppTest, WheelScrollsFortyFourPixelsPerLine) {
  // Scrolling one line towards newer from offset 0 stays at 0 and keeps following. One line back
  // gives 44 and stops following.
  send(zarn_ui::WheelEvent{0, -1, zarn_ui::WheelUnit::Lines, {}, {}});
  EXPECT_EQ(app.conversation().state().scroll_offset, 0);
  EXPECT_TRUE(app.conversation().state().follow_latest);  // towards newer keeps following

  send(zarn_ui::WheelEvent{0, 1, zarn_ui::WheelUnit::Lines, {}, {}});
  EXPECT_DOUBLE_EQ(app.conversation().state().scroll_offset, 44);
  EXPECT_FALSE(app.conversation().state().follow_latest);

  host.scale = 2;
  // With host.scale 2, 30 pixels add 15, giving 59, so pixel deltas are divided by the scale. Ten
  // lines towards newer then stop at 0 rather than going negative.
  send(zarn_ui::WheelEvent{0, 30, zarn_ui::WheelUnit::Pixels, {}, {}});
  EXPECT_DOUBLE_EQ(app.conversation().state().scroll_offset, 59);
  send(zarn_ui::WheelEvent{0, -10, zarn_ui::WheelUnit::Lines, {}, {}});
  EXPECT_DOUBLE_EQ(app.conversation().state().scroll_offset, 0);

  send(zarn_ui::WheelEvent{0, 2, zarn_ui::WheelUnit::Lines, {}, {}});
  // JumpToLatest and Ctrl+End both return to offset 0 and resume following.
  click(ControlId::of(K::JumpToLatest));
  EXPECT_EQ(app.conversation().state().scroll_offset, 0);
  EXPECT_TRUE(app.conversation().state().follow_latest);
  send(zarn_ui::WheelEvent{0, 2, zarn_ui::WheelUnit::Lines, {}, {}});
  key(Key::End, {.ctrl = true});
  EXPECT_EQ(app.conversation().state().scroll_offset, 0);
  EXPECT_TRUE(app.conversation().state().follow_latest);
}

TEST_F(ChatAppTest, TypingSplicesTheDraftAndEnterSendsItAsTyped) {
  // The draft is stored exactly as typed, spaces included, and Enter sends it unchanged, then
  // clears both the stored draft and the field.
  type("  hi @lena marsh ");
  EXPECT_EQ(document::read_draft(doc, document::draft_key("c_crit")), "  hi @lena marsh ");
  key(Key::Enter);
  const auto& messages = app.model().messages;
  ASSERT_FALSE(messages.empty());
  const auto& sent = messages.back();
  EXPECT_EQ(sent.text, "  hi @lena marsh ");
  EXPECT_EQ(sent.author, "u_me");
  EXPECT_FALSE(sent.parent);
  ASSERT_EQ(sent.mentions.size(), 1u);
  EXPECT_EQ(sent.mentions[0].user, "u_lena");
  // The mention spans "@lena marsh": it starts at byte 5, after two spaces and "hi ", and runs 11
  // bytes, the at sign plus "lena marsh".
  EXPECT_EQ(sent.mentions[0].start, 5u);
  EXPECT_EQ(sent.mentions[0].len, 11u);
  EXPECT_EQ(document::read_draft(doc, document::draft_key("c_crit")), "");
  EXPECT_EQ(app.composer().fields().main_composer.text(), "");
}

// A draft of only spaces sends nothing and remains in the main draft, which the end of the test
// checks.
TEST_F(ChatAppTest, BlankDraftSendsNothingAndThreadRepliesGoToTheThread) {
  const auto count = app.model().messages.size();
  type("   ");
  key(Key::Enter);
  EXPECT_EQ(app.model().messages.size(), count);

  activate(ControlId::of(K::OpenThread, "m_concept"));
  type("reply");
  // With the thread open, typing goes to the thread draft keyed by channel and root message, and
  // Send posts a reply whose parent is that root.
  EXPECT_EQ(document::read_draft(doc, document::thread_draft_key("c_crit", "m_concept")), "reply");
  click(ControlId::of(K::Send));
  ASSERT_EQ(app.model().messages.size(), count + 1);
  EXPECT_EQ(app.model().messages.back().parent, "m_concept");
  // The main draft was left alone.
  EXPECT_EQ(document::read_draft(doc, document::draft_key("c_crit")), "   ");
}

// Up from an empty composer edits m_me2, the newest message by u_me, with the cursor at the end of
// its text.
TEST_F(ChatAppTest, ArrowUpEditsTheNewestOwnMessageOnlyFromAnEmptyComposer) {
  key(Key::Up);
  ASSERT_EQ(app.composer().state().editing_message, "m_me2");
  EXPECT_TRUE(app.composer().fields().edit_input.is_focused());
  EXPECT_EQ(app.composer().fields().edit_input.placeholder(), "Edit message…");
  EXPECT_EQ(app.composer().fields().edit_input.cursor_pos(),
            app.composer().fields().edit_input.text().size());

  // An empty edit only leaves edit mode.
  key(Key::A, {.ctrl = true});
  // Clearing the text and pressing Enter leaves edit mode without emptying the message.
  key(Key::Backspace);
  key(Key::Enter);
  EXPECT_FALSE(app.composer().state().editing_message);
  for (const auto& m : app.model().messages) {
    if (m.id == "m_me2") {
      EXPECT_FALSE(m.text.empty());
    }
  }

  key(Key::Up);
  type(" Moving it to 3pm.");
  click(ControlId::of(K::EditSave));
  for (const auto& m : app.model().messages) {
    if (m.id == "m_me2") {
      // The typed words land after the cursor at the end of the text, and EditSave marks the
      // message edited.
      EXPECT_TRUE(m.text.ends_with("jump in. Moving it to 3pm."));
      EXPECT_TRUE(m.edited);
    }
  }
  EXPECT_EQ(document::read_draft(doc, document::draft_key("c_crit")), "");

  // With "ab" in the composer, Up does not enter edit mode.
  type("ab");
  key(Key::Up);
  EXPECT_FALSE(app.composer().state().editing_message);
}

TEST_F(ChatAppTest, SelectionRepairAfterDeletions) {
  activate(ControlId::of(K::OpenThread, "m_concept"));
  // The thread's root is deleted by someone else.
  dispatch_elsewhere(actions::DeleteMessage{"c_crit", "m_concept"});
  // The deletion from elsewhere reaches the app only through sync, which then clears the open
  // thread whose root is gone.
  sync();
  EXPECT_FALSE(app.shell().selection.open_thread);
  EXPECT_FALSE(app.shell().thread_focus);

  // Archive general, then delete the current channel: the lowest-order live text channel wins.
  dispatch_elsewhere(actions::ArchiveChannel{"c_general", true});
  dispatch_elsewhere(actions::DeleteChannel{"c_crit"});
  sync();
  // With c_general archived and c_crit deleted, c_frontend is the lowest-order live text channel.
  EXPECT_EQ(app.shell().selection.current_channel, "c_frontend");
}

TEST_F(ChatAppTest, PresenceNamesTheLocalUser) {
  // Presence supplies the local id and display name. The test expects the roster names trimmed and
  // the entry whose name is only spaces left out.
  presence.self_user_id = "u_remote";
  presence.self_display_name = "Kai Park";
  presence.roster = {{"u_kai", "  Kai  ", zarn_ui::PresenceState::Online, std::nullopt},
                     {"u_blank", "   ", zarn_ui::PresenceState::Online, std::nullopt}};
  draw();
  draw();
  const auto& v = app.shell();
  EXPECT_EQ(v.local.id, "u_remote");
  // The colour index is the 64-bit FNV-1a hash of the local id modulo 8, so it falls in 0 to 7.
  EXPECT_EQ(v.local.color_idx, zarn_ui::presence::fnv1a64("u_remote") % 8);
  EXPECT_EQ(v.self_ids, (std::vector<std::string>{"u_remote"}));
  EXPECT_EQ(v.local.name, "Kai Park");
  // The initials are the first letters of the two words in "Kai Park".
  EXPECT_EQ(v.local.initials, "KP");
  ASSERT_EQ(v.roster.size(), 1u);
  EXPECT_EQ(v.roster.at("u_kai").name, "Kai");
}

TEST_F(ChatAppTest, AccessibilityTreeHasControlsMessagesAndHeading) {
  draw();
  const auto root = app.accessibility();
  // The root's label and description come from the current view; the inbox changes the description
  // at the end of the test.
  EXPECT_EQ(root.label, "Chat");
  EXPECT_EQ(root.description, "Channels in the current Zarn workspace");
  const auto* list = root.find("message-list");
  ASSERT_NE(list, nullptr);
  const auto top_level = std::count_if(app.model().messages.begin(), app.model().messages.end(),
                                       [](const auto& m) { return !m.parent; });
  // The message list has one node per top-level message; thread replies are not counted.
  ASSERT_EQ(static_cast<long>(list->children.size()), top_level);
  EXPECT_EQ(list->children.front().tag, "message");
  EXPECT_TRUE(list->children.front().label.starts_with("Lena Marsh: Morning!"));
  const auto* heading = root.find("conversation-heading");
  ASSERT_NE(heading, nullptr);
  EXPECT_EQ(heading->label, "# design-crit");
  // Dismiss has no accessibility node, so find returns nullptr.
  EXPECT_EQ(root.find("chat.control:Dismiss"), nullptr);
  // Every region with a node appears once, in paint order, before the message list.
  std::size_t with_node = 0;
  for (const auto& r : app.regions()) {
    const ControlDecl* d = app.controls().find(r.id.kind);
    if (d != nullptr && d->role) ++with_node;
  }
  // The root's children are the regions whose control declares a role, plus the message list and
  // the heading.
  EXPECT_EQ(root.children.size(), with_node + 2);

  click(ControlId::of(K::Inbox));
  EXPECT_EQ(app.accessibility().description, "Inbox: conversations across Zarn workspaces");
}

// ---- Tests that need the views' regions.

TEST_F(ChatAppTest, SwipeOnAChannelRowDeletesSelectsOrDoesNothing) {
  draw();
  const views::HitRegion* row = region(K::Channel, "c_random");
  ASSERT_NE(row, nullptr) << "the sidebar registers channel rows";
  // The drag starts 10 pixels inside the row's x1 edge, on its vertical centre, and moves left.
  const zarn_ui::Point start{row->rect.x1 - 10, row->rect.center().y};

  // A drag of 87 pixels neither deletes the row nor selects it.
  press(start);
  move({start.x - 87, start.y});
  release({start.x - 87, start.y});
  EXPECT_TRUE(document::read_channel(doc, "c_random"));
  EXPECT_EQ(app.shell().selection.current_channel, "c_crit");

  // A 5-pixel move still counts as a click and selects the row.
  press(start);
  move({start.x - 5, start.y});
  release({start.x - 5, start.y});
  EXPECT_EQ(app.shell().selection.current_channel, "c_random");

  // Redraws so the row's region matches the current layout. A drag of 88 pixels then deletes the
  // channel and moves the selection elsewhere.
  draw();
  row = region(K::Channel, "c_random");
  ASSERT_NE(row, nullptr);
  const zarn_ui::Point again{row->rect.x1 - 10, row->rect.center().y};
  press(again);
  move({again.x - 88, again.y});
  release({again.x - 88, again.y});
  EXPECT_FALSE(document::read_channel(doc, "c_random"));
  EXPECT_NE(app.shell().selection.current_channel, "c_random");

  // Like the channel menu's Delete, a swipe needs the write permission.
  presence.permissions = zarn_ui::PermissionContext::read_only();
  draw();
  row = region(K::Channel, "c_frontend");
  ASSERT_NE(row, nullptr);
  const zarn_ui::Point third{row->rect.x1 - 10, row->rect.center().y};
  // Under read-only permissions even a 120-pixel drag leaves c_frontend in place.
  press(third);
  move({third.x - 120, third.y});
  release({third.x - 120, third.y});
  EXPECT_TRUE(document::read_channel(doc, "c_frontend"));
}

TEST_F(ChatAppTest, TabWalksTheFocusableControlsAndWraps) {
  draw();
  const auto root = app.accessibility();
  // n is the number of focusable controls, taken from the tree.
  const auto n = root.children.size() - 2;  // minus the message list and the heading
  ASSERT_GE(n, 2u);
  key(Key::Tab);
  // The first Tab focuses index 0. Shift+Tab from 0 wraps to n minus 1, and Tab wraps back to 0.
  EXPECT_EQ(app.focus_index(), 0u);
  key(Key::Tab, {.shift = true});
  EXPECT_EQ(app.focus_index(), n - 1);
  key(Key::Tab);
  EXPECT_EQ(app.focus_index(), 0u);
  // Synthetic focus and rectangles accept indices below n only. The rectangle for index 0 matches
  // the first tree child.
  EXPECT_TRUE(app.focus_synthetic_accessibility(n - 1));
  EXPECT_FALSE(app.focus_synthetic_accessibility(n));
  EXPECT_EQ(app.synthetic_accessibility_rect(0), root.children[0].rect);
  EXPECT_FALSE(app.synthetic_accessibility_rect(n));
}

TEST_F(ChatAppTest, SemanticSendSendsTheActiveComposer) {
  draw();
  ASSERT_NE(region(K::Send), nullptr) << "the composer registers its send button";
  // SetValue on chat.composer replaces the active draft, and chat.send sends it. An unknown id and
  // Dismiss, which has no node, both return false.
  EXPECT_TRUE(app.perform_semantic_action(
      "chat.composer", {zarn_ui::SemanticActionKind::SetValue, "from automation"}));
  EXPECT_TRUE(app.perform_semantic_action("chat.send", {}));
  EXPECT_FALSE(app.perform_semantic_action("chat.no-such-control", {}));
  EXPECT_FALSE(app.perform_semantic_action("chat.control:Dismiss", {}));
  // sync runs before the model is read so the sent message and the cleared draft are visible.
  sync();
  ASSERT_FALSE(app.model().messages.empty());
  EXPECT_EQ(app.model().messages.back().text, "from automation");
  EXPECT_EQ(document::read_draft(doc, document::draft_key("c_crit")), "");
}

TEST_F(ChatAppTest, PressOnAControlActivatesIt) {
  draw();
  const views::HitRegion* toggle = region(K::CategoryToggle, "cat_acme_main");
  ASSERT_NE(toggle, nullptr);
  // A real press and release on the toggle's centre collapses the category, just as click does.
  press(toggle->rect.center());
  release(toggle->rect.center());
  EXPECT_TRUE(document::read_category(doc, "cat_acme_main")->collapsed);
}

TEST_F(ChatAppTest, OnlyAClickThatChangesTheDocumentRebuildsTheReadModel) {
  draw();
  // model_generation counts read-model rebuilds. The reaction on m_nina changes the document, so
  // it adds exactly one.
  const auto generation = app.shell().model_generation;
  click(ControlId::of(K::Reaction, "m_nina", "\U0001F680"));
  ASSERT_EQ(app.shell().model_generation, generation + 1) << "the reaction changed the document";

  // Frames and clicks that leave the document as it is reuse the model.
  const ControlId unchanged[] = {ControlId::of(K::FocusMain), ControlId::of(K::ToggleRightFlap),
                                 ControlId::of(K::ToggleRightFlap), ControlId::of(K::Inbox),
                                 ControlId::of(K::CurrentContext)};
  // Focusing, toggling the right flap twice, the inbox and the context control change only view
  // state. Each click and frame must leave the generation where it was.
  for (const auto& id : unchanged) {
    SCOPED_TRACE(views::string_id(id));
    click(id);
    draw();
    EXPECT_EQ(app.shell().model_generation, generation + 1);
  }
}

}  // namespace
}  // namespace chat::app
