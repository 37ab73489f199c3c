/*
 * Tests the conversation view in two ways: pure helpers (message grouping, scroll resolution,
 * mention filtering, headings, colours, popover placement) are called directly, and everything
 * else goes through a fixture that fills a ReadModel and ViewRecords, draws into an offscreen
 * cairo surface and then inspects the recorded hit regions and the ConversationCache. Each draw
 * builds a ViewFrame from the fixture's state, draws the conversation and then the edit-history
 * popover, and copies the regions out after adopt. Scroll offset, the follow flag and the row
 * cache live in the fixture's state and persist from one draw to the next. Tests therefore change
 * that state between draws and check how the next frame responds.
 */
#include "views/conversation.h"

#include <cairo.h>
#include <gtest/gtest.h>

#include "views/view_records.h"

#include "document/seed.h"

#include <algorithm>
#include <limits>
#include <string>
#include <vector>

#include "views/people.h"

namespace chat::views {
namespace {

using zarn_ui::Rect;

// A 1280×800 frame with the conversation between x 316 and 1280, a channel "general" in the
// workspace "North", and the local user u_me listed among its people.
class ConversationView : public ::testing::Test {
 protected:
  // surface_ is declared before cr_, so it is initialised first and cr_ can be created from it;
  // reordering those members would hand cairo_create an uninitialised surface.
  ConversationView()
      : surface_(cairo_image_surface_create(CAIRO_FORMAT_ARGB32, 1280, 800)),
        cr_(cairo_create(surface_)) {
    state.shell.local = {"u_me", "Mira", "MI", 2};
    state.shell.layout.bounds = {0, 0, 1280, 800};
    state.shell.layout.scale = 1;
    // The pane runs from 316 to 1280, which is where the 316 lower bound and the 316 + 14 composer
    // edge in later tests come from.
    state.shell.layout.panes.conversation_left = 316;
    state.shell.layout.panes.conversation_right = 1280;
    state.shell.layout.panes.heading = {316, 0, 1280, 60};
    state.shell.layout.panes.heading_content_x = 334;
    state.shell.layout.panes.left_docked = true;

    model.workspaces.push_back({"ws_n", "North", "N", 0, 0});
    document::Channel general;
    general.id = "c_gen";
    general.workspace = "ws_n";
    general.name = "general";
    model.channels.push_back(general);
    model.current_channel = "c_gen";
    // Both people go into users and people alike; HeadingAndComposerControls later erases the
    // first entry of people (u_me) to see the call chips vanish.
    for (auto [id, name] : {std::pair{"u_me", "Mira"}, std::pair{"u_ann", "Ann"}}) {
      document::Person p;
      p.id = id;
      p.name = name;
      model.users.push_back(p);
      model.people.push_back(p);
    }
  }
  // Tears down in reverse order of creation: the context first, then the surface it draws on.
  ~ConversationView() override {
    cairo_destroy(cr_);
    cairo_surface_destroy(surface_);
  }

  // Returns a reference into model.messages, which a later push_back may reallocate; callers use
  // it at once, and the appending test reserves capacity first so earlier references stay put.
  document::Message& add(std::string id, std::string author, std::int64_t ts,
                         std::string text = "hello there") {
    document::Message m;
    m.id = std::move(id);
    m.author = std::move(author);
    m.ts = ts;
    m.text = std::move(text);
    m.channel = "c_gen";
    model.messages.push_back(std::move(m));
    return model.messages.back();
  }
  // Many short messages alternating authors so every one starts a group.
  void add_many(int n, std::int64_t t0 = document::kDemoNow - 3600 * 24) {
    // Even indices are u_me and odd ones u_ann, one second apart, so no two neighbours share an
    // author; m9998 is therefore the last u_me message among 10000.
    for (int i = 0; i < n; ++i) add("m" + std::to_string(i), i % 2 ? "u_ann" : "u_me", t0 + i);
  }

  // The popover is drawn after the conversation, so its regions come last;
  // EditHistoryPopoverDismissesFirst relies on that when it expects Dismiss to be the final
  // region.
  void draw() {
    zarn_ui::Painter painter(cr_, 1, text_);
    ViewFrame frame = state.frame(painter, theme, model, nullptr, document::kDemoNow);
    draw_conversation(frame);
    draw_edit_history_popover(frame);
    state.adopt();
    regions = state.out.regions;
  }

  // An empty a matches any first id, so of(kind) returns every region of that kind in the order
  // they were recorded.
  std::vector<HitRegion> of(ControlKind kind, std::string_view a = {}) const {
    std::vector<HitRegion> out;
    for (const auto& r : regions) {
      if (r.id.kind == kind && (a.empty() || r.id.a == a)) out.push_back(r);
    }
    return out;
  }
  // Gives a region's position in record order, or -1 if absent; RegionsPerRow compares two
  // positions to check which region was recorded first.
  std::ptrdiff_t index_of(ControlKind kind, std::string_view a) const {
    for (std::size_t i = 0; i < regions.size(); ++i) {
      if (regions[i].id.kind == kind && regions[i].id.a == a) return static_cast<std::ptrdiff_t>(i);
    }
    return -1;
  }
  const ConversationCache& cache() const { return state.cache; }

  zarn_ui::Theme theme = zarn_ui::Theme::dark();
  document::ReadModel model;
  ViewRecords state;
  std::vector<HitRegion> regions;

 private:
  cairo_surface_t* surface_;
  cairo_t* cr_;
  zarn_ui::TextRenderer text_;
};

// A message joins the previous one only when the author is the same and the times differ by at
// most 300 seconds in either direction: 300 and -300 join, 301 and -301 do not.
TEST(ConversationGroups, SameAuthorWithinThreeHundredSeconds) {
  const struct {
    const char* author;
    std::int64_t dt;
    bool joins;
  } cases[] = {
      {"u_a", 0, true},   {"u_a", 300, true},  {"u_a", 301, false},
      {"u_b", 10, false}, {"u_a", -300, true}, {"u_a", -301, false},
  };
  document::Message last;
  last.author = "u_a";
  last.ts = 1000;
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.dt) + " " + c.author);
    document::Message next;
    next.author = c.author;
    next.ts = last.ts + c.dt;
    EXPECT_EQ(continues_group(last, next), c.joins);
  }
  // Times at the far ends of the 64-bit range are far apart, not close by wrapping around.
  const std::int64_t lo = std::numeric_limits<std::int64_t>::min();
  // lo and hi differ by far more than an int64 can hold, so the pairs check that the distance is
  // not computed by a plain subtraction that wraps to something small.
  const std::int64_t hi = std::numeric_limits<std::int64_t>::max();
  const struct {
    std::int64_t a;
    std::int64_t b;
    bool joins;
  } extremes[] = {{lo, hi, false}, {hi, lo, false}, {hi, hi - 300, true}, {lo, lo + 300, true}};
  for (const auto& c : extremes) {
    SCOPED_TRACE(std::to_string(c.a) + " " + std::to_string(c.b));
    document::Message a;
    a.author = "u_a";
    a.ts = c.a;
    document::Message b = a;
    b.ts = c.b;
    EXPECT_EQ(continues_group(a, b), c.joins);
  }
}

// Only m_mine, the local user's message, is expected to get a MessageMenu; Ann's message gets
// none, and the reply has no row of its own but gives m_ann an OpenThread region.
TEST_F(ConversationView, RegionsPerRow) {
  auto& mine = add("m_mine", "u_me", document::kDemoNow - 600, "my words");
  mine.edited = true;
  mine.history.push_back({document::kDemoNow - 300, "old words"});
  mine.reactions.push_back({"👍", {"u_ann", "u_bob", "u_me"}});
  mine.reactions.push_back({"🎉", {"u_ann"}});
  add("m_ann", "u_ann", document::kDemoNow - 100, "hers");
  auto& reply = add("m_reply", "u_me", document::kDemoNow - 50, "a reply");
  reply.parent = "m_ann";
  draw();

  const Rect list = cache().list;
  EXPECT_EQ(of(ControlKind::MessageMenu).size(), 1u);
  ASSERT_EQ(of(ControlKind::MessageMenu, "m_mine").size(), 1u);
  EXPECT_TRUE(of(ControlKind::MessageMenu, "m_ann").empty());
  EXPECT_TRUE(of(ControlKind::MessageMenu, "m_reply").empty()) << "replies stay out of the list";

  // Reaction regions follow the order of m_mine's reaction groups, with the 34-wide AddReaction
  // chip to the right of the last one.
  const auto reactions = of(ControlKind::Reaction, "m_mine");
  ASSERT_EQ(reactions.size(), 2u);
  EXPECT_EQ(reactions[0].id.b, "👍");
  EXPECT_EQ(reactions[1].id.b, "🎉");
  EXPECT_GE(reactions[0].rect.height(), 26);
  const auto add_chip = of(ControlKind::AddReaction, "m_mine");
  ASSERT_EQ(add_chip.size(), 1u);
  EXPECT_DOUBLE_EQ(add_chip[0].rect.width(), 34);
  EXPECT_EQ(add_chip[0].id.anchor, add_chip[0].rect);
  EXPECT_GT(add_chip[0].rect.x0, reactions[1].rect.x1);
  EXPECT_TRUE(of(ControlKind::AddReaction, "m_ann").empty());

  const auto history = of(ControlKind::EditHistory, "m_mine");
  ASSERT_EQ(history.size(), 1u);
  EXPECT_DOUBLE_EQ(history[0].rect.height(), 18);
  EXPECT_EQ(history[0].id.anchor, history[0].rect);

  EXPECT_EQ(of(ControlKind::OpenThread).size(), 1u);
  EXPECT_EQ(of(ControlKind::OpenThread, "m_ann").size(), 1u);

  // The row's menu lies under its chips, and nothing of the list escapes it.
  EXPECT_LT(index_of(ControlKind::MessageMenu, "m_mine"),
            index_of(ControlKind::Reaction, "m_mine"));
  // Every row control must sit inside the list's vertical span and right of the pane's left edge
  // at 316.
  for (const auto& r : regions) {
    if (r.id.kind == ControlKind::MessageMenu || r.id.kind == ControlKind::Reaction ||
        r.id.kind == ControlKind::OpenThread || r.id.kind == ControlKind::EditHistory) {
      SCOPED_TRACE(string_id(r.id));
      EXPECT_GE(r.rect.y0, list.y0);
      EXPECT_LE(r.rect.y1, list.y1);
      EXPECT_GE(r.rect.x0, 316);
    }
  }
}

// The composer is inset 14 from both pane edges and 12 from the bottom; FocusMain covers all of
// it, and the attach, emoji and 44-wide send buttons lie within it.
TEST_F(ConversationView, HeadingAndComposerControls) {
  add("m1", "u_ann", document::kDemoNow);
  draw();
  for (auto kind : {ControlKind::StartCall, ControlKind::ToggleRightFlap, ControlKind::FocusMain,
                    ControlKind::Attach, ControlKind::ComposerEmoji, ControlKind::Send}) {
    SCOPED_TRACE(static_cast<int>(kind));
    EXPECT_EQ(of(kind).size(), 1u);
  }
  const Rect composer = state.shell.layout.main_composer;
  EXPECT_DOUBLE_EQ(composer.x0, 316 + 14);
  EXPECT_DOUBLE_EQ(composer.x1, 1280 - 14);
  EXPECT_DOUBLE_EQ(composer.y1, 800 - 12);
  EXPECT_EQ(of(ControlKind::FocusMain)[0].rect, composer);
  for (auto kind : {ControlKind::Attach, ControlKind::ComposerEmoji, ControlKind::Send}) {
    const Rect r = of(kind)[0].rect;
    EXPECT_GE(r.x0, composer.x0);
    EXPECT_LE(r.x1, composer.x1);
  }
  EXPECT_DOUBLE_EQ(of(ControlKind::Send)[0].rect.width(), 44);
  EXPECT_LE(of(ControlKind::StartCall)[0].rect.y1, 60);

  // Someone who is not among the people gets neither chip.
  model.people.erase(model.people.begin());
  // With u_me gone from people, neither StartCall nor ToggleRightFlap is recorded.
  draw();
  EXPECT_TRUE(of(ControlKind::StartCall).empty());
  EXPECT_TRUE(of(ControlKind::ToggleRightFlap).empty());
}

// Under read-only permissions the composer still gets a rect but records no FocusMain or Send, and
// an empty channel labels its day "Today".
TEST_F(ConversationView, ViewOnlyChannelWithoutMessages) {
  state.shell.presence.permissions = zarn_ui::PermissionContext::read_only();
  draw();
  EXPECT_EQ(cache().day_label, "Today");
  EXPECT_TRUE(of(ControlKind::FocusMain).empty());
  EXPECT_TRUE(of(ControlKind::Send).empty());
  EXPECT_TRUE(of(ControlKind::JumpToLatest).empty());
  EXPECT_FALSE(state.shell.layout.main_composer.empty());
  EXPECT_EQ(empty_channel_sentence("general", false), "There are no messages in #general yet.");
  EXPECT_EQ(empty_channel_sentence("general", true),
            "This is the start of #general. Write the first message to begin.");
}

// The day label comes from the first message: one at kDemoNow - 86400 reads "Yesterday".
TEST_F(ConversationView, DayLabelOfTheFirstMessage) {
  add("m1", "u_ann", document::kDemoNow - 86400);
  add("m2", "u_ann", document::kDemoNow);
  draw();
  EXPECT_EQ(cache().day_label, "Yesterday");
}

// Offset counts up from the newest content; with 2000 of content in a 500 list the largest offset
// is 1500, and below 0.5 the view follows the latest again.
TEST(ConversationScroll, Rules) {
  const struct {
    const char* name;
    double offset;
    bool follow;
    ScrollInput in;
    double want_offset;
    bool want_follow;
  } cases[] = {
      {"half a pixel still follows", 0.5, false, {2000, 500, {}, {}}, 0.5, true},
      {"0.6 does not", 0.6, false, {2000, 500, {}, {}}, 0.6, false},
      {"growth keeps the view", 100, false, {2100, 500, 2000, {}}, 200, false},
      {"following ignores growth", 0, true, {2100, 500, 2000, {}}, 0, true},
      {"clamped to the content", 5000, false, {2000, 500, {}, {}}, 1500, false},
      {"below zero", -40, false, {2000, 500, {}, {}}, 0, true},
      {"fits: no offset", 80, false, {300, 500, {}, {}}, 0, true},
      {"reveal centres", 0, true, {2000, 500, {}, 1000}, 750, false},
      {"not a number",
       std::numeric_limits<double>::quiet_NaN(),
       false,
       {2000, 500, {}, {}},
       0,
       true},
  };
  // Growth while not following adds to the offset: 2000 to 2100 moves offset 100 to 200, so the
  // same rows stay on screen.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto r = resolve_scroll(c.offset, c.follow, c.in);
    EXPECT_DOUBLE_EQ(r.offset, c.want_offset);
    EXPECT_EQ(r.follow, c.want_follow);
  }
  // Content that fits starts at the top; taller content ends at the list's bottom.
  EXPECT_DOUBLE_EQ(resolve_scroll(0, true, {300, 500, {}, {}}).content_top, 0);
  // Following 2000 of content in a 500 list puts the top at -(2000 - 500 - 0) = -1500.
  EXPECT_DOUBLE_EQ(resolve_scroll(0, true, {2000, 500, {}, {}}).content_top, -1500);
  const auto revealed = resolve_scroll(0, true, {2000, 500, {}, 1000});
  // Revealing position 1000 gives offset 750 and top -750, so the target lands at 250, the list's
  // middle.
  EXPECT_DOUBLE_EQ(revealed.content_top + 1000, 250);
}

// The pill appears only while not following, 16 from the right edge and 14 above the composer; an
// offset of 0.4 falls under the 0.5 threshold and turns following back on.
TEST_F(ConversationView, JumpPillWhileNotFollowing) {
  add_many(80);
  draw();
  EXPECT_TRUE(state.conversation.follow_latest);
  EXPECT_TRUE(of(ControlKind::JumpToLatest).empty());

  state.conversation.follow_latest = false;
  state.conversation.scroll_offset = 300;
  draw();
  EXPECT_FALSE(state.conversation.follow_latest);
  const auto pill = of(ControlKind::JumpToLatest);
  ASSERT_EQ(pill.size(), 1u);
  EXPECT_DOUBLE_EQ(pill[0].rect.x1, 1280 - 16);
  EXPECT_DOUBLE_EQ(pill[0].rect.y1, state.shell.layout.main_composer.y0 - 14);
  EXPECT_GE(pill[0].rect.width(), 152);
  EXPECT_DOUBLE_EQ(pill[0].rect.height(), 36);

  state.conversation.scroll_offset = 0.4;
  draw();
  EXPECT_TRUE(state.conversation.follow_latest);
  EXPECT_TRUE(of(ControlKind::JumpToLatest).empty());
}

// While scrolled back, a new long message at the end must leave the lowest visible menu exactly
// where it was.
TEST_F(ConversationView, NewMessagesDoNotMoveAScrolledBackList) {
  add_many(80);
  draw();
  state.conversation.follow_latest = false;
  state.conversation.scroll_offset = 400;
  draw();
  const auto before = of(ControlKind::MessageMenu);
  ASSERT_FALSE(before.empty());
  add("m_new", "u_me", document::kDemoNow, "a long new message that arrives while reading");
  draw();
  const auto after = of(ControlKind::MessageMenu, before.back().id.a);
  ASSERT_EQ(after.size(), 1u);
  EXPECT_EQ(after[0].rect, before.back().rect);
  EXPECT_FALSE(state.conversation.follow_latest);

  // While following, the newest message is what shows at the bottom.
  state.conversation.follow_latest = true;
  // Offset 0 with following on shows the newest u_me row, m_new, as the last menu.
  state.conversation.scroll_offset = 0;
  draw();
  EXPECT_EQ(of(ControlKind::MessageMenu).back().id.a, "m_new");
}

// A reveal is consumed in one draw: the request is cleared, following stops, and m20's row is
// centred within a pixel.
TEST_F(ConversationView, RevealCentresTheMessageOnce) {
  add_many(200);
  state.conversation.reveal_message = "m20";
  draw();
  EXPECT_FALSE(state.conversation.reveal_message);
  EXPECT_FALSE(state.conversation.follow_latest);
  const auto row = of(ControlKind::MessageMenu, "m20");
  ASSERT_EQ(row.size(), 1u);
  const Rect list = cache().list;
  EXPECT_NEAR(row[0].rect.center().y, list.center().y, 1.0);
}

// With 10000 rows only those near the view are shaped; the rest get estimated heights, and a
// second unchanged draw measures nothing.
TEST_F(ConversationView, HeightsAreCachedAndOnlyRowsNearTheViewShaped) {
  add_many(10000);
  draw();
  const std::size_t first_measured = cache().rows_measured;
  EXPECT_GT(cache().rows_drawn, 0u);
  EXPECT_LT(cache().rows_drawn, 40u);
  EXPECT_GE(first_measured, cache().rows_drawn);
  EXPECT_LE(first_measured, cache().rows_drawn + 40);
  EXPECT_EQ(cache().rows_estimated, 10000u - first_measured);
  EXPECT_EQ(of(ControlKind::MessageMenu).back().id.a, "m9998");

  draw();
  EXPECT_EQ(cache().rows_measured, 0u);
  EXPECT_EQ(cache().rows_estimated, 10000u - first_measured);

  // Visible rows that change are measured again; far ones fall back to an estimate.
  model.messages[9998].text = "changed";
  // Only the two changed rows near the bottom are measured again; message 1500 is far from the
  // view and keeps its estimate.
  model.messages[9999].reactions.push_back({"👍", {"u_me"}});
  model.messages[1500].text = "changed far away";
  draw();
  EXPECT_EQ(cache().rows_measured, 2u);
  EXPECT_EQ(cache().rows_estimated, 10000u - first_measured);

  // A new wrap width measures the visible rows again and estimates the rest.
  state.shell.layout.panes.conversation_left = 0;
  // Moving the pane's left edge to 0 changes the wrap width, so the visible rows are shaped again
  // and all others estimated, totalling 10000.
  draw();
  EXPECT_LE(cache().rows_measured, cache().rows_drawn + 40);
  EXPECT_EQ(cache().rows_measured + cache().rows_estimated, 10000u);
}

// While messages keep arriving, each model is the last plus messages at the end, and the rows
// are extended instead of built again: group headers, thread summaries of old and new rows
// and row keys must come out as a view with no memory builds them, and so must what is drawn.
// A model that rewrote a message it kept is built again.
TEST_F(ConversationView, RowsExtendedForAppendedMessagesEqualRowsBuiltAfresh) {
  // Reserving 2000 keeps the references returned by add valid while later messages are appended.
  model.messages.reserve(2000);  // appended messages leave the others where they are
  add_many(300);
  std::uint64_t generation = 1;
  state.shell.model_generation = generation;
  // The delta's second field is how many messages are kept from the previous model; 0 means
  // nothing is kept, so the rows are built from scratch.
  state.shell.messages_delta = {generation, 0, {}};
  draw();
  // Builds a ViewRecords with no cache but the same shell, conversation and composer, draws it on
  // its own surface, and requires the same row keys and the same region ids and rects in the same
  // order as the fixture's last draw.
  const auto expect_as_fresh = [&](const char* what) {
    SCOPED_TRACE(what);
    ViewRecords fresh;  // no memory; the same state (its empty composers are the same too)
    fresh.shell = state.shell;
    fresh.conversation = state.conversation;
    fresh.composer = state.composer;
    cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, 1280, 800);
    cairo_t* cr = cairo_create(surface);
    zarn_ui::TextRenderer text;
    {
      zarn_ui::Painter painter(cr, 1, text);
      ViewFrame frame = fresh.frame(painter, theme, model, nullptr, document::kDemoNow);
      draw_conversation(frame);
    }
    cairo_destroy(cr);
    cairo_surface_destroy(surface);
    EXPECT_EQ(cache().key_memo.keys, fresh.cache.key_memo.keys);
    ASSERT_EQ(regions.size(), fresh.out.regions.size());
    for (std::size_t i = 0; i < regions.size(); ++i) {
      EXPECT_EQ(regions[i].id, fresh.out.regions[i].id) << i;
      EXPECT_EQ(regions[i].rect, fresh.out.regions[i].rect) << i;
    }
  };
  // Bumps the generation and marks every current message as kept; the caller sets model_generation
  // separately before drawing.
  const auto arrive = [&](std::vector<std::size_t> rewritten = {}) {
    state.shell.messages_delta = {++generation, model.messages.size(), std::move(rewritten)};
  };
  std::int64_t t = document::kDemoNow - 3600;
  // A batch: a group continued, replies to an old row and to one of the batch, a reply that
  // comes before its parent, and a message in between.
  const std::size_t before = model.messages.size();
  arrive();
  add("n1", "u_ann", t);
  add("n2", "u_ann", t + 10);  // continues n1's group
  add("r_old", "u_me", t + 20).parent = "m5";
  add("r_old2", "u_ann", t + 30).parent = "m5";
  add("r_n1", "u_me", t + 40).parent = "n1";
  // r_early points at n9, which arrives one message later, so the parent is unknown when the reply
  // is first seen.
  add("r_early", "u_me", t + 50).parent = "n9";
  add("n9", "u_me", t + 60);
  state.shell.messages_delta.kept = before;
  state.shell.model_generation = generation;
  draw();
  expect_as_fresh("first batch");
  // Many small batches, with replies to rows all over the list.
  for (int round = 0; round < 20; ++round) {
    const std::size_t kept = model.messages.size();
    add("b" + std::to_string(round), round % 3 ? "u_ann" : "u_me", t + 100 + round);
    // Every fourth round adds a reply to m(round × 13): rounds 0, 4, 8, 12 and 16 reply to m0,
    // m52, m104, m156 and m208, all among the first 300.
    if (round % 4 == 0)
      add("rb" + std::to_string(round), "u_ann", t + 101 + round).parent =
          "m" + std::to_string(round * 13);
    state.shell.model_generation = ++generation;
    state.shell.messages_delta = {generation, kept, {}};
    draw();
  }
  expect_as_fresh("small batches");
  // A kept message rewritten: its row's key changes, and nothing stale stays.
  model.messages[299].text = "rewritten in place, and much longer than it was before it changed";
  add("after_edit", "u_me", t + 500);
  state.shell.model_generation = ++generation;
  // after_edit is the only new message, so kept is one less than the size, and index 299 is listed
  // as rewritten so its row is built again.
  state.shell.messages_delta = {generation, model.messages.size() - 1, {299}};
  draw();
  expect_as_fresh("rewritten");
}

// Scrolling back 250 per frame must move every fully visible row down exactly 250, even as
// estimated heights above are replaced by measured ones.
TEST_F(ConversationView, ScrollingBackKeepsRowsInPlaceUntilTheOldestShows) {
  // Wide and narrow letters, so estimates from a mean glyph width miss in both directions.
  std::string wide;
  std::string narrow;
  for (int i = 0; i < 40; ++i) {
    wide += "WMWM ";
    narrow += "il.i ";
  }
  // Every third message gets the wide run, every seventh a second paragraph, and every eleventh is
  // cut to "ok"; every sixth carries a reaction.
  for (int i = 0; i < 600; ++i) {
    std::string text = "#" + std::to_string(i);
    if (i % 3 == 0) text += " " + wide;
    if (i % 7 == 0) text += "\n\nsecond paragraph\n" + narrow + narrow;
    if (i % 11 == 0) text = "ok";
    // Times use 400 per index on multiples of four and 20 otherwise, so message 4 is at +1600 and
    // message 5 at +100, more than 300 apart and thus in separate groups.
    auto& m = add("m" + std::to_string(i), i % 5 == 4 ? "u_ann" : "u_me",
                  document::kDemoNow - 100000 + i * (i % 4 == 0 ? 400 : 20), text);
    if (i % 6 == 0) m.reactions.push_back({"🎉", {"u_ann", "u_me", "u_bob"}});
  }
  draw();
  EXPECT_TRUE(state.conversation.follow_latest);
  const Rect list = cache().list;
  // Keeps only menus strictly inside the list, so rows cut off at either edge are not compared.
  const auto fully_shown = [&] {
    std::vector<HitRegion> out;
    for (const auto& r : of(ControlKind::MessageMenu)) {
      if (r.rect.y0 > list.y0 && r.rect.y1 < list.y1) out.push_back(r);
    }
    return out;
  };

  constexpr double kStep = 250;
  int frames = 0;
  for (; frames < 2000; ++frames) {
    const auto before = fully_shown();
    const double offset = state.conversation.scroll_offset;
    state.conversation.follow_latest = false;
    state.conversation.scroll_offset += kStep;
    draw();
    // Clamping shows up as an offset below the one requested, meaning the oldest content has been
    // reached.
    const bool clamped = state.conversation.scroll_offset < offset + kStep - 0.01;
    if (!clamped) {
      for (const auto& r : before) {
        SCOPED_TRACE(r.id.a);
        const auto now = of(ControlKind::MessageMenu, r.id.a);
        // Rows that have scrolled off or reached the list's bottom are skipped.
        if (now.empty() || now[0].rect.y1 >= list.y1) continue;
        EXPECT_NEAR(now[0].rect.y0, r.rect.y0 + kStep, 0.01);
      }
    }
    if (clamped) break;
  }
  // The top must be reached within 2000 frames; m0 then sits 36 below the list's top with the
  // content starting at 0.
  ASSERT_LT(frames, 2000);
  const auto oldest = of(ControlKind::MessageMenu, "m0");
  ASSERT_EQ(oldest.size(), 1u);
  EXPECT_NEAR(oldest[0].rect.y0, list.y0 + 36, 0.01);
  EXPECT_NEAR(cache().content_top, 0, 0.01);

  // The way back down ends at the newest message, followed again.
  for (int i = 0; i < 2000 && !state.conversation.follow_latest; ++i) {
    // Scrolling down 250 at a time must end with following on and m598, the last u_me message
    // since 599 % 5 is 4, as the last menu.
    state.conversation.scroll_offset -= kStep;
    draw();
  }
  EXPECT_TRUE(state.conversation.follow_latest);
  EXPECT_EQ(of(ControlKind::MessageMenu).back().id.a, "m598");
}

// While editing, the edited message shows no EditHistory control; its body becomes an input with a
// save button and a 62 × 24 cancel button side by side below it.
TEST_F(ConversationView, EditCardReplacesTheBody) {
  auto& m = add("m_mine", "u_me", document::kDemoNow, "typo");
  m.edited = true;
  state.composer.editing_message = "m_mine";
  state.fields.edit_input.set_text("fixed");
  draw();
  EXPECT_TRUE(of(ControlKind::EditHistory).empty());
  const auto input = of(ControlKind::FocusEdit);
  const auto save = of(ControlKind::EditSave);
  const auto cancel = of(ControlKind::EditCancel);
  ASSERT_EQ(input.size(), 1u);
  ASSERT_EQ(save.size(), 1u);
  ASSERT_EQ(cancel.size(), 1u);
  EXPECT_DOUBLE_EQ(cancel[0].rect.width(), 62);
  EXPECT_DOUBLE_EQ(cancel[0].rect.height(), 24);
  EXPECT_LT(save[0].rect.x1, cancel[0].rect.x0);
  EXPECT_GT(save[0].rect.y0, input[0].rect.y1);
}

// With the popover open, a Dismiss region covering the whole window is recorded last, so it takes
// clicks ahead of the rest.
TEST_F(ConversationView, EditHistoryPopoverDismissesFirst) {
  auto& m = add("m_mine", "u_me", document::kDemoNow, "now");
  m.edited = true;
  m.history = {{document::kDemoNow - 60, "first"}, {document::kDemoNow - 30, "second"}};
  state.conversation.history.open = true;
  state.conversation.history.message = "m_mine";
  state.conversation.history.anchor = {1200, 780, 1260, 798};
  draw();
  ASSERT_FALSE(regions.empty());
  EXPECT_EQ(regions.back().id.kind, ControlKind::Dismiss);
  EXPECT_EQ(regions.back().rect, state.shell.layout.bounds);

  // Near the bottom-right corner it opens above its anchor and stays 8 inside.
  const Rect placed =
      place_popover(state.conversation.history.anchor, state.shell.layout.bounds, 380, 200, 8);
  // A 380 × 200 popover at the bottom-right anchor ends 8 inside the right edge and 6 above the
  // anchor's top.
  EXPECT_DOUBLE_EQ(placed.x1, 1280 - 8);
  EXPECT_DOUBLE_EQ(placed.y1, 780 - 6);
  // A 900-high popover is taller than the 800 window, so it is pinned 8 from the top and keeps the
  // anchor's left edge.
  const Rect tall = place_popover({10, 10, 40, 28}, state.shell.layout.bounds, 380, 900, 8);
  EXPECT_DOUBLE_EQ(tall.x0, 10);
  EXPECT_DOUBLE_EQ(tall.y0, 8);

  // A history pointing at a message that is not in the model draws no popover and records no
  // Dismiss.
  state.conversation.history.message = "m_gone";
  draw();
  EXPECT_TRUE(of(ControlKind::Dismiss).empty());
}

// The chip label is the emoji, two spaces and the count; own reactions match either the local id
// or any entry in self_ids.
TEST(ConversationReactions, ChipLabelAndOwnReaction) {
  ViewRecords state;
  state.shell.local.id = "u_me";
  state.shell.self_ids = {"peer:me"};
  const document::ReactionGroup three{"👍", {"u_ann", "u_bob", "u_me"}};
  EXPECT_EQ(reaction_chip_label(three), "👍  3");
  EXPECT_TRUE(reacted_by_self(state.shell, three));
  EXPECT_TRUE(reacted_by_self(state.shell, {"🎉", {"peer:me"}}));
  EXPECT_FALSE(reacted_by_self(state.shell, {"🎉", {"u_ann", "u_bob"}}));
}

// Offsets are in bytes of the 20-byte text: @Bé spans 9 to 13, so a span ending at 12 or starting
// at 12 splits é and is dropped.
TEST(ConversationMentions, UsableMentions) {
  using M = document::Mention;
  const std::string text = "@Ann and @Bé hi @Cy";  // "é" is two bytes
  const struct {
    const char* name;
    std::vector<M> in;
    std::vector<std::uint64_t> starts;
  } cases[] = {
      {"sorted by start", {{"c", 17, 3}, {"a", 0, 4}}, {0, 17}},
      {"overlap dropped", {{"a", 0, 4}, {"x", 2, 4}, {"b", 9, 4}}, {0, 9}},
      {"past the end", {{"c", 17, 4}}, {}},
      {"huge start", {{"c", std::numeric_limits<std::uint64_t>::max() - 1, 4}}, {}},
      {"ends inside a character", {{"b", 9, 3}}, {}},
      {"starts inside a character", {{"b", 12, 2}}, {}},
      {"touching mentions", {{"a", 0, 4}, {"b", 4, 5}}, {0, 4}},
  };
  // Of overlapping mentions the one that starts first is kept, 0 to 4 and 4 to 9 touch without
  // overlapping so both stay, and 17 + 4 runs past byte 20.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::uint64_t> starts;
    for (const auto& m : usable_mentions(text, c.in)) starts.push_back(m.start);
    EXPECT_EQ(starts, c.starts);
  }
}

// Outside the inbox the subtitle is just the topic; in the inbox it adds the workspace, with
// surrounding spaces trimmed and a fixed name used when the workspace is blank.
TEST(ConversationHeading, Subtitle) {
  document::Channel ch;
  ch.name = "design";
  const struct {
    const char* topic;
    const char* ws;
    bool inbox;
    const char* want;
  } cases[] = {
      {"Specs", "North", false, "Specs"},      {"", "North", false, ""},
      {"", "North", true, "From North"},       {"  Specs ", "North", true, "North · Specs"},
      {"", "  ", true, "From Zarn workspace"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.want);
    ch.topic = c.topic;
    EXPECT_EQ(heading_subtitle(ch, c.ws, c.inbox), c.want);
  }
  EXPECT_EQ(reply_count_label(1), "1 reply");
  EXPECT_EQ(reply_count_label(2), "2 replies");
}

// legible_on must raise a colour under 4.5 contrast against surface_base to at least 4.5 while
// keeping blue above red, and leave white as it is.
TEST(ConversationColours, MentionColoursStayLegible) {
  const auto theme = zarn_ui::Theme::dark();
  const auto dim = zarn_ui::Color::rgb(0x202a60);
  const auto adjusted = legible_on(dim, theme.surface_base);
  ASSERT_LT(contrast_ratio(dim, theme.surface_base), 4.5);
  EXPECT_GE(contrast_ratio(adjusted, theme.surface_base), 4.5);
  EXPECT_GT(adjusted.b, adjusted.r) << "keeps its hue";
  const auto white = zarn_ui::Color::rgb(0xffffff);
  EXPECT_EQ(legible_on(white, theme.surface_base), white);
}

}  // namespace
}  // namespace chat::views
