// chatctl sync: one round of sync with a server and/or a peer, then exit.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <optional>
#include <string>
#include <thread>

#include "chatctl/sync_commands.h"
#include "app/sync_setup.h"
#include "platform/p2p/runtime.h"
#include "platform/zarn_ui/persist/persist.h"
#include "platform/zarn_ui/sync/quic_transport.h"
#include "platform/zarn_ui/sync/repo_transport.h"
#include "platform/zarn_ui/sync/sync_session.h"

namespace chat::chatctl {

namespace {

using namespace zarn_ui::sync;
using Clock = std::chrono::steady_clock;

// Prints the reason after "chatctl: " on stderr and returns exit status 1, so each failure path
// can be a single `return fail(...)`.
int fail(const std::string& why) {
  std::cerr << "chatctl: " << why << "\n";
  return 1;
}

// An empty server or peer means that side takes no part in the round.
struct Args {
  std::string server;
  std::string peer;
  double timeout_s = 30;
};

// The sync-server environment variable seeds the server before the flags are read, so --server
// overrides it. Flags come in flag/value pairs, and a repeated flag keeps its last value. A
// trailing flag with no value, or an unknown flag, gives nullopt and so the usage message.
std::optional<Args> parse(std::span<const std::string_view> args) {
  Args out;
  if (const char* env = std::getenv(chat::app::kSyncServerVar)) out.server = env;
  for (std::size_t i = 0; i < args.size(); ++i) {
    if (i + 1 >= args.size()) return std::nullopt;
    const std::string value(args[i + 1]);
    if (args[i] == "--server") {
      out.server = value;
    } else if (args[i] == "--peer") {
      out.peer = value;
    } else if (args[i] == "--timeout") {
      char* end = nullptr;
      out.timeout_s = std::strtod(value.c_str(), &end);
      // The whole value must parse and be positive. "5x" leaves end on 'x', an empty value leaves
      // end at the start, and "0" or "nan" fail the > 0 test.
      if (end == value.c_str() || *end != '\0' || !(out.timeout_s > 0)) return std::nullopt;
    } else {
      return std::nullopt;
    }
    // Steps past the value just read, so the loop moves two tokens per flag.
    ++i;
  }
  return out;
}

}  // namespace

int run_sync(const std::filesystem::path& document, std::span<const std::string_view> raw) {
  auto args = parse(raw);
  if (!args) {
    std::cerr << "usage: chatctl sync [--server URL] [--peer TICKET] [--timeout SECONDS]\n";
    // 64 separates bad arguments from the runtime failures that return 1.
    return 64;
  }
  if (args->server.empty() && args->peer.empty()) {
    // Where the data directory joined from.
    const auto sources = chat::app::read_sync_sources(document);
    args->server = sources.server;
    // Only the first remembered peer is used, and only when no server was remembered.
    if (args->server.empty() && !sources.peers.empty()) args->peer = sources.peers.front();
  }
  if (args->server.empty() && args->peer.empty())
    return fail(std::string("nothing to sync with: give --server or --peer, or set ") +
                chat::app::kSyncServerVar);
  auto id = chat::app::ensure_document_url(document);
  if (!id) return fail(id.error());
  auto handle = zarn_ui::persist::open_migrating({"chatctl"}, {}, document);
  if (!handle) return fail(handle.error());
  crdt::Document& doc = (*handle)->doc();
  doc.commit();
  // The runtime outlives the session: the QUIC transport's endpoint and timers live on it.
  std::unique_ptr<p2p::Runtime> runtime;
  CrdtSyncDocument sync_doc(doc);
  SyncSession session(sync_doc);

  if (!args->server.empty()) {
    RepoTransportOptions o;
    o.server_url = args->server;
    o.document = *id;
    auto t = RepoTransport::start(o);
    if (!t) return fail(t.error());
    session.add_transport(std::move(*t));
  }
  if (!args->peer.empty()) {
    // The runtime is created only when a peer is given, and it is kept in the outer `runtime` so
    // it lives past this block.
    auto rt = p2p::Runtime::start(2);
    if (!rt) return fail(rt.error());
    runtime = std::move(*rt);
    p2p::EndpointConfig config;
    auto t = QuicTransport::bind(runtime->io(), config, *id);
    if (!t) return fail(t.error());
    // A ticket that connect rejects is reported as not a peer ticket.
    if (!(*t)->connect(args->peer)) return fail("not a peer ticket: " + args->peer);
    session.add_transport(std::move(*t));
  }
  // One settled peer is wanted per transport added. For example, both --server and --peer give 2.
  const std::size_t wanted = (args->server.empty() ? 0 : 1) + (args->peer.empty() ? 0 : 1);

  const auto deadline =
      Clock::now() + std::chrono::milliseconds(static_cast<long long>(args->timeout_s * 1000));
  std::string last_error;
  bool done = false;
  // Each round polls once, keeps the latest error for a timeout message, saves when the document
  // changed, then counts settled peers. Rounds are 10 ms apart.
  while (!done && Clock::now() < deadline) {
    auto r = session.poll();
    if (!r.errors.empty()) last_error = r.errors.back();
    if (r.document_changed) {
      if (auto saved = (*handle)->save(); !saved) return fail(saved.error());
    }
    std::size_t settled = 0;
    for (const auto& p : session.peers()) {
      // A server that has never seen the document has nothing for an empty one either.
      if (p.connected && (p.in_sync || (p.unavailable && doc.heads().empty()))) ++settled;
    }
    // The test is >= rather than ==, so a session that reports more peers than transports can
    // still finish.
    done = settled >= wanted;
    if (!done) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  // The final save runs on a timeout as well, so changes received before the deadline are kept.
  if (auto saved = (*handle)->save(); !saved) return fail(saved.error());
  if (!done) {
    char seconds[32];
    // %g prints 30 rather than 30.000000.
    std::snprintf(seconds, sizeof seconds, "%g", args->timeout_s);
    return fail(std::string("sync timed out after ") + seconds + " s" +
                (last_error.empty() ? std::string() : ": " + last_error));
  }
  // On success, stdout gets the document's heads, one hex string per line.
  for (const auto& h : doc.heads()) std::cout << h.to_hex() << "\n";
  return 0;
}

}  // namespace chat::chatctl
