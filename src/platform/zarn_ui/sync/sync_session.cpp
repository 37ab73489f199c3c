#include "platform/zarn_ui/sync/sync_session.h"

#include <algorithm>
#include <cstdlib>

#include "platform/zarn_ui/sync/sync_protocol.h"

namespace zarn_ui::sync {

namespace {
std::string key_of(std::size_t transport, const std::string& name) {
  return std::to_string(transport) + "/" + name;
}
}  // namespace

std::size_t SyncSession::add_transport(std::unique_ptr<SyncTransport> transport) {
  if (waker_) transport->set_waker(waker_);
  transports_.push_back(Slot{std::move(transport)});
  return transports_.size() - 1;
}

SyncSession::Peer* SyncSession::find(std::size_t transport, std::uint64_t connection) {
  for (auto& [key, p] : peers_)
    if (p.transport == transport && p.connection == connection && p.connected) return &p;
  return nullptr;
}

void SyncSession::drop(std::size_t transport, Peer& peer, std::string why, PollResult& result) {
  // The conversation cannot go on after a message we could not take: the peer would wait for
  // an answer to it. Dropping the connection starts a fresh one; nothing committed is lost.
  transports_[transport].transport->close(peer.connection, why);
  peer.connected = false;
  result.errors.push_back(std::move(why));
}

void SyncSession::set_waker(std::function<void()> waker) {
  waker_ = std::move(waker);
  for (auto& slot : transports_) slot.transport->set_waker(waker_);
}

std::map<std::string, Bytes> SyncSession::saved_states() const {
  std::map<std::string, Bytes> out;
  for (const auto& [key, p] : peers_) out[key] = encode_sync_state(p.state);
  return out;
}

void SyncSession::restore_states(const std::map<std::string, Bytes>& states) {
  for (const auto& [key, bytes] : states) {
    auto state = decode_sync_state(bytes);
    if (!state) continue;  // a damaged entry only costs a fuller first exchange
    const auto slash = key.find('/');
    if (slash == std::string::npos) continue;
    Peer& p = peers_[key];
    if (p.connected) continue;
    p.transport = static_cast<std::size_t>(std::strtoull(key.c_str(), nullptr, 10));
    p.state = std::move(*state);
  }
}

void SyncSession::answer(Peer& peer, PollResult& result) {
  auto heads = doc_.heads();
  if (!peer.heard && heads == peer.tried_at) return;
  peer.heard = false;
  peer.tried_at = std::move(heads);
  auto message = generate_sync_message(doc_, peer.state);
  if (!message) return;
  ++peer.sent;
  if (!transports_[peer.transport].transport->send(peer.connection,
                                                   encode_sync_message(*message))) {
    // The connection is gone or was dropped for a full queue; its reconnect starts over.
    peer.connected = false;
    result.errors.push_back("sync: a message could not be queued; reconnecting");
  }
}

PollResult SyncSession::poll(std::size_t max_events) {
  PollResult result;
  std::vector<TransportEvent> events;
  for (std::size_t t = 0; t < transports_.size() && events.size() < max_events; ++t) {
    const std::size_t before = events.size();
    transports_[t].transport->drain(events, max_events - events.size());
    for (std::size_t i = before; i < events.size(); ++i) {
      TransportEvent& e = events[i];
      switch (e.kind) {
        case TransportEvent::Kind::PeerUp: {
          Peer& p = peers_[key_of(t, e.name)];
          p.transport = t;
          p.connection = e.peer;
          p.connected = true;
          p.unavailable = false;
          p.state = p.state.restarted();
          p.heard = true;
          break;
        }
        case TransportEvent::Kind::PeerDown:
          if (Peer* p = find(t, e.peer)) p->connected = false;
          break;
        case TransportEvent::Kind::DocUnavailable:
          if (Peer* p = find(t, e.peer)) p->unavailable = true;
          break;
        case TransportEvent::Kind::Error:
          result.errors.push_back(e.text);
          break;
        case TransportEvent::Kind::Message: {
          Peer* p = find(t, e.peer);
          if (!p) break;  // a late message of a connection already replaced
          auto decoded = decode_sync_message(e.data);
          if (!decoded) {
            drop(t, *p, "sync: " + decoded.error(), result);
            break;
          }
          p->unavailable = false;
          p->heard = true;
          ++p->received;
          auto before = doc_.heads();
          auto received = receive_sync_message(doc_, p->state, *decoded);
          if (!received) {
            drop(t, *p, "sync: changes from a peer were refused: " + received.error(), result);
            break;
          }
          if (doc_.heads() != before) result.document_changed = true;
          // Answer each message before taking the next: a peer's later message can settle
          // what we would have said about an earlier one, and then we would never say it.
          answer(*p, result);
          break;
        }
      }
    }
  }
  result.more_pending = events.size() >= max_events;
  for (auto& [key, p] : peers_)
    if (p.connected) answer(p, result);
  return result;
}

std::vector<PeerStatus> SyncSession::peers() const {
  std::vector<PeerStatus> out;
  auto ours = doc_.heads();
  for (const auto& [key, p] : peers_) {
    PeerStatus s;
    s.name = key.substr(key.find('/') + 1);
    s.connected = p.connected;
    s.unavailable = p.unavailable;
    s.messages_sent = p.sent;
    s.messages_received = p.received;
    if (p.state.their_heads) s.their_heads = *p.state.their_heads;
    s.in_sync = p.connected && p.state.their_heads && *p.state.their_heads == ours &&
                p.state.last_sent_heads == ours;
    out.push_back(std::move(s));
  }
  return out;
}

bool SyncSession::in_sync() const {
  bool any = false;
  for (const auto& s : peers()) {
    if (!s.connected) continue;
    any = true;
    if (!s.in_sync) return false;
  }
  return any;
}

}  // namespace zarn_ui::sync
