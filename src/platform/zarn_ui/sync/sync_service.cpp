/*
 * Runs sync of the host's document. `start` wraps the document in a CrdtSyncDocument whose reads
 * and applied changes go through the host, and hands it to a SyncSession. It then adds a server
 * transport when a URL is given, and a QUIC transport on a one-worker runtime when an endpoint
 * config is given. A commit listener counts local commits and wakes the loop. `poll` runs the
 * session within the configured budget and sends presence, and `status` sums the peers up into a
 * phase.
 */
#include "platform/zarn_ui/sync/sync_service.h"

#include <climits>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "platform/p2p/runtime.h"
#include "platform/zarn_ui/sync/quic_transport.h"
#include "platform/zarn_ui/sync/repo_transport.h"

namespace zarn_ui::sync {

struct SyncService::Network {
  std::unique_ptr<p2p::Runtime> runtime;
  QuicTransport* quic = nullptr;  // owned by the session
};

// Calls the waker every `every` on its own thread; wait_for with the predicate returns true only
// once stop is set, which ends the loop.
struct SyncService::Ticker {
  std::mutex mu;
  std::condition_variable cv;
  bool stop = false;
  std::thread thread;
  Ticker(std::function<void()> waker, std::chrono::milliseconds every) {
    thread = std::thread([this, waker = std::move(waker), every] {
      std::unique_lock lock(mu);
      while (!cv.wait_for(lock, every, [&] { return stop; })) waker();
    });
  }
  // Setting stop under the lock before notifying means the thread cannot miss it between its
  // predicate check and its wait.
  ~Ticker() {
    {
      std::lock_guard lock(mu);
      stop = true;
    }
    cv.notify_one();
    thread.join();
  }
};

SyncService::SyncService(DocumentHost& host, SyncServiceOptions options)
    : host_(host), options_(std::move(options)), net_(std::make_unique<Network>()) {}

zarn::Result<std::unique_ptr<SyncService>> SyncService::start(DocumentHost& host,
                                                              SyncServiceOptions options) {
  // Built with new because the constructor is private.
  std::unique_ptr<SyncService> s(new SyncService(host, std::move(options)));
  const SyncServiceOptions& o = s->options_;
  // The lambdas hold the host by reference, so the host must outlive the service.
  s->doc_ = std::make_unique<CrdtSyncDocument>(
      host.doc(),
      [&host](std::span<const crdt::ChangeHash> heads) { return host.changes_since(heads); },
      [&host](std::span<const std::uint8_t> bytes) { return host.apply_remote_changes(bytes); });
  s->session_ = std::make_unique<SyncSession>(*s->doc_);
  if (o.waker) s->session_->set_waker(o.waker);

  if (!o.server_url.empty()) {
    RepoTransportOptions r;
    r.server_url = o.server_url;
    r.document = o.document;
    r.min_backoff = o.min_backoff;
    r.max_backoff = o.max_backoff;
    auto t = RepoTransport::start(std::move(r));
    // A server transport that cannot start fails the whole start, unlike the QUIC failures below,
    // which only set last_error_.
    if (!t) return std::move(t).take_error();
    s->server_index_ = s->session_->add_transport(std::move(*t));
  }
  if (o.quic) {
    // One worker is plenty for a handful of sync connections; calls have a runtime of their own.
    auto rt = p2p::Runtime::start(1);
    if (!rt) {
      s->last_error_ = "direct sync is off: " + rt.error();
    } else {
      s->net_->runtime = std::move(*rt);
      QuicTransportOptions q;
      q.min_backoff = o.min_backoff;
      q.max_backoff = o.max_backoff;
      auto t = QuicTransport::bind(s->net_->runtime->io(), *o.quic, o.document, q);
      if (!t) {
        s->last_error_ = "direct sync is off: " + t.error();
      } else {
        // The ticket and raw pointer are taken before ownership moves into the session; connect
        // uses the pointer later.
        s->ticket_ = (*t)->ticket();
        s->net_->quic = t->get();
        s->quic_index_ = s->session_->add_transport(std::move(*t));
        // Dial results are ignored here.
        for (const auto& ticket : o.peer_tickets) (void)s->net_->quic->connect(ticket);
      }
    }
  }
  // Both a waker and a positive tick are needed; a zero tick means no ticker thread.
  if (o.waker && o.tick.count() > 0) s->ticker_ = std::make_unique<Ticker>(o.waker, o.tick);
  SyncService* raw = s.get();
  // The listener holds a raw pointer, so the destructor removes it before any member goes.
  s->listener_ = host.add_commit_listener([raw](const Commit& c) { raw->on_commit(c); });
  return s;
}

SyncService::~SyncService() {
  ticker_.reset();
  host_.remove_commit_listener(listener_);
  // Transports close before the runtime they run on.
  session_.reset();
  net_->quic = nullptr;
}

void SyncService::on_commit(const Commit& commit) {
  // Remote commits came from peers and need not be sent back, so only local ones count as
  // unsynced.
  if (commit.source != CommitSource::Local) return;
  ++local_unsynced_;
  // The frame that follows tells the peers; make sure one comes.
  if (options_.waker) options_.waker();
}

bool SyncService::connect(std::string_view ticket) {
  if (net_->quic == nullptr) return false;
  return net_->quic->connect(ticket);
}

void SyncService::set_presence(Bytes payload) {
  presence_ = std::move(payload);
  // With no heartbeat time, the next poll that has a connected peer broadcasts at once.
  last_heartbeat_.reset();
}

SyncNews SyncService::poll(Clock::time_point now) {
  SyncNews news;
  PollLimits limits;
  limits.budget = options_.budget;
  PollResult r = session_->poll(limits);
  news.document_changed = r.document_changed;
  news.more_pending = r.more_pending;
  news.ephemeral = std::move(r.ephemeral);
  if (!r.errors.empty()) last_error_ = r.errors.back();
  news.errors = std::move(r.errors);

  std::size_t connected = 0;
  for (const auto& p : session_->peers()) connected += p.connected ? 1 : 0;
  if (session_->in_sync()) local_unsynced_ = 0;
  // A new connection hears our presence at once; the rest on the heartbeat.
  const bool newcomer = connected > connected_before_;
  connected_before_ = connected;
  if (!presence_.empty() && connected > 0 &&
      (newcomer || !last_heartbeat_ || now - *last_heartbeat_ >= options_.heartbeat)) {
    session_->broadcast_ephemeral(presence_);
    last_heartbeat_ = now;
  }
  return news;
}

SyncStatus SyncService::status() const {
  SyncStatus s;
  s.server_url = options_.server_url;
  s.last_error = last_error_;
  bool all_in_sync = true;
  bool any = false;
  for (const auto& p : session_->peers()) {
    if (!p.connected) continue;
    any = true;
    all_in_sync = all_in_sync && p.in_sync;
    // server_index_ stays SIZE_MAX without a server, so every connected peer then counts as
    // direct.
    if (p.transport == server_index_) {
      s.server_connected = true;
    } else {
      ++s.peers_connected;
    }
  }
  const std::size_t incoming = session_->changes_in_progress();
  if (!any) {
    s.phase = SyncPhase::Offline;
  } else if (all_in_sync && incoming == 0) {
    s.phase = SyncPhase::Synced;
  } else {
    s.phase = SyncPhase::Syncing;
    // For example, 3 changes still being applied plus 2 local commits give 5.
    s.changes = incoming + local_unsynced_;
  }
  return s;
}

}  // namespace zarn_ui::sync
