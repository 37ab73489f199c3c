/*
 * Tests how rebuild_read_model turns a CRDT document, a selection and the local identity into the
 * model the window draws: ordering, unread counts, selection repair, people, calls, composers and
 * day labels. ReadModelCache must always return what a full rebuild gives. It reuses its last
 * model when neither the document content nor the inputs changed, and otherwise reports how much
 * it rebuilt. update_copy patches a caller's copy in place, keeping a prefix of its messages and
 * reporting which positions it rewrote. The document's objects_changed_since, which reports what
 * was written after a revision, is tested last. Most tests write records, commit or leave the
 * writes pending, rebuild, and compare the result with the expected values or with a full rebuild.
 */
#include "document/read_model.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <limits>
#include <random>

#include "document/access.h"
#include "document/day_label.h"
#include "document/entities.h"
#include "document/messages.h"
#include "document/seed.h"
#include "document/upkeep.h"

namespace chat::document {
namespace {

using crdt::ObjId;

// The local identity passed in every case. The people tests show the local user listed from these
// fields when the document has no user record for u_me.
const LocalUser kMe{"u_me", "Me Myself", "MM", 3};

// A non-archived text channel in category "cat". Its name feeds the composer placeholder, for
// example "design" gives "Message #design".
ChannelRecord text_channel(std::string id, std::string ws, std::int64_t order,
                           std::string name = "chan") {
  return ChannelRecord{std::move(id),     std::move(ws), "cat", std::move(name), "",
                       ChannelKind::Text, order,         false};
}

// A voice channel named "talk". The repair cases show voice channels are never picked as the
// current channel.
ChannelRecord voice_channel(std::string id, std::string ws, std::int64_t order) {
  return ChannelRecord{std::move(id),      std::move(ws), "cat", "talk", "",
                       ChannelKind::Voice, order,         false};
}

// A message with ts 100 by default and text derived from its id, so every message reads
// differently. Setting `parent` makes it a reply.
MessageRecord msg(std::string id, std::string author, std::optional<std::string> parent = {},
                  std::int64_t ts = 100) {
  MessageRecord m;
  m.id = std::move(id);
  m.author = std::move(author);
  m.ts = ts;
  m.parent = std::move(parent);
  m.text = "text of " + m.id;
  return m;
}

// Stores the mark for `user` and `channel` under kRead, in a map per user keyed by channel id.
void set_read_mark(crdt::Document& doc, std::string_view user, std::string_view channel,
                   std::int64_t mark) {
  ObjId read = ensure_map(doc, ObjId::root(), kRead);
  put_int(doc, ensure_map(doc, read, user), channel, mark);
}

// Selection fields in order: selected workspace, context workspace, current channel, open thread.
// Both workspaces get the same id here.
ReadModelInputs inputs_for(std::string ws, std::string channel) {
  ReadModelInputs in;
  in.selection = Selection{ws, ws, std::move(channel), std::nullopt};
  in.local = kMe;
  return in;
}

// Works for any list whose items carry an `id`, and keeps their order.
std::vector<std::string> ids_of(const auto& items) {
  std::vector<std::string> out;
  for (const auto& i : items) out.push_back(i.id);
  return out;
}

// Orders are compared by their low 32 bits read as unsigned, with ties broken by id. So -1 becomes
// 0xFFFFFFFF and sorts last, 2^32+1 becomes 1, and 2^31-1 stays below it, giving a, b (both 0),
// wrap (1), two (2), big, neg.
TEST(ReadModelOrderTest, StableByLow32BitsUnsignedThenId) {
  crdt::Document doc;
  const std::int64_t orders[] = {0, 0, -1, (std::int64_t{1} << 31) - 1, (std::int64_t{1} << 32) + 1,
                                 2};
  const char* ids[] = {"b", "a", "neg", "big", "wrap", "two"};
  for (std::size_t i = 0; i < std::size(ids); ++i) {
    write_workspace(doc, WorkspaceRecord{std::string("ws_") + ids[i], "W", "W", 0, orders[i]});
    write_category(doc,
                   CategoryRecord{std::string("cat_") + ids[i], "ws_a", "C", orders[i], false});
    // Channels of different workspaces still sort as one list.
    write_channel(doc,
                  text_channel(std::string("c_") + ids[i], i % 2 ? "ws_a" : "ws_b", orders[i]));
  }
  doc.commit();
  // Workspaces, categories and channels each sort by the same rule, so one expected order serves
  // all three.
  const ReadModel m = rebuild_read_model(doc, inputs_for("ws_a", "c_a"));
  const std::vector<std::string> expected = {"a", "b", "wrap", "two", "big", "neg"};
  auto prefixed = [&](std::string p) {
    std::vector<std::string> out;
    for (const auto& e : expected) out.push_back(p + e);
    return out;
  };
  EXPECT_EQ(ids_of(m.workspaces), prefixed("ws_"));
  EXPECT_EQ(ids_of(m.categories), prefixed("cat_"));
  EXPECT_EQ(ids_of(m.channels), prefixed("c_"));
  // The stored order is the unsigned 32-bit value: -1 reads back as 0xFFFFFFFF, and 2^32+1 at
  // index 2 reads back as 1.
  EXPECT_EQ(m.channels.back().order, 0xFFFFFFFFu);
  EXPECT_EQ(m.channels[2].order, 1u);
}

// Unread is the count of top-level messages minus the local user's mark, floored at 0. With 5
// roots, mark 2 gives 3, no mark gives 5 (as for mark 0), mark -4 gives 9, and marks 5 and 7 give
// 0.
TEST(ReadModelUnreadTest, TopLevelMessagesBeyondTheLocalMark) {
  struct Case {
    const char* channel;
    std::optional<std::int64_t> mark;
    std::uint32_t expected;
  };
  const Case cases[] = {
      {"c_mark7", 7, 0}, {"c_mark2", 2, 3}, {"c_nomark", std::nullopt, 5},
      {"c_mark5", 5, 0}, {"c_neg", -4, 9},
  };
  crdt::Document doc;
  write_workspace(doc, WorkspaceRecord{"ws", "W", "W", 0, 0});
  write_channel(doc, text_channel("c_current", "ws", 0));
  for (const Case& c : cases) {
    write_channel(doc, text_channel(c.channel, "ws", 1));
    for (int i = 0; i < 5; ++i) {
      const std::string root = std::string(c.channel) + "_m" + std::to_string(i);
      ASSERT_EQ(write_message(doc, c.channel, msg(root, "u_x")), MessageWrite::Written);
      // Three replies per channel, one to a root that does not exist.
      if (i < 2) write_message(doc, c.channel, msg(root + "_r", "u_x", root));
    }
    // A reply whose parent is missing is still not top-level: the no-mark channel counts 5, not 6.
    write_message(doc, c.channel, msg(std::string(c.channel) + "_orphan", "u_x", "m_gone"));
    if (c.mark) set_read_mark(doc, kMe.id, c.channel, *c.mark);
    // Another user's mark never counts for the local user.
    set_read_mark(doc, "u_other", c.channel, 100);
  }
  // Four messages in the selected channel. The expectations below show it still reads 0 unread
  // with no mark set.
  for (int i = 0; i < 4; ++i)
    write_message(doc, "c_current", msg("cur" + std::to_string(i), "u_x"));
  doc.commit();

  const ReadModel m = rebuild_read_model(doc, inputs_for("ws", "c_current"));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.channel);
    auto it = std::find_if(m.channels.begin(), m.channels.end(),
                           [&](const Channel& ch) { return ch.id == c.channel; });
    ASSERT_NE(it, m.channels.end());
    EXPECT_EQ(it->unread, c.expected);
  }
  // c_current has order 0 and every other channel order 1, so it comes first in the channel list.
  EXPECT_EQ(m.channels.front().id, "c_current");
  EXPECT_EQ(m.channels.front().unread, 0u);
}

// unread_count(top, mark) on its own: a negative mark adds to the count, a mark past `top` floors
// at 0, and the result is cut to 32 bits. So 2^32 + 7 top-level messages with mark 0 give 7.
TEST(ReadModelUnreadTest, CountArithmetic) {
  struct Case {
    std::size_t top;
    std::int64_t mark;
    std::uint32_t expected;
  };
  const Case cases[] = {
      {0, 0, 0},
      {3, 5, 0},
      {3, -2, 5},
      {5, INT64_MAX, 0},
      // The count is a 32-bit value: larger differences keep their low bits.
      {(std::size_t{1} << 32) + 7, 0, 7},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.top) + " " + std::to_string(c.mark));
    EXPECT_EQ(unread_count(c.top, c.mark), c.expected);
  }
}

// `messages` keeps the current channel's list order, which is write order rather than timestamp:
// m_f_late (ts 900) comes before m_f_early (ts 10). `all_messages` walks channels in channel-list
// order, c_first (order 1) before c_second (order 5). Messages of a channel with no record, such
// as m_stray, are left out.
TEST(ReadModelMessagesTest, PostingOrderAndChannelListOrder) {
  crdt::Document doc;
  write_workspace(doc, WorkspaceRecord{"ws", "W", "W", 0, 0});
  write_channel(doc, text_channel("c_second", "ws", 5));
  write_channel(doc, text_channel("c_first", "ws", 1));
  write_message(doc, "c_second", msg("m_s1", "u_x", {}, 50));
  write_message(doc, "c_first", msg("m_f_late", "u_x", {}, 900));
  write_message(doc, "c_first", msg("m_f_early", "u_x", {}, 10));
  write_message(doc, "c_first", msg("m_f_reply", "u_x", "m_f_late", 20));
  write_message(doc, "c_nochannel", msg("m_stray", "u_x"));
  doc.commit();
  const ReadModel m = rebuild_read_model(doc, inputs_for("ws", "c_first"));
  EXPECT_EQ(ids_of(m.messages), (std::vector<std::string>{"m_f_late", "m_f_early", "m_f_reply"}));
  EXPECT_EQ(ids_of(m.all_messages),
            (std::vector<std::string>{"m_f_late", "m_f_early", "m_f_reply", "m_s1"}));
  EXPECT_EQ(m.all_messages.back().channel, "c_second");
  EXPECT_EQ(m.messages[2].parent, std::optional<std::string>("m_f_late"));
}

// Starter content meets a new application object's demonstration selection, then the
// selection repair of the frame cycle, then the next rebuild.
TEST(ReadModelRepairTest, StarterContentSequence) {
  crdt::Document doc;
  write_starter_content(doc, kMe);
  doc.commit();
  ReadModelInputs in;
  in.local = kMe;
  // With an empty selection the model still picks a context workspace, but no current channel.
  const ReadModel first = rebuild_read_model(doc, in);
  EXPECT_EQ(first.context_workspace, "ws_home");
  // A new selection names no channel, and the selected workspace (none) offers none yet.
  EXPECT_EQ(first.current_channel, "");
  EXPECT_TRUE(first.messages.empty());

  // Feeds the first result back as the repaired selection: the context workspace becomes the
  // selected one and the channel is empty. The next rebuild then picks that workspace's first text
  // channel.
  in.selection.selected_workspace = "ws_home";
  in.selection.context_workspace = first.context_workspace;
  in.selection.current_channel.clear();
  const ReadModel second = rebuild_read_model(doc, in);
  EXPECT_EQ(second.context_workspace, "ws_home");
  EXPECT_EQ(second.current_channel, "c_general");
  EXPECT_EQ(second.main_composer.placeholder, "Message #general");
}

// ws_b (order 0) sorts before ws_a although it is written second. In ws_a the lowest-order channel
// is voice and the next is archived, so c_a2 (order 2, ahead of c_a3) is ws_a's first eligible
// channel.
TEST(ReadModelRepairTest, CurrentChannelAndContextWorkspace) {
  crdt::Document doc;
  write_workspace(doc, WorkspaceRecord{"ws_a", "A", "A", 0, 1});
  write_workspace(doc, WorkspaceRecord{"ws_b", "B", "B", 0, 0});
  write_channel(doc, voice_channel("c_a0_voice", "ws_a", 0));
  ChannelRecord archived = text_channel("c_a1_archived", "ws_a", 1);
  archived.archived = true;
  write_channel(doc, archived);
  write_channel(doc, text_channel("c_a3", "ws_a", 3));
  write_channel(doc, text_channel("c_a2", "ws_a", 2));
  write_channel(doc, text_channel("c_b0", "ws_b", 0));
  write_channel(doc, voice_channel("c_b_voice", "ws_b", 1));
  doc.commit();

  // Rules the cases pin down: a current channel of the selected workspace stays, even when
  // archived. A missing channel, or one of another workspace, gives way to the selected
  // workspace's first non-archived text channel. A missing context falls back to the selected
  // workspace, or to the first workspace when that is missing too. With no selected workspace to
  // draw from, the current channel is kept.
  struct Case {
    const char* name;
    Selection sel;
    std::string context;
    std::string current;
  };
  const Case cases[] = {
      {"valid stays", {"ws_a", "ws_b", "c_a3", {}}, "ws_b", "c_a3"},
      {"archived current stays", {"ws_a", "ws_a", "c_a1_archived", {}}, "ws_a", "c_a1_archived"},
      {"other workspace's channel", {"ws_a", "ws_a", "c_b0", {}}, "ws_a", "c_a2"},
      {"missing channel", {"ws_b", "ws_b", "c_gone", {}}, "ws_b", "c_b0"},
      {"context gone, selected exists", {"ws_a", "ws_gone", "c_a2", {}}, "ws_a", "c_a2"},
      {"both gone: first workspace", {"ws_x", "ws_y", "c_a2", {}}, "ws_b", "c_a2"},
      {"no candidate keeps current", {"ws_x", "ws_a", "c_gone", {}}, "ws_a", "c_gone"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ReadModelInputs in;
    in.selection = c.sel;
    in.local = kMe;
    const ReadModel m = rebuild_read_model(doc, in);
    EXPECT_EQ(m.context_workspace, c.context);
    EXPECT_EQ(m.current_channel, c.current);
  }
}

// People are drawn from the selected workspace's channels: message authors, mentioned users that
// have a record, call members, plus self_ids and the local user. u_reactor, who only reacted,
// u_elsewhere, who wrote only in ws_other, and u_unrelated are not listed.
TEST(ReadModelPeopleTest, MembershipOfTheSelectedWorkspace) {
  crdt::Document doc;
  write_workspace(doc, WorkspaceRecord{"ws", "W", "W", 0, 0});
  write_workspace(doc, WorkspaceRecord{"ws_other", "O", "O", 0, 1});
  write_channel(doc, text_channel("c_main", "ws", 0));
  write_channel(doc, voice_channel("c_voice", "ws", 1));
  write_channel(doc, text_channel("c_else", "ws_other", 0));
  const std::pair<const char*, const char*> users[] = {
      {"u_author", "Zed"},       {"u_mentioned", "Amy"}, {"u_caller", "Bob"},
      {"u_reactor", "Rita"},     {"u_elsewhere", "Eve"}, {"u_self2", "Amy"},
      {"u_unrelated", "Nobody"},
  };
  for (auto [id, name] : users)
    write_user(doc, UserRecord{id, name, "XX", 1, Presence::Idle, false});
  MessageRecord m = msg("m1", "u_author");
  m.mentions.push_back(Mention{"u_mentioned", 0, 3, false});
  m.mentions.push_back(Mention{"u_ghost", 0, 3, false});  // no user record: not listed
  m.reactions.push_back(ReactionGroup{"👍", {"u_reactor"}});
  write_message(doc, "c_main", m);
  write_message(doc, "c_else", msg("m2", "u_elsewhere"));
  join_call(doc, "c_voice", "u_caller");
  doc.commit();

  ReadModelInputs in = inputs_for("ws", "c_main");
  // self_ids lists u_self2 although nothing in the workspace names it.
  in.self_ids = {"u_self2"};
  const ReadModel model = rebuild_read_model(doc, in);
  // By name, equal names by id; the local user comes from the identity when it has no record.
  EXPECT_EQ(ids_of(model.people),
            (std::vector<std::string>{"u_mentioned", "u_self2", "u_caller", "u_me", "u_author"}));
  // Sorting is by name: the two "Amy" entries fall back to id order, and u_me is placed by its
  // identity name "Me Myself" and shown Online.
  const Person& me = model.people[3];
  EXPECT_EQ(me, (Person{"u_me", "Me Myself", "MM", 3, Presence::Online, false}));

  // With a record of its own, the local user is listed from the record.
  write_user(doc, UserRecord{"u_me", "Aaron", "AA", 5, Presence::Dnd, false});
  doc.commit();
  const ReadModel again = rebuild_read_model(doc, in);
  ASSERT_FALSE(again.people.empty());
  EXPECT_EQ(again.people.front(), (Person{"u_me", "Aaron", "AA", 5, Presence::Dnd, false}));
  EXPECT_EQ(again.people.size(), model.people.size());
}

// Calls are listed only for the selected workspace's voice channels that have members, so
// c_v0_empty and ws_other's c_vx are absent. Members sort talking first, then by user id: u_a,
// u_c, then u_b.
TEST(ReadModelCallTest, TalkingFirstThenUserId) {
  crdt::Document doc;
  write_workspace(doc, WorkspaceRecord{"ws", "W", "W", 0, 0});
  write_workspace(doc, WorkspaceRecord{"ws_other", "O", "O", 0, 1});
  write_channel(doc, voice_channel("c_v1", "ws", 1));
  write_channel(doc, voice_channel("c_v0_empty", "ws", 0));
  write_channel(doc, voice_channel("c_vx", "ws_other", 0));
  const std::pair<const char*, bool> members[] = {{"u_b", false}, {"u_a", true}, {"u_c", true}};
  for (auto [user, talking] : members) {
    set_call_state(doc, "c_v1", user, CallState{talking, !talking, false, false});
  }
  join_call(doc, "c_vx", "u_z");
  doc.commit();
  const ReadModel m = rebuild_read_model(doc, inputs_for("ws", ""));
  ASSERT_EQ(m.calls.size(), 1u);
  EXPECT_EQ(m.calls[0].channel, "c_v1");
  std::vector<std::string> order;
  for (const auto& member : m.calls[0].members) order.push_back(member.user);
  EXPECT_EQ(order, (std::vector<std::string>{"u_a", "u_c", "u_b"}));
}

TEST(ReadModelComposerTest, DraftsAndPlaceholders) {
  crdt::Document doc;
  write_workspace(doc, WorkspaceRecord{"ws", "W", "W", 0, 0});
  write_channel(doc, text_channel("c_main", "ws", 0, "design"));
  ASSERT_TRUE(set_draft(doc, draft_key("c_main"), "half a thought"));
  ASSERT_TRUE(set_draft(doc, thread_draft_key("c_main", "m_root"), "a reply"));
  doc.commit();
  ReadModelInputs in = inputs_for("ws", "c_main");
  ReadModel m = rebuild_read_model(doc, in);
  // The main composer shows the channel's draft and a placeholder built from the channel name
  // "design".
  EXPECT_EQ(m.main_composer, (ComposerText{"half a thought", "Message #design", "u_me"}));
  EXPECT_EQ(m.thread_composer, (ComposerText{"", "Reply…", ""}));
  // Until a thread is open, the thread composer shows neither text nor the draft stored under
  // thread_draft_key. Opening m_root makes it show that draft.
  in.selection.open_thread = "m_root";
  m = rebuild_read_model(doc, in);
  EXPECT_EQ(m.thread_composer.text, "a reply");
}

TEST(DayLabelTest, UtcCalendarDays) {
  // day_label compares UTC calendar days, not elapsed time. r lies 45600 s into its UTC day, so
  // 1782464400, 13200 s earlier, is still Today. Times after the reference also read Today.
  const std::int64_t r = 1782477600;
  const std::int64_t kMin = std::numeric_limits<std::int64_t>::min();
  const std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
  struct Case {
    std::int64_t ref;
    std::int64_t ts;
    const char* expected;
  };
  const Case cases[] = {
      {r, 1782464400, "Today"},
      {r, r - 86400, "Yesterday"},
      {r, r + 86400 * 3, "Today"},
      {r, r - 86400 * 5, "5 days ago"},
      // Same UTC day boundaries on either side of the epoch.
      {0, -1, "Yesterday"},
      {-1, -86400, "Today"},
      {-86401, -86400 * 2, "Today"},
      {86399, 0, "Today"},
      {86400, 86399, "Yesterday"},
      // Wild times saturate at the calendar's ends instead of wrapping around.
      {r, kMin, "739792 days ago"},
      {r, kMax, "Today"},
      {kMax, kMin, "3652058 days ago"},
      {kMin, kMax, "Today"},
      {kMin, kMin, "Today"},
      {r, kEarliestLabelledTime - 1, "739792 days ago"},
  };
  // Days are floored toward negative infinity: -1 falls in the day before 0, so it reads Yesterday
  // from 0, while -1 and -86400 share one day. Times before kEarliestLabelledTime are clamped to
  // it, which is why kMin and kEarliestLabelledTime - 1 both give 739792 days.
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.ref) + " " + std::to_string(c.ts));
    EXPECT_EQ(day_label(c.ref, c.ts), c.expected);
  }
}

// Skipping all messages changes nothing else, and read_all_messages gives what was skipped.
void expect_skip_equals_read(const crdt::Document& doc, ReadModelInputs in) {
  // Builds the same model twice, once with all messages read and once skipped, then compares
  // everything else.
  in.all_messages = AllMessages::Read;
  ReadModel read = rebuild_read_model(doc, in);
  in.all_messages = AllMessages::Skip;
  const ReadModel skipped = rebuild_read_model(doc, in);
  EXPECT_TRUE(skipped.all_messages.empty());
  // Uses the skipped model's channel list, so the skipped build must still carry every channel.
  // Because this is an ASSERT, a mismatch ends only this helper; callers check for fatal failures
  // themselves.
  ASSERT_EQ(read_all_messages(doc, skipped.channels), read.all_messages);
  read.all_messages.clear();
  ASSERT_EQ(skipped, read);
}

// Message maps the tolerant reader defaults: the scan behind unread counts and people must
// default them the same way as the full read.
TEST(ReadModelTest, SkippingAllMessagesReadsOddMessagesAlike) {
  crdt::Document doc;
  write_workspace(doc, WorkspaceRecord{"ws", "W", "W", 0, 0});
  write_channel(doc, text_channel("c_cur", "ws", 0));
  write_channel(doc, text_channel("c_odd", "ws", 1));
  for (const char* id : {"", "u_int", "u_named", "u_mentioned", "u_me"}) {
    write_user(doc, UserRecord{id, std::string("name ") + id, "N", 0, Presence::Online, false});
  }
  const ObjId messages = ensure_map(doc, ObjId::root(), kMessages);
  const ObjId list = ensure_list(doc, messages, "c_odd");
  // No author (reads as the empty id), an int parent (top-level), an empty parent.
  const ObjId a = append_map(doc, list, "insert msg");
  put_int(doc, a, "parent", 5);
  const ObjId b = append_map(doc, list, "insert msg");
  put_str(doc, b, "parent", "");
  put_int(doc, b, "author", 7);
  // A reply whose mentions hold an entry without a user, a non-map entry and a named user.
  const ObjId c = append_map(doc, list, "insert msg");
  put_str(doc, c, "parent", "m_gone");
  put_str(doc, c, "author", "u_named");
  const ObjId mentions = ensure_list(doc, c, "mentions");
  append_map(doc, mentions, "mention");
  // After this insert the mention list holds a map with no user, then a string, then the
  // u_mentioned map. Only the last one adds a person.
  ASSERT_TRUE(doc.insert(mentions, 1, std::string("not a map")));
  put_str(doc, append_map(doc, mentions, "mention"), "user", "u_mentioned");
  // "mentions" that is no list is ignored; a scalar element of the channel list is no message.
  const ObjId d = append_map(doc, list, "insert msg");
  put_str(doc, d, "mentions", "u_int");
  // Index 4 places the scalar after a, b, c and d.
  ASSERT_TRUE(doc.insert(list, 4, std::int64_t{1}));
  doc.commit();

  ReadModelInputs in = inputs_for("ws", "c_cur");
  in.all_messages = AllMessages::Skip;
  const ReadModel m = rebuild_read_model(doc, in);
  ASSERT_EQ(m.channels.size(), 2u);
  EXPECT_EQ(m.channels[1].unread, 3u);
  // People are "" (the authorless message), the local user, the one valid mention and the reply's
  // author, sorted by their "name …" names. u_int, named only in a "mentions" that is not a list,
  // is absent.
  EXPECT_EQ(ids_of(m.people), (std::vector<std::string>{"", "u_me", "u_mentioned", "u_named"}));
  expect_skip_equals_read(doc, in);
}

// Random edits (committed or left pending) and selection changes: the cached rebuild must
// always equal a fresh full rebuild.
TEST(ReadModelCacheTest, CachedRebuildEqualsFullRebuild) {
  // The fixed seed makes the 300 steps repeat identically on every run.
  std::mt19937 rng(12345);
  auto pick = [&](int n) { return static_cast<int>(rng() % static_cast<unsigned>(n)); };
  const std::string wss[] = {"ws_a", "ws_b", "ws_gone"};
  const std::string channels[] = {"c_0", "c_1", "c_2", "c_3", "c_gone"};
  const std::string users[] = {"u_me", "u_1", "u_2"};

  crdt::Document doc;
  write_demo_content(doc);
  doc.commit();
  ReadModelCache cache;
  ReadModelInputs in = inputs_for("ws_a", "c_0");
  int reused = 0;
  int msg_no = 0;
  // Each step applies one random kind of edit or input change, or nothing. It commits two times in
  // three and otherwise leaves the write pending, then checks the cache against a full rebuild and
  // skip mode against read mode.
  for (int step = 0; step < 300; ++step) {
    switch (pick(10)) {
      case 0:
        write_workspace(
            doc, WorkspaceRecord{wss[pick(2)], "W" + std::to_string(pick(9)), "G", 0, pick(5) - 2});
        break;
      case 1: {
        ChannelRecord c = pick(3) ? text_channel(channels[pick(4)], wss[pick(2)], pick(6) - 1)
                                  : voice_channel(channels[pick(4)], wss[pick(2)], pick(4));
        c.archived = pick(4) == 0;
        write_channel(doc, c);
        break;
      }
      case 2: {
        MessageRecord m = msg("m_r" + std::to_string(msg_no++), users[pick(3)]);
        if (pick(3) == 0) m.parent = "m_r0";
        if (pick(3) == 0) m.mentions.push_back(Mention{users[pick(3)], 0, 1, false});
        write_message(doc, channels[pick(5)], m);
        break;
      }
      case 3:
        set_read_mark(doc, users[pick(3)], channels[pick(4)], pick(6) - 1);
        break;
      case 4:
        set_call_state(doc, channels[pick(4)], users[pick(3)],
                       CallState{pick(2) == 0, false, false, false});
        break;
      case 5:
        (void)set_draft(doc, draft_key(channels[pick(4)]), "draft " + std::to_string(pick(9)));
        break;
      case 6:
        in.selection = Selection{wss[pick(3)], wss[pick(3)], channels[pick(5)],
                                 pick(2) ? std::optional<std::string>("m_r0") : std::nullopt};
        break;
      case 7:
        in.self_ids = pick(2) ? std::vector<std::string>{"u_1"} : std::vector<std::string>{};
        break;
      case 8:
        in.all_messages = pick(2) ? AllMessages::Read : AllMessages::Skip;
        break;
      default:
        break;  // nothing changes
    }
    if (pick(3) != 0) doc.commit();
    SCOPED_TRACE(step);
    const ReadModel& cached = cache.rebuild(doc, in);
    reused += cache.last_was_reused() ? 1 : 0;
    // Whether the cache reused or rebuilt, its model must equal a fresh rebuild for the same
    // document and inputs.
    ASSERT_EQ(cached, rebuild_read_model(doc, in));
    expect_skip_equals_read(doc, in);
    if (HasFatalFailure()) return;
  }
  // At least one step must have been answered from the cache, or the reuse path would go untested.
  EXPECT_GT(reused, 0);
}

TEST(ReadModelCacheTest, ReusesOnlyWhenNothingChanged) {
  crdt::Document doc;
  write_demo_content(doc);
  doc.commit();
  ReadModelCache cache;
  ReadModelInputs in = inputs_for("ws_acme", "c_crit");
  const std::size_t before = cache.rebuild(doc, in).all_messages.size();
  EXPECT_FALSE(cache.last_was_reused());
  cache.rebuild(doc, in);
  EXPECT_TRUE(cache.last_was_reused());

  // An uncommitted write does not move the heads but must still be seen.
  write_message(doc, "c_crit", msg("m_pending", "u_me"));
  // The pending message shows up as one more entry in all_messages.
  EXPECT_EQ(cache.rebuild(doc, in).all_messages.size(), before + 1);
  EXPECT_FALSE(cache.last_was_reused());
  // Committing what was already read changes nothing a reader sees.
  doc.commit();
  // Committing turns a pending write into a committed one without changing content, so the
  // previous model is reused.
  cache.rebuild(doc, in);
  EXPECT_TRUE(cache.last_was_reused());
  // A rollback with nothing pending changes no content either.
  doc.rollback();
  cache.rebuild(doc, in);
  EXPECT_TRUE(cache.last_was_reused());

  // The inputs are part of what is compared: renaming the local user forces a rebuild although the
  // document is the same.
  in.local.name = "Renamed";
  cache.rebuild(doc, in);
  EXPECT_FALSE(cache.last_was_reused());
}

// ---- Rebuilding only what changed.

// A workspace with a busy current channel, a quieter one beside it and one in another
// workspace; u_3 and u_4 are users no message names yet.
crdt::Document patch_fixture() {
  // A fixed actor id keeps the order of concurrent inserts repeatable. The concurrent test forks a
  // peer with actor 9 and relies on where its inserts land.
  crdt::Document doc(crdt::ActorId{{1}});
  write_workspace(doc, WorkspaceRecord{"ws_a", "A", "A", 0, 0});
  write_workspace(doc, WorkspaceRecord{"ws_b", "B", "B", 0, 1});
  write_channel(doc, text_channel("c_main", "ws_a", 0, "main"));
  write_channel(doc, text_channel("c_side", "ws_a", 1, "side"));
  write_channel(doc, text_channel("c_far", "ws_b", 0, "far"));
  for (const char* u : {"u_1", "u_2", "u_3", "u_4"}) {
    write_user(doc, UserRecord{u, std::string("Name ") + u, "N", 0, Presence::Online, false});
  }
  // Thirty messages in c_main, ts 100 to 129, with u_2 writing the even ones and u_1 the odd ones.
  // m_5 mentions u_1 and m_2 carries a "+1" from u_1; the edit cases build on both.
  for (int i = 0; i < 30; ++i) {
    MessageRecord m = msg("m_" + std::to_string(i), i % 2 ? "u_1" : "u_2", std::nullopt, 100 + i);
    if (i == 5) m.mentions.push_back(Mention{"u_1", 0, 3, false});
    if (i == 2) m.reactions.push_back(ReactionGroup{"+1", {"u_1"}});
    write_message(doc, "c_main", m);
  }
  // One message each in c_side and c_far, so that writes there change unread counts without
  // touching the current channel's messages.
  write_message(doc, "c_side", msg("s_0", "u_1"));
  write_message(doc, "c_far", msg("f_0", "u_2"));
  doc.commit();
  return doc;
}

crdt::ObjId message_map(const crdt::Document& doc, const std::string& channel,
                        const std::string& id) {
  // On a miss it records a failure and returns the root id, so callers never dereference an empty
  // optional.
  auto m = find_message(doc, channel, id);
  EXPECT_TRUE(m.has_value()) << id;
  return m.value_or(ObjId::root());
}

void edit_text(crdt::Document& doc, const std::string& id, std::string_view text) {
  // Replaces the whole text of a c_main message in one splice and sets its edited flag.
  const ObjId m = message_map(doc, "c_main", id);
  const ObjId t = get_text(doc, m, "text").value();
  ASSERT_TRUE(doc.splice_text(t, 0, doc.length(t), text));
  put_bool(doc, m, "edited", true);
}

void react(crdt::Document& doc, const std::string& id, std::string_view emoji,
           std::string_view user) {
  // Appends to the message's existing reactions list; `value()` throws std::bad_optional_access
  // when the message has none.
  append_reaction(doc, get_list(doc, message_map(doc, "c_main", id), "reactions").value(), emoji,
                  user);
}

void delete_message(crdt::Document& doc, const std::string& channel, std::size_t index) {
  // Deletes by list position, not by id.
  ASSERT_TRUE(doc.delete_at(channel_messages(doc, channel).value(), index));
}

// What the window rebuilds each frame: the current channel's messages, not every channel's.
ReadModelInputs frame_inputs(std::string ws, std::string channel) {
  ReadModelInputs in = inputs_for(std::move(ws), std::move(channel));
  in.all_messages = AllMessages::Skip;
  return in;
}

// Rebuilds through the cache and checks it against a full rebuild, and a copy kept with
// update_copy against both; what update_copy says it kept must be there, where it was.
struct PatchProbe {
  // The cache, the copy and its generation persist across steps, so each update_copy patches the
  // copy from what it held after the previous step.
  ReadModelCache cache;
  ReadModel copy;
  std::uint64_t copy_generation = 0;
  RebuildKind step(const crdt::Document& doc, const ReadModelInputs& in) {
    const ReadModel& cached = cache.rebuild(doc, in);
    const ReadModel full = rebuild_read_model(doc, in);
    EXPECT_EQ(cached, full);
    // Snapshots the messages and their storage address so the patch can be checked against what
    // the copy held before.
    const std::vector<Message> before = copy.messages;
    const Message* data_before = copy.messages.data();
    const MessagesPatch patch = cache.update_copy(copy, copy_generation);
    EXPECT_EQ(copy, full);
    // When the patch is not whole: `kept` cannot exceed the previous size; if anything was kept,
    // the vector's storage stays where it was; and positions below `kept` that are missing from
    // the sorted `rewritten` list must equal their previous entries.
    if (!patch.whole) {
      EXPECT_LE(patch.kept, before.size());
      if (patch.kept > 0) {
        EXPECT_EQ(copy.messages.data(), data_before);
      }
      for (std::size_t i = 0; i < patch.kept && i < copy.messages.size(); ++i) {
        if (!std::binary_search(patch.rewritten.begin(), patch.rewritten.end(), i)) {
          EXPECT_EQ(copy.messages[i], before[i]) << i;
        }
      }
    }
    // Reports the kind of the cache.rebuild call above, not of update_copy.
    return cache.last_kind();
  }
};

TEST(ReadModelPatchTest, EachKindOfEditEqualsAFullRebuild) {
  using Edit = std::function<void(crdt::Document&)>;
  struct Case {
    const char* name;
    Edit edit;
    RebuildKind kind;  // the cheapest the change allows
  };
  // The cheapest kind each case allows. Changes confined to the current channel's messages, even
  // when they name users no message named before, patch only messages. Author changes, deletions,
  // writes in other channels, a rename, a draft or a new user need Partial. Archiving and moving
  // the current channel, or replacing its message list object, need Full.
  const Case cases[] = {
      {"new message", [](auto& d) { write_message(d, "c_main", msg("m_new", "u_1")); },
       RebuildKind::Messages},
      {"new message naming someone new",
       [](auto& d) {
         MessageRecord m = msg("m_new", "u_3");
         m.mentions.push_back(Mention{"u_4", 0, 2, false});
         write_message(d, "c_main", m);
       },
       RebuildKind::Messages},
      {"thread reply", [](auto& d) { write_message(d, "c_main", msg("m_r", "u_2", "m_3")); },
       RebuildKind::Messages},
      {"text edit", [](auto& d) { edit_text(d, "m_7", "changed words"); }, RebuildKind::Messages},
      {"reaction", [](auto& d) { react(d, "m_2", "+1", "u_4"); }, RebuildKind::Messages},
      {"reaction withdrawn",
       [](auto& d) {
         ASSERT_TRUE(
             d.delete_at(get_list(d, message_map(d, "c_main", "m_2"), "reactions").value(), 0));
       },
       RebuildKind::Messages},
      {"pin", [](auto& d) { put_bool(d, message_map(d, "c_main", "m_9"), "pinned", true); },
       RebuildKind::Messages},
      {"author no longer named",
       [](auto& d) { put_str(d, message_map(d, "c_main", "m_6"), "author", "u_1"); },
       RebuildKind::Partial},
      {"delete", [](auto& d) { delete_message(d, "c_main", 4); }, RebuildKind::Partial},
      {"delete the last", [](auto& d) { delete_message(d, "c_main", 29); }, RebuildKind::Partial},
      {"message in a channel beside",
       [](auto& d) { write_message(d, "c_side", msg("s_1", "u_3")); }, RebuildKind::Partial},
      {"message in another workspace",
       [](auto& d) { write_message(d, "c_far", msg("f_1", "u_1")); }, RebuildKind::Partial},
      {"current channel renamed",
       [](auto& d) { write_channel(d, text_channel("c_main", "ws_a", 0, "renamed")); },
       RebuildKind::Partial},
      {"current channel archived",
       [](auto& d) {
         ChannelRecord c = text_channel("c_main", "ws_a", 0, "main");
         c.archived = true;
         c.workspace = "ws_b";
         write_channel(d, c);
       },
       RebuildKind::Full},
      {"draft", [](auto& d) { (void)set_draft(d, draft_key("c_main"), "typing"); },
       RebuildKind::Partial},
      {"new user",
       [](auto& d) {
         write_user(d, UserRecord{"u_5", "Five", "F", 0, Presence::Online, false});
       },
       RebuildKind::Partial},
      {"message list replaced",
       [](auto& d) {
         (void)d.put_object(get_map(d, ObjId::root(), kMessages).value(), "c_main",
                            crdt::ObjType::List);
       },
       RebuildKind::Full},
  };
  // Each case runs three ways on a fresh fixture: local committed, local pending, and committed on
  // a fork and merged.
  for (const bool remote : {false, true}) {
    for (const bool commit : {true, false}) {
      for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.name) + (remote ? ", from a peer" : ", local") +
                     (commit ? ", committed" : ", pending"));
        crdt::Document doc = patch_fixture();
        PatchProbe probe;
        const ReadModelInputs in = frame_inputs("ws_a", "c_main");
        probe.step(doc, in);
        if (remote) {
          if (!commit) continue;  // a peer's changes arrive committed
          // The fork shares the fixture's history, so the merge brings in only the case's edit.
          crdt::Document peer = doc.fork();
          c.edit(peer);
          peer.commit();
          ASSERT_TRUE(doc.merge(peer));
        } else {
          c.edit(doc);
          if (commit) doc.commit();
        }
        EXPECT_EQ(probe.step(doc, in), c.kind);
        // Rebuilding again with nothing changed must reuse the model just built.
        EXPECT_EQ(probe.step(doc, in), RebuildKind::Reused);
        // And the edit withdrawn, where it can be.
        if (!remote && !commit) {
          doc.rollback();
          // The rollback removes changes the cache had already shown, so the patch paths cannot
          // apply and the rebuild is Full.
          EXPECT_EQ(probe.step(doc, in), RebuildKind::Full);
        }
      }
    }
  }
}

TEST(ReadModelPatchTest, ConcurrentMessagesLandBetweenReadOnes) {
  crdt::Document doc = patch_fixture();
  crdt::Document peer = doc.fork(crdt::ActorId{{9}});  // its inserts sort first
  PatchProbe probe;
  const ReadModelInputs in = frame_inputs("ws_a", "c_main");
  probe.step(doc, in);
  write_message(doc, "c_main", msg("m_mine", "u_1"));
  doc.commit();
  // The local append patches messages only, and the copy ends with m_mine at index 30.
  EXPECT_EQ(probe.step(doc, in), RebuildKind::Messages);
  write_message(peer, "c_main", msg("m_theirs", "u_3"));
  peer.commit();
  ASSERT_TRUE(doc.merge(peer));
  probe.step(doc, in);
  const auto& shown = probe.copy.messages;
  // 30 fixture messages plus m_mine plus m_theirs make 32. Index 30 not being m_mine shows the
  // patch inserted the peer's message ahead of it instead of appending.
  ASSERT_EQ(shown.size(), 32u);
  EXPECT_NE(shown[30].id, "m_mine");  // the peer's landed before ours, not after
}

// An object a message gains empty is written into only later: by then the cache must know it
// as part of that message, or it would keep showing the message as it was.
TEST(ReadModelPatchTest, ObjectsAMessageGainsLaterStillCount) {
  crdt::Document doc = patch_fixture();
  PatchProbe probe;
  const ReadModelInputs in = frame_inputs("ws_a", "c_main");
  probe.step(doc, in);
  react(doc, "m_2", "eyes", "u_2");  // an existing message's nested list: every one gets walked
  doc.commit();
  EXPECT_EQ(probe.step(doc, in), RebuildKind::Messages);
  const ObjId m = message_map(doc, "c_main", "m_3");
  // Puts a new, empty reactions list on m_3. The next step must register that object as belonging
  // to m_3.
  const ObjId fresh = doc.put_object(m, "reactions", crdt::ObjType::List).value();
  doc.commit();
  EXPECT_EQ(probe.step(doc, in), RebuildKind::Messages);
  append_reaction(doc, fresh, "+1", "u_1");
  doc.commit();
  EXPECT_EQ(probe.step(doc, in), RebuildKind::Messages);
  // m_3 is still at index 3 because messages keep write order; its one reaction came through the
  // list created two steps before.
  EXPECT_EQ(probe.copy.messages[3].reactions.size(), 1u);
}

// Random edits, local and from a peer, committed, pending or rolled back, with a selection
// change now and then: every rebuild equals a full one, and most need only the messages.
TEST(ReadModelPatchTest, RandomEditsEqualFullRebuilds) {
  std::mt19937 rng(777);
  auto pick = [&](int n) { return static_cast<int>(rng() % static_cast<unsigned>(n)); };
  const std::string users[] = {"u_1", "u_2", "u_3", "u_4", "u_none"};
  // c_main appears three times in five, so most new messages land in the current channel.
  const std::string channels[] = {"c_main", "c_main", "c_main", "c_side", "c_far"};
  crdt::Document doc = patch_fixture();
  crdt::Document peer = doc.fork();
  PatchProbe probe;
  ReadModelInputs in = frame_inputs("ws_a", "c_main");
  int n = 0;
  int messages_only = 0;
  for (int step = 0; step < 400; ++step) {
    const bool remote = pick(3) == 0;
    crdt::Document& d = remote ? peer : doc;
    const auto list = channel_messages(d, "c_main");
    const std::size_t count = list ? d.length(*list) : 0;
    // `some` is the id of a random c_main message on the replica being edited, or empty when that
    // list is missing or empty. The edits below that need a message skip when it is empty.
    const std::string some =
        count ? str_or_empty(d, *map_at(d, *list, pick(int(count))), "id") : "";
    switch (pick(9)) {
      case 0:
      case 1: {
        MessageRecord m = msg("m_x" + std::to_string(n++), users[pick(5)]);
        if (pick(4) == 0) m.parent = some;
        if (pick(4) == 0) m.mentions.push_back(Mention{users[pick(5)], 0, 1, false});
        write_message(d, channels[pick(5)], m);
        break;
      }
      case 2:
        if (!some.empty()) edit_text(d, some, "edit " + std::to_string(pick(9)));
        break;
      case 3:
        if (some.empty()) break;
        if (pick(5) == 0) {  // a fresh, empty reactions list that later reactions go into
          (void)d.put_object(message_map(d, "c_main", some), "reactions", crdt::ObjType::List);
        } else {
          react(d, some, pick(2) ? "+1" : "eyes", users[pick(5)]);
        }
        break;
      case 4:
        if (!some.empty()) put_str(d, message_map(d, "c_main", some), "author", users[pick(5)]);
        break;
      case 5:
        if (count > 0 && pick(3) == 0)
          delete_message(d, "c_main", static_cast<std::size_t>(pick(int(count))));
        break;
      case 6:
        (void)set_draft(d, draft_key("c_main"), "draft " + std::to_string(pick(9)));
        break;
      case 7:
        // Now and then the current channel moves, sometimes to a channel of the other workspace.
        if (pick(4) == 0) in.selection.current_channel = channels[pick(5)];
        break;
      default:
        if (!some.empty()) put_bool(d, message_map(d, "c_main", some), "pinned", pick(2) == 0);
        break;
    }
    // Remote edits are committed and merged; half the time the peer also takes in the document's
    // changes, so its later edits build on them. Local edits are rolled back one time in six, and
    // of the rest two in three are committed and the others left pending.
    if (remote) {
      peer.commit();
      ASSERT_TRUE(doc.merge(peer));
      if (pick(2) == 0) {
        ASSERT_TRUE(peer.merge(doc));
      }
    } else if (pick(6) == 0) {
      doc.rollback();
    } else if (pick(3) != 0) {
      doc.commit();
    }
    SCOPED_TRACE(step);
    messages_only += probe.step(doc, in) == RebuildKind::Messages ? 1 : 0;
    if (HasFailure()) return;
  }
  // More than 100 of the 400 steps must have needed only the messages rebuilt.
  EXPECT_GT(messages_only, 100);
}

// objects_changed_since(revision) gives nothing when the revision cannot be answered. Otherwise it
// lists the objects written since then, and a sorted `grown` list of those that only had inserts.
TEST(ReadModelPatchTest, DocumentTellsWhatWasWrittenSinceARevision) {
  crdt::Document doc = patch_fixture();
  const std::uint64_t start = doc.revision();
  ASSERT_TRUE(doc.objects_changed_since(start));
  // Asked right at the current revision, the answer exists but names no object.
  EXPECT_TRUE(doc.objects_changed_since(start)->objects.empty());
  edit_text(doc, "m_1", "x");
  const ObjId m = message_map(doc, "c_main", "m_1");
  auto changed = doc.objects_changed_since(start);
  ASSERT_TRUE(changed);
  std::sort(changed->objects.begin(), changed->objects.end());
  const ObjId text = get_text(doc, m, "text").value();
  std::vector<ObjId> expected{m, text};
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(changed->objects, expected);
  // The splice deletes the old text as well as inserting, so neither the text nor the message map
  // counts as grown.
  EXPECT_TRUE(changed->grown.empty());  // the old text was deleted
  // Only inserts: the list and the new text grew; the new map and an older text did not.
  const std::uint64_t edited = doc.revision();
  write_message(doc, "c_main", msg("m_more", "u_1"));
  // Inserting one character into the existing text, with no deletion, makes that text grown.
  ASSERT_TRUE(doc.splice_text(text, 1, 0, "y"));
  changed = doc.objects_changed_since(edited);
  ASSERT_TRUE(changed);
  const ObjId list = channel_messages(doc, "c_main").value();
  const ObjId added = message_map(doc, "c_main", "m_more");
  const ObjId added_text = get_text(doc, added, "text").value();
  EXPECT_TRUE(std::binary_search(changed->grown.begin(), changed->grown.end(), list));
  EXPECT_TRUE(std::binary_search(changed->grown.begin(), changed->grown.end(), text));
  EXPECT_TRUE(std::binary_search(changed->grown.begin(), changed->grown.end(), added_text));
  EXPECT_FALSE(std::binary_search(changed->grown.begin(), changed->grown.end(), added));
  ASSERT_TRUE(doc.delete_at(list, 0));
  changed = doc.objects_changed_since(edited);
  // A deletion since the revision takes the list out of `grown`.
  EXPECT_FALSE(std::binary_search(changed->grown.begin(), changed->grown.end(), list));
  // The second argument caps how many runs of writes may be reported; the edit, the new message
  // and the splice since `start` are more than one.
  EXPECT_FALSE(doc.objects_changed_since(start, 1));  // more runs of writes than asked for
  // A revision this document never showed, and any from before a rollback, tell nothing.
  EXPECT_FALSE(doc.objects_changed_since(doc.revision() + 1));
  doc.rollback();
  // After the rollback, `start` can no longer be answered, and a fork cannot answer the revision
  // of the document it came from.
  EXPECT_FALSE(doc.objects_changed_since(start));
  EXPECT_FALSE(doc.fork().objects_changed_since(doc.revision()));
}

}  // namespace
}  // namespace chat::document
