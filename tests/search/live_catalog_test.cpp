#include "search/live_catalog.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "actions/apply.h"
#include "document/entities.h"
#include "document/messages.h"
#include "document/seed.h"

namespace chat::search {
namespace {

namespace sp = zarn_ui::search::provider;
using actions::ChatAction;

class LiveCatalogTest : public ::testing::Test {
 protected:
  void SetUp() override {
    document::write_demo_content(doc);
    doc.commit();
    refresh();
  }
  void refresh() {
    document::ReadModelInputs in;
    in.local = {"u_me", "Me", "ME", 0};
    in.all_messages = document::AllMessages::Skip;
    model = document::rebuild_read_model(doc, in);
  }
  void act(const ChatAction& action) {
    actions::apply(doc, action);
    doc.commit();
    refresh();
  }
  // Pumps until nothing is left to do; returns the number of pumps.
  int settle(LiveCatalog& live) {
    int pumps = 0;
    do {
      live.pump(doc, model);
      ++pumps;
    } while (live.busy() && pumps < 100000);
    live.flush();
    return pumps;
  }
  // What a build from scratch holds for the document as it is now.
  std::vector<sp::StoredEntry> from_scratch() {
    auto built = build_catalog(catalog_source(doc, model));
    EXPECT_TRUE(built) << built.error();
    return built ? built->entries().value() : std::vector<sp::StoredEntry>{};
  }
  void expect_current(const LiveCatalog& live) {
    const auto held = live.provider()->entries();
    ASSERT_TRUE(held.has_value());
    EXPECT_EQ(*held, from_scratch());
    EXPECT_EQ(live.failed_writes(), 0u);
  }
  document::MessageRecord message(std::string id, std::string text) {
    document::MessageRecord m;
    m.id = std::move(id);
    m.author = "u_nina";
    m.ts = 1782480000;
    m.text = std::move(text);
    return m;
  }

  crdt::Document doc;
  document::ReadModel model;
};

TEST_F(LiveCatalogTest, BuildsInSlicesAndPublishesOnlyWhenComplete) {
  LiveCatalogOptions options;
  options.budget = std::chrono::microseconds(0);  // one clock stride per pump
  LiveCatalog live(nullptr, options);
  live.pump(doc, model);
  EXPECT_TRUE(live.busy());
  EXPECT_FALSE(live.provider()->has_catalog());
  EXPECT_TRUE(live.provider()->query("design").empty());
  EXPECT_GT(settle(live), 1);
  EXPECT_TRUE(live.built());
  expect_current(live);
  EXPECT_FALSE(live.provider()->query("design").empty());
}

TEST_F(LiveCatalogTest, FollowsEveryKindOfChangeWithoutRebuilding) {
  LiveCatalog live(nullptr);
  settle(live);
  expect_current(live);

  struct Step {
    const char* name;
    std::function<void()> change;
  };
  const std::vector<Step> steps = {
      {"post",
       [&] {
         act(actions::SendMessage{
             "c_crit", "m_new", "u_me", 1782480001, "fresh words", {}, {}, {}, {}});
       }},
      {"edit, told",
       [&] {
         act(actions::EditMessage{"c_crit", "m_owen", "rewritten text", 1782480002});
         live.note_message("c_crit", "m_owen");
       }},
      {"delete",
       [&] {
         act(actions::DeleteMessage{"c_crit", "m_theo"});
       }},
      {"delete a thread root",
       [&] {
         act(actions::DeleteMessage{"c_crit", "m_concept"});
       }},
      {"rename channel",
       [&] {
         act(actions::RenameChannel{"c_crit", "critique"});
       }},
      {"collapse category",
       [&] {
         act(actions::SetCategoryCollapsed{"cat_acme_main", true});
       }},
      {"rename a person",
       [&] {
         document::upsert_user(doc, "u_nina", "Nina Coleman", "NC", 3, document::Presence::Online);
         doc.commit();
         refresh();
       }},
      {"rename workspace",
       [&] {
         document::write_workspace(doc, {"ws_acme", "Acme Studio", "AS", 0, 0});
         doc.commit();
         refresh();
       }},
      {"new channel with a message",
       [&] {
         act(actions::CreateChannel{"ws_jam", "cat_jam_main", "c_extra", "extra", {}});
         act(actions::SendMessage{"c_extra", "m_extra", "u_owen", 5, "over here", {}, {}, {}, {}});
       }},
      {"delete channel", [&] { act(actions::DeleteChannel{"c_general"}); }},
  };
  for (const auto& step : steps) {
    SCOPED_TRACE(step.name);
    const auto rescans = live.counters().rescans;
    step.change();
    settle(live);
    expect_current(live);
    EXPECT_LE(live.counters().rescans, rescans + 1);
  }
}

TEST_F(LiveCatalogTest, ANewMessageReadsOnlyItself) {
  LiveCatalog live(nullptr);
  settle(live);
  const auto read = live.counters().messages_read;
  act(actions::SendMessage{"c_crit", "m_one", "u_me", 1782480001, "one more", {}, {}, {}, {}});
  settle(live);
  EXPECT_EQ(live.counters().messages_read, read + 1);
  EXPECT_EQ(live.counters().rescans, 0u);
  const auto hits = live.provider()->query("one more");
  ASSERT_FALSE(hits.empty());
  EXPECT_EQ(hits[0].action, "chat.message:m_one#open");
}

TEST_F(LiveCatalogTest, ChangesMergedFromAPeerAreFound) {
  LiveCatalog live(nullptr);
  settle(live);
  crdt::Document peer = doc.fork();
  ASSERT_EQ(document::write_message(peer, "c_random", message("m_p1", "from the peer")),
            document::MessageWrite::Written);
  actions::apply(peer, actions::DeleteMessage{"c_crit", "m_me1"});
  peer.commit();
  ASSERT_TRUE(doc.merge(peer));
  refresh();
  settle(live);
  expect_current(live);
}

TEST_F(LiveCatalogTest, ChangesDuringTheFirstBuildEndConsistent) {
  LiveCatalogOptions options;
  options.budget = std::chrono::microseconds(0);
  LiveCatalog live(nullptr, options);
  // Part of #design-crit is read, then a message before the read position goes away and two
  // arrive, one of them before the read position.
  for (int i = 0; i < 3; ++i) live.pump(doc, model);
  act(actions::DeleteMessage{"c_crit", "m_open"});
  act(actions::SendMessage{"c_crit", "m_late", "u_me", 9, "late arrival", {}, {}, {}, {}});
  ASSERT_EQ(document::write_message(doc, "c_general", message("m_g2", "general again")),
            document::MessageWrite::Written);
  doc.commit();
  refresh();
  settle(live);
  expect_current(live);
}

}  // namespace
}  // namespace chat::search
