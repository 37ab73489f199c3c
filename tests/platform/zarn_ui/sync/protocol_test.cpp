// The sync state machine between two of our own documents, over a simulated link that can
// lose, duplicate and reorder messages.
#include <gtest/gtest.h>

#include <algorithm>
#include <deque>
#include <map>
#include <memory>
#include <random>
#include <set>

#include "platform/zarn_ui/sync/bloom_filter.h"
#include "platform/zarn_ui/sync/sync_protocol.h"

namespace zarn_ui::sync {
namespace {

struct Side {
  crdt::Document doc;
  CrdtSyncDocument sync{doc};
  SyncState state;

  void write(const std::string& key, std::int64_t value) {
    ASSERT_TRUE(doc.put(crdt::ObjId::root(), key, value));
    doc.commit();
  }
};

struct Traffic {
  int messages = 0;
  std::size_t changes = 0;
};

// Runs the conversation until neither side has anything to say.
Traffic converse(Side& a, Side& b, int limit = 50) {
  Traffic sent;
  for (int round = 0; round < limit; ++round) {
    bool any = false;
    if (auto m = generate_sync_message(a.sync, a.state)) {
      auto wire = decode_sync_message(encode_sync_message(*m));
      EXPECT_TRUE(wire);
      EXPECT_TRUE(receive_sync_message(b.sync, b.state, *wire));
      any = true;
      ++sent.messages;
      sent.changes += m->changes.size();
    }
    if (auto m = generate_sync_message(b.sync, b.state)) {
      EXPECT_TRUE(receive_sync_message(a.sync, a.state, *m));
      any = true;
      ++sent.messages;
      sent.changes += m->changes.size();
    }
    if (!any) return sent;
  }
  ADD_FAILURE() << "no quiet after " << limit << " rounds";
  return sent;
}

void expect_converged(Side& a, Side& b) {
  EXPECT_EQ(a.doc.heads(), b.doc.heads());
  EXPECT_EQ(a.doc.keys(crdt::ObjId::root()), b.doc.keys(crdt::ObjId::root()));
}

TEST(SyncProtocol, ConvergesAndFallsQuiet) {
  struct Case {
    const char* name;
    int a_only, b_only;
  };
  for (const Case& c : {Case{"both empty", 0, 0}, Case{"one side empty", 30, 0},
                        Case{"other side empty", 0, 30}, Case{"diverged", 25, 17}}) {
    SCOPED_TRACE(c.name);
    Side a, b;
    for (int i = 0; i < c.a_only; ++i) a.write("a" + std::to_string(i), i);
    for (int i = 0; i < c.b_only; ++i) b.write("b" + std::to_string(i), i);
    converse(a, b);
    expect_converged(a, b);
    EXPECT_EQ(a.doc.change_count(), static_cast<std::size_t>(c.a_only + c.b_only));
    // A quiet connection stays quiet.
    EXPECT_FALSE(generate_sync_message(a.sync, a.state));
    EXPECT_FALSE(generate_sync_message(b.sync, b.state));
    // One new change travels once, then quiet again. (A bloom filter's false positive may cost
    // a round of asking, never a second copy.)
    a.write("later", 1);
    const Traffic sent = converse(a, b);
    EXPECT_EQ(sent.changes, 1u);
    EXPECT_LE(sent.messages, 5);
    expect_converged(a, b);
    EXPECT_EQ(b.doc.get(crdt::ObjId::root(), "later")->as_int(), 1);
  }
}

// A bloom filter may claim a change the peer lacks. Built on the peer's heads, the change is
// sent anyway; built on an older change, the peer holds every later one but cannot apply them,
// and must ask for the claimed change by hash rather than wait forever. The new change is
// chosen so the claim happens.
TEST(SyncProtocol, AChangeTheBloomFilterWronglyClaimsStillArrives) {
  for (const bool on_heads : {true, false}) {
    SCOPED_TRACE(on_heads ? "built on the peer's heads" : "built on an older change");
    Side a;
    for (int i = 0; i < 30; ++i) a.write("a" + std::to_string(i), i);
    const crdt::Bytes early = a.doc.changes_since({});
    for (int i = 30; i < 40; ++i) a.write("a" + std::to_string(i), i);
    const BloomFilter a_has = BloomFilter::from_hashes(a.sync.change_hashes_since({}));
    std::unique_ptr<Side> b;
    for (int attempt = 0; attempt < 20000 && !b; ++attempt) {
      auto candidate = std::make_unique<Side>();
      ASSERT_TRUE(candidate->doc.apply_changes(on_heads ? a.doc.changes_since({}) : early));
      candidate->write("first", attempt);
      if (a_has.contains(candidate->doc.heads()[0])) b = std::move(candidate);
    }
    ASSERT_TRUE(b) << "no change the filter claims";
    for (int i = 0; i < 20; ++i) b->write("b" + std::to_string(i), i);
    const Traffic sent = converse(a, *b);
    // On the heads: no round of asking (which takes two more messages).
    if (on_heads) {
      EXPECT_LE(sent.messages, 3);
    }
    expect_converged(a, *b);
    EXPECT_EQ(a.doc.queued_changes(), 0u);
    EXPECT_EQ(a.doc.change_count(), 40u + 21u);
  }
}

TEST(SyncProtocol, SharedHistoryIsNotSentAgain) {
  Side a, b;
  for (int i = 0; i < 50; ++i) a.write("k" + std::to_string(i), i);
  converse(a, b);
  // A new conversation resumed from the persisted state carries only the new change.
  a.state = *decode_sync_state(encode_sync_state(a.state));
  b.state = *decode_sync_state(encode_sync_state(b.state));
  b.write("new", 1);
  std::size_t changes_sent = 0;
  for (int round = 0; round < 10; ++round) {
    auto m1 = generate_sync_message(a.sync, a.state);
    if (m1) {
      changes_sent += m1->changes.size();
      ASSERT_TRUE(receive_sync_message(b.sync, b.state, *m1));
    }
    auto m2 = generate_sync_message(b.sync, b.state);
    if (m2) {
      changes_sent += m2->changes.size();
      ASSERT_TRUE(receive_sync_message(a.sync, a.state, *m2));
    }
    if (!m1 && !m2) break;
  }
  EXPECT_EQ(changes_sent, 1u);
  expect_converged(a, b);
}

// A history larger than one message may carry goes over several rounds, each change once, and
// no message carries much more than the cap.
TEST(SyncProtocol, LargeHistoryGoesOutInBoundedMessages) {
  Side a, b;
  const std::string big(600 * 1024, 'x');
  for (int i = 0; i < 20; ++i) {
    ASSERT_TRUE(a.doc.put(crdt::ObjId::root(), "k" + std::to_string(i), big + std::to_string(i)));
    a.doc.commit();
  }
  std::size_t largest = 0, changes = 0;
  int batches = 0;
  for (int round = 0; round < 50; ++round) {
    auto m1 = generate_sync_message(a.sync, a.state);
    if (m1) {
      std::size_t bytes = 0;
      for (const auto& c : m1->changes) bytes += c.size();
      largest = std::max(largest, bytes);
      changes += m1->changes.size();
      if (!m1->changes.empty()) ++batches;
      ASSERT_TRUE(receive_sync_message(b.sync, b.state, *m1));
    }
    auto m2 = generate_sync_message(b.sync, b.state);
    if (m2) {
      ASSERT_TRUE(receive_sync_message(a.sync, a.state, *m2));
    }
    if (!m1 && !m2) break;
  }
  expect_converged(a, b);
  EXPECT_EQ(changes, 20u);
  EXPECT_GT(batches, 1);
  EXPECT_LT(largest, kMaxChangeBytesPerMessage + 700 * 1024);
}

TEST(SyncProtocol, DuplicatedAndReorderedMessagesStillConverge) {
  std::mt19937 rng(7);
  for (int trial = 0; trial < 20; ++trial) {
    SCOPED_TRACE(trial);
    Side a, b;
    for (int i = 0; i < 12; ++i) a.write("a" + std::to_string(i), i);
    for (int i = 0; i < 9; ++i) b.write("b" + std::to_string(i), i);
    std::deque<SyncMessage> to_a, to_b;
    for (int step = 0; step < 400; ++step) {
      if (auto m = generate_sync_message(a.sync, a.state)) to_b.push_back(*m);
      if (auto m = generate_sync_message(b.sync, b.state)) to_a.push_back(*m);
      for (auto* q : {&to_a, &to_b}) {
        if (q->empty()) continue;
        // Deliver a random queued message, sometimes leaving a copy behind to arrive again.
        std::size_t i = rng() % q->size();
        SyncMessage m = (*q)[i];
        if (rng() % 3 != 0) q->erase(q->begin() + static_cast<std::ptrdiff_t>(i));
        Side& dest = q == &to_a ? a : b;
        ASSERT_TRUE(receive_sync_message(dest.sync, dest.state, m));
      }
      // New writes land in the middle of the exchange.
      if (step == 5) a.write("mid", 1);
      if (step > 5 && to_a.empty() && to_b.empty() && a.doc.heads() == b.doc.heads()) break;
    }
    // Whatever the network did, a fresh conversation finishes the job.
    a.state = a.state.restarted();
    b.state = b.state.restarted();
    converse(a, b);
    expect_converged(a, b);
    EXPECT_EQ(a.doc.change_count(), 22u);
  }
}

TEST(SyncProtocol, PeerThatLostItsDataIsServedAgain) {
  Side a, b;
  for (int i = 0; i < 10; ++i) a.write("k" + std::to_string(i), i);
  converse(a, b);
  // b comes back empty but with the old conversation state on a's side.
  Side fresh;
  converse(a, fresh);
  expect_converged(a, fresh);
  EXPECT_EQ(fresh.doc.change_count(), 10u);
}

TEST(SyncProtocol, ChangesThatDoNotDecodeAreRefused) {
  Side a, b;
  a.write("k", 1);
  auto m = generate_sync_message(a.sync, a.state);
  ASSERT_TRUE(m);
  ASSERT_TRUE(receive_sync_message(b.sync, b.state, *m));
  auto reply = generate_sync_message(b.sync, b.state);
  ASSERT_TRUE(reply);
  ASSERT_TRUE(receive_sync_message(a.sync, a.state, *reply));
  auto with_changes = generate_sync_message(a.sync, a.state);
  ASSERT_TRUE(with_changes);
  ASSERT_FALSE(with_changes->changes.empty());
  for (auto& c : with_changes->changes) c[c.size() / 2] ^= 0xff;
  const auto heads_before = b.doc.heads();
  EXPECT_FALSE(receive_sync_message(b.sync, b.state, *with_changes));
  EXPECT_EQ(b.doc.heads(), heads_before);
}

}  // namespace
}  // namespace zarn_ui::sync

namespace zarn_ui::sync {
namespace {

// The adapter keeps its change graph as the document grows, by local commits, by changes
// merged from elsewhere and by changes it applies itself (one at a time, several at once, again,
// ahead of their deps); what it answers must be what a fresh look at the whole history says.
TEST(CrdtSyncDocument, GrowingHistoryAnswersAsAFreshLook) {
  Side a, b, c;
  for (int i = 0; i < 40; ++i) a.write("a" + std::to_string(i), i);
  const auto early = a.doc.heads();
  (void)a.sync.change_hashes_since({});  // the adapter has looked once
  for (int i = 0; i < 15; ++i) b.write("b" + std::to_string(i), i);
  ASSERT_TRUE(a.doc.apply_changes(b.doc.changes_since({})));
  for (int i = 40; i < 45; ++i) a.write("a" + std::to_string(i), i);

  std::vector<Bytes> one;  // c's changes, one each
  std::vector<crdt::ChangeHash> hash;
  for (int i = 0; i < 6; ++i) {
    const auto before = c.doc.heads();
    c.write("c" + std::to_string(i), i);
    one.push_back(c.doc.changes_since(before));
    hash.push_back(c.doc.heads().at(0));
  }
  (void)a.sync.change_hashes_since({});
  ASSERT_TRUE(a.sync.apply_changes(one[0]));
  ASSERT_TRUE(a.sync.apply_changes(one[0]));
  Bytes two = one[1];
  two.insert(two.end(), one[2].begin(), one[2].end());
  ASSERT_TRUE(a.sync.apply_changes(two));
  ASSERT_TRUE(a.sync.apply_changes(one[4]));  // waits for its dep
  EXPECT_EQ(a.sync.missing_deps(std::span(&hash[4], 1)), std::vector<crdt::ChangeHash>{hash[3]});
  ASSERT_TRUE(a.sync.apply_changes(one[3]));  // brings the one waiting along
  EXPECT_TRUE(a.sync.has_change(hash[4]));
  ASSERT_TRUE(a.sync.apply_changes(one[5]));
  a.write("a45", 45);
  ASSERT_EQ(a.doc.change_count(), 67u);

  CrdtSyncDocument fresh(a.doc);
  EXPECT_EQ(a.sync.change_hashes_since(early), fresh.change_hashes_since(early));
  EXPECT_EQ(a.sync.change_hashes_since({}), fresh.change_hashes_since({}));
  for (const auto& h : fresh.change_hashes_since({})) {
    EXPECT_TRUE(a.sync.has_change(h));
    EXPECT_EQ(a.sync.deps_of(h), fresh.deps_of(h));
    EXPECT_EQ(a.sync.encoded_change(h), fresh.encoded_change(h));
  }
  EXPECT_EQ(a.sync.missing_deps(b.doc.heads()), std::vector<crdt::ChangeHash>{});
}

// What is not an ancestor of some heads, by the definition: every change, less a walk down
// from those heads.
std::vector<crdt::ChangeHash> not_ancestors(const crdt::Document& doc,
                                            const std::vector<crdt::ChangeHash>& heads) {
  const auto infos = doc.changes();
  std::map<crdt::ChangeHash, std::vector<crdt::ChangeHash>> deps;
  for (const auto& c : infos) deps[c.hash] = c.deps;
  std::set<crdt::ChangeHash> seen;
  std::vector<crdt::ChangeHash> stack(heads.begin(), heads.end());
  while (!stack.empty()) {
    const auto h = stack.back();
    stack.pop_back();
    if (!deps.contains(h) || !seen.insert(h).second) continue;
    stack.insert(stack.end(), deps[h].begin(), deps[h].end());
  }
  std::vector<crdt::ChangeHash> out;
  for (const auto& c : infos)
    if (!seen.contains(c.hash)) out.push_back(c.hash);
  return out;
}

// The adapter stops its walk once both sides' ancestries meet; over branches and merges it must
// still find every change that is not an ancestor, in causal order, for heads taken anywhere.
TEST(CrdtSyncDocument, ChangesSinceAnyHeadsMatchTheFullWalk) {
  Side a, b, c;
  std::vector<std::vector<crdt::ChangeHash>> taken = {{}};
  const auto merge = [](Side& into, Side& from) {
    ASSERT_TRUE(into.doc.apply_changes(from.doc.changes_since({})));
  };
  for (int round = 0; round < 4; ++round) {
    const std::string r = std::to_string(round);
    for (int i = 0; i < 3; ++i) a.write("a" + r + std::to_string(i), i);
    taken.push_back(a.doc.heads());
    for (int i = 0; i < 2; ++i) b.write("b" + r + std::to_string(i), i);
    c.write("c" + r, round);
    taken.push_back(b.doc.heads());
    merge(a, b);  // a merge of two branches
    taken.push_back(a.doc.heads());
    if (round % 2 == 1) merge(a, c);
    a.write("after" + r, round);
    merge(b, a);
    taken.push_back(b.doc.heads());
  }
  merge(a, c);
  taken.push_back(a.doc.heads());
  // Heads from two branches together, and one unknown head that is ignored.
  taken.push_back({taken[1][0], c.doc.heads()[0]});
  crdt::ChangeHash unknown;
  unknown.bytes[0] = 7;
  taken.push_back({unknown, taken[2][0]});
  // Single changes deep inside the history.
  for (const auto& info : a.doc.changes()) taken.push_back({info.hash});

  for (std::size_t t = 0; t < taken.size(); ++t) {
    SCOPED_TRACE(t);
    EXPECT_EQ(a.sync.change_hashes_since(taken[t]), not_ancestors(a.doc, taken[t]));
  }
}

}  // namespace
}  // namespace zarn_ui::sync
