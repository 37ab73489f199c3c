// What the controls declared by the features say about themselves: labels, flags and nodes,
// read through the application's control table over the demonstration content.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/chat_app_fixture.h"

namespace chat::app {
namespace {

using views::ControlId;
using views::ControlKind;
using K = views::ControlKind;

// Reads labels and flags straight from the application's control table, so no frame has to be
// drawn before asking.
class ControlLabelTest : public ChatAppTest {
 protected:
  std::string label(ControlKind kind, std::string a = {}, std::string b = {}) const {
    return app.controls().label(ControlId::of(kind, std::move(a), std::move(b)));
  }
  // Yields false when the kind has no declaration or its declaration carries no flag function;
  // otherwise the flag function decides for the built id.
  bool flag(ControlKind kind, std::string a = {}, std::string b = {}) const {
    const ControlDecl* d = app.controls().find(kind);
    const ControlId id = ControlId::of(kind, std::move(a), std::move(b));
    return d != nullptr && d->flag && d->flag(id);
  }
};

TEST_F(ControlLabelTest, ChannelLabelsFollowInboxModeAndUnread) {
  // The change arrives through the document host as a tool's action, so the app's model only shows
  // the new channel after the sync below.
  dispatch_elsewhere(
      actions::CreateChannel{"ws_gone", "", "c_orphan", "orphan", document::ChannelKind::Text});
  sync();
  struct Case {
    bool inbox;
    ControlKind kind;
    std::string channel;
    std::string want;
  };
  // The orphan channel is created under a workspace id the demonstration does not hold, and its
  // inbox label names the fallback "Zarn workspace".
  const std::vector<Case> cases = {
      {true, K::Channel, "c_general", "# general, from Acme Design, 1 unread"},
      {false, K::Channel, "c_general", "# general, 1 unread"},
      {false, K::VoiceChannel, "c_standup", "\U0001F50A Daily Standup"},
      {true, K::VoiceChannel, "c_standup", "\U0001F50A Daily Standup, from Acme Design"},
      {true, K::Channel, "c_orphan", "# orphan, from Zarn workspace"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.want);
    // Inbox mode is set directly on the shell and labels are computed on each call, so cases need
    // no sync between them.
    app.shell().inbox_mode = c.inbox;
    EXPECT_EQ(label(c.kind, c.channel), c.want);
  }
}

TEST_F(ControlLabelTest, InboxCountsUnreadOfLiveChannelsOnly) {
  EXPECT_EQ(label(K::Inbox), "Inbox, 1 unread");
  // Archiving keeps the channel's own unread count at 1, yet the Inbox label drops it: only live
  // channels count.
  dispatch_elsewhere(actions::ArchiveChannel{"c_general", true});
  sync();
  ASSERT_EQ(channel("c_general")->unread, 1u);
  EXPECT_EQ(label(K::Inbox), "Inbox");
}

TEST_F(ControlLabelTest, CurrentContextNamesTheWorkspace) {
  EXPECT_EQ(label(K::CurrentContext), "Acme Design channels, current workspace");
  // A context workspace with no match in the model gives the generic label.
  app.shell().selection.context_workspace = "ws_gone";
  EXPECT_EQ(label(K::CurrentContext), "Current workspace");
}

TEST_F(ControlLabelTest, TogglesReportTheirStateInLabelAndFlag) {
  EXPECT_EQ(label(K::CategoryToggle, "cat_acme_main"), "Collapse Channels");
  EXPECT_TRUE(flag(K::CategoryToggle, "cat_acme_main"));
  dispatch_elsewhere(actions::SetCategoryCollapsed{"cat_acme_main", true});
  sync();
  EXPECT_EQ(label(K::CategoryToggle, "cat_acme_main"), "Expand Channels");
  EXPECT_FALSE(flag(K::CategoryToggle, "cat_acme_main"));
  // An unknown category falls back to a generic label and the default "Collapse" wording.
  EXPECT_EQ(label(K::CategoryToggle, "cat_missing"), "Collapse category");

  // Another id that counts as the local user reacted with 🔥.
  EXPECT_EQ(label(K::Reaction, "m_concept", "🔥"), "Add 🔥 reaction");
  app.shell().self_ids = {"u_theo"};
  EXPECT_EQ(label(K::Reaction, "m_concept", "🔥"), "Remove 🔥 reaction");
  EXPECT_TRUE(flag(K::Reaction, "m_concept", "🔥"));
  EXPECT_FALSE(flag(K::Reaction, "m_concept", "👀"));

  // c_crit is the channel the demonstration opens on, so only its Channel flag is set.
  EXPECT_TRUE(flag(K::Channel, "c_crit"));
  EXPECT_FALSE(flag(K::Channel, "c_general"));
  EXPECT_TRUE(flag(K::CurrentContext));
  EXPECT_FALSE(flag(K::CallMute));
  calls::LocalCallState muted;
  muted.muted = true;
  // Staging local call state is enough to move the CallMute flag; no call action is dispatched.
  app.calls().stage(muted);
  EXPECT_TRUE(flag(K::CallMute));
}

TEST_F(ControlLabelTest, PayloadLabels) {
  // The label takes the path's last component; for "/" there is none, so the whole path is used.
  EXPECT_EQ(label(K::AttachPick, "/var/workspace/shots/grid.png"), "Attach grid.png");
  EXPECT_EQ(label(K::AttachPick, "/"), "Attach /");
  EXPECT_EQ(label(K::EmojiChoice, "🚀"), "Choose 🚀");
}

TEST_F(ControlLabelTest, ControlsWithoutNodes) {
  // Of these five regions, only Send and FocusMain produce focusable nodes, in region order;
  // Dismiss, MessageMenu and CallDragHandle produce none.
  const std::vector<views::HitRegion> regions = {
      {{0, 0, 100, 100}, ControlId::of(K::Dismiss)},
      {{10, 10, 20, 20}, ControlId::of(K::MessageMenu, "m_1")},
      {{10, 10, 20, 20}, ControlId::of(K::CallDragHandle)},
      {{10, 10, 90, 40}, ControlId::of(K::Send)},
      {{0, 0, 10, 10}, ControlId::of(K::FocusMain)},
  };
  EXPECT_EQ(views::string_id(regions[0].id), "chat.control:Dismiss");
  // No frame is drawn here, so the composer's layout rectangle is set by hand for the composer
  // node to report.
  app.shell().layout.main_composer = {14, 700, 900, 780};
  // Typing fills the composer, which the composer node returns as its value.
  type("draft");

  const auto controls = app.controls().focusable(regions);
  ASSERT_EQ(controls.size(), 2u);
  EXPECT_EQ(controls[0].node.id, "chat.send");
  EXPECT_EQ(controls[0].node.label, "Send message");
  EXPECT_EQ(controls[0].node.role, zarn_ui::AccessRole::Button);
  EXPECT_EQ(controls[0].node.rect, (zarn_ui::Rect{10, 10, 90, 40}));
  // The composer node spans the whole composer, not the region it registered.
  EXPECT_EQ(controls[1].node.id, "chat.composer");
  EXPECT_EQ(controls[1].node.role, zarn_ui::AccessRole::TextArea);
  EXPECT_EQ(controls[1].node.rect, app.shell().layout.main_composer);
  EXPECT_EQ(controls[1].node.value, "draft");
}

}  // namespace
}  // namespace chat::app
