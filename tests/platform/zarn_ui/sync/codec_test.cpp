// The sync codecs against encodings made by the reference Automerge libraries, and against
// malformed input.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "platform/zarn_ui/sync/document_url.h"
#include "platform/zarn_ui/sync/node_support.h"
#include "platform/zarn_ui/sync/repo_message.h"
#include "platform/zarn_ui/sync/sync_message.h"
#include "platform/zarn_ui/sync/sync_state.h"

namespace zarn_ui::sync {
namespace {

// Pairs of hex digits become bytes; a trailing odd digit is ignored.
Bytes unhex(const std::string& s) {
  Bytes out;
  for (std::size_t i = 0; i + 1 < s.size(); i += 2)
    out.push_back(static_cast<std::uint8_t>(std::stoi(s.substr(i, 2), nullptr, 16)));
  return out;
}

// The hex must decode to no more bytes than the hash holds.
crdt::ChangeHash hash_of(const std::string& hex) {
  crdt::ChangeHash h;
  auto b = unhex(hex);
  std::copy(b.begin(), b.end(), h.bytes.begin());
  return h;
}

class ReferenceVectors : public ::testing::Test {
 protected:
  // Runs the node script once for the whole suite and keeps its JSON in a static shared by every
  // test; without node the setup fails with the hint shown.
  static void SetUpTestSuite() {
    auto out = testing::run_node("sync_vectors.mjs");
    ASSERT_TRUE(out) << "node or the interop packages are missing: run scripts/setup";
    vectors_ = nlohmann::json::parse(*out);
  }
  static nlohmann::json vectors_;
};
nlohmann::json ReferenceVectors::vectors_;

TEST_F(ReferenceVectors, SyncMessagesDecodeAndReencodeByteForByte) {
  ASSERT_EQ(vectors_["messages"].size(), 3u);
  for (const auto& hex : vectors_["messages"]) {
    SCOPED_TRACE(hex.get<std::string>().substr(0, 16));
    const Bytes bytes = unhex(hex);
    auto m = decode_sync_message(bytes);
    ASSERT_TRUE(m) << m.error();
    EXPECT_TRUE(m->flags.has_value());  // the reference announces its flags
    // Decoding then re-encoding must reproduce the reference bytes exactly, flags included.
    EXPECT_EQ(encode_sync_message(*m), bytes);
  }
  // The second message answers a peer that announced V2: the whole document in one chunk.
  auto second = decode_sync_message(unhex(vectors_["messages"][1]));
  ASSERT_TRUE(second);
  EXPECT_EQ(second->version, SyncMessage::Version::V2);
  EXPECT_EQ(second->changes.size(), 1u);
}

TEST_F(ReferenceVectors, BloomFilterMatchesTheReferenceForTheSameHashes) {
  std::vector<crdt::ChangeHash> hashes;
  for (const auto& h : vectors_["hashes"]) hashes.push_back(hash_of(h));
  // Our filter built from the reference's 41 hashes must encode to the same bytes as the
  // reference's first filter, and must contain each hash.
  ASSERT_EQ(hashes.size(), 41u);
  const auto ours = BloomFilter::from_hashes(hashes);
  EXPECT_EQ(ours.encode(), unhex(vectors_["first_bloom"]));
  for (const auto& h : hashes) EXPECT_TRUE(ours.contains(h));
  auto decoded = BloomFilter::decode(ours.encode());
  ASSERT_TRUE(decoded);
  EXPECT_EQ(*decoded, ours);
  // A hash that was never added: the filter's false-positive rate is about 1%, so a handful of
  // unrelated hashes must not all test positive.
  int positives = 0;
  for (std::uint8_t i = 0; i < 20; ++i) {
    crdt::ChangeHash other;
    // Each probe hash has every byte equal to i, and fewer than five of the twenty may test
    // positive.
    other.bytes.fill(i);
    positives += ours.contains(other);
  }
  EXPECT_LT(positives, 5);
  // An empty filter contains nothing and encodes to no bytes.
  EXPECT_FALSE(BloomFilter{}.contains(hashes[0]));
  EXPECT_TRUE(BloomFilter{}.encode().empty());
}

TEST_F(ReferenceVectors, SyncStateEncodesLikeTheReference) {
  const Bytes bytes = unhex(vectors_["sync_state"]);
  auto state = decode_sync_state(bytes);
  ASSERT_TRUE(state) << state.error();
  std::vector<crdt::ChangeHash> heads;
  for (const auto& h : vectors_["sync_state_heads"]) heads.push_back(hash_of(h));
  EXPECT_EQ(state->shared_heads, heads);
  // Re-encoding the decoded state reproduces the reference bytes.
  EXPECT_EQ(encode_sync_state(*state), bytes);
  // A restored state starts a new conversation.
  EXPECT_FALSE(state->their_heads.has_value());
  EXPECT_TRUE(state->sent_hashes.empty());
}

TEST_F(ReferenceVectors, DocumentUrlsFromTheRepoParseToTheirIds) {
  for (const auto& u : vectors_["urls"]) {
    const std::string url = u["url"];
    auto id = parse_document_url(url);
    ASSERT_TRUE(id) << url << ": " << id.error();
    EXPECT_EQ(Bytes(id->bytes.begin(), id->bytes.end()), unhex(u["id"]));
    // url() must rebuild exactly the text the Repo produced.
    EXPECT_EQ(id->url(), url);
  }
}

TEST_F(ReferenceVectors, RepoMessagesFromTheReferenceDecode) {
  std::map<std::string, RepoMessage> got;
  for (const auto& r : vectors_["repo"]) {
    auto m = decode_repo_message(unhex(r["cbor"]));
    ASSERT_TRUE(m) << r["type"] << ": " << m.error();
    // Messages are kept by their type name so each can be checked below.
    got[r["type"]] = *m;
  }
  EXPECT_EQ(got["peer"].type, RepoMessage::Type::Peer);
  EXPECT_EQ(got["peer"].sender_id, "server");
  EXPECT_EQ(got["peer"].selected_protocol_version, "1");
  EXPECT_EQ(got["sync"].type, RepoMessage::Type::Sync);
  EXPECT_EQ(got["sync"].document_id, "docid");
  EXPECT_EQ(got["sync"].data, (Bytes{0x42, 0, 0, 0, 0}));
  EXPECT_EQ(got["doc-unavailable"].type, RepoMessage::Type::DocUnavailable);
  EXPECT_EQ(got["error"].error_message, "unsupported protocol version");
  EXPECT_EQ(got["ephemeral"].data, (Bytes{1, 2, 3}));
  // A type the decoder does not model decodes as Other instead of failing.
  EXPECT_EQ(got["remote-heads-changed"].type, RepoMessage::Type::Other);
}

TEST(RepoMessage, EncodesWhatItDecodes) {
  RepoMessage m;
  m.type = RepoMessage::Type::Sync;
  m.sender_id = "me";
  m.target_id = "server";
  m.document_id = "2a8Pd";
  m.data = {0x42, 1, 2};
  // Round trip through encode and decode; sender_id is set but not compared.
  auto back = decode_repo_message(encode_repo_message(m));
  ASSERT_TRUE(back);
  EXPECT_EQ(back->type, m.type);
  EXPECT_EQ(back->target_id, "server");
  EXPECT_EQ(back->document_id, m.document_id);
  EXPECT_EQ(back->data, m.data);
}

// Fills every id so that encoded messages differ only in their type.
RepoMessage repo_message(RepoMessage::Type type) {
  RepoMessage m;
  m.type = type;
  m.sender_id = "s";
  m.target_id = "t";
  m.document_id = "d";
  return m;
}

TEST(RepoMessage, MalformedInputIsAnError) {
  const std::vector<std::pair<const char*, Bytes>> cases = {
      {"empty", {}},
      {"not a map", {0x83, 1, 2, 3}},
      {"truncated map", {0xa2, 0x64, 't', 'y', 'p', 'e'}},
      {"type not text", {0xa1, 0x64, 't', 'y', 'p', 'e', 0x01}},
      {"string longer than input", {0xa1, 0x64, 't', 'y', 'p', 'e', 0x7a, 0xff, 0xff, 0xff, 0xff}},
      {"huge array count", {0x9b, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff}},
      {"deep nesting", Bytes(100000, 0x81)},
      {"sync without data", encode_repo_message(repo_message(RepoMessage::Type::DocUnavailable))},
      {"trailing bytes",
       [] {
         // A valid Leave message with one extra byte appended must be refused rather than read up
         // to its end.
         auto b = encode_repo_message(repo_message(RepoMessage::Type::Leave));
         b.push_back(0);
         return b;
       }()},
  };
  for (const auto& [name, bytes] : cases) {
    SCOPED_TRACE(name);
    Bytes b = bytes;
    // This case starts from a DocUnavailable encoding, which has no data field, and changes only
    // its type.
    if (std::string(name) == "sync without data") {
      // Rewrite the type so a sync message arrives with no data field.
      auto j = nlohmann::json::from_cbor(b);
      j["type"] = "sync";
      b = nlohmann::json::to_cbor(j);
    }
    EXPECT_FALSE(decode_repo_message(b));
  }
}

TEST(SyncMessage, EveryTruncationAndCorruptCountIsAnError) {
  SyncMessage m;
  // Hashes built as {{1}} and {{2}} differ only in their first byte.
  m.heads = {crdt::ChangeHash{{1}}, crdt::ChangeHash{{2}}};
  m.need = {crdt::ChangeHash{{3}}};
  m.have = {Have{{crdt::ChangeHash{{4}}}, BloomFilter::from_hashes(m.heads)}};
  m.changes = {Bytes{9, 9, 9}};
  const Bytes full = encode_sync_message(m);
  // The full encoding must round-trip before any of its prefixes is tried.
  ASSERT_EQ(*decode_sync_message(full), m);
  // Without a flags section, any shorter prefix is missing required fields.
  for (std::size_t n = 0; n < full.size(); ++n) {
    SCOPED_TRACE(n);
    EXPECT_FALSE(decode_sync_message(std::span(full).first(n)));
  }
  // Each case is named for the field, count or length it corrupts, and each must fail to decode.
  const std::vector<std::pair<const char*, Bytes>> cases = {
      {"unknown type", {0x41, 0, 0, 0, 0}},
      {"head count beyond input", {0x42, 0x80, 0x80, 0x80, 0x80, 0x01}},
      {"overlong LEB128", {0x42, 0x80, 0x00, 0, 0, 0}},
      {"LEB128 past 64 bits", {0x42, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0x7f}},
      {"have count beyond input", {0x42, 0, 0, 0xff, 0xff, 0x03, 0}},
      {"bloom longer than its bytes", {0x42, 0, 0, 1, 0, 4, 0x7f, 10, 7, 0, 0}},
      {"bloom claiming a huge filter", {0x42, 0, 0, 1, 0, 6, 0xff, 0xff, 0xff, 0xff, 0x0f, 10, 0}},
      {"change longer than input", {0x42, 0, 0, 0, 1, 0x10, 1, 2}},
      {"flags longer than input", {0x42, 0, 0, 0, 0, 0x05, 0x02}},
  };
  for (const auto& [name, bytes] : cases) {
    SCOPED_TRACE(name);
    EXPECT_FALSE(decode_sync_message(bytes));
  }
}

TEST(DocumentUrl, RoundTripsAndRefusesBadIds) {
  const DocumentId id = DocumentId::random();
  // The Repo accepts only UUID ids: version 4, RFC 4122 variant.
  EXPECT_EQ(id.bytes[6] >> 4, 4);
  EXPECT_EQ(id.bytes[8] >> 6, 2);
  auto parsed = parse_document_url(id.url());
  ASSERT_TRUE(parsed);
  EXPECT_EQ(*parsed, id);
  EXPECT_EQ(*parse_document_url(id.text()), id);  // the bare id as the Repo's messages carry it

  std::string flipped = id.text();
  // Changing one character must break the checksum that the id text carries.
  flipped[3] = flipped[3] == 'a' ? 'b' : 'a';
  DocumentId zero;
  const std::vector<std::pair<const char*, std::string>> bad = {
      {"empty", "automerge:"},
      {"not base58", "automerge:0OIl" + id.text().substr(4)},
      {"checksum", "automerge:" + flipped},
      {"too short", "automerge:" + base58_encode(id.bytes.data(), 16)},
      {"too long", "automerge:" + std::string(60, '2')},
  };
  // Each bad URL, from an empty id to wrong lengths, must fail to parse.
  for (const auto& [name, text] : bad) {
    SCOPED_TRACE(name);
    EXPECT_FALSE(parse_document_url(text));
  }
  // Leading zero bytes survive as leading '1's.
  EXPECT_EQ(*parse_document_url(zero.url()), zero);
  EXPECT_TRUE(zero.text().starts_with("1111111111111111"));
}

}  // namespace
}  // namespace zarn_ui::sync
