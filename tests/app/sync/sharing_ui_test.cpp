// Sharing as a person does it in the window: "Invite people" in the workspace menu shows the
// invite with a copy button; the rail's add control opens the join card, which takes a pasted
// invite and says what is wrong with a bad one; the identity bar tells the sync state.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "app/chat_app_fixture.h"
#include "app/sync_setup.h"

namespace chat::app {
namespace {

using views::ControlId;
using K = views::ControlKind;

class SharingTest : public ChatAppTest {
 protected:
  SharingTest() {
    SyncFeatureOptions o;
    o.env = [](const char* name) -> const char* {
      return std::string_view(name) == kSyncBindVar ? "127.0.0.1:0" : nullptr;
    };
    app.sync_feature().set_options(std::move(o));
    app.set_interactive(true);
    sync();
  }
  void right_press(zarn_ui::Point p) {
    send(
        zarn_ui::ButtonEvent{zarn_ui::MouseButton::Right, zarn_ui::ButtonState::Pressed, p, 1, {}});
  }
  void choose(std::string_view label) {
    const auto& items = app.context_menu().items();
    const auto it =
        std::find_if(items.begin(), items.end(), [&](const auto& i) { return i.label == label; });
    ASSERT_NE(it, items.end()) << label;
    const auto row = app.context_menu().item_rect(static_cast<std::size_t>(it - items.begin()));
    press(row.center());
    release(row.center());
  }
};

TEST_F(SharingTest, InviteFromTheWorkspaceMenuIsOneLineToCopy) {
  draw();
  right_press({-50, -50});
  ASSERT_TRUE(app.context_menu().is_open());
  choose("Invite people");
  sync();
  click(ControlId::of(K::InviteCopy));
  auto invite = parse_invite(host.clipboard);
  ASSERT_TRUE(invite) << host.clipboard;
  ASSERT_EQ(invite->peers.size(), 1u) << "this device's ticket";
  EXPECT_EQ(invite->peers[0], app.sync_feature().service()->ticket());
  EXPECT_EQ(invite->document, app.sync_feature().service()->document());
  EXPECT_EQ(host.clipboard.find('\n'), std::string::npos);

  // Escape closes the card; its controls are gone.
  key(zarn_ui::Key::Escape);
  draw();
  EXPECT_EQ(region_of(ControlId::of(K::InviteCopy)), nullptr);
}

TEST_F(SharingTest, JoinCardTakesAPastedInviteAndExplainsABadOne) {
  click(ControlId::of(K::AddWorkspace));
  host.clipboard = "https://example.org/not-an-invite";
  click(ControlId::of(K::JoinPaste));
  EXPECT_EQ(app.sync_feature().state().join_text, host.clipboard);
  EXPECT_NE(app.sync_feature().state().join_status.find("automerge:"), std::string::npos);
  click(ControlId::of(K::JoinConfirm));
  EXPECT_FALSE(app.sync_feature().state().joining);

  // Its own workspace is nothing to join.
  host.clipboard = app.sync_feature().service()->document().url();
  click(ControlId::of(K::JoinPaste));
  click(ControlId::of(K::JoinConfirm));
  EXPECT_FALSE(app.sync_feature().state().joining);
  EXPECT_NE(app.sync_feature().state().join_status.find("already"), std::string::npos);
}

TEST_F(SharingTest, IdentityBarShowsTheSyncState) {
  draw();
  const views::HitRegion* status = region_of(ControlId::of(K::SyncStatus));
  ASSERT_NE(status, nullptr);
  // Nobody to sync with: offline, and the tooltip says why.
  EXPECT_EQ(app.sync_feature().state().status, "Offline");
  EXPECT_NE(app.sync_feature().state().tooltip.find("0 peers"), std::string::npos);
}

}  // namespace
}  // namespace chat::app
