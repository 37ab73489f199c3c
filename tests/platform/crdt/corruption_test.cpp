// Damaged input: every truncation and every single-byte change of a small saved document (and
// of a change stream) must give an error or a usable document, never a crash or a hang.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <optional>

#include "dump.h"
#include "platform/crdt/detail/columns.h"
#include "platform/crdt/detail/formats.h"
#include "platform/crdt/document.h"

namespace crdt {
namespace {

using testing::dump;

Document small_doc() {
  ActorId a;
  a.bytes.fill(1);
  Document doc(a);
  ObjId list = *doc.put_object(ObjId::root(), "list", ObjType::List);
  ObjId text = *doc.put_object(ObjId::root(), "text", ObjType::Text);
  (void)doc.splice_text(text, 0, 0, "héllo😀");
  (void)doc.insert(list, 0, std::int64_t{-3});
  ObjId m = *doc.insert_object(list, 1, ObjType::Map);
  (void)doc.put(m, "s", std::string("x"));
  (void)doc.put(ObjId::root(), "n", Counter{2});
  doc.commit({}, 7);
  Document other = doc.fork();
  (void)other.set(list, 0, 2.5);
  (void)other.increment(ObjId::root(), "n", 3);
  (void)doc.delete_at(list, 0);
  (void)doc.splice_text(text, 1, 2, "");
  doc.commit("two", 8);
  (void)doc.merge(other);
  return doc;
}

// A document that loaded must be readable, savable and loadable again.
void exercise(Document& doc) {
  std::string d = dump(doc);
  auto again = Document::load(doc.save());
  ASSERT_TRUE(again) << again.error();
  EXPECT_EQ(dump(*again), d);
  (void)doc.changes();
  (void)doc.changes_since({});
  (void)doc.put(ObjId::root(), "after", true);
}

// Loads damaged bytes with their checksums recomputed, so the decoder itself meets the damage.
// `full` also saves, reloads and edits what loaded; otherwise it is read in full.
void try_load(Bytes bytes, bool full) {
  detail::reseal(bytes);
  auto doc = Document::load(bytes);
  if (!doc) {
    EXPECT_FALSE(doc.error().empty());
  } else if (full) {
    exercise(*doc);
  } else {
    (void)dump(*doc);
    (void)doc->heads();
  }
}

TEST(Corruption, EveryTruncationOfASnapshotFailsCleanly) {
  Document doc = small_doc();
  const Bytes saved = doc.save();
  // Cutting between whole chunks leaves a shorter valid file; anywhere else is an error.
  std::vector<std::size_t> bounds = {0};
  {
    auto chunks = detail::split_am_chunks(saved);
    ASSERT_TRUE(chunks);
    for (const auto& c : *chunks)
      bounds.push_back(static_cast<std::size_t>(c.whole.data() - saved.data()) + c.whole.size());
  }
  for (std::size_t n = 0; n < saved.size(); ++n) {
    SCOPED_TRACE(n);
    Bytes cut(saved.begin(), saved.begin() + n);
    auto loaded = Document::load(cut);
    if (std::find(bounds.begin(), bounds.end(), n) != bounds.end()) {
      ASSERT_TRUE(loaded) << loaded.error();
      if (n == 0) {
        EXPECT_EQ(loaded->length(ObjId::root()), 0u);
      }
    } else {
      EXPECT_FALSE(loaded);
    }
  }
}

TEST(Corruption, EverySingleByteChangeOfASnapshotGivesAnErrorOrADocument) {
  Document doc = small_doc();
  const Bytes saved = doc.save();
  std::size_t rejected_by_checksum = 0;
  for (std::size_t i = 0; i < saved.size(); ++i) {
    Bytes flipped = saved;
    flipped[i] ^= 0x01;
    rejected_by_checksum += !Document::load(flipped);
    for (int v = 0; v < 256; ++v) {
      if (v == saved[i]) continue;
      Bytes bad = saved;
      bad[i] = static_cast<std::uint8_t>(v);
      const bool full = v == 0 || v == 0xff || v == (saved[i] ^ 0x01) || v == (saved[i] ^ 0x80);
      try_load(bad, full);
      if (::testing::Test::HasFatalFailure()) {
        ADD_FAILURE() << "byte " << i << " value " << v;
        return;
      }
    }
  }
  // With the checksum left alone, damage is refused up front.
  EXPECT_EQ(rejected_by_checksum, saved.size());
}

TEST(Corruption, DamagedChangeStreamsLeaveTheDocumentUnchanged) {
  Document doc = small_doc();
  const Bytes changes = doc.changes_since({});
  for (std::size_t i = 0; i < changes.size(); ++i) {
    SCOPED_TRACE(i);
    for (int v : {0x00, 0x01, 0x7f, 0x80, 0xff}) {
      if (v == changes[i]) continue;
      Bytes bad = changes;
      bad[i] = static_cast<std::uint8_t>(v);
      detail::reseal(bad);
      ActorId b;
      b.bytes.fill(9);
      Document target(b);
      (void)target.put(ObjId::root(), "mine", std::int64_t{1});
      target.commit({}, 0);
      const std::string before = dump(target);
      const auto heads = target.heads();
      auto r = target.apply_changes(bad);
      if (!r) {
        EXPECT_EQ(dump(target), before);
        EXPECT_EQ(target.heads(), heads);
      } else {
        exercise(target);
      }
      if (::testing::Test::HasFatalFailure()) return;
    }
    Bytes cut(changes.begin(), changes.begin() + i);
    Document fresh;
    auto r = fresh.apply_changes(cut);
    if (r) exercise(fresh);
  }
}

Bytes fixture(const std::string& name) {
  std::ifstream in(std::string(ZARN_TEST_DATA_DIR) + "/" + name, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Files written by Automerge with text marks and byte strings (a document chunk and the same
// changes as change chunks): every truncation and every single-byte change, checksums
// resealed, gives an error or a document that reads, saves and loads back the same.
TEST(Corruption, DamagedFilesWithMarksFailCleanly) {
  for (const char* name : {"marks.automerge", "marks.changes"}) {
    SCOPED_TRACE(name);
    const Bytes saved = fixture(name);
    ASSERT_FALSE(saved.empty());
    auto whole = Document::load(saved);
    ASSERT_TRUE(whole) << whole.error();
    EXPECT_EQ(whole->text(whole->get(ObjId::root(), "t")->as_obj(ObjType::Text).value()),
              "h\xc3\xa9ll!o");
    EXPECT_EQ(*whole->get(ObjId::root(), "bin")->as_bytes(), (Bytes{1, 255}));
    for (std::size_t n = 0; n < saved.size(); ++n) {
      try_load(Bytes(saved.begin(), saved.begin() + n), true);
      for (int v = 0; v < 256; ++v) {
        if (v == saved[n]) continue;
        Bytes bad = saved;
        bad[n] = static_cast<std::uint8_t>(v);
        try_load(bad, v == 0 || v == 0xff || v == (saved[n] ^ 0x01) || v == (saved[n] ^ 0x80));
        if (::testing::Test::HasFatalFailure()) {
          ADD_FAILURE() << "byte " << n << " value " << v;
          return;
        }
      }
    }
  }
}

// An old-format file (found by fuzzing) that loaded, but whose conversion saved into a document
// chunk that does not load back: the first save after opening would have lost it. It is refused
// while the original bytes are still what the caller holds.
TEST(Corruption, AnOldFileThatDoesNotConvertIsRefused) {
  const Bytes old = fixture("legacy_unconvertible.zcrd");
  ASSERT_FALSE(old.empty());
  auto loaded = Document::load(old);
  ASSERT_FALSE(loaded);
  EXPECT_NE(loaded.error().find("does not convert"), std::string::npos) << loaded.error();
}

// Columns inflate and deflate with libdeflate where it is installed and with zlib elsewhere: both
// must take each other's streams and refuse the same damage, so a file reads alike on every
// machine.
TEST(Corruption, BothInflatersAgreeOnGoodAndDamagedStreams) {
  Bytes plain;
  for (int i = 0; i < 20000; ++i)
    plain.push_back(static_cast<std::uint8_t>((i * 7) % 251 + i / 999));
  const Bytes z = detail::raw_deflate(plain);
  ASSERT_FALSE(z.empty());
  Bytes trailing = z;
  trailing.push_back(0);
  Bytes flipped = z;
  flipped[z.size() / 2] ^= 0x5a;
  struct Case {
    const char* name;
    Bytes in;
    std::size_t limit;
    std::optional<bool> ok;  // none: a damaged stream that may happen to stay valid
  };
  const Case cases[] = {
      {"whole", z, plain.size(), true},
      {"deflated by zlib", detail::raw_deflate_with_zlib(plain), plain.size(), true},
      {"empty", detail::raw_deflate({}), 16, true},
      {"over the limit", z, plain.size() - 1, false},
      {"truncated", Bytes(z.begin(), z.end() - 3), plain.size(), false},
      {"bytes after the end", trailing, plain.size(), false},
      {"not deflate", Bytes(64, 0xff), 1 << 20, false},
      {"a flipped byte", flipped, plain.size() * 2, std::nullopt},
  };
  EXPECT_EQ(*detail::raw_inflate(z, plain.size()), plain);
  EXPECT_LT(z.size(), plain.size() / 2);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto fast = detail::raw_inflate(c.in, c.limit);
    auto zlib = detail::raw_inflate_with_zlib(c.in, c.limit);
    auto owned = detail::raw_inflate_owned(c.in, c.limit);
    ASSERT_EQ(static_cast<bool>(zlib), static_cast<bool>(fast));
    ASSERT_EQ(static_cast<bool>(owned), static_cast<bool>(fast));
    if (c.ok) {
      EXPECT_EQ(static_cast<bool>(fast), *c.ok);
    }
    if (fast) {
      EXPECT_EQ(*fast, *zlib);
      EXPECT_EQ(Bytes(owned->data.get(), owned->data.get() + owned->size), *fast);
    }
  }
}

}  // namespace
}  // namespace crdt
