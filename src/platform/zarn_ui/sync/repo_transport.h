// RepoTransport: the sync server as a sync peer, over the Automerge Repo network protocol (CBOR
// messages over a WebSocket, TLS for wss://). It joins with our peer id, waits for the server's
// "peer" answer, then carries one document's sync messages. A dropped connection is retried
// with exponential backoff (0.5 s doubling to 30 s, reset once a handshake succeeds). The
// WebSocket runs on a thread of its own with its own GLib main context; the UI thread only
// drains and sends (SyncTransport). Create and destroy on the owning (UI) thread.
#pragma once

#include <chrono>
#include <memory>
#include <string>

#include "platform/base/result.h"
#include "platform/zarn_ui/sync/document_url.h"
#include "platform/zarn_ui/sync/sync_transport.h"

namespace zarn_ui::sync {

struct RepoTransportOptions {
  std::string server_url;  // ws:// or wss://
  DocumentId document;
  std::string peer_id;  // ours; random when empty
  std::chrono::milliseconds min_backoff{500};
  std::chrono::milliseconds max_backoff{30'000};
  std::chrono::milliseconds join_timeout{10'000};
  std::size_t max_inbound_messages = 256;
  std::size_t max_outbound_messages = 256;
  // Sync messages from a server larger than this close the connection.
  std::size_t max_message_bytes = 128u << 20;
};

class RepoTransport final : public SyncTransport {
 public:
  // Fails only for a URL that is not ws:// or wss://; the connection itself is made (and
  // retried) in the background.
  static zarn::Result<std::unique_ptr<RepoTransport>> start(RepoTransportOptions options);
  ~RepoTransport() override;

  std::size_t drain(std::vector<TransportEvent>& out, std::size_t max) override;
  bool send(std::uint64_t peer, Bytes sync_message) override;
  void close(std::uint64_t peer, const std::string& reason) override;
  bool send_ephemeral(std::uint64_t peer, Bytes data) override;
  void set_waker(std::function<void()> waker) override;

  const std::string& peer_id() const;

  struct Impl;

 private:
  explicit RepoTransport(std::shared_ptr<Impl> impl);
  std::shared_ptr<Impl> impl_;
};

}  // namespace zarn_ui::sync
