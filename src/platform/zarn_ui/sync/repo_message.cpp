/*
 * Converts RepoMessage values to and from CBOR maps with string keys, using nlohmann's ordered
 * JSON as the intermediate tree. Encoding writes "type" and "senderId", an optional "targetId",
 * and then only the keys that the message's type carries. Decoding first passes the bytes through
 * cbor_well_formed with a bound of 32, then reads the same keys back. It fails when a required
 * field is missing or is not text. The kTypes table maps each known type to its wire name in both
 * directions.
 */
#include "platform/zarn_ui/sync/repo_message.h"

#include <nlohmann/json.hpp>

#include "platform/zarn_ui/sync/cbor_depth.h"

namespace zarn_ui::sync {

namespace {

using Json = nlohmann::ordered_json;

struct TypeName {
  RepoMessage::Type type;
  const char* name;
};
// Searched by linear scan in both directions. Other has no entry, so it encodes under whatever
// type_name holds, and any name not listed here decodes as Other.
constexpr TypeName kTypes[] = {
    {RepoMessage::Type::Join, "join"},
    {RepoMessage::Type::Peer, "peer"},
    {RepoMessage::Type::Request, "request"},
    {RepoMessage::Type::Sync, "sync"},
    {RepoMessage::Type::DocUnavailable, "doc-unavailable"},
    {RepoMessage::Type::Ephemeral, "ephemeral"},
    {RepoMessage::Type::Error, "error"},
    {RepoMessage::Type::Leave, "leave"},
};

// Prefixes every decode error, so the caller's message shows which layer rejected the bytes.
zarn::Error fail(const std::string& what) {
  return zarn::make_error("repo message: " + what);
}

// A string field, when present, must be a string; absent fields read as empty.
zarn::Result<std::string> text_field(const Json& m, const char* key, bool required) {
  auto it = m.find(key);
  if (it == m.end()) {
    if (required) return fail(std::string("missing ") + key);
    return std::string();
  }
  // A present value that is not a string fails even for an optional field; for example "targetId":
  // 5 rejects the whole message.
  if (!it->is_string()) return fail(std::string(key) + " is not text");
  return it->get<std::string>();
}

}  // namespace

std::vector<std::uint8_t> encode_repo_message(const RepoMessage& m) {
  Json j = Json::object();
  // For Other, the received type_name is written back unchanged. A known type overrides it with
  // the table's name, so a stale type_name never reaches the wire.
  std::string name = m.type_name;
  for (const auto& t : kTypes)
    if (t.type == m.type) name = t.name;
  j["type"] = name;
  j["senderId"] = m.sender_id;
  // Omitted when empty, and decode reads an absent targetId as empty, so an empty target
  // round-trips.
  if (!m.target_id.empty()) j["targetId"] = m.target_id;
  switch (m.type) {
    case RepoMessage::Type::Join:
      // isEphemeral is nested in a peerMetadata map. Decode reads it back for any known type.
      j["peerMetadata"] = Json{{"isEphemeral", m.ephemeral_peer}};
      j["supportedProtocolVersions"] = m.supported_protocol_versions;
      break;
    case RepoMessage::Type::Peer:
      j["peerMetadata"] = Json{{"isEphemeral", m.ephemeral_peer}};
      j["selectedProtocolVersion"] = m.selected_protocol_version;
      break;
    case RepoMessage::Type::Error:
      j["message"] = m.error_message;
      break;
    case RepoMessage::Type::Ephemeral:
      j["sessionId"] = m.session_id;
      j["count"] = m.count;
      // Ephemeral adds its session and count, then shares documentId and data with request and
      // sync.
      [[fallthrough]];
    case RepoMessage::Type::Request:
    case RepoMessage::Type::Sync:
      j["documentId"] = m.document_id;
      // Json::binary makes data a CBOR byte string rather than an array of numbers, which is what
      // decode demands with is_binary.
      j["data"] = Json::binary(m.data);
      break;
    case RepoMessage::Type::DocUnavailable:
      j["documentId"] = m.document_id;
      break;
    default:
      break;
  }
  // ordered_json keeps insertion order, so the keys appear in the CBOR map in the order written
  // above.
  return Json::to_cbor(j);
}

zarn::Result<RepoMessage> decode_repo_message(std::span<const std::uint8_t> bytes) {
  if (!cbor_well_formed(bytes, 32)) return fail("malformed CBOR");
  // No exceptions: a parse failure yields a discarded value. Tags (which cbor-x may use for
  // typed arrays) are kept as their content.
  Json j =
      Json::from_cbor(bytes.begin(), bytes.end(), true, false, Json::cbor_tag_handler_t::ignore);
  if (j.is_discarded()) return fail("not CBOR");
  if (!j.is_object()) return fail("not a map");
  RepoMessage m;
  auto type = text_field(j, "type", true);
  if (!type) return std::move(type).take_error();
  m.type_name = *type;
  for (const auto& t : kTypes)
    if (m.type_name == t.name) m.type = t.type;
  // senderId is required only for known types, so an unknown type without a sender still decodes.
  auto sender = text_field(j, "senderId", m.type != RepoMessage::Type::Other);
  if (!sender) return std::move(sender).take_error();
  m.sender_id = std::move(*sender);
  // Nothing past senderId is read for Other, so unknown messages with unexpected fields never fail
  // here.
  if (m.type == RepoMessage::Type::Other) return m;
  auto target = text_field(j, "targetId", false);
  if (!target) return std::move(target).take_error();
  m.target_id = std::move(*target);

  switch (m.type) {
    case RepoMessage::Type::Request:
    case RepoMessage::Type::Sync:
    case RepoMessage::Type::Ephemeral: {
      auto doc = text_field(j, "documentId", true);
      if (!doc) return std::move(doc).take_error();
      m.document_id = std::move(*doc);
      auto it = j.find("data");
      // An array of small integers is rejected too; only a CBOR byte string counts.
      if (it == j.end() || !it->is_binary()) return fail("data is not bytes");
      m.data.assign(it->get_binary().begin(), it->get_binary().end());
      if (m.type == RepoMessage::Type::Ephemeral) {
        // count and sessionId are optional and are ignored when they are of the wrong kind, unlike
        // documentId, which fails the message.
        if (auto c = j.find("count"); c != j.end() && c->is_number_unsigned())
          m.count = c->get<std::uint64_t>();
        if (auto sid = j.find("sessionId"); sid != j.end() && sid->is_string())
          m.session_id = sid->get<std::string>();
      }
      break;
    }
    case RepoMessage::Type::DocUnavailable: {
      auto doc = text_field(j, "documentId", true);
      if (!doc) return std::move(doc).take_error();
      m.document_id = std::move(*doc);
      break;
    }
    case RepoMessage::Type::Error: {
      auto text = text_field(j, "message", false);
      if (!text) return std::move(text).take_error();
      m.error_message = std::move(*text);
      break;
    }
    case RepoMessage::Type::Peer: {
      auto v = text_field(j, "selectedProtocolVersion", false);
      if (!v) return std::move(v).take_error();
      m.selected_protocol_version = std::move(*v);
      break;
    }
    case RepoMessage::Type::Join: {
      auto it = j.find("supportedProtocolVersions");
      // Entries that are not strings are skipped instead of failing the message.
      if (it != j.end() && it->is_array())
        for (const auto& v : *it)
          if (v.is_string()) m.supported_protocol_versions.push_back(v.get<std::string>());
      break;
    }
    default:
      break;
  }
  // Read for every known type, not only join and peer. When it is absent or not a boolean, the
  // default of true stands.
  if (auto meta = j.find("peerMetadata"); meta != j.end() && meta->is_object()) {
    if (auto e = meta->find("isEphemeral"); e != meta->end() && e->is_boolean())
      m.ephemeral_peer = e->get<bool>();
  }
  return m;
}

}  // namespace zarn_ui::sync
