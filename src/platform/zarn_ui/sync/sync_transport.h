// SyncTransport: one way of reaching sync peers (the Repo sync server, direct QUIC peers). The
// network side runs on the transport's own threads; the UI thread only drains events and hands
// over messages, and neither call waits on the network. Each connection is a peer with a fresh
// number, so a reconnect shows as the old peer going down and a new one coming up under the
// same name.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/zarn_ui/sync/sync_message.h"

namespace zarn_ui::sync {

using Bytes = std::vector<std::uint8_t>;

struct TransportEvent {
  enum class Kind {
    PeerUp,          // a connection is ready; `name` is the peer's stable name
    Message,         // `data` is one sync message from `peer`
    PeerDown,        // the connection is gone; `text` says why
    DocUnavailable,  // the peer does not have the document
    Error,           // a problem worth showing; `text` says what
    Ephemeral,       // `data` is a payload a peer broadcast; never stored, never answered
  };
  TransportEvent(Kind k = Kind::Error, std::uint64_t p = 0, std::string n = {}, Bytes d = {},
                 std::string t = {})
      : kind(k), peer(p), name(std::move(n)), data(std::move(d)), text(std::move(t)) {}
  Kind kind = Kind::Error;
  std::uint64_t peer = 0;
  std::string name;
  Bytes data;
  std::string text;
  // A Message already decoded on the network thread (then `data` is empty), or why it did not
  // decode (then `text` holds the reason): a large message's decoding stays off the UI thread.
  std::optional<SyncMessage> decoded;
  bool undecodable = false;
};

// The message an event carries: decoded already, or decoded now.
zarn::Result<SyncMessage> take_sync_message(TransportEvent& event);

class SyncTransport {
 public:
  virtual ~SyncTransport() = default;
  // UI thread. Moves at most `max` events, oldest first, into `out`.
  virtual std::size_t drain(std::vector<TransportEvent>& out, std::size_t max) = 0;
  // UI thread. Queues one sync message for `peer`. False when that connection is gone, or when
  // its queue was full: then the connection is dropped, and the reconnect resynchronises.
  virtual bool send(std::uint64_t peer, Bytes sync_message) = 0;
  // UI thread. Drops that connection (a bad message, say); it is re-established as after any
  // drop, and the conversation starts over.
  virtual void close(std::uint64_t peer, const std::string& reason) = 0;
  // UI thread. Offers a short payload (presence, liveness) to `peer`, which may relay it to the
  // other devices of the document. Best effort: false when it was not queued.
  virtual bool send_ephemeral(std::uint64_t /*peer*/, Bytes /*data*/) { return false; }
  // Runs on a network thread after events arrive; must not block. Set before events flow.
  virtual void set_waker(std::function<void()> waker) = 0;
};

// The events a transport's network threads hand to the UI thread. Messages are bounded; peer
// and error events are always accepted, since their number is bounded by connection attempts,
// which back off. The lock guards only a deque move, so neither side waits on the other's work.
class EventQueue {
 public:
  explicit EventQueue(std::size_t max_messages) : max_messages_(max_messages) {}
  void set_waker(std::function<void()> waker) {
    std::lock_guard lock(mu_);
    waker_ = std::move(waker);
  }
  // Network thread. False when a message did not fit; the caller drops that connection.
  bool push(TransportEvent event) {
    if (event.kind == TransportEvent::Kind::Message) decode(event);
    std::function<void()> wake;
    {
      std::lock_guard lock(mu_);
      if (event.kind == TransportEvent::Kind::Ephemeral) {
        // Presence is worth nothing late: when messages back up, it is the first to go.
        if (messages_ >= max_messages_ / 2) return true;
        ++messages_;
      } else if (event.kind == TransportEvent::Kind::Message) {
        if (messages_ >= max_messages_) return false;
        ++messages_;
      }
      events_.push_back(std::move(event));
      wake = waker_;
    }
    if (wake) wake();
    return true;
  }
  std::size_t drain(std::vector<TransportEvent>& out, std::size_t max) {
    std::lock_guard lock(mu_);
    std::size_t n = 0;
    while (n < max && !events_.empty()) {
      if (events_.front().kind == TransportEvent::Kind::Message ||
          events_.front().kind == TransportEvent::Kind::Ephemeral)
        --messages_;
      out.push_back(std::move(events_.front()));
      events_.pop_front();
      ++n;
    }
    return n;
  }

 private:
  static void decode(TransportEvent& event);
  std::mutex mu_;
  std::deque<TransportEvent> events_;
  std::size_t messages_ = 0;
  const std::size_t max_messages_;
  std::function<void()> waker_;
};

}  // namespace zarn_ui::sync
