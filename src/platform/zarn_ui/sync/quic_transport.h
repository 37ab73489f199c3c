// QuicTransport: direct sync between two devices over our QUIC endpoint, ALPN
// "zarn-chat-sync/0", addressed by tickets (the endpoint's address as JSON). Each side writes
// one unidirectional stream of records, a 4-byte little-endian length and then the bytes. The
// first record is a hello, "<document id> <endpoint key>", so two devices never mix documents
// and a peer keeps its name across reconnects; the accepting side speaks only after the
// dialler's hello. Every later record is one sync message, or an ephemeral payload behind the
// byte 0x45. Dialled peers are redialled with
// backoff when the connection drops. The endpoint runs on the runtime's threads; the UI thread
// only drains, sends and asks to connect. Create and destroy on the owning (UI) thread.
#pragma once

#include <chrono>
#include <memory>
#include <string>
#include <string_view>

#include "platform/base/result.h"
#include "platform/p2p/endpoint.h"
#include "platform/zarn_ui/sync/document_url.h"
#include "platform/zarn_ui/sync/sync_transport.h"

namespace zarn_ui::sync {

inline constexpr char kSyncAlpn[] = "zarn-chat-sync/0";

struct QuicTransportOptions {
  std::chrono::milliseconds min_backoff{500};
  std::chrono::milliseconds max_backoff{30'000};
  std::size_t max_inbound_messages = 256;
  // Bytes written and not yet acknowledged beyond which a peer counts as stuck and is dropped.
  std::uint64_t max_unacked_bytes = 256u << 20;
  std::uint32_t max_record_bytes = 128u << 20;
};

class QuicTransport final : public SyncTransport {
 public:
  // Binds an endpoint of its own on `io` serving the sync ALPN. `io` (its runtime) must
  // outlive the transport.
  static zarn::Result<std::unique_ptr<QuicTransport>> bind(asio::io_context& io,
                                                           p2p::EndpointConfig config,
                                                           DocumentId document,
                                                           QuicTransportOptions options = {});
  ~QuicTransport() override;

  // The text another device passes to connect().
  const std::string& ticket() const { return ticket_; }
  // UI thread. Starts dialling the peer behind `ticket` (and redialling it whenever the
  // connection drops). False for our own ticket or text that is not a ticket.
  bool connect(std::string_view ticket);

  std::size_t drain(std::vector<TransportEvent>& out, std::size_t max) override;
  bool send(std::uint64_t peer, Bytes sync_message) override;
  void close(std::uint64_t peer, const std::string& reason) override;
  bool send_ephemeral(std::uint64_t peer, Bytes data) override;
  void set_waker(std::function<void()> waker) override;

  struct Core;

 private:
  QuicTransport(std::shared_ptr<Core> core, std::unique_ptr<p2p::Endpoint> endpoint);
  std::shared_ptr<Core> core_;
  std::unique_ptr<p2p::Endpoint> endpoint_;
  std::string ticket_;
};

}  // namespace zarn_ui::sync
