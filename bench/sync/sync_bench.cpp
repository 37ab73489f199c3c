// Sync benchmarks: bytes on the wire per short message in steady state, the longest poll of
// the UI thread while 10k changes arrive, message latency between two devices (direct over
// QUIC on loopback, and through the real sync server), and a new device fetching a
// 100k-message workspace through the server and straight from a device that holds it. The
// server measures need the engine to write Automerge change chunks (the server applies what it
// relays); they report an error until it does.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>

#include "bench/support/big_workspace.h"
#include "platform/p2p/runtime.h"
#include "platform/zarn_ui/host/document_host.h"
#include "platform/zarn_ui/sync/fetch_document.h"
#include "platform/zarn_ui/sync/node_support.h"
#include "platform/zarn_ui/sync/quic_transport.h"
#include "platform/zarn_ui/sync/repo_transport.h"
#include "platform/zarn_ui/sync/sync_message.h"
#include "platform/zarn_ui/sync/sync_service.h"
#include "platform/zarn_ui/sync/sync_session.h"

namespace {

using namespace zarn_ui::sync;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

bool engine_writes_automerge_changes() {
  crdt::Document d;
  (void)d.put(crdt::ObjId::root(), "k", std::int64_t{1});
  d.commit();
  const auto bytes = d.save_incremental();
  return bytes.size() > 4 && bytes[0] == 0x85 && bytes[1] == 0x6f;
}

// A short chat message as one change: a map appended to a list, four fields and a text.
void post(crdt::Document& d, int i, bool commit = true) {
  auto list = d.get(crdt::ObjId::root(), "m");
  crdt::ObjId l = list && list->as_obj(crdt::ObjType::List)
                      ? *list->as_obj(crdt::ObjType::List)
                      : *d.put_object(crdt::ObjId::root(), "m", crdt::ObjType::List);
  auto m = *d.insert_object(l, d.length(l), crdt::ObjType::Map);
  (void)d.put(m, "id", std::string("m_") + std::to_string(i));
  (void)d.put(m, "author", std::string("u_0123456789abcdef"));
  (void)d.put(m, "ts", std::int64_t{1700000000 + i});
  auto t = *d.put_object(m, "text", crdt::ObjType::Text);
  (void)d.splice_text(t, 0, 0, "short message number " + std::to_string(i));
  if (commit) d.commit();
}

// Two in-process transports wired back to back; counts the bytes each way.
struct Pipe {
  struct End final : SyncTransport {
    EventQueue in{1 << 16};
    End* other = nullptr;
    std::size_t bytes = 0;
    std::size_t drain(std::vector<TransportEvent>& out, std::size_t max) override {
      return in.drain(out, max);
    }
    bool send(std::uint64_t, Bytes m) override {
      bytes += m.size();
      return other->in.push({TransportEvent::Kind::Message, 1, {}, std::move(m), {}});
    }
    void close(std::uint64_t, const std::string&) override {}
    void set_waker(std::function<void()>) override {}
  };
};

void BM_BytesPerShortMessage(benchmark::State& state) {
  crdt::Document a, b;
  CrdtSyncDocument sa(a), sb(b);
  SyncSession ta(sa), tb(sb);
  auto ea = std::make_unique<Pipe::End>();
  auto eb = std::make_unique<Pipe::End>();
  ea->other = eb.get();
  eb->other = ea.get();
  Pipe::End* pa = ea.get();
  Pipe::End* pb = eb.get();
  ta.add_transport(std::move(ea));
  tb.add_transport(std::move(eb));
  pa->in.push({TransportEvent::Kind::PeerUp, 1, "b", {}, {}});
  pb->in.push({TransportEvent::Kind::PeerUp, 1, "a", {}, {}});
  auto settle = [&] {
    for (int i = 0; i < 50; ++i) {
      ta.poll();
      tb.poll();
    }
  };
  for (int i = 0; i < 100; ++i) post(a, i);
  settle();
  std::size_t wire = 0, change = 0, n = 0;
  int i = 100;
  for (auto _ : state) {
    (void)a.save_incremental();
    post(a, i++);
    change += a.save_incremental().size();
    const std::size_t before = pa->bytes + pb->bytes;
    settle();
    wire += pa->bytes + pb->bytes - before;
    ++n;
  }
  state.counters["change_bytes"] = static_cast<double>(change) / n;
  state.counters["wire_bytes"] = static_cast<double>(wire) / n;
  state.counters["ratio"] = static_cast<double>(wire) / static_cast<double>(change);
  state.counters["converged"] = a.heads() == b.heads();
}
BENCHMARK(BM_BytesPerShortMessage)->Iterations(200)->Unit(benchmark::kMillisecond);

p2p::EndpointConfig loopback() {
  p2p::EndpointConfig c;
  c.bind = "127.0.0.1:0";
  return c;
}

// The application side: a document host with the sync service polled as a frame would, with
// its 1 ms budget. A remote device holding 10k one-message changes dials it.
void BM_StallWhile10kArrive(benchmark::State& state) {
  for (auto _ : state) {
    auto host = zarn_ui::DocumentHost::in_memory({});
    const DocumentId id = DocumentId::random();
    SyncServiceOptions o;
    o.document = id;
    o.quic = loopback();
    auto service = SyncService::start(*host, o);
    if (!service) {
      state.SkipWithError(service.error().c_str());
      return;
    }
    auto rt = p2p::Runtime::start(1);
    crdt::Document remote;
    for (int i = 0; i < 10000; ++i) post(remote, i);
    CrdtSyncDocument rs(remote);
    SyncSession rsession(rs);
    auto t = QuicTransport::bind((*rt)->io(), loopback(), id);
    (*t)->connect((*service)->ticket());
    rsession.add_transport(std::move(*t));

    double longest = 0, total = 0;
    int polls = 0, over = 0;
    const auto deadline = Clock::now() + 120s;
    while (host->doc().change_count() < 10000 && Clock::now() < deadline) {
      rsession.poll();
      const auto t0 = Clock::now();
      (void)(*service)->poll(t0);
      const double ms = std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
      longest = std::max(longest, ms);
      total += ms;
      if (ms > 2) {
        ++over;
        if (std::getenv("ZARN_BENCH_VERBOSE"))
          std::fprintf(stderr, "poll %d: %.2f ms, %zu changes applied, %zu in progress\n", polls,
                       ms, host->doc().change_count(), (*service)->session().changes_in_progress());
      }
      ++polls;
      std::this_thread::sleep_for(1ms);
    }
    state.counters["longest_poll_ms"] = longest;
    state.counters["polls"] = polls;
    state.counters["polls_over_2ms"] = over;
    state.counters["ui_ms_total"] = total;
    state.counters["applied"] = static_cast<double>(host->doc().change_count());
    service->reset();
  }
}
BENCHMARK(BM_StallWhile10kArrive)->Iterations(1)->Unit(benchmark::kMillisecond);

// Latency from a commit on one device to the change applied on the other, both polling as
// frames would (every millisecond); p50 and p99 over `count` messages, each sent `gap` after
// the previous one arrived. Back to back (no gap) through the server, each message waits out
// the server's relay throttle (it passes a document's changes on to other peers at most every
// 100 ms); people write further apart than that.
void latency(benchmark::State& state, const std::string& server, int count = 200,
             std::chrono::milliseconds gap = {}) {
  for (auto _ : state) {
    auto ha = zarn_ui::DocumentHost::in_memory({});
    auto hb = zarn_ui::DocumentHost::in_memory({});
    const DocumentId id = DocumentId::random();
    SyncServiceOptions oa, ob;
    oa.document = ob.document = id;
    oa.server_url = ob.server_url = server;
    if (server.empty()) {
      oa.quic = loopback();
      ob.quic = loopback();
    }
    auto a = SyncService::start(*ha, oa);
    if (!a) return state.SkipWithError(a.error().c_str());
    if (server.empty()) ob.peer_tickets = {(*a)->ticket()};
    auto b = SyncService::start(*hb, ob);
    if (!b) return state.SkipWithError(b.error().c_str());
    auto frame = [&] {
      (*a)->poll(Clock::now());
      (*b)->poll(Clock::now());
    };
    (void)ha->write("first", [](crdt::Document& d) { post(d, 0, false); });
    const auto start = Clock::now();
    while (hb->doc().change_count() < 1 && Clock::now() - start < 30s) {
      frame();
      std::this_thread::sleep_for(1ms);
    }
    std::vector<double> ms;
    for (int i = 1; i <= count; ++i) {
      for (const auto until = Clock::now() + gap; Clock::now() < until;) {
        frame();
        std::this_thread::sleep_for(1ms);
      }
      (void)ha->write("post", [&](crdt::Document& d) { post(d, i, false); });
      const auto want = ha->heads();
      const auto t0 = Clock::now();
      while (hb->heads() != want && Clock::now() - t0 < 5s) {
        frame();
        std::this_thread::sleep_for(std::chrono::microseconds(200));
      }
      ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
    }
    std::sort(ms.begin(), ms.end());
    state.counters["p50_ms"] = ms[ms.size() / 2];
    state.counters["p99_ms"] = ms[ms.size() * 99 / 100];
    a->reset();
    b->reset();
  }
}

void BM_LatencyDirect(benchmark::State& state) {
  latency(state, {});
}
BENCHMARK(BM_LatencyDirect)->Iterations(1)->Unit(benchmark::kMillisecond);

void BM_LatencyThroughServer(benchmark::State& state) {
  if (!engine_writes_automerge_changes())
    return state.SkipWithError("the engine does not write Automerge change chunks yet");
  testing::SyncServer server;
  if (!server.running()) return state.SkipWithError("the sync server did not start");
  latency(state, server.url());
}
BENCHMARK(BM_LatencyThroughServer)->Iterations(1)->Unit(benchmark::kMillisecond);

void BM_LatencyThroughServerAtChatPace(benchmark::State& state) {
  if (!engine_writes_automerge_changes())
    return state.SkipWithError("the engine does not write Automerge change chunks yet");
  testing::SyncServer server;
  if (!server.running()) return state.SkipWithError("the sync server did not start");
  latency(state, server.url(), 100, 250ms);
}
BENCHMARK(BM_LatencyThroughServerAtChatPace)->Iterations(1)->Unit(benchmark::kMillisecond);

// A workspace of `n` messages shaped as the 100k one (50 channels, 12 words each, a fifth of
// them thread replies), 1,000 messages to a change.
crdt::Document make_workspace(int n) {
  if (n == zarn_bench::kBigMessages) return zarn_bench::make_big_workspace();
  using namespace chat::document;
  crdt::Document d;
  write_workspace(d, WorkspaceRecord{"ws_main", "Main", "MA", 0, 0});
  for (int c = 0; c < zarn_bench::kBigChannels; ++c)
    write_channel(
        d, ChannelRecord{"c_" + std::to_string(c), "ws_main", "cat", "channel-" + std::to_string(c),
                         "topic", ChannelKind::Text, c, false});
  d.commit();
  const crdt::ObjId root_messages = ensure_map(d, crdt::ObjId::root(), kMessages);
  std::vector<crdt::ObjId> lists;
  for (int c = 0; c < zarn_bench::kBigChannels; ++c)
    lists.push_back(ensure_list(d, root_messages, "c_" + std::to_string(c)));
  for (int i = 0; i < n; ++i) {
    MessageRecord m;
    m.id = "m_" + std::to_string(i);
    m.author = "u_" + std::to_string(i % 20);
    m.ts = 1700000000 + i;
    for (int w = 0; w < 12; ++w) {
      if (w) m.text += ' ';
      m.text += zarn_bench::kBigWords[(i * 7 + w * 13) % std::size(zarn_bench::kBigWords)];
    }
    if (i % 5 == 4) m.parent = "m_" + std::to_string(i - 1);
    zarn_bench::append_big_message(d, lists[static_cast<std::size_t>(i % zarn_bench::kBigChannels)],
                                   m);
    if (i % 1000 == 999) d.commit();
  }
  d.commit();
  return d;
}

// A new device fetches the workspace and reads it until all messages show; false when it could
// not (the benchmark says why).
bool join_once(benchmark::State& state, FetchOptions f) {
  f.timeout = 120s;
  auto doc = fetch_document(f);
  if (!doc) {
    state.SkipWithError(doc.error().c_str());
    return false;
  }
  state.counters["changes"] = static_cast<double>(doc->change_count());
  const auto t0 = Clock::now();
  const auto model = zarn_bench::big_model(*doc);
  benchmark::DoNotOptimize(model);
  state.counters["read_model_ms"] =
      std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
  return true;
}

void join_sizes(benchmark::internal::Benchmark* b) {
  b->Arg(10000)->Arg(30000)->Arg(zarn_bench::kBigMessages);
  b->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();
}

// A device that has the workspace puts it on the server; a new device fetches it whole through
// the server. At 100k messages the reference server runs out of memory taking the workspace
// in (its Automerge runs in a 32-bit WebAssembly heap), so smaller sizes show the trend.
void BM_JoinThroughServer(benchmark::State& state) {
  if (!engine_writes_automerge_changes())
    return state.SkipWithError("the engine does not write Automerge change chunks yet");
  testing::SyncServer server;
  if (!server.running()) return state.SkipWithError("the sync server did not start");
  crdt::Document big = make_workspace(static_cast<int>(state.range(0)));
  const DocumentId id = DocumentId::random();
  {
    CrdtSyncDocument s(big);
    SyncSession session(s);
    RepoTransportOptions r;
    r.server_url = server.url();
    r.document = id;
    auto transport = RepoTransport::start(r);
    if (!transport) return state.SkipWithError(transport.error().c_str());
    session.add_transport(std::move(*transport));
    const auto t0 = Clock::now();
    while (!session.in_sync() && Clock::now() - t0 < 300s) {
      session.poll();
      std::this_thread::sleep_for(2ms);
    }
    if (!session.in_sync()) return state.SkipWithError("the server never took the workspace");
    state.counters["upload_s"] = std::chrono::duration<double>(Clock::now() - t0).count();
  }
  FetchOptions f;
  f.document = id;
  f.server_url = server.url();
  for (auto _ : state)
    if (!join_once(state, f)) break;
}
BENCHMARK(BM_JoinThroughServer)->Apply(join_sizes);

// The same join straight from a device that holds the workspace, over QUIC on loopback with
// no server between: the new device dials the holder's ticket. The holder polls as its frames
// would, on a thread of its own.
void BM_JoinDirect(benchmark::State& state) {
  auto host = zarn_ui::DocumentHost::in_memory({});
  if (auto r = host->replace_document(make_workspace(static_cast<int>(state.range(0)))); !r)
    return state.SkipWithError(r.error().c_str());
  SyncServiceOptions o;
  o.document = DocumentId::random();
  o.quic = loopback();
  auto service = SyncService::start(*host, o);
  if (!service) return state.SkipWithError(service.error().c_str());
  const std::string ticket = (*service)->ticket();
  std::atomic<bool> stop{false};
  std::thread holder([&] {
    while (!stop) {
      (void)(*service)->poll(Clock::now());
      std::this_thread::sleep_for(1ms);
    }
  });
  FetchOptions f;
  f.document = o.document;
  f.peers = {ticket};
  f.quic = loopback();
  for (auto _ : state)
    if (!join_once(state, f)) break;
  stop = true;
  holder.join();
  service->reset();
}
BENCHMARK(BM_JoinDirect)->Apply(join_sizes);

}  // namespace

BENCHMARK_MAIN();
