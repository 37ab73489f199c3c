// Loading with the facts a save handed back builds the state from the ops in document order
// instead of replaying and hashing every change. Both ways must give the same state: the same
// document chunk when saved again, and the same bytes and hash for every change rebuilt from it
// (which covers every op, pred and value), and later edits must agree too. Facts that do not
// belong to the bytes, or do not fit them, must never give a document the full check would not.
#include <gtest/gtest.h>
#include <sodium.h>

#include <functional>
#include <random>
#include <utility>

#include "platform/crdt/detail/columns.h"
#include "scenario.h"

namespace crdt {
namespace {

using testing::Replicas;

void expect_same_changes(detail::DocState& a, detail::DocState& b) {
  a.materialize();
  b.materialize();
  ASSERT_EQ(a.changes.size(), b.changes.size());
  for (std::size_t i = 0; i < a.changes.size(); ++i) {
    ASSERT_EQ(a.hash_of(i), b.hash_of(i)) << "change " << i;
    const ByteView ea = a.encoded_of(a.changes[i]), eb = b.encoded_of(b.changes[i]);
    ASSERT_TRUE(std::equal(ea.begin(), ea.end(), eb.begin(), eb.end())) << "change " << i;
  }
}

// A document by `a` holding an empty text "t", and a fork of it by `b`, both edited by `edit`.
std::pair<Document, Document> forked_and_edited(
    const ActorId& a, const ActorId& b, const std::function<void(Document&, Document&)>& edit) {
  Document x(a);
  (void)x.put_object(ObjId::root(), "t", ObjType::Text);
  x.commit({}, 0);
  Document y = x.fork(b);
  edit(x, y);
  return {std::move(x), std::move(y)};
}

// A few actors' concurrent edits, synced, so the chunk has merges, deletes and conflicts.
Replicas edited(std::uint32_t seed, int actors, int rounds) {
  Replicas r(seed, actors);
  for (int round = 0; round < rounds; ++round) r.round();
  r.sync_all_and_check();
  return r;
}

TEST(LoadFacts, DocumentOrderBuildMatchesTheVerifiedReplay) {
  for (std::uint32_t seed : {11u, 12u, 13u, 14u, 15u, 16u, 17u, 18u}) {
    SCOPED_TRACE(seed);
    Replicas r = edited(seed, 3, 40);
    if (::testing::Test::HasFatalFailure()) return;
    Document& doc = r.docs()[0];
    auto [saved, facts] = doc.save_with_facts();
    ASSERT_TRUE(facts) << "a document chunk comes with its facts";
    // What a caller stores beside the document reads back the same.
    auto stored = LoadFacts::decode(facts->encode());
    ASSERT_TRUE(stored) << stored.error();
    ASSERT_EQ(*stored, *facts);

    auto chunks = detail::split_am_chunks(saved);
    ASSERT_TRUE(chunks);
    ASSERT_EQ((*chunks)[0].type, detail::AmChunkType::Document);
    detail::DocState verified, fast;
    ASSERT_TRUE(detail::decode_document((*chunks)[0], verified));
    auto built = detail::decode_document((*chunks)[0], fast, &*stored);
    ASSERT_TRUE(built) << built.error();
    EXPECT_EQ(detail::encode_document(fast), saved);
    expect_same_changes(verified, fast);

    // Only an explicit argument takes the fast path; changes appended after the chunk still
    // apply on top of it.
    auto plain = Document::load(saved, doc.actor());
    ASSERT_TRUE(plain);
    EXPECT_FALSE(plain->loaded_with_facts());
    for (int k = 0; k < 4; ++k) r.random_edit(doc);
    Bytes file = saved;
    Bytes more = doc.save_incremental();
    file.insert(file.end(), more.begin(), more.end());
    auto reloaded = Document::load(file, doc.actor(), &*stored);
    ASSERT_TRUE(reloaded) << reloaded.error();
    EXPECT_TRUE(reloaded->loaded_with_facts());
    EXPECT_EQ(reloaded->heads(), doc.heads());

    // The loaded document keeps working like the original: the same edit by the same actor
    // makes the same change.
    for (Document* d : {&doc, &*reloaded}) {
      Replicas again(seed + 100, 1);
      for (int k = 0; k < 6; ++k) again.random_edit(*d);
    }
    EXPECT_EQ(testing::dump(*reloaded), testing::dump(doc));
    EXPECT_EQ(reloaded->commit({}, 5), doc.commit({}, 5));
  }
}

// The load reads runs of characters a column run at a time, deleted ones included, and must
// give what reading them one op at a time gives: texts typed and deleted in the ways that make
// such runs (and the ways that break them), and a list of one-character strings, which looks
// like text in the columns but is not.
TEST(LoadFacts, CharacterRunsLoadTheSameBothWays) {
  ActorId a, b;
  a.bytes.fill(0xa1);
  b.bytes.fill(0xb2);
  struct Case {
    const char* name;
    std::function<void(Document&, Document&)> edit;  // two replicas, synced afterwards
  };
  auto text_of = [](Document& d) { return *d.get(ObjId::root(), "t"); };
  auto tid = [&](Document& d) { return std::get<ObjRef>(text_of(d).v).id; };
  const std::vector<Case> cases = {
      {"typed and kept", [&](Document& x, Document&) {
         (void)x.splice_text(tid(x), 0, 0, "hello, world");
       }},
      {"typed and backspaced", [&](Document& x, Document&) {
         (void)x.splice_text(tid(x), 0, 0, "abcdefghij");
         for (int i = 9; i >= 3; --i) (void)x.splice_text(tid(x), i, 1, "");
       }},
      {"typed and deleted forwards in one splice", [&](Document& x, Document&) {
         (void)x.splice_text(tid(x), 0, 0, "abcdefghijklmnop");
         (void)x.splice_text(tid(x), 2, 9, "");
       }},
      {"every other character deleted", [&](Document& x, Document&) {
         (void)x.splice_text(tid(x), 0, 0, "0123456789abcdef");
         for (int i = 0; i < 8; ++i) (void)x.splice_text(tid(x), i, 1, "");
       }},
      {"one change per character, some deleted", [&](Document& x, Document&) {
         const std::string s = "the quick brown fox";
         for (std::size_t i = 0; i < s.size(); ++i) {
           (void)x.splice_text(tid(x), i, 0, s.substr(i, 1));
           x.commit({}, 1);
         }
         (void)x.splice_text(tid(x), 4, 6, "");
         x.commit({}, 2);
         (void)x.splice_text(tid(x), 0, 1, "");
       }},
      {"characters of two to four bytes", [&](Document& x, Document&) {
         // Runs of ASCII before, between and after the wider characters.
         (void)x.splice_text(tid(x), 0, 0, "abcdéfghi中😀bñ€𝄞cdefg");
         (void)x.splice_text(tid(x), 1, 3, "");
         (void)x.splice_text(tid(x), 3, 0, "ß✓");
       }},
      {"both replicas type at one place and delete each other's text",
       [&](Document& x, Document& y) {
         (void)x.splice_text(tid(x), 0, 0, "xxxxxxxx");
         (void)y.splice_text(tid(y), 0, 0, "yyyyyyyy");
         ASSERT_TRUE(x.merge(y));
         ASSERT_TRUE(y.merge(x));
         (void)x.splice_text(tid(x), 0, 12, "");
         (void)y.splice_text(tid(y), 2, 3, "");
       }},
      {"one character deleted by both replicas", [&](Document& x, Document& y) {
         (void)x.splice_text(tid(x), 0, 0, "abcdef");
         ASSERT_TRUE(y.merge(x));
         (void)x.splice_text(tid(x), 1, 3, "");
         (void)y.splice_text(tid(y), 2, 3, "");
       }},
      {"a list of one-character strings", [&](Document& x, Document&) {
         auto list = *x.put_object(ObjId::root(), "l", ObjType::List);
         for (std::size_t i = 0; i < 12; ++i)
           (void)x.insert(list, i, std::string(1, static_cast<char>('a' + i)));
         (void)x.delete_at(list, 3);
         (void)x.delete_at(list, 3);
         (void)x.set(list, 0, std::string("z"));
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto [x, y] = forked_and_edited(a, b, c.edit);
    if (::testing::Test::HasFatalFailure()) return;
    ASSERT_TRUE(x.merge(y));
    auto [saved, facts] = x.save_with_facts();
    ASSERT_TRUE(facts);
    auto chunks = detail::split_am_chunks(saved);
    ASSERT_TRUE(chunks);
    detail::DocState verified, fast;
    auto checked = detail::decode_document((*chunks)[0], verified);
    ASSERT_TRUE(checked) << checked.error();
    auto built = detail::decode_document((*chunks)[0], fast, &*facts);
    ASSERT_TRUE(built) << built.error();
    EXPECT_EQ(detail::encode_document(verified), saved);
    EXPECT_EQ(detail::encode_document(fast), saved);
    expect_same_changes(verified, fast);
    auto loaded = Document::load(saved, std::nullopt, &*facts);
    ASSERT_TRUE(loaded) << loaded.error();
    EXPECT_TRUE(loaded->loaded_with_facts());
    EXPECT_EQ(testing::dump(*loaded), testing::dump(x));
    EXPECT_EQ(loaded->heads(), x.heads());
  }
}

// A document loaded with facts files its history without rebuilding it (long chains of one
// actor's changes as one record) and must answer every question about its changes exactly as
// the same file loaded with the full check: heads, every change's metadata and bytes, changes
// since any change (a lookup by hash), a sync with a peer that has nothing, a rejected batch
// that has to be undone, and later commits and received changes.
TEST(LoadFacts, ChangeQueriesAnswerAsAfterTheFullCheck) {
  ActorId a, b, c3;
  a.bytes.fill(0xa1);
  b.bytes.fill(0xb2);
  c3.bytes.fill(0xc3);
  auto tid = [](Document& d) { return std::get<ObjRef>(d.get(ObjId::root(), "t")->v).id; };
  struct Case {
    const char* name;
    std::function<void(Document&, Document&)> edit;  // two replicas; x is saved
  };
  const std::vector<Case> cases = {
      {"one change per character", [&](Document& x, Document&) {
         const std::string s = "one change per character, and a few deleted";
         for (std::size_t i = 0; i < s.size(); ++i) {
           (void)x.splice_text(tid(x), i, 0, s.substr(i, 1));
           x.commit({}, 0);
         }
         for (int i = 0; i < 5; ++i) {
           (void)x.splice_text(tid(x), 3, 1, "");
           x.commit({}, 0);
         }
       }},
      {"chains broken by messages, times, op counts and the other actor",
       [&](Document& x, Document& y) {
         std::int64_t t = 1000;
         for (int i = 0; i < 40; ++i) {
           (void)x.splice_text(tid(x), 0, 0, i % 13 == 5 ? "ab" : "c");
           t += i < 20 ? 7 : (i % 3);
           x.commit(i % 11 == 3 ? "note" : "", t);
           if (i % 17 == 8) {
             (void)y.splice_text(tid(y), 0, 0, "y");
             y.commit("from y", t);
             ASSERT_TRUE(x.merge(y));
           }
         }
         for (int i = 0; i < 10; ++i) {
           (void)x.put(ObjId::root(), "k", std::int64_t{i});
           x.commit("same message", 5);
         }
       }},
      {"three actors' random edits", [&](Document& x, Document& y) {
         Replicas r(41, 3);
         for (int round = 0; round < 25; ++round) r.round();
         r.sync_all_and_check();
         x = std::move(r.docs()[0]);
         y = std::move(r.docs()[1]);
         (void)x.put_object(ObjId::root(), "t", ObjType::Text);
         x.commit({}, 3);
       }},
  };
  auto same_infos = [](const std::vector<ChangeInfo>& p, const std::vector<ChangeInfo>& q) {
    ASSERT_EQ(p.size(), q.size());
    for (std::size_t i = 0; i < p.size(); ++i) {
      SCOPED_TRACE(i);
      EXPECT_EQ(p[i].hash, q[i].hash);
      EXPECT_EQ(p[i].actor, q[i].actor);
      EXPECT_EQ(p[i].seq, q[i].seq);
      EXPECT_EQ(p[i].start_op, q[i].start_op);
      EXPECT_EQ(p[i].op_count, q[i].op_count);
      EXPECT_EQ(p[i].time, q[i].time);
      EXPECT_EQ(p[i].message, q[i].message);
      EXPECT_EQ(p[i].deps, q[i].deps);
    }
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto [x, y] = forked_and_edited(a, b, c.edit);
    if (::testing::Test::HasFatalFailure()) return;
    auto [saved, facts] = x.save_with_facts();
    ASSERT_TRUE(facts);
    auto fast = Document::load(saved, x.actor(), &*facts);
    auto full = Document::load(saved, x.actor());
    ASSERT_TRUE(fast && full);
    ASSERT_TRUE(fast->loaded_with_facts());
    ASSERT_FALSE(full->loaded_with_facts());

    EXPECT_EQ(fast->heads(), full->heads());
    EXPECT_EQ(fast->change_count(), full->change_count());
    EXPECT_EQ(fast->messages_after(0), full->messages_after(0));
    // Changes since a change in the middle need its hash looked up first.
    const std::vector<ChangeInfo> infos = full->changes();
    for (std::size_t i : {std::size_t{0}, infos.size() / 3, infos.size() / 2, infos.size() - 1}) {
      const std::vector<ChangeHash> since = {infos[i].hash};
      EXPECT_EQ(fast->changes_since(since), full->changes_since(since)) << "since change " << i;
    }
    EXPECT_EQ(fast->changes_since({}), full->changes_since({}));
    same_infos(fast->changes(), infos);

    // A peer that has nothing syncs from each and ends with the same history.
    for (Document* d : {&*fast, &*full}) {
      Document peer(b);
      ASSERT_TRUE(peer.apply_changes(d->changes_since(peer.heads())));
      EXPECT_EQ(peer.heads(), d->heads());
      EXPECT_EQ(testing::dump(peer), testing::dump(x));
    }

    // A batch whose second change is damaged changes nothing on either.
    Document z = x.fork(c3);
    (void)z.splice_text(tid(z), 0, 0, "z");
    z.commit({}, 0);
    (void)z.splice_text(tid(z), 0, 0, "zz");
    z.commit({}, 0);
    Bytes batch = z.changes_since(x.heads());
    batch.back() ^= 0x01;
    for (Document* d : {&*fast, &*full}) {
      EXPECT_FALSE(d->apply_changes(batch));
      EXPECT_EQ(d->heads(), x.heads());
    }

    // Then both keep going alike: commits by the loaded actor, changes from another.
    for (Document* d : {&*fast, &*full}) {
      for (int i = 0; i < 3; ++i) {
        (void)d->splice_text(tid(*d), 0, 0, "n");
        d->commit({}, 0);
      }
      ASSERT_TRUE(d->apply_changes(z.changes_since(x.heads())));
      ASSERT_TRUE(d->apply_changes(y.changes_since({})));
      (void)d->splice_text(tid(*d), 1, 0, "after");
      d->commit("after", 9);
    }
    EXPECT_EQ(fast->heads(), full->heads());
    same_infos(fast->changes(), full->changes());
    EXPECT_EQ(fast->save(), full->save());
    EXPECT_EQ(testing::dump(*fast), testing::dump(*full));
  }
}

// The load hands the value bytes it has read back to the system as it goes (a megabyte at a
// time); a document with megabytes of them, in map values, list values and texts, must read
// every one back as written.
TEST(LoadFacts, ValuesSpanningMegabytesReadBackWhole) {
  Document doc;
  auto list = *doc.put_object(ObjId::root(), "items", ObjType::List);
  for (int i = 0; i < 3000; ++i) {
    const std::string body = std::to_string(i) + std::string(700, static_cast<char>('a' + i % 26));
    auto m = *doc.insert_object(list, static_cast<std::size_t>(i), ObjType::Map);
    ASSERT_TRUE(doc.put(m, "body", body));
    auto t = *doc.put_object(m, "text", ObjType::Text);
    ASSERT_TRUE(doc.splice_text(t, 0, 0, body.substr(0, 300)));
    ASSERT_TRUE(doc.insert(list, static_cast<std::size_t>(2 * i + 1), std::int64_t{i}));
    if (i % 100 == 0) doc.commit({}, i);
  }
  auto [saved, facts] = doc.save_with_facts();
  ASSERT_TRUE(facts);
  auto loaded = Document::load(saved, std::nullopt, &*facts);
  ASSERT_TRUE(loaded) << loaded.error();
  EXPECT_TRUE(loaded->loaded_with_facts());
  EXPECT_EQ(testing::dump(*loaded), testing::dump(doc));
  EXPECT_EQ(loaded->save(), saved);
}

// A column that deflates to megabytes inflates on a thread of its own while the rest of the
// chunk is read. The document must load the same both ways; facts for a changed byte, and bad
// DEFLATE data under a checksum that matches it, must give an error.
TEST(LoadFacts, AColumnInflatedApartLoadsAndFailsCleanly) {
  std::mt19937 rng(5);
  std::string body(1'600'000, ' ');
  for (char& c : body) c = static_cast<char>('!' + rng() % 90);
  Document doc;
  auto t = *doc.put_object(ObjId::root(), "t", ObjType::Text);
  ASSERT_TRUE(doc.splice_text(t, 0, 0, body));
  doc.commit({}, 1);
  auto [saved, facts] = doc.save_with_facts();
  ASSERT_TRUE(facts);
  // Random characters barely compress: the value column alone is over a megabyte, and it is
  // nearly the whole chunk.
  ASSERT_GT(saved.size(), std::size_t{1'200'000});
  auto full = Document::load(saved);
  ASSERT_TRUE(full) << full.error();
  auto fast = Document::load(saved, std::nullopt, &*facts);
  ASSERT_TRUE(fast) << fast.error();
  EXPECT_TRUE(fast->loaded_with_facts());
  EXPECT_EQ(testing::dump(*fast), testing::dump(doc));
  EXPECT_EQ(testing::dump(*full), testing::dump(doc));

  // The checksum is the first four bytes of the chunk's hash, after the magic bytes.
  auto good = detail::split_am_chunks(saved);
  ASSERT_TRUE(good);
  const ChangeHash right = detail::chunk_hash((*good)[0].type, (*good)[0].data);
  ASSERT_TRUE(std::equal(right.bytes.begin(), right.bytes.begin() + 4, saved.begin() + 4));
  Bytes bad = saved;
  std::fill_n(bad.begin() + static_cast<std::ptrdiff_t>(bad.size() / 2), 64, 0xff);
  auto chunks = detail::split_am_chunks(bad);
  ASSERT_TRUE(chunks);
  detail::DocState state;
  EXPECT_FALSE(detail::decode_document((*chunks)[0], state, &*facts));
  EXPECT_FALSE(Document::load(bad, std::nullopt, &*facts));

  // The largest column's DEFLATE stream made invalid (a final block of the reserved type),
  // under a checksum that matches: only inflating it can tell.
  bad = saved;
  {
    detail::Reader r((*good)[0].data);
    for (std::uint64_t n = *r.uleb(); n > 0; --n) ASSERT_TRUE(r.take(*r.uleb()));  // actors
    for (std::uint64_t n = *r.uleb(); n > 0; --n) ASSERT_TRUE(r.take(32));         // heads
    auto ch = detail::read_column_table(r);
    auto ops = detail::read_column_table(r);
    ASSERT_TRUE(ch && ops);
    std::size_t at = r.pos(), largest_at = 0, largest = 0;
    for (const auto* table : {&*ch, &*ops})
      for (const auto& [spec, len] : *table) {
        if (len > largest) largest = len, largest_at = at;
        at += len;
      }
    ASSERT_GT(largest, std::size_t{1} << 20);
    const auto offset = static_cast<std::size_t>((*good)[0].data.data() - saved.data());
    bad[offset + largest_at] = 0x07;
  }
  chunks = detail::split_am_chunks(bad);
  ASSERT_TRUE(chunks);
  const ChangeHash h = detail::chunk_hash((*chunks)[0].type, (*chunks)[0].data);
  std::copy(h.bytes.begin(), h.bytes.begin() + 4, bad.begin() + 4);
  auto refused = Document::load(bad);
  ASSERT_FALSE(refused);
  EXPECT_NE(refused.error().find("compressed data"), std::string::npos) << refused.error();
}

TEST(LoadFacts, FactsThatDoNotFitTakeTheFullCheck) {
  Replicas r = edited(21, 2, 30);
  ASSERT_FALSE(::testing::Test::HasFatalFailure());
  Document& doc = r.docs()[0];
  auto [saved, facts] = doc.save_with_facts();
  ASSERT_TRUE(facts);
  ASSERT_FALSE(facts->head_changes.empty());

  Replicas other = edited(22, 2, 30);
  ASSERT_FALSE(::testing::Test::HasFatalFailure());
  auto other_facts = other.docs()[0].save_with_facts().facts;
  ASSERT_TRUE(other_facts);

  // A change with ops and the same actor's next one, to move an op between them.
  auto chunks = detail::split_am_chunks(saved);
  ASSERT_TRUE(chunks);
  std::size_t a = 0, b = 0;
  {
    detail::DocState s;
    ASSERT_TRUE(detail::decode_document((*chunks)[0], s));
    for (const auto& mine : s.actor_changes)
      for (std::size_t k = 0; k + 1 < mine.size() && b == 0; ++k)
        if (s.changes[mine[k]].op_count > 0) {
          a = mine[k];
          b = mine[k + 1];
        }
    ASSERT_NE(b, 0u);
  }

  struct Case {
    const char* name;
    LoadFacts facts;
  };
  std::vector<Case> cases;
  cases.push_back({"facts of another document", *other_facts});
  {
    LoadFacts f = *other_facts;
    f.digest = facts->digest;
    cases.push_back({"another document's facts under this digest", f});
  }
  {
    LoadFacts f = *facts;
    f.head_changes[0] ^= 1;
    cases.push_back({"a head naming another change", f});
  }
  {
    LoadFacts f = *facts;
    f.op_counts.pop_back();
    cases.push_back({"a change missing", f});
  }
  {
    LoadFacts f = *facts;
    --f.op_counts[a];
    cases.push_back({"one op too few", f});
  }
  {
    LoadFacts f = *facts;
    --f.op_counts[a];
    ++f.op_counts[b];
    cases.push_back({"an op moved to a later change", f});
  }
  {
    LoadFacts f = *facts;
    ++f.op_counts[a];
    --f.op_counts[b];
    cases.push_back({"an op moved to an earlier change", f});
  }
  {
    LoadFacts f = *facts;
    ++f.op_counts.back();
    cases.push_back({"the last change one op longer", f});
  }
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    {
      detail::DocState state;
      EXPECT_FALSE(detail::decode_document((*chunks)[0], state, &c.facts));
    }
    auto loaded = Document::load(saved, std::nullopt, &c.facts);
    ASSERT_TRUE(loaded) << loaded.error();
    EXPECT_FALSE(loaded->loaded_with_facts());
    EXPECT_EQ(loaded->heads(), doc.heads());
    EXPECT_EQ(testing::dump(*loaded), testing::dump(doc));
  }

  // Facts never make bytes the full check refuses load: a damaged chunk fails either way.
  Bytes damaged = saved;
  damaged[damaged.size() / 2] ^= 0x40;
  EXPECT_FALSE(Document::load(damaged, std::nullopt, &*facts));
}

TEST(LoadFacts, DecoderRefusesAnythingButWhatEncodeWrote) {
  Replicas r = edited(31, 2, 10);
  ASSERT_FALSE(::testing::Test::HasFatalFailure());
  auto facts = r.docs()[0].save_with_facts().facts;
  ASSERT_TRUE(facts);
  const Bytes good = facts->encode();
  ASSERT_TRUE(LoadFacts::decode(good));

  for (std::size_t n = 0; n < good.size(); ++n)
    EXPECT_FALSE(LoadFacts::decode(ByteView(good).first(n))) << "truncated to " << n;
  for (std::size_t i = 0; i < good.size(); ++i) {
    Bytes bad = good;
    bad[i] ^= 0x01;
    EXPECT_FALSE(LoadFacts::decode(bad)) << "byte " << i << " flipped";
  }
  Bytes longer = good;
  longer.push_back(0);
  EXPECT_FALSE(LoadFacts::decode(longer));

  // A well-checksummed header claiming 2^40 op counts is refused before anything is allocated.
  detail::Writer w;
  w.raw("ZFCT", 4);
  w.u8(1);
  w.raw(facts->digest.bytes.data(), 32);
  w.uleb(std::uint64_t{1} << 40);
  w.uleb(0);
  std::array<std::uint8_t, 32> check{};
  crypto_hash_sha256(check.data(), w.bytes().data(), w.bytes().size());
  w.raw(check.data(), 8);
  auto huge = LoadFacts::decode(w.bytes());
  ASSERT_FALSE(huge);
  EXPECT_NE(huge.error().find("count"), std::string::npos) << huge.error();

  // Op counts in runs: a run claiming 2^40 of them is refused as well, also in pieces.
  for (int pieces : {1, 3}) {
    detail::Writer v;
    v.raw("ZFCT", 4);
    v.u8(2);
    v.raw(facts->digest.bytes.data(), 32);
    for (int k = 0; k < pieces; ++k) {
      v.sleb(std::int64_t{1} << (pieces == 1 ? 40 : 23));
      v.uleb(1);
    }
    v.sleb(0);
    v.uleb(0);
    crypto_hash_sha256(check.data(), v.bytes().data(), v.bytes().size());
    v.raw(check.data(), 8);
    auto runs = LoadFacts::decode(v.bytes());
    ASSERT_FALSE(runs) << pieces;
    EXPECT_NE(runs.error().find("count"), std::string::npos) << runs.error();
  }

  // Facts stored by the earlier encoding (each op count on its own) still read back.
  detail::Writer old;
  old.raw("ZFCT", 4);
  old.u8(1);
  old.raw(facts->digest.bytes.data(), 32);
  for (const auto* list : {&facts->op_counts, &facts->head_changes}) {
    old.uleb(list->size());
    for (std::uint32_t x : *list) old.uleb(x);
  }
  crypto_hash_sha256(check.data(), old.bytes().data(), old.bytes().size());
  old.raw(check.data(), 8);
  auto earlier = LoadFacts::decode(old.bytes());
  ASSERT_TRUE(earlier) << earlier.error();
  EXPECT_EQ(*earlier, *facts);
}

// Each object knows the one holding it, however the state was built: edited here or applied
// from a peer, loaded with or without facts, or rebuilt by a rollback. Every object a read can
// reach sits under the container it was found in.
TEST(LoadFacts, EveryWayOfBuildingKnowsEachObjectsParent) {
  auto expect_parents = [](const Document& doc, const char* how) {
    SCOPED_TRACE(how);
    EXPECT_EQ(doc.parent(ObjId::root()), std::nullopt);
    EXPECT_EQ(doc.parent(ObjId{999999, ActorId{}}), std::nullopt);
    std::size_t checked = 0;
    std::function<void(const ObjId&, ObjType)> walk = [&](const ObjId& id, ObjType type) {
      auto child = [&](const Value& v) {
        const auto* r = std::get_if<ObjRef>(&v.v);
        if (!r) return;
        EXPECT_EQ(doc.parent(r->id), std::optional<ObjId>(id));
        ++checked;
        walk(r->id, r->type);
      };
      if (type == ObjType::Map) {
        for (const auto& k : doc.keys(id))
          for (const Value& v : doc.get_all(id, k)) child(v);
      } else if (type == ObjType::List) {
        for (const Value& v : doc.list_values(id)) child(v);
      }
    };
    walk(ObjId::root(), ObjType::Map);
    EXPECT_GT(checked, 3u);
  };
  for (std::uint32_t seed : {21u, 22u, 23u, 24u}) {
    SCOPED_TRACE(seed);
    Replicas r = edited(seed, 3, 40);
    if (::testing::Test::HasFatalFailure()) return;
    for (Document& d : r.docs()) expect_parents(d, "edited and applied");
    Document& doc = r.docs()[0];
    auto [saved, facts] = doc.save_with_facts();
    ASSERT_TRUE(facts);
    auto plain = Document::load(saved, doc.actor());
    ASSERT_TRUE(plain) << plain.error();
    expect_parents(*plain, "loaded with the full check");
    auto fast = Document::load(saved, doc.actor(), &*facts);
    ASSERT_TRUE(fast) << fast.error();
    ASSERT_TRUE(fast->loaded_with_facts());
    expect_parents(*fast, "loaded with facts");
    (void)fast->put_object(ObjId::root(), "later", ObjType::List);
    fast->rollback();
    expect_parents(*fast, "rebuilt by a rollback");
  }
}

// A load with facts leaves a text that is one visible ASCII run typed at its head frozen on the
// inflated value bytes, and builds its tree only when something needs one. Every read and edit
// of such a text must give what the same edit gives on the same file loaded the other way, down
// to the bytes it saves and the change it commits; so must a peer's edit arriving in it.
TEST(LoadFacts, FrozenTextsReadAndEditLikeBuiltOnes) {
  ActorId a, b;
  a.bytes.fill(0xa1);
  b.bytes.fill(0xb2);
  // Enough characters for the value column to be deflated, which is what lets texts freeze.
  Document x(a);
  auto notes = *x.put_object(ObjId::root(), "notes", ObjType::List);
  for (int i = 0; i < 6; ++i) {
    auto t = *x.insert_object(notes, static_cast<std::size_t>(i), ObjType::Text);
    (void)x.splice_text(t, 0, 0, "note " + std::to_string(i) + ": " + std::string(60, 'a' + i));
    x.commit({}, i);
  }
  Document peer = x.fork(b);
  auto [saved, facts] = x.save_with_facts();
  ASSERT_TRUE(facts);
  {
    auto chunks = detail::split_am_chunks(saved);
    ASSERT_TRUE(chunks);
    detail::DocState fast;
    ASSERT_TRUE(detail::decode_document((*chunks)[0], fast, &*facts));
    std::size_t frozen = 0;
    for (const auto& [id, o] : fast.objects) frozen += o.seq && o.seq->frozen_text() ? 1 : 0;
    ASSERT_EQ(frozen, 6u) << "each note is frozen after the load";
    ASSERT_FALSE(fast.retained.empty());
  }
  auto note = [](Document& d, std::size_t i) {
    return std::get<ObjRef>(d.get(std::get<ObjRef>(d.get(ObjId::root(), "notes")->v).id, i)->v)
        .id;
  };
  struct Case {
    const char* name;
    std::function<void(Document&)> edit;
  };
  const std::vector<Case> cases = {
      {"read only", [&](Document& d) {
         EXPECT_EQ(d.text(note(d, 2)).substr(0, 8), "note 2: ");
         EXPECT_EQ(d.length(note(d, 2)), 68u);
       }},
      {"a character read by index", [&](Document& d) {
         EXPECT_EQ(*d.get(note(d, 1), 5)->as_str(), "1");
       }},
      {"typed at the start, middle and end", [&](Document& d) {
         (void)d.splice_text(note(d, 0), 0, 0, ">");
         (void)d.splice_text(note(d, 1), 30, 0, "mid");
         (void)d.splice_text(note(d, 2), 68, 0, " end");
         (void)d.splice_text(note(d, 2), 72, 0, "!");
       }},
      {"deleted and replaced", [&](Document& d) {
         (void)d.splice_text(note(d, 3), 8, 10, "");
         (void)d.splice_text(note(d, 4), 0, 68, "");
         (void)d.splice_text(note(d, 5), 67, 1, "é");
       }},
      {"a peer's insert and delete arrive", [&](Document& d) {
         Document p = peer.fork(b);
         (void)p.splice_text(note(p, 0), 10, 0, "peer");
         (void)p.splice_text(note(p, 1), 0, 3, "");
         p.commit({}, 9);
         ASSERT_TRUE(d.apply_changes(p.changes_since(peer.heads())));
       }},
      {"undone by a rollback", [&](Document& d) {
         (void)d.splice_text(note(d, 0), 3, 0, "tmp");
         d.rollback();
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto built = Document::load(saved, a);
    auto fast = Document::load(saved, a, &*facts);
    ASSERT_TRUE(built && fast);
    ASSERT_TRUE(fast->loaded_with_facts());
    for (Document* d : {&*built, &*fast}) c.edit(*d);
    if (::testing::Test::HasFatalFailure()) return;
    for (std::size_t i = 0; i < 6; ++i)
      EXPECT_EQ(fast->text(note(*fast, i)), built->text(note(*built, i))) << i;
    EXPECT_EQ(testing::dump(*fast), testing::dump(*built));
    EXPECT_EQ(fast->changes_since({}), built->changes_since({}));
    EXPECT_EQ(fast->commit({}, 20), built->commit({}, 20));
    EXPECT_EQ(fast->save(), built->save());
  }
}

// Sets where rows start being read on a thread, and the batch size, for one scope.
class PipeRows {
 public:
  PipeRows(std::size_t from_bytes, std::size_t batch_rows)
      : from_(detail::row_pipe().from_bytes.exchange(from_bytes)),
        batch_(detail::row_pipe().batch_rows.exchange(batch_rows)) {}
  ~PipeRows() {
    detail::row_pipe().from_bytes = from_;
    detail::row_pipe().batch_rows = batch_;
  }

 private:
  std::size_t from_, batch_;
};

// A large load reads its rows on a thread and hands them over in batches. Built that way, a
// document must equal the full check's, with groups of rows (a key's ops, an element's) and
// runs of characters cut at every batch boundary; damaged bytes must still fail cleanly, and a
// build that stops early must not leave the reading thread behind.
TEST(LoadFacts, RowsReadOnAThreadBuildTheSame) {
  auto check = [](const Bytes& saved, const LoadFacts& facts) {
    auto chunks = detail::split_am_chunks(saved);
    ASSERT_TRUE(chunks);
    detail::DocState verified, fast;
    ASSERT_TRUE(detail::decode_document((*chunks)[0], verified));
    auto built = detail::decode_document((*chunks)[0], fast, &facts);
    ASSERT_TRUE(built) << built.error();
    EXPECT_EQ(detail::encode_document(fast), saved);
    expect_same_changes(verified, fast);
  };
  // Random edits of three actors, and a text of wide characters with deletes, whose folded
  // characters travel in the batches' own pools.
  std::vector<std::pair<Bytes, LoadFacts>> docs;
  for (std::uint32_t seed : {31u, 32u, 33u}) {
    Replicas r = edited(seed, 3, 30);
    ASSERT_FALSE(::testing::Test::HasFatalFailure());
    auto [saved, facts] = r.docs()[0].save_with_facts();
    docs.emplace_back(saved, *facts);
  }
  {
    Document x;
    auto t = *x.put_object(ObjId::root(), "t", ObjType::Text);
    (void)x.splice_text(t, 0, 0, "añb€c😀d" + std::string(300, 'e') + "中文字");
    (void)x.splice_text(t, 2, 5, "");
    auto [saved, facts] = x.save_with_facts();
    docs.emplace_back(saved, *facts);
  }
  for (std::size_t batch : {1u, 2u, 7u, 1024u}) {
    SCOPED_TRACE(batch);
    PipeRows pipe(0, batch);
    for (const auto& [saved, facts] : docs) check(saved, facts);
    if (::testing::Test::HasFatalFailure()) return;
    // Each byte of the first document bent, resealed: an error or a document, and the same
    // answer as reading the rows here.
    const Bytes& saved = docs[0].first;
    for (std::size_t i = 0; i < saved.size(); i += 3) {
      Bytes bent = saved;
      bent[i] ^= 0x5a;
      detail::reseal(bent);
      auto chunks = detail::split_am_chunks(bent);
      if (!chunks || chunks->size() != 1) continue;
      LoadFacts facts = docs[0].second;
      facts.digest = detail::document_digest((*chunks)[0]);
      detail::DocState piped, here;
      const bool a = static_cast<bool>(detail::decode_document((*chunks)[0], piped, &facts));
      bool b;
      {
        PipeRows inline_rows(std::size_t{1} << 40, batch);
        b = static_cast<bool>(detail::decode_document((*chunks)[0], here, &facts));
      }
      EXPECT_EQ(a, b) << "byte " << i;
      if (a && b) {
        EXPECT_EQ(detail::encode_document(piped), detail::encode_document(here));
      }
    }
  }
  // The production setting, on a chunk large enough to take the thread.
  Document big;
  auto list = *big.put_object(ObjId::root(), "messages", ObjType::List);
  std::mt19937 rng(5);
  for (std::size_t m = 0; m < 4000; ++m) {
    auto msg = *big.insert_object(list, m, ObjType::Map);
    std::string body;
    for (int k = 0; k < 90; ++k) body.push_back(static_cast<char>('a' + rng() % 26));
    (void)big.splice_text(*big.put_object(msg, "text", ObjType::Text), 0, 0, body);
    (void)big.put(msg, "ts", static_cast<std::int64_t>(m));
    if (m % 100 == 0) big.commit({}, static_cast<std::int64_t>(m));
  }
  big.commit({}, 1);
  auto [saved, facts] = big.save_with_facts();
  ASSERT_GE(saved.size(), detail::row_pipe().from_bytes.load());
  check(saved, *facts);
}

}  // namespace
}  // namespace crdt
