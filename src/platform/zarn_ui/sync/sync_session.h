// SyncSession: the UI thread's side of sync. It owns the transports and one SyncState per peer
// name, drains the transports' events, applies what peers send through the SyncDocument and
// answers them; after a local commit, `poll` tells every peer. A peer that reconnects resumes
// from the shared heads of its last connection. A message carrying many changes is applied a
// slice at a time across polls when a time budget is given, so a large arrival never holds the
// UI thread for long. Nothing here waits on the network.
// UI thread only (the thread that owns the document).
#pragma once

#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/zarn_ui/sync/sync_document.h"
#include "platform/zarn_ui/sync/sync_state.h"
#include "platform/zarn_ui/sync/sync_transport.h"

namespace zarn_ui::sync {

struct PeerStatus {
  std::string name;
  std::size_t transport = 0;  // the index add_transport returned
  bool connected = false;
  bool unavailable = false;  // the peer said it does not have the document
  std::vector<crdt::ChangeHash> their_heads;
  // They told us they hold our heads, and we told them ours.
  bool in_sync = false;
  std::uint64_t messages_sent = 0;  // over all of this peer's connections
  std::uint64_t messages_received = 0;
};

struct EphemeralMessage {
  std::string peer;  // the connection's peer name (the relay's, for a server)
  Bytes data;
};

struct PollResult {
  bool document_changed = false;    // changes from peers were applied
  std::vector<std::string> errors;  // one line each, for a status line or a log
  // The event limit or the time budget was reached: poll again on the next frame.
  bool more_pending = false;
  std::vector<EphemeralMessage> ephemeral;  // what peers broadcast, oldest first
};

struct PollLimits {
  std::size_t max_events = 64;
  // Time for applying received changes in one poll; zero applies every message whole.
  std::chrono::microseconds budget{0};
};

class SyncSession {
 public:
  explicit SyncSession(SyncDocument& doc) : doc_(doc) {}
  SyncSession(const SyncSession&) = delete;
  SyncSession& operator=(const SyncSession&) = delete;

  // Returns the transport's index.
  std::size_t add_transport(std::unique_ptr<SyncTransport> transport);
  // Runs on a network thread whenever a transport has events for `poll`; must not block (the
  // UI loop's wake-up). Applies to transports added before and after.
  void set_waker(std::function<void()> waker);
  SyncTransport& transport(std::size_t index) { return *transports_[index].transport; }

  // Drains at most `max_events` events in all, applies and answers them, then offers every
  // connected peer what changed locally since it last heard from us.
  PollResult poll(std::size_t max_events = 64);
  PollResult poll(const PollLimits& limits);
  // Offers `data` to every connected peer (best effort).
  void broadcast_ephemeral(const Bytes& data);
  // Changes received and not yet applied (a message being applied in slices).
  std::size_t changes_in_progress() const;

  std::vector<PeerStatus> peers() const;
  // What to keep across runs so that known peers resume from the heads both sides had (by
  // transport index and peer name), and to give back before the transports connect.
  std::map<std::string, Bytes> saved_states() const;
  void restore_states(const std::map<std::string, Bytes>& states);
  // Every connected peer in sync and at least one connected.
  bool in_sync() const;

 private:
  struct Peer {
    std::size_t transport = 0;
    std::uint64_t connection = 0;
    bool connected = false;
    bool unavailable = false;
    SyncState state;
    // Generating is a function of our heads and the state, which only a received message
    // changes: with neither moved since the last try, the answer would be the same.
    bool heard = true;
    std::vector<crdt::ChangeHash> tried_at;
    std::uint64_t sent = 0, received = 0;
    // A message whose changes are being applied in slices, and messages that came after it.
    struct Incoming {
      SyncMessage message;
      std::size_t next = 0;
      std::vector<crdt::ChangeHash> before;
    };
    std::optional<Incoming> incoming;
    std::deque<TransportEvent> backlog;
  };
  struct Slot {
    std::unique_ptr<SyncTransport> transport;
  };
  Peer* find(std::size_t transport, std::uint64_t connection);
  void answer(Peer& peer, PollResult& result);
  void drop(std::size_t transport, Peer& peer, std::string why, PollResult& result);
  // Takes one received message; false when the time budget ran out before it was done.
  void take_message(Peer& peer, TransportEvent& event, PollResult& result);
  // Applies the peer's incoming message a change at a time until done or past the deadline;
  // true when done.
  bool continue_incoming(Peer& peer, PollResult& result);
  using Clock = std::chrono::steady_clock;
  std::optional<Clock::time_point> deadline_;

  SyncDocument& doc_;
  std::vector<Slot> transports_;
  std::function<void()> waker_;
  std::map<std::string, Peer> peers_;  // by transport index and peer name
};

}  // namespace zarn_ui::sync
