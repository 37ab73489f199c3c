#include "platform/crdt/document.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>

#include "dump.h"

namespace crdt {
namespace {

using testing::dump;

ActorId actor(std::uint8_t b) {
  ActorId a;
  a.bytes.fill(b);
  return a;
}

TEST(DocumentEdgeCases, WritesRejectBadTargets) {
  Document doc(actor(1));
  ObjId list = *doc.put_object(ObjId::root(), "list", ObjType::List);
  ObjId text = *doc.put_object(ObjId::root(), "text", ObjType::Text);
  ObjId map = *doc.put_object(ObjId::root(), "map", ObjType::Map);
  ASSERT_TRUE(doc.insert(list, 0, std::int64_t{1}));
  ASSERT_TRUE(doc.splice_text(text, 0, 0, "ab"));
  ObjId missing{99, actor(7)};

  struct Case {
    const char* name;
    std::function<zarn::Result<void>()> write;
  };
  const std::string bad_utf8 = "a\xff";
  const Case cases[] = {
      {"put on a list", [&] { return doc.put(list, "k", Null{}); }},
      {"put on an unknown object", [&] { return doc.put(missing, "k", Null{}); }},
      {"put a string with bad UTF-8", [&] { return doc.put(map, "k", bad_utf8); }},
      {"insert into a map", [&] { return doc.insert(map, 0, Null{}); }},
      {"insert into a text", [&] { return doc.insert(text, 0, Null{}); }},
      {"insert past the end", [&] { return doc.insert(list, 2, Null{}); }},
      {"set past the end", [&] { return doc.set(list, 1, Null{}); }},
      {"delete past the end", [&] { return doc.delete_at(list, 1); }},
      {"delete in a map by index", [&] { return doc.delete_at(map, 0); }},
      {"delete a key of a list", [&] { return doc.delete_key(list, "k"); }},
      {"splice past the end", [&] { return doc.splice(list, 0, 2, {}); }},
      {"splice_text on a list", [&] { return doc.splice_text(list, 0, 0, "x"); }},
      {"splice_text past the end", [&] { return doc.splice_text(text, 3, 0, "x"); }},
      {"splice_text deleting past the end", [&] { return doc.splice_text(text, 1, 2, ""); }},
      {"splice_text with bad UTF-8", [&] { return doc.splice_text(text, 0, 0, bad_utf8); }},
      {"splice_text with a lone surrogate",
       [&] { return doc.splice_text(text, 0, 0, "\xed\xa0\x80"); }},
      {"splice_text with an overlong", [&] { return doc.splice_text(text, 0, 0, "\xc0\xaf"); }},
      {"increment a missing key", [&] { return doc.increment(map, "none", 1); }},
      {"increment a non-counter",
       [&] {
         (void)doc.put(map, "n", std::int64_t{1});
         return doc.increment(map, "n", 1);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string before = dump(doc);
    auto r = c.write();
    EXPECT_FALSE(r.has_value());
    EXPECT_FALSE(r.error().empty());
    if (std::string(c.name) != "increment a non-counter") {
      EXPECT_EQ(dump(doc), before);
    }
  }
  auto obj = doc.put_object(list, "k", ObjType::Map);
  EXPECT_FALSE(obj.has_value());
  EXPECT_FALSE(doc.insert_object(list, 5, ObjType::Map).has_value());
  EXPECT_FALSE(doc.set_object(text, 0, ObjType::Map).has_value());
}

TEST(DocumentEdgeCases, ReadsOfMissingThingsAreEmpty) {
  Document doc(actor(1));
  ObjId list = *doc.put_object(ObjId::root(), "list", ObjType::List);
  ObjId missing{42, actor(9)};
  EXPECT_FALSE(doc.get(ObjId::root(), "nope"));
  EXPECT_FALSE(doc.get(list, 0));
  EXPECT_FALSE(doc.get(list, "key"));
  EXPECT_FALSE(doc.get(missing, "k"));
  EXPECT_EQ(doc.length(missing), 0u);
  EXPECT_EQ(doc.text(list), "");
  EXPECT_FALSE(doc.object_type(missing));
  EXPECT_EQ(doc.object_type(list), ObjType::List);
  EXPECT_EQ(doc.object_type(ObjId::root()), ObjType::Map);
}

TEST(DocumentEdgeCases, ScalarsRoundTripThroughSaveAndLoad) {
  Document doc(actor(1));
  const Scalar values[] = {Null{},
                           std::string("héllo"),
                           std::int64_t{-5},
                           std::uint64_t{~0ull},
                           2.5,
                           true,
                           Counter{7},
                           Timestamp{1700000000123},
                           Bytes{0, 0xff},
                           Bytes{},
                           UnknownScalar{15, {9, 0}}};
  for (std::size_t i = 0; i < std::size(values); ++i)
    ASSERT_TRUE(doc.put(ObjId::root(), "k" + std::to_string(i), values[i]));
  auto loaded = Document::load(doc.save());
  ASSERT_TRUE(loaded) << loaded.error();
  Document forked = doc.fork();
  Document applied;
  ASSERT_TRUE(applied.apply_changes(doc.changes_since({})));
  for (std::size_t i = 0; i < std::size(values); ++i) {
    SCOPED_TRACE(i);
    for (const Document* d : {&doc, &*loaded, &forked, &applied}) {
      auto v = d->get(ObjId::root(), "k" + std::to_string(i));
      ASSERT_TRUE(v);
      EXPECT_EQ(std::get<Scalar>(v->v), values[i]);
    }
  }
  EXPECT_EQ(*doc.get(ObjId::root(), "k2")->as_int(), -5);
  EXPECT_EQ(*doc.get(ObjId::root(), "k6")->as_counter(), 7);
  EXPECT_FALSE(doc.get(ObjId::root(), "k2")->as_uint());
  EXPECT_EQ(*doc.get(ObjId::root(), "k8")->as_bytes(), (Bytes{0, 0xff}));
  EXPECT_FALSE(doc.get(ObjId::root(), "k1")->as_bytes());
  // Unknown type codes must be ones no known kind uses, or they would read back as another.
  EXPECT_FALSE(doc.put(ObjId::root(), "bad", UnknownScalar{6, {}}));
}

TEST(DocumentEdgeCases, TextIndexesByScalarValue) {
  Document doc(actor(1));
  ObjId t = *doc.put_object(ObjId::root(), "t", ObjType::Text);
  ASSERT_TRUE(doc.splice_text(t, 0, 0, "a😀b"));
  EXPECT_EQ(doc.length(t), 3u);
  EXPECT_EQ(*doc.get(t, 1)->as_str(), "😀");
  ASSERT_TRUE(doc.splice_text(t, 2, 0, "é"));
  EXPECT_EQ(doc.text(t), "a😀éb");
  ASSERT_TRUE(doc.splice_text(t, 1, 1, ""));
  EXPECT_EQ(doc.text(t), "aéb");
  ASSERT_TRUE(doc.splice_text(t, 0, 3, "👍🏽"));  // two scalar values
  EXPECT_EQ(doc.length(t), 2u);
}

TEST(DocumentEdgeCases, ConcurrentPutsKeepConflictsAndGreatestIdWins) {
  Document a(actor(1));
  Document b(actor(2));
  ASSERT_TRUE(a.put(ObjId::root(), "k", std::string("from a")));
  ASSERT_TRUE(b.put(ObjId::root(), "k", std::string("from b")));
  ASSERT_TRUE(a.merge(b));
  ASSERT_TRUE(b.merge(a));
  // Same counter: the greater actor wins on both sides.
  for (Document* d : {&a, &b}) {
    auto all = d->get_all(ObjId::root(), "k");
    ASSERT_EQ(all.size(), 2u);
    EXPECT_EQ(*all[0].as_str(), "from b");
    EXPECT_EQ(*all[1].as_str(), "from a");
    EXPECT_EQ(*d->get(ObjId::root(), "k")->as_str(), "from b");
  }
  // A later put sees both values and replaces them.
  ASSERT_TRUE(a.put(ObjId::root(), "k", std::string("resolved")));
  EXPECT_EQ(a.get_all(ObjId::root(), "k").size(), 1u);
}

// Short keys are kept in place and long ones apart; both must sort bytewise together, keep
// their conflicts and deletes, and come back the same from every way of loading.
TEST(DocumentEdgeCases, KeysOfEveryLengthSortReadAndLoadAlike) {
  const std::vector<std::string> keys = {"",
                                         "a",
                                         "abcdefghijklmn",
                                         "abcdefghijklmno",
                                         "abcdefghijklmnop",
                                         "abcdefghijklmnopq",
                                         std::string("nul\0inside", 10),
                                         std::string(64, 'z'),
                                         "\xff\xfe high bytes after all others"};
  Document a(actor(1));
  for (std::size_t i = 0; i < keys.size(); ++i)
    ASSERT_TRUE(a.put(ObjId::root(), keys[i], static_cast<std::int64_t>(i)));
  a.commit();
  Document b = a.fork(actor(2));
  // Conflicting puts on long keys, then a delete of one that saw both.
  ASSERT_TRUE(a.put(ObjId::root(), keys[5], std::string("from a")));
  ASSERT_TRUE(b.put(ObjId::root(), keys[5], std::string("from b")));
  ASSERT_TRUE(b.put(ObjId::root(), keys[7], std::string("only b")));
  ASSERT_TRUE(a.merge(b));
  ASSERT_TRUE(a.delete_key(ObjId::root(), keys[7]));
  a.commit();
  std::vector<std::string> sorted = keys;
  std::sort(sorted.begin(), sorted.end());
  sorted.erase(std::find(sorted.begin(), sorted.end(), keys[7]));
  auto [saved, facts] = a.save_with_facts();
  ASSERT_TRUE(facts);
  auto plain = Document::load(saved);
  auto fast = Document::load(saved, std::nullopt, &*facts);
  ASSERT_TRUE(plain && fast);
  for (Document* d : {&a, &*plain, &*fast}) {
    EXPECT_EQ(d->keys(ObjId::root()), sorted);
    for (std::size_t i : {0u, 1u, 2u, 3u, 4u, 6u, 8u})
      EXPECT_EQ(d->get(ObjId::root(), keys[i])->as_int(), static_cast<std::int64_t>(i)) << i;
    EXPECT_EQ(d->get_all(ObjId::root(), keys[5]).size(), 2u);
    EXPECT_FALSE(d->get(ObjId::root(), keys[7]));
    EXPECT_EQ(dump(*d), dump(a));
  }
}

TEST(DocumentEdgeCases, DeleteRemovesOnlyWhatItSaw) {
  Document a(actor(1));
  ASSERT_TRUE(a.put(ObjId::root(), "k", std::int64_t{1}));
  ObjId list = *a.put_object(ObjId::root(), "l", ObjType::List);
  ASSERT_TRUE(a.insert(list, 0, std::string("x")));
  a.commit();
  Document b = a.fork(actor(2));
  ASSERT_TRUE(a.delete_key(ObjId::root(), "k"));
  ASSERT_TRUE(a.delete_at(list, 0));
  ASSERT_TRUE(b.put(ObjId::root(), "k", std::int64_t{2}));
  ASSERT_TRUE(b.set(list, 0, std::string("y")));
  ASSERT_TRUE(a.merge(b));
  ASSERT_TRUE(b.merge(a));
  for (Document* d : {&a, &b}) {
    EXPECT_EQ(*d->get(ObjId::root(), "k")->as_int(), 2);
    ASSERT_EQ(d->length(list), 1u);
    EXPECT_EQ(*d->get(list, 0)->as_str(), "y");
  }
  EXPECT_EQ(dump(a), dump(b));
}

// Backspace and the delete key at the edge of a typed run move the element into the deleted
// run beside it; reads, saves, lookups by id (a peer inserting after a deleted element) and
// merges must not tell the difference, in texts (with wide characters) and in lists.
TEST(DocumentEdgeCases, DeletesAtRunEdgesReadSaveAndMergeAsElsewhere) {
  for (bool text : {true, false}) {
    SCOPED_TRACE(text ? "text" : "list");
    const std::u32string typed = U"h\u00e9llo w\u00f6rld";
    Document a(actor(1));
    ObjId seq = *a.put_object(ObjId::root(), "s", text ? ObjType::Text : ObjType::List);
    auto utf8 = [](std::u32string_view cs) {
      std::string out;
      for (char32_t c : cs) {
        if (c < 0x80) {
          out += static_cast<char>(c);
        } else {  // two bytes are enough for this test's letters
          out += static_cast<char>(0xC0 | (c >> 6));
          out += static_cast<char>(0x80 | (c & 0x3F));
        }
      }
      return out;
    };
    auto write = [&](Document& d, std::size_t pos, std::size_t del, std::u32string_view ins) {
      if (text) {
        ASSERT_TRUE(d.splice_text(seq, pos, del, utf8(ins)));
      } else {
        for (std::size_t k = 0; k < del; ++k) ASSERT_TRUE(d.delete_at(seq, pos));
        for (std::size_t k = 0; k < ins.size(); ++k)
          ASSERT_TRUE(d.insert(seq, pos + k, std::int64_t{ins[k]}));
      }
      d.commit();
    };
    auto read = [&](const Document& d) {
      if (!text) {
        std::u32string out;
        for (const Value& v : d.list_values(seq)) out += static_cast<char32_t>(*v.as_int());
        return utf8(out);
      }
      return d.text(seq);
    };
    write(a, 0, 0, typed);
    Document b = a.fork(actor(2));
    write(b, 1, 0, U"?");  // after 'h': the merge looks 'h' up by id, which builds a's id index
    ASSERT_TRUE(a.merge(b));
    std::u32string model = U"h?\u00e9llo w\u00f6rld";
    struct Step {
      std::size_t pos, del;
      std::u32string ins;
    };
    const Step steps[] = {
        {11, 1, U""}, {10, 1, U""}, {9, 1, U""}, {8, 1, U""},  // backspace: d l r \u00f6
        {2, 1, U""},  {2, 1, U""},                             // delete key: \u00e9, then l
        {6, 0, U"X"}, {6, 1, U""},                             // a one-element run, deleted
        {0, 1, U""},  {0, 1, U""},                             // delete key at the start
    };
    for (const Step& st : steps) {
      write(a, st.pos, st.del, st.ins);
      model.replace(st.pos, st.del, st.ins);
      ASSERT_EQ(read(a), utf8(model));
    }
    EXPECT_EQ(model, U"lo w");
    for (const Bytes& bytes : {a.save(), a.changes_since({})}) {
      auto loaded = Document::load(bytes);
      ASSERT_TRUE(loaded) << loaded.error();
      EXPECT_EQ(dump(*loaded), dump(a));
    }
    write(b, 10, 0, U"!");  // after the 'r' that a deleted: its id moved between runs
    ASSERT_TRUE(a.merge(b));
    ASSERT_TRUE(b.merge(a));
    EXPECT_EQ(read(a), "lo w!");
    EXPECT_EQ(dump(a), dump(b));
  }
}

TEST(DocumentEdgeCases, ConcurrentIncrementsAddUp) {
  Document a(actor(1));
  ASSERT_TRUE(a.put(ObjId::root(), "n", Counter{10}));
  a.commit();
  Document b = a.fork(actor(2));
  ASSERT_TRUE(a.increment(ObjId::root(), "n", 5));
  ASSERT_TRUE(b.increment(ObjId::root(), "n", -3));
  ASSERT_TRUE(b.increment(ObjId::root(), "n", 1));
  ASSERT_TRUE(a.merge(b));
  EXPECT_EQ(*a.get(ObjId::root(), "n")->as_counter(), 13);
  auto loaded = Document::load(a.save());
  ASSERT_TRUE(loaded);
  EXPECT_EQ(*loaded->get(ObjId::root(), "n")->as_counter(), 13);
}

TEST(DocumentTransactions, CommitRollbackAndHeads) {
  Document doc(actor(1));
  EXPECT_FALSE(doc.commit());
  EXPECT_TRUE(doc.heads().empty());
  ASSERT_TRUE(doc.put(ObjId::root(), "a", std::int64_t{1}));
  ObjId t = *doc.put_object(ObjId::root(), "t", ObjType::Text);
  ASSERT_TRUE(doc.splice_text(t, 0, 0, "hello"));
  EXPECT_EQ(doc.pending_ops(), 7u);
  auto h1 = doc.commit("first", 1000);
  ASSERT_TRUE(h1);
  EXPECT_EQ(doc.heads(), std::vector<ChangeHash>{*h1});
  EXPECT_FALSE(doc.commit());

  const std::string committed = dump(doc);
  ASSERT_TRUE(doc.put(ObjId::root(), "a", std::int64_t{2}));
  ASSERT_TRUE(doc.splice_text(t, 1, 3, "ipp"));
  ObjId gone = *doc.put_object(ObjId::root(), "gone", ObjType::List);
  ASSERT_TRUE(doc.insert(gone, 0, true));
  ASSERT_TRUE(doc.delete_key(ObjId::root(), "a"));
  doc.rollback();
  EXPECT_EQ(doc.pending_ops(), 0u);
  EXPECT_EQ(dump(doc), committed);
  EXPECT_FALSE(doc.object_type(gone));
  EXPECT_EQ(doc.heads(), std::vector<ChangeHash>{*h1});

  // Op ids reused after a rollback must still give a consistent history.
  ASSERT_TRUE(doc.splice_text(t, 5, 0, "!"));
  auto h2 = doc.commit("second", 1001);
  ASSERT_TRUE(h2);
  auto info = doc.changes();
  ASSERT_EQ(info.size(), 2u);
  EXPECT_EQ(info[0].message, "first");
  EXPECT_EQ(info[0].time, 1000);
  EXPECT_EQ(info[0].op_count, 7u);
  EXPECT_EQ(info[1].seq, 2u);
  EXPECT_EQ(info[1].start_op, 8u);
  EXPECT_EQ(info[1].deps, std::vector<ChangeHash>{*h1});
  auto copy = Document::load(doc.save());
  ASSERT_TRUE(copy);
  EXPECT_EQ(copy->text(t), "hello!");
  EXPECT_EQ(copy->heads(), doc.heads());
}

TEST(DocumentPersistence, SnapshotPlusIncrementalChunksLoadsTheSame) {
  Document doc(actor(1));
  ObjId list = *doc.put_object(ObjId::root(), "msgs", ObjType::List);
  Bytes file = doc.save();
  for (int i = 0; i < 5; ++i) {
    ObjId m = *doc.insert_object(list, doc.length(list), ObjType::Map);
    ObjId body = *doc.put_object(m, "body", ObjType::Text);
    ASSERT_TRUE(doc.splice_text(body, 0, 0, "message " + std::to_string(i)));
    ASSERT_TRUE(doc.put(m, "ts", Timestamp{i}));
    if (i == 2) {
      ASSERT_TRUE(doc.delete_at(list, 0));
    }
    doc.commit();
    Bytes chunk = doc.save_incremental();
    EXPECT_FALSE(chunk.empty());
    file.insert(file.end(), chunk.begin(), chunk.end());
  }
  EXPECT_TRUE(doc.save_incremental().empty());
  auto loaded = Document::load(file);
  ASSERT_TRUE(loaded) << loaded.error();
  EXPECT_EQ(dump(*loaded), dump(doc));
  EXPECT_EQ(loaded->heads(), doc.heads());
  EXPECT_EQ(loaded->change_count(), doc.change_count());

  // Chunks alone, without a snapshot.
  auto from_chunks = Document::load(doc.changes_since({}));
  ASSERT_TRUE(from_chunks) << from_chunks.error();
  EXPECT_EQ(dump(*from_chunks), dump(doc));
  EXPECT_EQ(from_chunks->heads(), doc.heads());

  // A loaded document rebuilds the changes it never saw as chunks, with the same hashes.
  auto reloaded = Document::load(loaded->save());
  ASSERT_TRUE(reloaded);
  auto a = doc.changes();
  auto b = reloaded->changes();
  ASSERT_EQ(a.size(), b.size());
  for (std::size_t i = 0; i < a.size(); ++i) EXPECT_EQ(a[i].hash, b[i].hash) << i;
  EXPECT_EQ(reloaded->changes_since({}), doc.changes_since({}));
}

TEST(DocumentSync, OutOfOrderChangesWaitForTheirDeps) {
  Document a(actor(1));
  std::vector<Bytes> chunks;
  for (int i = 0; i < 3; ++i) {
    auto heads = a.heads();
    ASSERT_TRUE(a.put(ObjId::root(), "k", std::int64_t{i}));
    a.commit();
    chunks.push_back(a.changes_since(heads));
  }
  Document b(actor(2));
  ASSERT_TRUE(b.apply_changes(chunks[2]));
  ASSERT_TRUE(b.apply_changes(chunks[1]));
  EXPECT_EQ(b.queued_changes(), 2u);
  EXPECT_FALSE(b.get(ObjId::root(), "k"));
  ASSERT_TRUE(b.apply_changes(chunks[0]));
  EXPECT_EQ(b.queued_changes(), 0u);
  EXPECT_EQ(*b.get(ObjId::root(), "k")->as_int(), 2);
  ASSERT_TRUE(b.apply_changes(chunks[1]));  // duplicates are harmless
  EXPECT_EQ(b.change_count(), 3u);
  EXPECT_EQ(b.heads(), a.heads());
}

// A batch past the ops it keeps decoded (a new device's first sync) lets the rest go and
// decodes them again as it applies them, also from the queue of changes waiting for deps.
TEST(DocumentSync, ALargeBatchAppliesLikeSmallOnes) {
  Document a(actor(1));
  ObjId list = *a.put_object(ObjId::root(), "msgs", ObjType::List);
  a.commit();
  const std::string body(399, 'x');
  std::vector<ChangeHash> middle;
  // 200k characters and 350k numbers, an op each on the wire: more than a batch keeps decoded
  // at once, so most changes are let go after their check and decoded again when applied.
  for (int i = 0; i < 500; ++i) {
    ObjId m = *a.insert_object(list, a.length(list), ObjType::Map);
    ObjId text = *a.put_object(m, "text", ObjType::Text);
    ASSERT_TRUE(a.splice_text(text, 0, 0, body + std::to_string(i % 10)));
    ObjId numbers = *a.put_object(m, "numbers", ObjType::List);
    for (int k = 0; k < 700; ++k)
      ASSERT_TRUE(a.insert(numbers, a.length(numbers), std::int64_t{k}));
    a.commit();
    if (i == 249) middle = a.heads();
  }
  // In order, as one batch.
  Document b(actor(2));
  ASSERT_TRUE(b.apply_changes(a.changes_since({})));
  EXPECT_EQ(dump(b), dump(a));
  // The later half first (it waits for its deps), then the rest.
  Document c(actor(3));
  ASSERT_TRUE(c.apply_changes(a.changes_since(middle)));
  EXPECT_EQ(c.queued_changes(), 250u);
  ASSERT_TRUE(c.apply_changes(a.changes_since({})));
  EXPECT_EQ(c.queued_changes(), 0u);
  EXPECT_EQ(dump(c), dump(a));
  EXPECT_EQ(c.heads(), a.heads());
}

// A change chunk writes an insert per character; one-character inserts each after the last
// arrive as one run, which only a text keeps as such. A list of one-character strings made
// the same way must arrive as its elements, and both must apply to the same document and
// come back with the same hashes.
TEST(DocumentSync, RunsOfOneCharacterInsertsApplyToTextsAndListsAlike) {
  Document a(actor(1));
  const ObjId list = *a.put_object(ObjId::root(), "letters", ObjType::List);
  const ObjId text = *a.put_object(ObjId::root(), "text", ObjType::Text);
  for (const char* s : {"a", "b", "é", "🙂", "c"}) ASSERT_TRUE(a.insert(list, a.length(list), s));
  ASSERT_TRUE(a.splice_text(text, 0, 0, "hé🙂llo"));
  // Breaks in the run: a longer string, a number, an insert elsewhere, then more letters.
  ASSERT_TRUE(a.insert(list, a.length(list), "longer"));
  ASSERT_TRUE(a.insert(list, a.length(list), std::int64_t{7}));
  ASSERT_TRUE(a.insert(list, a.length(list), "d"));
  ASSERT_TRUE(a.insert(list, 1, "x"));
  ASSERT_TRUE(a.insert(list, a.length(list), "e"));
  ASSERT_TRUE(a.splice_text(text, 2, 0, "XY"));
  a.commit();
  Document b(actor(2));
  ASSERT_TRUE(b.apply_changes(a.changes_since({})));
  EXPECT_EQ(dump(b), dump(a));
  EXPECT_EQ(b.length(list), 10u);
  EXPECT_EQ(b.text(text), "héXY🙂llo");
  EXPECT_EQ(b.heads(), a.heads());
  // Saved whole (the received change encodes back to its own bytes), and loaded again.
  auto [saved, facts] = b.save_with_facts();
  ASSERT_TRUE(facts) << "a change that re-encodes to other bytes is saved as changes";
  auto again = Document::load(saved);
  ASSERT_TRUE(again) << again.error();
  EXPECT_EQ(dump(*again), dump(a));
}

TEST(DocumentSync, BadChangesAreRejectedWithoutSideEffects) {
  Document a(actor(1));
  ASSERT_TRUE(a.put(ObjId::root(), "k", std::int64_t{1}));
  a.commit();
  Bytes good = a.changes_since({});
  Document b(actor(2));
  ASSERT_TRUE(b.put(ObjId::root(), "mine", true));
  b.commit();
  const std::string before = dump(b);
  const auto heads = b.heads();

  Bytes tampered = good;
  tampered.back() ^= 1;  // content no longer matches the checksum
  EXPECT_FALSE(b.apply_changes(tampered));
  Bytes truncated(good.begin(), good.end() - 1);
  EXPECT_FALSE(b.apply_changes(truncated));
  // A valid first change followed by garbage: nothing of the batch lands.
  Bytes mixed = good;
  mixed.push_back('Z');
  EXPECT_FALSE(b.apply_changes(mixed));
  EXPECT_EQ(dump(b), before);
  EXPECT_EQ(b.heads(), heads);
  EXPECT_EQ(b.queued_changes(), 0u);
  ASSERT_TRUE(b.apply_changes(good));
  EXPECT_EQ(*b.get(ObjId::root(), "k")->as_int(), 1);
}

// A batch rejected part-way leaves the changes held back before it as they were, though
// some of them applied before the rejection: once their deps arrive they apply as sent.
TEST(DocumentSync, ARejectedBatchLeavesHeldBackChangesAsTheyWere) {
  Document a(actor(1));
  std::vector<Bytes> chunks;
  auto text = a.put_object(ObjId::root(), "t", ObjType::Text);
  ASSERT_TRUE(text);
  a.commit();
  chunks.push_back(a.changes_since({}));
  for (const char* typed : {"hello", " world"}) {
    auto heads = a.heads();
    ASSERT_TRUE(a.splice_text(*text, a.length(*text), 0, typed));
    a.commit();
    chunks.push_back(a.changes_since(heads));
  }
  // The same actor writing another third change: no batch can hold both thirds.
  Document fork(actor(1));
  ASSERT_TRUE(fork.apply_changes(chunks[0]));
  ASSERT_TRUE(fork.apply_changes(chunks[1]));
  auto fork_heads = fork.heads();
  ASSERT_TRUE(fork.put(ObjId::root(), "k", std::int64_t{99}));
  fork.commit();
  const Bytes other_third = fork.changes_since(fork_heads);

  Document b(actor(2));
  ASSERT_TRUE(b.apply_changes(chunks[1]));  // held back until the first arrives
  ASSERT_EQ(b.queued_changes(), 1u);
  Bytes batch = chunks[0];
  batch.insert(batch.end(), chunks[2].begin(), chunks[2].end());
  batch.insert(batch.end(), other_third.begin(), other_third.end());
  EXPECT_FALSE(b.apply_changes(batch));
  EXPECT_EQ(b.change_count(), 0u);
  EXPECT_EQ(b.queued_changes(), 1u);

  ASSERT_TRUE(b.apply_changes(chunks[0]));
  EXPECT_EQ(b.queued_changes(), 0u);
  ASSERT_TRUE(b.apply_changes(chunks[2]));
  EXPECT_EQ(dump(b), dump(a));
  EXPECT_EQ(b.heads(), a.heads());
}

// What a sync peer sends a device that holds nothing: the whole document in one chunk, with any
// later changes after it. An empty document takes it as loaded and keeps its own actor; one with
// history of its own merges what it lacks; a bad batch leaves either one as it was.
TEST(DocumentSync, AWholeDocumentChunkAppliesLikeItsChanges) {
  Document a(actor(1));
  ASSERT_TRUE(a.put(ObjId::root(), "k", std::int64_t{1}));
  a.commit();
  const auto text = a.put_object(ObjId::root(), "t", ObjType::Text);
  ASSERT_TRUE(text);
  ASSERT_TRUE(a.splice_text(*text, 0, 0, "hello"));
  a.commit();
  const Bytes whole = a.save();
  const auto heads = a.heads();
  ASSERT_TRUE(a.put(ObjId::root(), "later", true));
  a.commit();
  Bytes with_later = whole;
  const Bytes later = a.changes_since(heads);
  with_later.insert(with_later.end(), later.begin(), later.end());

  Document fresh(actor(2));
  Bytes broken = with_later;
  broken.push_back('Z');
  EXPECT_FALSE(fresh.apply_changes(broken));
  EXPECT_EQ(fresh.change_count(), 0u);
  ASSERT_TRUE(fresh.apply_changes(with_later));
  EXPECT_EQ(dump(fresh), dump(a));
  EXPECT_EQ(fresh.heads(), a.heads());
  EXPECT_EQ(fresh.actor(), actor(2));
  ASSERT_TRUE(fresh.put(ObjId::root(), "mine", true));
  fresh.commit();
  auto reloaded = Document::load(fresh.save());
  ASSERT_TRUE(reloaded);
  EXPECT_EQ(dump(*reloaded), dump(fresh));

  Document own(actor(3));
  ASSERT_TRUE(own.put(ObjId::root(), "own", true));
  own.commit();
  const std::string before = dump(own);
  EXPECT_FALSE(own.apply_changes(broken));
  EXPECT_EQ(dump(own), before);
  ASSERT_TRUE(own.apply_changes(with_later));
  ASSERT_TRUE(own.apply_changes(whole));  // nothing new: harmless
  EXPECT_EQ(own.change_count(), a.change_count() + 1);
  ASSERT_TRUE(a.apply_changes(own.changes_since(a.heads())));
  EXPECT_EQ(dump(own), dump(a));
}

}  // namespace
}  // namespace crdt
