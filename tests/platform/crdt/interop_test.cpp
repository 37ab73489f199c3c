// Our engine against the Automerge JavaScript package: documents made by random concurrent
// edits of several replicas are loaded, saved and reloaded by Automerge, which must arrive at
// the same heads, the same change bytes and the same content.
#include <gtest/gtest.h>

#include <unistd.h>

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

}  // namespace
}  // namespace crdt
