#include "platform/zarn_ui/sync/sync_session.h"

#include <algorithm>
#include <cstdlib>

#include "platform/zarn_ui/sync/sync_protocol.h"

namespace zarn_ui::sync {

namespace {
// Under a time budget, a message with more changes than this is applied a change at a time
// across polls, the clock read between changes, so that a poll ends soon after its deadline.
constexpr std::size_t kWholeMessageChanges = 4;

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
  peer.incoming.reset();
  peer.backlog.clear();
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
  return poll(PollLimits{max_events, {}});
}

bool SyncSession::continue_incoming(Peer& peer, PollResult& result) {
  auto& in = *peer.incoming;
  auto& changes = in.message.changes;
  const std::size_t first = in.next;
  while (in.next < changes.size()) {
    if (deadline_ && Clock::now() >= *deadline_) break;
    // Each change's bytes go once applied: letting thousands go together at the end of a large
    // arrival would stall that frame.
    const Bytes change = std::move(changes[in.next++]);
    if (auto applied = doc_.apply_changes(change); !applied) {
      drop(peer.transport, peer, "sync: changes from a peer were refused: " + applied.error(),
           result);
      return true;
    }
  }
  if (in.next > first) doc_.absorb();
  if (in.next < changes.size()) return false;
  settle_sync_message(doc_, peer.state, in.message, std::move(in.before));
  peer.incoming.reset();
  // Answering a large arrival reads all of it; past the deadline, the next poll answers.
  if (!(deadline_ && Clock::now() >= *deadline_)) answer(peer, result);
  return true;
}

void SyncSession::take_message(Peer& peer, TransportEvent& event, PollResult& result) {
  auto decoded = take_sync_message(event);
  if (!decoded) {
    drop(peer.transport, peer, "sync: " + decoded.error(), result);
    return;
  }
  peer.unavailable = false;
  peer.heard = true;
  ++peer.received;
  if (deadline_ && decoded->changes.size() > kWholeMessageChanges) {
    peer.incoming = Peer::Incoming{std::move(*decoded), 0, doc_.heads()};
    continue_incoming(peer, result);
    return;
  }
  auto received = receive_sync_message(doc_, peer.state, *decoded);
  if (!received) {
    drop(peer.transport, peer, "sync: changes from a peer were refused: " + received.error(),
         result);
    return;
  }
  // Answer each message before taking the next: a peer's later message can settle what we
  // would have said about an earlier one, and then we would never say it.
  answer(peer, result);
}

PollResult SyncSession::poll(const PollLimits& limits) {
  PollResult result;
  deadline_.reset();
  if (limits.budget.count() > 0) deadline_ = Clock::now() + limits.budget;
  const auto out_of_time = [&] { return deadline_ && Clock::now() >= *deadline_; };
  const auto start_heads = doc_.heads();

  // What is under way goes first, in the order it arrived.
  for (auto& [key, p] : peers_) {
    while (p.connected && (p.incoming || !p.backlog.empty())) {
      if (p.incoming) {
        if (!continue_incoming(p, result)) break;
        continue;
      }
      if (out_of_time()) break;
      TransportEvent next = std::move(p.backlog.front());
      p.backlog.pop_front();
      take_message(p, next, result);
    }
  }

  std::vector<TransportEvent> events;
  for (std::size_t t = 0; t < transports_.size() && events.size() < limits.max_events; ++t) {
    // Out of time, messages wait in the transport's bounded queue rather than in ours.
    if (out_of_time()) break;
    const std::size_t before = events.size();
    transports_[t].transport->drain(events, limits.max_events - events.size());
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
          p.incoming.reset();
          p.backlog.clear();
          break;
        }
        case TransportEvent::Kind::PeerDown:
          if (Peer* p = find(t, e.peer)) {
            p->connected = false;
            p->incoming.reset();
            p->backlog.clear();
          }
          break;
        case TransportEvent::Kind::DocUnavailable:
          if (Peer* p = find(t, e.peer)) p->unavailable = true;
          break;
        case TransportEvent::Kind::Error:
          result.errors.push_back(e.text);
          break;
        case TransportEvent::Kind::Ephemeral:
          result.ephemeral.push_back({e.name, std::move(e.data)});
          break;
        case TransportEvent::Kind::Message: {
          Peer* p = find(t, e.peer);
          if (!p) break;  // a late message of a connection already replaced
          if (p->incoming || !p->backlog.empty() || out_of_time()) {
            p->backlog.push_back(std::move(e));
            break;
          }
          take_message(*p, e, result);
          break;
        }
      }
    }
  }
  bool busy = false;
  for (auto& [key, p] : peers_) {
    if (p.incoming || !p.backlog.empty()) {
      busy = true;
      continue;
    }
    // Out of time, the answer waits for the next poll (more_pending asks for one).
    if (p.connected && !out_of_time()) answer(p, result);
  }
  result.more_pending = busy || events.size() >= limits.max_events || out_of_time();
  result.document_changed = doc_.heads() != start_heads;
  deadline_.reset();
  return result;
}

void SyncSession::broadcast_ephemeral(const Bytes& data) {
  for (auto& [key, p] : peers_)
    if (p.connected) (void)transports_[p.transport].transport->send_ephemeral(p.connection, data);
}

std::size_t SyncSession::changes_in_progress() const {
  std::size_t n = 0;
  for (const auto& [key, p] : peers_)
    if (p.incoming) n += p.incoming->message.changes.size() - p.incoming->next;
  return n;
}

std::vector<PeerStatus> SyncSession::peers() const {
  std::vector<PeerStatus> out;
  auto ours = doc_.heads();
  for (const auto& [key, p] : peers_) {
    PeerStatus s;
    s.name = key.substr(key.find('/') + 1);
    s.transport = p.transport;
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
