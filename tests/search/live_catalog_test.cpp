#include "search/live_catalog.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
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
  // Pumps until nothing is left to do; returns the number of pumps. Bounded by time, not by a
  // count of pumps: while the worker's queue is full a pump only offers the same batch again,
  // and on a loaded machine the worker may take a while to make room.
  int settle(LiveCatalog& live) {
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    int pumps = 0;
    do {
      live.pump(doc, model);
      ++pumps;
    } while (live.busy() && std::chrono::steady_clock::now() < give_up);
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
    const auto want = from_scratch();
    // Which entries differ, by key, before the whole comparison.
    const auto only_in = [](const std::vector<sp::StoredEntry>& a,
                            const std::vector<sp::StoredEntry>& b) {
      std::vector<std::string> out;
      for (const auto& e : a)
        if (std::find(b.begin(), b.end(), e) == b.end()) out.push_back(e.key);
      return out;
    };
    EXPECT_EQ(only_in(*held, want), std::vector<std::string>{}) << "held, not built";
    EXPECT_EQ(only_in(want, *held), std::vector<std::string>{}) << "built, not held";
    EXPECT_EQ(*held, want);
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

// A full read spread over many pumps, with messages deleted before it reaches them, inserted
// behind it, and more full reads noted while it runs or while what it replaced is still being
// cleared: the catalogue ends as a build from scratch would, losing no entry and keeping none
// of a deleted message. At one message a pump the worker's queue also fills up, and a batch it
// refuses must be offered again, not dropped.
TEST_F(LiveCatalogTest, FullReadsInSlicesEndConsistentWhateverHappensMeanwhile) {
  LiveCatalogOptions options;
  options.budget = std::chrono::microseconds(0);
  LiveCatalog live(nullptr, options);
  settle(live);
  for (int i = 0; i < 40; ++i) {
    ASSERT_EQ(
        document::write_message(doc, "c_general",
                                message("m_bulk" + std::to_string(i), "bulk " + std::to_string(i))),
        document::MessageWrite::Written);
  }
  doc.commit();
  refresh();
  settle(live);
  expect_current(live);

  live.note_everything();
  act(actions::DeleteMessage{"c_crit", "m_me2"});  // before the read gets there
  for (int i = 0; i < 4; ++i) live.pump(doc, model);
  act(actions::DeleteMessage{"c_general", "m_bulk30"});
  act(actions::SendMessage{"c_crit", "m_new1", "u_me", 11, "arrived meanwhile", {}, {}, {}, {}});
  // Pump until reads are done but what they replaced is not cleared yet, then start over.
  int pumps = 0;
  while (live.busy() && pumps++ < 30) live.pump(doc, model);
  live.note_everything();
  act(actions::DeleteMessage{"c_general", "m_bulk5"});
  for (int i = 0; i < 7; ++i) live.pump(doc, model);
  live.note_channel("c_general");
  act(actions::SendMessage{"c_general", "m_new2", "u_me", 12, "and another", {}, {}, {}, {}});
  settle(live);
  expect_current(live);
  const auto found = live.provider()->query("arrived meanwhile");
  ASSERT_FALSE(found.empty());
  EXPECT_EQ(found[0].action, "chat.message:m_new1#open");
}

}  // namespace
}  // namespace chat::search
