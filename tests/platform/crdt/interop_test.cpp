// Our engine against the Automerge JavaScript package: documents made by random concurrent
// edits of several replicas are loaded, saved and reloaded by Automerge, which must arrive at
// the same heads, the same change bytes and the same content.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <nlohmann/json.hpp>
#include <optional>
#include <set>

#include "platform/crdt/detail/columns.h"
#include "scenario.h"

namespace crdt {
namespace {

using Json = nlohmann::json;

std::string hex(ByteView b) {
  static const char* d = "0123456789abcdef";
  std::string s;
  s.reserve(b.size() * 2);
  for (std::uint8_t x : b) {
    s.push_back(d[x >> 4]);
    s.push_back(d[x & 15]);
  }
  return s;
}

Bytes unhex(const std::string& s) {
  Bytes b;
  b.reserve(s.size() / 2);
  for (std::size_t i = 0; i + 1 < s.size(); i += 2)
    b.push_back(static_cast<std::uint8_t>(std::stoi(s.substr(i, 2), nullptr, 16)));
  return b;
}

// Runs a script of the interop folder with `input` on stdin; nothing when node or the
// package is missing or the script fails.
std::optional<std::string> run_node(const std::string& script, const std::string& input) {
  char in_path[] = "/tmp/crdt-interop-XXXXXX";
  int fd = mkstemp(in_path);
  if (fd < 0) return std::nullopt;
  ::close(fd);
  std::ofstream(in_path) << input;
  std::string cmd =
      std::string("cd '" ZARN_INTEROP_DIR "' && node '") + script + "' < '" + in_path + "'";
  FILE* p = popen(cmd.c_str(), "r");
  std::string out;
  if (p) {
    char buf[1 << 16];
    while (std::size_t n = fread(buf, 1, sizeof buf, p)) out.append(buf, n);
  }
  const int rc = p ? pclose(p) : -1;
  std::remove(in_path);
  if (rc != 0) return std::nullopt;
  return out;
}

bool have_automerge() {
  static const bool ok = [] {
    std::ifstream pkg(ZARN_INTEROP_DIR "/node_modules/@automerge/automerge/package.json");
    return pkg.good() && std::system("node --version > /dev/null 2>&1") == 0;
  }();
  return ok;
}

// What Automerge's toJS makes of a value: counters as numbers, timestamps as ISO strings.
Json to_js(const Document& doc, const Value& v);

Json obj_to_js(const Document& doc, ObjType type, const ObjId& id) {
  if (type == ObjType::Text) return doc.text(id);
  if (type == ObjType::List) {
    Json a = Json::array();
    for (const Value& v : doc.list_values(id)) a.push_back(to_js(doc, v));
    return a;
  }
  Json o = Json::object();
  for (const auto& [k, v] : doc.map_entries(id)) o[k] = to_js(doc, v);
  return o;
}

Json to_js(const Document& doc, const Value& v) {
  if (auto* r = std::get_if<ObjRef>(&v.v)) return obj_to_js(doc, r->type, r->id);
  return std::visit(
      [](const auto& x) -> Json {
        using T = std::decay_t<decltype(x)>;
        if constexpr (std::is_same_v<T, Null>)
          return nullptr;
        else if constexpr (std::is_same_v<T, Counter>)
          return x.value;
        else if constexpr (std::is_same_v<T, Timestamp>)
          return x.millis;
        else if constexpr (std::is_same_v<T, Bytes>)
          return Json{{"bytes", hex(x)}};
        else if constexpr (std::is_same_v<T, UnknownScalar>)
          return Json{{"unknown", x.type_code}, {"bytes", hex(x.bytes)}};
        else
          return x;
      },
      std::get<Scalar>(v.v));
}

std::set<std::string> hex_set(const std::vector<ChangeHash>& hs) {
  std::set<std::string> s;
  for (const auto& h : hs) s.insert(h.to_hex());
  return s;
}

TEST(Interop, AutomergeRebuildsOurChangesByteForByte) {
  if (!have_automerge()) GTEST_SKIP() << "node or @automerge/automerge missing: run scripts/setup";
  std::vector<Document> docs;
  for (std::uint32_t seed = 1; seed <= 300; ++seed) {
    testing::Replicas r(seed, 2 + seed % 3);
    for (int round = 0; round < 12; ++round) {
      r.round();
      ASSERT_FALSE(::testing::Test::HasFatalFailure());
    }
    r.sync_all_and_check();
    ASSERT_FALSE(::testing::Test::HasFatalFailure());
    docs.push_back(std::move(r.docs()[0]));
  }
  Json input = Json::array();
  // Automerge reads our document chunks (the odd ones as the bare change chunks).
  for (std::size_t i = 0; i < docs.size(); ++i)
    input.push_back(hex(i % 2 ? docs[i].changes_since({}) : docs[i].save()));
  auto out = run_node("roundtrip.mjs", input.dump());
  ASSERT_TRUE(out) << "roundtrip.mjs failed";
  Json results = Json::parse(*out);
  ASSERT_EQ(results.size(), docs.size());
  for (std::size_t i = 0; i < docs.size(); ++i) {
    SCOPED_TRACE("scenario " + std::to_string(i + 1));
    const Json& r = results[i];
    if (r.contains("error")) {
      ADD_FAILURE() << r["error"];
      // CRDT_INTEROP_DUMP=<prefix> keeps a failing scenario's bytes for a closer look.
      if (std::getenv("CRDT_INTEROP_DUMP"))
        std::ofstream(std::string(std::getenv("CRDT_INTEROP_DUMP")) + std::to_string(i + 1))
            << input[i].get<std::string>() << "\n"
            << hex(docs[i].changes_since({}));
      continue;
    }
    std::set<std::string> ours = hex_set(docs[i].heads());
    EXPECT_EQ(r["heads"].get<std::set<std::string>>(), ours);
    EXPECT_EQ(r["reloaded_heads"].get<std::set<std::string>>(), ours);
    std::set<std::string> our_changes;
    Bytes all = docs[i].changes_since({});
    auto chunks = detail::split_am_chunks(all);
    ASSERT_TRUE(chunks);
    for (const auto& c : *chunks) our_changes.insert(hex(c.whole));
    EXPECT_EQ(r["changes"].get<std::set<std::string>>(), our_changes);
    EXPECT_EQ(r["json"], obj_to_js(docs[i], ObjType::Map, ObjId::root()));
    // And we read Automerge's document chunk of the same document.
    auto theirs = Document::load(unhex(r["saved"].get<std::string>()));
    ASSERT_TRUE(theirs) << theirs.error();
    EXPECT_EQ(theirs->heads(), docs[i].heads());
    EXPECT_EQ(testing::dump(*theirs), testing::dump(docs[i]));
    // Their document chunk followed by a change chunk.
    auto plus = Document::load(unhex(r["plus"].get<std::string>()));
    ASSERT_TRUE(plus) << plus.error();
    EXPECT_EQ(hex_set(plus->heads()), r["plus_heads"].get<std::set<std::string>>());
    EXPECT_EQ(obj_to_js(*plus, ObjType::Map, ObjId::root()), r["plus_json"]);
    // Our changes as compressed change chunks (raw DEFLATE of the body, the same checksum).
    Bytes compressed;
    for (const auto& c : *chunks) {
      Bytes z = detail::raw_deflate(c.data);
      compressed.insert(compressed.end(), c.whole.begin(), c.whole.begin() + 8);
      compressed.push_back(2);
      for (std::size_t n = z.size();; n >>= 7) {
        compressed.push_back(static_cast<std::uint8_t>((n & 0x7f) | (n >= 0x80 ? 0x80 : 0)));
        if (n < 0x80) break;
      }
      compressed.insert(compressed.end(), z.begin(), z.end());
    }
    auto unpacked = Document::load(compressed);
    ASSERT_TRUE(unpacked) << unpacked.error();
    EXPECT_EQ(unpacked->heads(), docs[i].heads());
  }
}

// Runs marks.mjs in a mode; its output parsed, or a failure of the test.
std::optional<Json> marks_js(const std::string& mode, const Json& input = Json::array()) {
  auto out = run_node("marks.mjs' '" + mode, input.dump());
  if (!out) return std::nullopt;
  return Json::parse(*out);
}

Bytes concat_hex(const Json& list) {
  Bytes out;
  for (const auto& h : list) {
    Bytes b = unhex(h.get<std::string>());
    out.insert(out.end(), b.begin(), b.end());
  }
  return out;
}

std::set<std::string> chunk_set(ByteView bytes) {
  std::set<std::string> out;
  auto chunks = detail::split_am_chunks(bytes);
  if (chunks)
    for (const auto& c : *chunks) out.insert(hex(c.whole));
  return out;
}

ObjId text_at(const Document& doc, const std::string& key) {
  auto v = doc.get(ObjId::root(), key);
  return v ? v->as_obj(ObjType::Text).value_or(ObjId{}) : ObjId{};
}

ActorId actor_of(std::uint8_t b) {
  ActorId a;
  a.bytes.fill(b);
  return a;
}

// Automerge documents with text marks, byte strings and the other scalar kinds: we load them
// from a document chunk and from their change chunks, read the plain text and the values, and
// write them back so that Automerge finds its own changes, heads and marks in what we saved.
TEST(Interop, MarksAndBytesFromAutomergeSurviveOurLoadAndSave) {
  if (!have_automerge()) GTEST_SKIP() << "node or @automerge/automerge missing: run scripts/setup";
  auto made = marks_js("make");
  ASSERT_TRUE(made) << "marks.mjs make failed";
  Json check = Json::array();
  std::vector<Json> expected;
  for (const Json& s : *made) {
    SCOPED_TRACE(s["name"].get<std::string>());
    auto doc = Document::load(unhex(s["doc"].get<std::string>()));
    ASSERT_TRUE(doc) << doc.error();
    Document replayed;
    auto applied = replayed.apply_changes(concat_hex(s["changes"]));
    ASSERT_TRUE(applied) << applied.error();
    for (Document* d : {&*doc, &replayed}) {
      EXPECT_EQ(hex_set(d->heads()), s["heads"].get<std::set<std::string>>());
      EXPECT_EQ(obj_to_js(*d, ObjType::Map, ObjId::root()), s["json"]);
      for (const auto& [key, text] : s["texts"].items()) {
        const ObjId t = text_at(*d, key);
        EXPECT_EQ(d->text(t), text.get<std::string>());
        EXPECT_EQ(d->length(t), d->list_values(t).size());
      }
      // Our change chunks are Automerge's, byte for byte.
      EXPECT_EQ(chunk_set(d->changes_since({})), s["changes"].get<std::set<std::string>>());
      check.push_back({{"bytes", hex(d->save())}});
      expected.push_back(s);
    }
    // What our save proved lets a load build the state straight from the chunk's ops.
    auto saved = doc->save_with_facts();
    ASSERT_TRUE(saved.facts);
    auto fast = Document::load(saved.bytes, std::nullopt, &*saved.facts);
    ASSERT_TRUE(fast) << fast.error();
    EXPECT_TRUE(fast->loaded_with_facts());
    EXPECT_EQ(testing::dump(*fast), testing::dump(*doc));
    EXPECT_EQ(chunk_set(fast->changes_since({})), s["changes"].get<std::set<std::string>>());
    // A rolled back edit leaves the marks where they were.
    for (const auto& [key, text] : s["texts"].items())
      ASSERT_TRUE(fast->splice_text(text_at(*fast, key), 1, 1, "Q"));
    fast->rollback();
    EXPECT_EQ(chunk_set(fast->changes_since({})), s["changes"].get<std::set<std::string>>());
    EXPECT_EQ(fast->save(), saved.bytes);
  }
  auto seen = marks_js("check", check);
  ASSERT_TRUE(seen) << "marks.mjs check failed";
  ASSERT_EQ(seen->size(), expected.size());
  for (std::size_t i = 0; i < expected.size(); ++i) {
    SCOPED_TRACE(expected[i]["name"].get<std::string>() + (i % 2 ? " (replayed)" : ""));
    const Json& r = (*seen)[i];
    ASSERT_FALSE(r.contains("error")) << r["error"];
    EXPECT_EQ(r["heads"], expected[i]["heads"]);
    EXPECT_EQ(r["marks"], expected[i]["marks"]);
    EXPECT_EQ(r["json"], expected[i]["json"]);
    EXPECT_EQ(r["changes"].get<std::set<std::string>>(),
              expected[i]["changes"].get<std::set<std::string>>());
  }
}

// Our typing into texts that hold marks: at every position, the same insert by the same actor
// makes the same change as Automerge's (so the same hash), landing inside or outside each span
// as Automerge places it; and a concurrent Automerge insert at the same spots merges to the
// same text and heads on both sides.
TEST(Interop, OurTypingAmongMarksMatchesAutomerge) {
  if (!have_automerge()) GTEST_SKIP() << "node or @automerge/automerge missing: run scripts/setup";
  auto made = marks_js("make");
  ASSERT_TRUE(made) << "marks.mjs make failed";
  struct Case {
    std::string name, key;
    std::size_t index;
    ChangeHash ours;
    std::string text;
  };
  std::vector<Case> cases;
  Json check = Json::array();
  std::vector<Document> concurrent;
  for (const Json& s : *made) {
    const Bytes saved = unhex(s["doc"].get<std::string>());
    auto doc = Document::load(saved);
    ASSERT_TRUE(doc) << doc.error();
    const auto base = doc->heads();
    Json splices = Json::array();
    Json theirs = Json::array();
    Document ours = doc->fork(actor_of(0x99));
    std::size_t shift = 0;
    for (const auto& [key, text] : s["texts"].items()) {
      const std::size_t len = doc->length(text_at(*doc, key));
      for (std::size_t i = 0; i <= len; ++i) {
        Document d = doc->fork(actor_of(0x99));
        ASSERT_TRUE(d.splice_text(text_at(d, key), i, 0, "XY"));
        auto h = d.commit({}, 0);
        ASSERT_TRUE(h);
        cases.push_back({s["name"], key, i, *h, d.text(text_at(d, key))});
        splices.push_back({{"key", key}, {"index", i}, {"text", "XY"}});
      }
      // Concurrent inserts at the ends of the text and in its middle (ours goes in first,
      // shifting later positions by its length).
      for (std::size_t i : {std::size_t{0}, len / 2, len}) {
        ASSERT_TRUE(ours.splice_text(text_at(ours, key), i + shift, 0, "o"));
        shift += 1;
        theirs.push_back({{"key", key}, {"index", i}, {"text", "t"}});
      }
      shift = 0;
    }
    ours.commit({}, 0);
    check.push_back({{"bytes", s["doc"]},
                     {"splices", splices},
                     {"concurrent", theirs},
                     {"ours", hex(ours.changes_since(base))}});
    concurrent.push_back(std::move(ours));
  }
  auto seen = marks_js("check", check);
  ASSERT_TRUE(seen) << "marks.mjs check failed";
  std::size_t next = 0;
  for (std::size_t s = 0; s < seen->size(); ++s) {
    const Json& r = (*seen)[s];
    ASSERT_FALSE(r.contains("error")) << r["error"];
    for (const Json& sp : r["spliced"]) {
      const Case& c = cases[next++];
      SCOPED_TRACE(c.name + ": insert at " + std::to_string(c.index) + " of " + c.key);
      EXPECT_EQ(sp["text"].get<std::string>(), c.text);
      EXPECT_EQ(sp["heads"], Json::array({c.ours.to_hex()}));
    }
    SCOPED_TRACE((*made)[s]["name"].get<std::string>() + ": concurrent inserts");
    Document& ours = concurrent[s];
    auto applied = ours.apply_changes(unhex(r["concurrent"].get<std::string>()));
    ASSERT_TRUE(applied) << applied.error();
    EXPECT_EQ(hex_set(ours.heads()), r["merged"]["heads"].get<std::set<std::string>>());
    for (const auto& [key, text] : r["merged"]["texts"].items())
      EXPECT_EQ(ours.text(text_at(ours, key)), text.get<std::string>());
  }
  EXPECT_EQ(next, cases.size());
}

// Value kinds we can write but Automerge's JavaScript API cannot: a byte string it reads back
// and a value of a type code no one defines yet, which it must keep as we wrote it.
TEST(Interop, OurBytesAndUnknownValuesReachAutomergeUnchanged) {
  if (!have_automerge()) GTEST_SKIP() << "node or @automerge/automerge missing: run scripts/setup";
  Document doc(actor_of(0x42));
  const Bytes bin{0, 1, 0x80, 0xff};
  ASSERT_TRUE(doc.put(ObjId::root(), "bin", bin));
  ASSERT_TRUE(doc.put(ObjId::root(), "later", UnknownScalar{12, {1, 2, 3}}));
  EXPECT_FALSE(doc.put(ObjId::root(), "bad", UnknownScalar{7, {1}}));
  auto list = doc.put_object(ObjId::root(), "list", ObjType::List);
  ASSERT_TRUE(list);
  ASSERT_TRUE(doc.insert(*list, 0, Bytes{}));
  doc.commit({}, 0);
  EXPECT_EQ(*doc.get(ObjId::root(), "bin")->as_bytes(), bin);
  EXPECT_EQ(doc.get(ObjId::root(), "later")->as_bytes(), nullptr);
  auto seen = marks_js("check", Json::array({{{"bytes", hex(doc.save())}},
                                             {{"bytes", hex(doc.changes_since({}))}}}));
  ASSERT_TRUE(seen) << "marks.mjs check failed";
  for (const Json& r : *seen) {
    ASSERT_FALSE(r.contains("error")) << r["error"];
    EXPECT_EQ(r["heads"].get<std::set<std::string>>(), hex_set(doc.heads()));
    EXPECT_EQ(r["changes"].get<std::set<std::string>>(), chunk_set(doc.changes_since({})));
    EXPECT_EQ(r["json"]["bin"], Json({{"bytes", "000180ff"}}));
    EXPECT_EQ(r["json"]["list"], Json::array({Json({{"bytes", ""}})}));
  }
  // And back: the unknown value reads as it was written.
  auto again = Document::load(doc.save());
  ASSERT_TRUE(again);
  auto v = again->get(ObjId::root(), "later");
  ASSERT_TRUE(v);
  EXPECT_EQ(std::get<Scalar>(v->v), Scalar(UnknownScalar{12, {1, 2, 3}}));
}

// A table (a map kind Automerge still reads but no longer makes) loads as a map and is written
// back as a table: same change bytes, same heads in Automerge.
TEST(Interop, TablesReadAsMapsAndStayTables) {
  if (!have_automerge()) GTEST_SKIP() << "node or @automerge/automerge missing: run scripts/setup";
  Document maker(actor_of(0x17));
  auto tab = maker.put_object(ObjId::root(), "tab", ObjType::Map);
  ASSERT_TRUE(tab);
  ASSERT_TRUE(maker.put(*tab, "row", std::int64_t{1}));
  maker.commit({}, 0);
  // The action column holds the literal run (make map, put): make it (make table, put).
  Bytes change = maker.changes_since({});
  const std::uint8_t run[] = {0x7e, 0x00, 0x01};
  auto at = std::search(change.begin(), change.end(), std::begin(run), std::end(run));
  ASSERT_NE(at, change.end());
  ASSERT_EQ(std::search(at + 1, change.end(), std::begin(run), std::end(run)), change.end());
  at[1] = 0x06;
  detail::reseal(change);

  Document doc;
  ASSERT_TRUE(doc.apply_changes(change));
  auto t = doc.get(ObjId::root(), "tab");
  ASSERT_TRUE(t);
  auto id = t->as_obj(ObjType::Map);
  ASSERT_TRUE(id);
  EXPECT_EQ(doc.get(*id, "row")->as_int(), 1);
  EXPECT_EQ(doc.changes_since({}), change);
  EXPECT_NE(doc.heads(), maker.heads());
  auto reloaded = Document::load(doc.save());
  ASSERT_TRUE(reloaded) << reloaded.error();
  EXPECT_EQ(reloaded->changes_since({}), change);
  auto seen = marks_js("check", Json::array({{{"bytes", hex(doc.save())}}}));
  ASSERT_TRUE(seen) << "marks.mjs check failed";
  const Json& r = (*seen)[0];
  ASSERT_FALSE(r.contains("error")) << r["error"];
  EXPECT_EQ(r["heads"].get<std::set<std::string>>(), hex_set(doc.heads()));
  EXPECT_EQ(r["changes"], Json::array({hex(change)}));
}

}  // namespace
}  // namespace crdt
