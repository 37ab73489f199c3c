// Context menus: which menu a right press opens, carrying out each item, the write-permission
// rule and how an open menu takes events first.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "app/chat_app_fixture.h"
#include "document/entities.h"
#include "document/messages.h"

namespace chat::app {
namespace {

using views::ControlId;
using K = views::ControlKind;
using Items = std::vector<std::string>;

// Expected labels for each menu kind, in the order the menu lists them. The tests compare whole
// vectors, so both order and spelling matter.
const Items kChannelItems{"Delete", "Archive / unarchive", "Rename", "Move up", "Move down"};
const Items kCategoryItems{"New text channel", "New voice channel", "Rename", "Collapse / expand",
                           "Delete"};
const Items kMessageItems{"Edit message", "Pin / unpin", "Delete message"};
const Items kWorkspaceItems{"New category"};

// Adds pointer and menu helpers to the shared app fixture. Each helper acts through the events a
// user would send, so menu state changes only as the app handles those events.
class ChatAppMenuTest : public ChatAppTest {
 protected:
  // Sends one right-button press at p with a click count of 1 and no modifiers. No release
  // follows, because the tests expect the menu to open on the press alone.
  void right_press(zarn_ui::Point p) {
    send(
        zarn_ui::ButtonEvent{zarn_ui::MouseButton::Right, zarn_ui::ButtonState::Pressed, p, 1, {}});
  }
  // Returns the open menu's labels, or an empty list when no menu is open, so a closed menu
  // compares equal to an empty expectation.
  Items labels() const {
    Items out;
    if (!app.context_menu().is_open()) return out;
    for (const auto& item : app.context_menu().items()) out.push_back(item.label);
    return out;
  }
  // Draws first so the hit regions match the current model, then right-presses the centre of the
  // region named by id. A missing region fails the test and prints the region's string id.
  void open_on(const ControlId& id) {
    draw();
    const views::HitRegion* r = region(id.kind, id.a);
    ASSERT_NE(r, nullptr) << views::string_id(id);
    right_press(r->rect.center());
  }
  // Chooses an item with a left press on its row, the way a person does.
  void choose(std::string_view label) {
    // An absent label fails the assertion and returns before any press is sent.
    const auto& items = app.context_menu().items();
    const auto it =
        std::find_if(items.begin(), items.end(), [&](const auto& i) { return i.label == label; });
    ASSERT_NE(it, items.end()) << label;
    // The row index is the iterator distance into items; for example, "Rename" in the channel menu
    // is index 2. item_rect turns that index into the row's rectangle.
    const auto row = app.context_menu().item_rect(static_cast<std::size_t>(it - items.begin()));
    press(row.center());
    release(row.center());
  }
  // Linear search of the read model by message id. Returns nullptr when the id is absent, such as
  // after a deletion.
  const document::Message* message(std::string_view id) const {
    for (const auto& m : app.model().messages) {
      if (m.id == id) return &m;
    }
    return nullptr;
  }
};

TEST_F(ChatAppMenuTest, RightPressOpensTheMenuOfTheRegionUnderThePointer) {
  struct Case {
    ControlId region;
    Items items;
  };
  // Each case pairs a region with the menu it should open. Channel and VoiceChannel both lead to
  // the channel menu, CategoryToggle and AddChannel both lead to the category menu, and Send,
  // which has no menu of its own, falls through to the workspace menu.
  const std::vector<Case> cases{
      {ControlId::of(K::Channel, "c_frontend"), kChannelItems},
      {ControlId::of(K::VoiceChannel, "c_huddle"), kChannelItems},
      {ControlId::of(K::CategoryToggle, "cat_acme_main"), kCategoryItems},
      // The category's "+" carries the workspace first and the category second.
      {ControlId::of(K::AddChannel, "ws_acme"), kCategoryItems},
      {ControlId::of(K::MessageMenu, "m_me2"), kMessageItems},
      {ControlId::of(K::Send), kWorkspaceItems},
  };
  // Every case starts with the menu closed, because the previous iteration ends with Escape.
  for (const auto& c : cases) {
    SCOPED_TRACE(views::string_id(c.region));
    open_on(c.region);
    EXPECT_EQ(labels(), c.items);
    // Opening replaces whatever menu was open; Escape closes it.
    key(zarn_ui::Key::Escape);
    // Escape must leave no menu open, so the next open_on starts fresh.
    EXPECT_FALSE(app.context_menu().is_open());
  }

  // Only the local user's messages register a message region, so another person's message
  // lies under the workspace menu.
  draw();
  // Each MessageMenu region drawn is checked against the read model, so a region naming a missing
  // message also fails here.
  for (const auto& r : app.regions()) {
    if (r.id.kind != K::MessageMenu) continue;
    const document::Message* m = message(r.id.a);
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(m->author, "u_me") << r.id.a;
  }
  // A point outside the window hits no region, so the press opens the workspace menu.
  right_press({-50, -50});
  EXPECT_EQ(labels(), kWorkspaceItems);
}

// The press lands 10 pixels inside the right and bottom edges. A 220-pixel-wide menu cannot fit to
// the right of x 1270, so the test expects it pulled back inside 1280 by 800. Each row is 44
// pixels high.
TEST_F(ChatAppMenuTest, MenuOpensAtThePointerInsideTheBounds) {
  draw();
  right_press({1270, 790});
  ASSERT_TRUE(app.context_menu().is_open());
  const auto r = app.context_menu().popup_rect();
  EXPECT_DOUBLE_EQ(r.width(), 220);
  EXPECT_LE(r.x1, 1280);
  EXPECT_LE(r.y1, 800);
  EXPECT_DOUBLE_EQ(app.context_menu().item_rect(0).height(), 44);
}

TEST_F(ChatAppMenuTest, ChannelItems) {
  // Delete on the current channel: the next text channel by order becomes current.
  open_on(ControlId::of(K::Channel, "c_crit"));
  // Choosing closes the menu and removes c_crit from the model. Because c_crit was current, the
  // selection moves on.
  choose("Delete");
  EXPECT_FALSE(app.context_menu().is_open());
  EXPECT_EQ(channel("c_crit"), nullptr);
  EXPECT_EQ(app.shell().selection.current_channel, "c_general");

  // Archive the current channel: it stops being current.
  open_on(ControlId::of(K::Channel, "c_general"));
  choose("Archive / unarchive");
  ASSERT_NE(channel("c_general"), nullptr);
  EXPECT_TRUE(channel("c_general")->archived);
  // c_general was current, so archiving moves the selection to c_frontend, the next text channel
  // by order.
  EXPECT_EQ(app.shell().selection.current_channel, "c_frontend");

  // Unarchiving the current channel keeps it current.
  activate(ControlId::of(K::Channel, "c_general"));
  ASSERT_EQ(app.shell().selection.current_channel, "c_general");
  // The menu is opened directly from an id and a fixed point rather than through a drawn region.
  const ControlId archived = ControlId::of(K::Channel, "c_general");
  app.open_context_menu(&archived, {300, 300});
  choose("Archive / unarchive");
  EXPECT_FALSE(channel("c_general")->archived);
  EXPECT_EQ(app.shell().selection.current_channel, "c_general");

  open_on(ControlId::of(K::Channel, "c_random"));
  choose("Move up");
  // Moving only dispatches a reorder action. The test checks the serialized action, not the
  // resulting order.
  EXPECT_EQ(last_action(), R"({"ReorderChannel":{"id":"c_random","up":true}})");
  open_on(ControlId::of(K::Channel, "c_random"));
  choose("Move down");
  EXPECT_EQ(last_action(), R"({"ReorderChannel":{"id":"c_random","up":false}})");

  open_on(ControlId::of(K::Channel, "c_random"));
  choose("Rename");
  // Rename starts a rename targeting c_random, with the field seeded from the channel's current
  // name.
  ASSERT_TRUE(app.composer().state().rename);
  EXPECT_EQ(app.composer().state().rename->id, "c_random");
  EXPECT_EQ(app.composer().fields().rename_input.text(), "random");
}

TEST_F(ChatAppMenuTest, CategoryItems) {
  // New text channel adds one channel to the pressed category and starts renaming it. Its id is
  // generated, so the test reads it back from the rename target.
  const auto channels_before = app.model().channels.size();
  open_on(ControlId::of(K::CategoryToggle, "cat_acme_main"));
  choose("New text channel");
  ASSERT_EQ(app.model().channels.size(), channels_before + 1);
  ASSERT_TRUE(app.composer().state().rename);
  const document::Channel* made = channel(app.composer().state().rename->id);
  ASSERT_NE(made, nullptr);
  EXPECT_EQ(made->name, "new-channel");
  EXPECT_FALSE(made->voice);
  EXPECT_EQ(made->category, "cat_acme_main");
  EXPECT_TRUE(made->id.starts_with("c_"));
  EXPECT_EQ(app.composer().fields().rename_input.text(), "new-channel");
  // Escape ends the rename, so the next menu starts with no rename active.
  key(zarn_ui::Key::Escape);

  open_on(ControlId::of(K::CategoryToggle, "cat_acme_voice"));
  choose("New voice channel");
  ASSERT_TRUE(app.composer().state().rename);
  made = channel(app.composer().state().rename->id);
  ASSERT_NE(made, nullptr);
  EXPECT_EQ(made->name, "New Voice");
  EXPECT_TRUE(made->voice);
  key(zarn_ui::Key::Escape);

  open_on(ControlId::of(K::CategoryToggle, "cat_acme_voice"));
  choose("Collapse / expand");
  // Collapse writes the stored flag in the document, which the test reads with read_category
  // rather than through the read model.
  EXPECT_TRUE(document::read_category(doc, "cat_acme_voice")->collapsed);

  open_on(ControlId::of(K::CategoryToggle, "cat_acme_main"));
  choose("Rename");
  ASSERT_TRUE(app.composer().state().rename);
  EXPECT_EQ(app.composer().fields().rename_input.text(), "Channels");
  // Renaming to nothing changes nothing.
  send(zarn_ui::KeyEvent{zarn_ui::Key::A, zarn_ui::KeyState::Pressed, {.ctrl = true}, false});
  // Ctrl+A is sent as a raw KeyEvent to select the whole name, Backspace clears it, and Enter
  // commits the empty text. The test expects that to end the rename and keep "Channels".
  key(zarn_ui::Key::Backspace);
  key(zarn_ui::Key::Enter);
  EXPECT_FALSE(app.composer().state().rename);
  EXPECT_EQ(document::read_category(doc, "cat_acme_main")->name, "Channels");

  const ControlId gone = ControlId::of(K::CategoryToggle, "cat_acme_voice");
  // Opens the category menu directly by id and point; Delete then removes the category from the
  // document.
  app.open_context_menu(&gone, {200, 200});
  choose("Delete");
  EXPECT_FALSE(document::read_category(doc, "cat_acme_voice"));
}

TEST_F(ChatAppMenuTest, MessageAndWorkspaceItems) {
  open_on(ControlId::of(K::MessageMenu, "m_me2"));
  choose("Pin / unpin");
  // m_me2 is in c_crit, so Pin dispatches a PinMessage naming that channel with pinned true.
  EXPECT_EQ(last_action(), R"({"PinMessage":{"channel":"c_crit","msg":"m_me2","pinned":true}})");

  open_on(ControlId::of(K::MessageMenu, "m_me2"));
  choose("Edit message");
  EXPECT_EQ(app.composer().state().editing_message, "m_me2");
  // Editing seeds the edit field with the message's full text; Escape then leaves edit mode.
  EXPECT_EQ(app.composer().fields().edit_input.text(), message("m_me2")->text);
  key(zarn_ui::Key::Escape);
  EXPECT_FALSE(app.composer().state().editing_message);

  open_on(ControlId::of(K::MessageMenu, "m_me2"));
  choose("Delete message");
  EXPECT_EQ(message("m_me2"), nullptr);

  const auto categories = app.model().categories.size();
  // The workspace menu, opened from outside the window, creates a category and starts its rename
  // with the default name.
  right_press({-50, -50});
  choose("New category");
  ASSERT_EQ(app.model().categories.size(), categories + 1);
  ASSERT_TRUE(app.composer().state().rename);
  EXPECT_EQ(app.composer().state().rename->kind, views::RenameTarget::Kind::Category);
  EXPECT_EQ(app.composer().fields().rename_input.text(), "New Category");
}

TEST_F(ChatAppMenuTest, WithoutWritePermissionAChosenItemOnlyClosesTheMenu) {
  // Under read-only permissions the menu still opens, and choosing an item still closes it.
  presence.permissions = zarn_ui::PermissionContext::read_only();
  open_on(ControlId::of(K::Channel, "c_frontend"));
  ASSERT_TRUE(app.context_menu().is_open());
  // The dispatch count is taken after opening, so only the choice itself is measured. The
  // unchanged count and the surviving channel show that Delete did nothing.
  const auto count = dispatched().size();
  choose("Delete");
  EXPECT_FALSE(app.context_menu().is_open());
  EXPECT_EQ(dispatched().size(), count);
  EXPECT_NE(channel("c_frontend"), nullptr);
}

TEST_F(ChatAppMenuTest, AnOpenMenuTakesEventsFirst) {
  open_on(ControlId::of(K::Channel, "c_frontend"));
  // Typing goes nowhere while the menu is open.
  type("x");
  // The typed text does not reach the main composer, and the menu stays open.
  EXPECT_EQ(app.composer().fields().main_composer.text(), "");
  EXPECT_TRUE(app.context_menu().is_open());
  // A left press outside the menu closes it and activates nothing beneath.
  const views::HitRegion* toggle = region(K::CategoryToggle, "cat_acme_main");
  ASSERT_NE(toggle, nullptr);
  press(toggle->rect.center());
  release(toggle->rect.center());
  EXPECT_FALSE(app.context_menu().is_open());
  // The press landed on the category toggle, yet the category stays expanded, so the press only
  // closed the menu.
  EXPECT_FALSE(document::read_category(doc, "cat_acme_main")->collapsed);

  // Any activation closes the menu.
  open_on(ControlId::of(K::Channel, "c_frontend"));
  // activate bypasses the pointer entirely, yet it still closes the open menu.
  activate(ControlId::of(K::JumpToLatest));
  EXPECT_FALSE(app.context_menu().is_open());

  // The tree shows the open menu; its items answer to accessibility actions.
  open_on(ControlId::of(K::Channel, "c_random"));
  const zarn_ui::AccessNode tree = app.accessibility();
  ASSERT_FALSE(tree.children.empty());
  // The menu's node is the root's last child.
  EXPECT_EQ(tree.children.back().id, "context-menu");
  // Item 0 of the channel menu is Delete. The semantic action runs it, and sync applies the result
  // before the model is read.
  EXPECT_TRUE(app.perform_semantic_action("context-menu:item:0", {}));
  sync();
  EXPECT_EQ(channel("c_random"), nullptr);
  // Running the item closed the menu, so the same id no longer resolves and the call returns
  // false.
  EXPECT_FALSE(app.perform_semantic_action("context-menu:item:0", {}));
}

}  // namespace
}  // namespace chat::app
