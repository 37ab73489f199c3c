// RepoMessage: the Automerge Repo network protocol's messages as the sync server speaks them,
// one CBOR map per WebSocket binary frame: join and peer (the handshake), request and sync
// (a sync message for a document), doc-unavailable, ephemeral, error, leave. Unknown types
// decode as Other so a newer server cannot break us. Decoding never trusts the bytes.
// Pure; any thread.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "platform/base/result.h"

namespace zarn_ui::sync {

inline constexpr char kRepoProtocolVersion[] = "1";

struct RepoMessage {
  enum class Type { Join, Peer, Request, Sync, DocUnavailable, Ephemeral, Error, Leave, Other };
  Type type = Type::Other;
  std::string type_name;  // as received; the only field kept for Other
  std::string sender_id;
  std::string target_id;
  std::string document_id;                // bare base58check id
  std::vector<std::uint8_t> data;         // sync message bytes, or an ephemeral payload
  std::string error_message;              // "message" of an error
  std::string selected_protocol_version;  // peer
  std::vector<std::string> supported_protocol_versions;  // join
  bool ephemeral_peer = true;                            // peerMetadata.isEphemeral of join/peer
  // Ephemeral messages: the sender's session and a count that grows within it, by which relays
  // drop repeats.
  std::string session_id;
  std::uint64_t count = 0;
};

std::vector<std::uint8_t> encode_repo_message(const RepoMessage& message);
zarn::Result<RepoMessage> decode_repo_message(std::span<const std::uint8_t> bytes);

}  // namespace zarn_ui::sync
