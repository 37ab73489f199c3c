/*
 * Joins a document by syncing an empty crdt::Document with the Repo server and/or QUIC peers until
 * it is fetched. A SyncSession over the document gets one transport per configured source, and its
 * waker signals a Wakeup so the polling loop sleeps only while nothing arrives. The loop stops on
 * success, on cancellation, on the deadline, or when every source reports the document unavailable
 * while nothing has arrived.
 */
#include "platform/zarn_ui/sync/fetch_document.h"

#include <condition_variable>
#include <mutex>

#include "platform/p2p/runtime.h"
#include "platform/zarn_ui/sync/quic_transport.h"
#include "platform/zarn_ui/sync/repo_transport.h"
#include "platform/zarn_ui/sync/sync_session.h"

namespace zarn_ui::sync {

namespace {

// Sleeps until a transport has news or a short while passes.
struct Wakeup {
  std::mutex mu;
  std::condition_variable cv;
  // A wake that comes before wait is remembered by this flag, so it is not lost.
  bool woken = false;
  void wake() {
    {
      std::lock_guard lock(mu);
      woken = true;
    }
    cv.notify_one();
  }
  void wait(std::chrono::milliseconds limit) {
    std::unique_lock lock(mu);
    cv.wait_for(lock, limit, [&] { return woken; });
    woken = false;
  }
};

}  // namespace

zarn::Result<crdt::Document> fetch_document(const FetchOptions& options) {
  if (options.server_url.empty() && options.peers.empty())
    return zarn::make_error("nowhere to fetch the workspace from: no server and no peer");
  crdt::Document doc;
  // Shared because the session's waker holds its own copy.
  auto wakeup = std::make_shared<Wakeup>();
  std::unique_ptr<p2p::Runtime> runtime;  // outlives the session, whose QUIC transport runs on it
  {
    // The session and its transports live in this block and are destroyed before doc is returned.
    CrdtSyncDocument sync_doc(doc);
    SyncSession session(sync_doc);
    session.set_waker([wakeup] { wakeup->wake(); });
    std::size_t sources = 0;
    if (!options.server_url.empty()) {
      RepoTransportOptions r;
      r.server_url = options.server_url;
      r.document = options.document;
      auto t = RepoTransport::start(std::move(r));
      if (!t) return std::move(t).take_error();
      session.add_transport(std::move(*t));
      ++sources;
    }
    if (!options.peers.empty()) {
      auto rt = p2p::Runtime::start(1);
      if (!rt) return std::move(rt).take_error();
      runtime = std::move(*rt);
      auto t = QuicTransport::bind(runtime->io(), options.quic, options.document);
      if (!t) return std::move(t).take_error();
      bool any = false;
      // connect is called first so every ticket is dialled; any only records whether at least one
      // was accepted.
      for (const auto& p : options.peers) any = (*t)->connect(p) || any;
      if (!any) return zarn::make_error("none of the invite's peer tickets can be dialled");
      session.add_transport(std::move(*t));
      ++sources;
    }

    using Clock = std::chrono::steady_clock;
    const auto deadline = Clock::now() + options.timeout;
    std::string last_error;
    for (bool fetched = false; !fetched;) {
      if (options.cancel && options.cancel->load()) return zarn::make_error("joining cancelled");
      auto r = session.poll(256);
      if (!r.errors.empty()) last_error = r.errors.back();
      std::size_t unavailable = 0;
      for (const auto& p : session.peers()) {
        if (!p.connected) continue;
        // In sync with a peer that holds something: we hold all of it.
        if (p.in_sync && doc.change_count() > 0 && doc.queued_changes() == 0) fetched = true;
        if (p.unavailable) ++unavailable;
      }
      if (fetched) break;
      // With only the server configured, sources is 1, so a single unavailable report on an empty
      // document ends the join.
      if (unavailable >= sources && doc.change_count() == 0)
        return zarn::make_error("nobody has this workspace yet (the server does not know it)");
      if (Clock::now() >= deadline)
        return zarn::make_error("joining timed out" +
                                (last_error.empty() ? std::string() : ": " + last_error));
      // Sleeps at most 50 ms, and not at all while the session says more work is pending.
      if (!r.more_pending) wakeup->wait(std::chrono::milliseconds(50));
    }
  }
  return doc;
}

}  // namespace zarn_ui::sync
