// SyncSession: the UI thread's side of sync. It owns the transports and one SyncState per peer
// name, drains the transports' events, applies what peers send through the SyncDocument and
// answers them; after a local commit, `poll` tells every peer. A peer that reconnects resumes
// from the shared heads of its last connection. Nothing here waits on the network.
// UI thread only (the thread that owns the document).
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "platform/zarn_ui/sync/sync_document.h"
#include "platform/zarn_ui/sync/sync_state.h"
#include "platform/zarn_ui/sync/sync_transport.h"

namespace zarn_ui::sync {

struct PeerStatus {
  std::string name;
  bool connected = false;
  bool unavailable = false;  // the peer said it does not have the document
  std::vector<crdt::ChangeHash> their_heads;
  // They told us they hold our heads, and we told them ours.
  bool in_sync = false;
  std::uint64_t messages_sent = 0;  // over all of this peer's connections
  std::uint64_t messages_received = 0;
};

struct PollResult {
  bool document_changed = false;    // changes from peers were applied
  std::vector<std::string> errors;  // one line each, for a status line or a log
  bool more_pending = false;        // the event limit was reached: poll again on the next frame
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
  };
  struct Slot {
    std::unique_ptr<SyncTransport> transport;
  };
  Peer* find(std::size_t transport, std::uint64_t connection);
  void answer(Peer& peer, PollResult& result);
  void drop(std::size_t transport, Peer& peer, std::string why, PollResult& result);

  SyncDocument& doc_;
  std::vector<Slot> transports_;
  std::function<void()> waker_;
  std::map<std::string, Peer> peers_;  // by transport index and peer name
};

}  // namespace zarn_ui::sync
