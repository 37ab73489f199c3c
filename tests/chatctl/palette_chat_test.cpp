// The command palette over the demonstration content, driven by keys: finding a channel opens
// it, finding a person highlights them, and a channel's "post" with a value posts it.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "actions/dispatch.h"
#include "chatctl/offline_host.h"
#include "document/messages.h"
#include "document/seed.h"
#include "platform/zarn_ui/painter.h"
#include "platform/zarn_ui/palette.h"
#include "platform/zarn_ui/widget.h"

namespace chatctl {
namespace {

using zarn_ui::Key;
using zarn_ui::Palette;

// Fixture that pairs an in-memory document host holding the demonstration content with an
// OfflineActionHost acting as u_me. Every view change that host reports is recorded in `changes`,
// so a test can see what a palette choice did.
class PaletteChatTest : public ::testing::Test {
 protected:
  PaletteChatTest()
      : doc_host(zarn_ui::DocumentHost::in_memory(chat::actions::chat_action_registry())),
        host(*doc_host, "u_me") {
    // Seeding happens before any test opens the palette, so the palette's rows come from the
    // demonstration workspaces, channels and people.
    doc_host->write("seed", [](crdt::Document& doc) { chat::document::write_demo_content(doc); });
    // Each ViewChange is copied into `changes` in the order reported; the tests expect exactly one
    // per confirmed choice.
    host.set_view([this](const chat::actions::ViewChange& c) { changes.push_back(c); });
  }
  // Each key or text event gets a fresh EventCtx over the same BasicHost and goes straight to the
  // palette with the action host, just as the window would deliver it.
  void key(Key k) {
    zarn_ui::EventCtx ctx(basic);
    palette.handle_event(zarn_ui::KeyEvent{k, zarn_ui::KeyState::Pressed, {}, false}, ctx, host);
  }
  void type(const std::string& text) {
    zarn_ui::EventCtx ctx(basic);
    palette.handle_event(zarn_ui::TextEvent{text}, ctx, host);
  }
  // Moves the highlight down to the row for `address`, as a person would with the arrow keys.
  void arrow_to(std::string_view address) {
    // At most one Down press per row bounds the search. The highlighted row is dereferenced on
    // every pass, so this assumes a row is highlighted whenever rows exist.
    for (std::size_t i = 0; i < palette.rows().size(); ++i) {
      if (palette.rows()[*palette.highlighted()].address == address) return;
      key(Key::Down);
    }
    FAIL() << address << " is not among the rows";
  }
  void draw() {
    cairo_surface_t* s = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, 1000, 700);
    cairo_t* cr = cairo_create(s);
    {
      // The painter is scoped so that it is gone before the cairo context and surface it draws on
      // are destroyed.
      zarn_ui::Painter painter(cr, 1, text);
      palette.draw(painter, {0, 0, 1000, 700}, zarn_ui::Theme::dark());
    }
    cairo_destroy(cr);
    cairo_surface_destroy(s);
  }

  // Members are constructed in declaration order, so doc_host must be declared before host, which
  // is built over `*doc_host`.
  std::unique_ptr<zarn_ui::DocumentHost> doc_host;
  OfflineActionHost host;
  std::vector<chat::actions::ViewChange> changes;
  zarn_ui::BasicHost basic;
  zarn_ui::TextRenderer text;
  Palette palette;
};

TEST_F(PaletteChatTest, FindingAChannelOpensIt) {
  palette.open(host);
  type("design");
  draw();
  arrow_to("chat.channel:c_crit");
  EXPECT_EQ(palette.rows()[*palette.highlighted()].title, "#design-crit");
  // Enter on a channel row reports a single view change naming both the channel and its workspace,
  // then closes the palette.
  key(Key::Enter);
  ASSERT_EQ(changes.size(), 1u);
  EXPECT_EQ(changes[0].selected_workspace, "ws_acme");
  EXPECT_EQ(changes[0].current_channel, "c_crit");
  EXPECT_FALSE(palette.is_open());
}

TEST_F(PaletteChatTest, FindingAPersonHighlightsThemInThePeoplePane) {
  palette.open(host);
  type("lena");
  ASSERT_FALSE(palette.rows().empty());
  EXPECT_EQ(palette.rows()[0].address, "chat.person:u_lena");  // names before messages
  key(Key::Enter);
  ASSERT_EQ(changes.size(), 1u);
  // The outer optional marks that the open person changed; the inner one holds the person chosen.
  EXPECT_EQ(changes[0].open_person, std::optional<std::optional<std::string>>("u_lena"));
  EXPECT_TRUE(changes[0].open_right_flap);
}

TEST_F(PaletteChatTest, PostOnAChannelPostsTheValue) {
  palette.open(host);
  type("random");
  arrow_to("chat.channel:c_random");
  // Tab switches from finding rows to the actions of the highlighted row; the loop then presses
  // Down until the highlight stands on "post".
  key(Key::Tab);
  ASSERT_EQ(palette.mode(), Palette::Mode::Actions);
  for (const auto& row : palette.rows()) {
    if (row.action == "post") break;
    key(Key::Down);
  }
  key(Key::Enter);
  ASSERT_EQ(palette.mode(), Palette::Mode::Value);
  draw();
  // The value prompt's input is looked up by the palette's fixed input id, and its label names
  // what it asks for.
  const zarn_ui::AccessNode tree = palette.accessibility();
  ASSERT_NE(tree.find(Palette::kInputId), nullptr);
  EXPECT_EQ(tree.find(Palette::kInputId)->label, "Message");
  type("hello from the palette");
  key(Key::Enter);
  EXPECT_FALSE(palette.is_open());
  const auto messages = chat::document::read_messages(doc_host->doc(), "c_random");
  ASSERT_EQ(messages.size(), 1u);
  EXPECT_EQ(messages[0].text, "hello from the palette");
  // The message is written as the identity the action host was constructed with.
  EXPECT_EQ(messages[0].author, "u_me");
}

}  // namespace
}  // namespace chatctl
