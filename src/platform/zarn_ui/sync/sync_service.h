// SyncService: sync of the hosted document while the application runs. It owns the transports
// (a sync server by its ws:// or wss:// URL, direct peers over QUIC on a runtime of its own) and
// a SyncSession that reads the document through the host and applies what peers send through
// it, so every change is saved and told like any other. A commit wakes the loop; `poll`, once
// per frame, takes what arrived within a time budget and tells every connected peer what it
// lacks. Presence payloads go out on every new connection and then on a heartbeat.
// UI thread only; the waker runs on network threads.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/base/result.h"
#include "platform/p2p/endpoint.h"
#include "platform/zarn_ui/host/document_host.h"
#include "platform/zarn_ui/sync/document_url.h"
#include "platform/zarn_ui/sync/sync_session.h"

namespace zarn_ui::sync {

struct SyncServiceOptions {
  DocumentId document;
  std::string server_url;                   // empty: no server
  std::vector<std::string> peer_tickets;    // dialled, and redialled when they drop
  std::optional<p2p::EndpointConfig> quic;  // none: no direct peers, no ticket
  std::chrono::microseconds budget{1000};   // of applying received changes per poll
  std::chrono::milliseconds heartbeat{10'000};
  // The loop is woken this often even when nothing arrives, for heartbeats and for whatever
  // the caller judges by time (devices going quiet).
  std::chrono::milliseconds tick{5'000};
  std::chrono::milliseconds min_backoff{500};
  std::chrono::milliseconds max_backoff{30'000};
  std::function<void()> waker;  // wakes the UI loop; any thread
};

enum class SyncPhase : std::uint8_t { Offline, Syncing, Synced };

struct SyncStatus {
  SyncPhase phase = SyncPhase::Offline;
  std::size_t changes = 0;  // while syncing: changes on their way in or out
  std::string server_url;   // empty without a server
  bool server_connected = false;
  std::size_t peers_connected = 0;  // direct peers
  std::string last_error;
};

struct SyncNews {
  bool document_changed = false;
  bool more_pending = false;  // poll again on the next frame
  std::vector<EphemeralMessage> ephemeral;
  std::vector<std::string> errors;
};

class SyncService {
 public:
  using Clock = std::chrono::steady_clock;

  // Fails for a server URL that is not ws:// or wss://; a QUIC endpoint that cannot bind leaves
  // the service without direct peers and says so in status().last_error.
  static zarn::Result<std::unique_ptr<SyncService>> start(DocumentHost& host,
                                                          SyncServiceOptions options);
  ~SyncService();
  SyncService(const SyncService&) = delete;
  SyncService& operator=(const SyncService&) = delete;

  SyncNews poll(Clock::time_point now);
  SyncStatus status() const;
  const DocumentId& document() const { return options_.document; }
  // This device's ticket for direct peers; empty without QUIC.
  const std::string& ticket() const { return ticket_; }
  // Dials a direct peer; false without QUIC, for our own ticket, or for text that is no ticket.
  bool connect(std::string_view ticket);
  // What to broadcast on every new connection and heartbeat (empty: nothing).
  void set_presence(Bytes payload);
  SyncSession& session() { return *session_; }

 private:
  SyncService(DocumentHost& host, SyncServiceOptions options);
  void on_commit(const Commit& commit);

  DocumentHost& host_;
  SyncServiceOptions options_;
  struct Network;
  std::unique_ptr<Network> net_;  // runtime and transports; declared before the session users
  std::unique_ptr<CrdtSyncDocument> doc_;
  std::unique_ptr<SyncSession> session_;
  DocumentHost::ListenerId listener_ = 0;
  std::string ticket_;
  std::size_t server_index_ = SIZE_MAX;
  std::size_t quic_index_ = SIZE_MAX;
  Bytes presence_;
  std::optional<Clock::time_point> last_heartbeat_;
  std::size_t connected_before_ = 0;
  std::size_t local_unsynced_ = 0;  // local commits since every peer last held our heads
  std::string last_error_;
  struct Ticker;
  std::unique_ptr<Ticker> ticker_;
};

}  // namespace zarn_ui::sync
