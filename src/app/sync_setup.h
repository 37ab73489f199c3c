// Where sync is pointed, kept beside the document in the data directory: the workspace's
// Automerge Repo URL ("workspace-url", minted on first use) and the places it was joined from
// ("sync-sources": a server URL and peer tickets). The environment adds ZARN_CHAT_SYNC_SERVER
// and the direct-sync bind address (ZARN_CHAT_SYNC_BIND, "ip:port[,advertise...]"). An invite
// is one line a person copies: the document URL, then the server and this device's ticket:
//   automerge:<id>?server=<percent-encoded URL>&peer=<base64url ticket>
// Pure functions and small file reads and writes; any thread.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/base/result.h"
#include "platform/p2p/endpoint.h"
#include "platform/zarn_ui/sync/document_url.h"

namespace chat::app {

inline constexpr char kDocumentUrlFileName[] = "workspace-url";
inline constexpr char kSyncSourcesFileName[] = "sync-sources";
inline constexpr char kSyncKeyFileName[] = "sync-key";
inline constexpr char kSyncServerVar[] = "ZARN_CHAT_SYNC_SERVER";
inline constexpr char kSyncBindVar[] = "ZARN_CHAT_SYNC_BIND";

struct Invite {
  zarn_ui::sync::DocumentId document;
  std::string server;              // empty: none
  std::vector<std::string> peers;  // tickets
};

std::string encode_invite(const Invite& invite);
// Accepts an invite or a bare document URL; surrounding white space is ignored.
zarn::Result<Invite> parse_invite(std::string_view text);

// The URL of the document at `document` (a path inside the data directory): read, or minted
// and written atomically when the file is absent. A file holding anything else is an error and
// is left alone: other devices may know the document by the id it held.
zarn::Result<zarn_ui::sync::DocumentId> ensure_document_url(const std::filesystem::path& document);
// Joining: the document now goes by `id` (written atomically over any old URL).
zarn::Result<void> write_document_url(const std::filesystem::path& document,
                                      const zarn_ui::sync::DocumentId& id);

// Server and peers the data directory was joined from; empty when never joined.
struct SyncSources {
  std::string server;
  std::vector<std::string> peers;
};
SyncSources read_sync_sources(const std::filesystem::path& document);
zarn::Result<void> write_sync_sources(const std::filesystem::path& document,
                                      const SyncSources& sources);

// This device's direct-sync key, kept (0600) beside the document so its ticket names the same
// endpoint across restarts; made on first use. Nothing when it cannot be read or written.
std::optional<p2p::SecretKey> ensure_sync_key(const std::filesystem::path& document);

// The direct-sync endpoint from ZARN_CHAT_SYNC_BIND; every interface on a free port when it
// is unset; nothing when it does not parse.
std::optional<p2p::EndpointConfig> sync_endpoint_from(const char* bind);

}  // namespace chat::app
