// The UI thread of the real application while 10k messages arrive from another device: each
// frame runs ChatApp::sync (upkeep, the sync feature's poll within its budget, notifications,
// the read-model refresh), timed whole, against idle frames of the same application. The other
// device holds the same workspace plus 10k messages, one change each, and dials this one
// directly over QUIC on loopback. With the argument 1, each frame is also laid out and drawn
// at 1280x800 as the window does (after a few idle draws, as a window shows before anything
// arrives), timed apart (draw_*). CPU figures are the UI thread's own time, which other work
// on the machine inflates far less than wall time, though not never: a fixed computation timed
// the same way between frames (ref_*) shows how much the machine inflated it during the run.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "actions/dispatch.h"
#include "app/chat_app.h"
#include "bench/support/big_workspace.h"
#include "platform/crdt/document.h"
#include "platform/p2p/runtime.h"
#include "platform/zarn_ui/host/document_host.h"
#include "platform/zarn_ui/painter.h"
#include "platform/zarn_ui/sync/quic_transport.h"
#include "platform/zarn_ui/sync/sync_document.h"
#include "platform/zarn_ui/sync/sync_session.h"
#include "platform/zarn_ui/text_renderer.h"
#include "platform/zarn_ui/widget.h"

namespace {

using namespace zarn_ui::sync;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

const chat::app::LocalIdentity kMe{"u_bench_me", "Bench Me", "BM", 1};

struct App {
  std::unique_ptr<zarn_ui::DocumentHost> host =
      zarn_ui::DocumentHost::in_memory(chat::actions::chat_action_registry());
  chat::app::ChatApp chat{kMe};
  zarn_ui::BasicHost basic;

  App() {
    chat.set_interactive(true);
    chat::app::SyncFeatureOptions o;
    o.env = [](const char* name) -> const char* {
      return std::string_view(name) == "ZARN_CHAT_SYNC_BIND" ? "127.0.0.1:0" : nullptr;
    };
    o.waker = [] {};
    chat.sync_feature().set_options(std::move(o));
    basic.doc_host = host.get();
    frame();
  }
  // One frame's sync; returns its milliseconds, and the UI thread's CPU milliseconds in it
  // (what the frame cost whatever else the machine runs) into `cpu_ms`.
  double frame(double* cpu_ms = nullptr) {
    basic.time = Clock::now();
    basic.wall = std::chrono::system_clock::now();
    zarn_ui::FrameCtx ctx(basic);
    const double c0 = thread_cpu_ms();
    const auto t0 = Clock::now();
    chat.sync(ctx);
    const double ms = std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
    if (cpu_ms) *cpu_ms = thread_cpu_ms() - c0;
    return ms;
  }
  // Layout and drawing of the frame just synced, as the window loop runs them; milliseconds,
  // and the UI thread's CPU milliseconds into `cpu_ms`.
  double draw(double* cpu_ms = nullptr) {
    constexpr int kWidth = 1280, kHeight = 800;
    if (!surface) surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, kWidth, kHeight);
    const double c0 = thread_cpu_ms();
    const auto t0 = Clock::now();
    zarn_ui::FrameCtx ctx(basic);
    const zarn_ui::Size size{kWidth, kHeight};
    (void)chat.build_layout(zarn_ui::Constraints::tight(size), ctx);
    chat.apply_layout({0, 0, size.width, size.height}, ctx);
    cairo_t* cr = cairo_create(surface);
    {
      zarn_ui::Painter painter(cr, 1, text);
      chat.draw_with_presence(painter, ctx, zarn_ui::PresenceCtx{});
    }
    cairo_destroy(cr);
    const double ms = std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
    if (cpu_ms) *cpu_ms = thread_cpu_ms() - c0;
    return ms;
  }
  ~App() {
    if (surface) cairo_surface_destroy(surface);
  }
  zarn_ui::TextRenderer text;
  cairo_surface_t* surface = nullptr;

  static double thread_cpu_ms() {
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return static_cast<double>(ts.tv_sec) * 1e3 + static_cast<double>(ts.tv_nsec) / 1e6;
  }
};

// A fixed computation of about 0.1 ms; what its CPU time varies by is the machine's doing.
double reference_cpu_ms() {
  const double c0 = App::thread_cpu_ms();
  std::uint64_t x = 1;
  for (int i = 0; i < 100000; ++i) x = x * 6364136223846793005ULL + 1442695040888963407ULL;
  benchmark::DoNotOptimize(x);
  return App::thread_cpu_ms() - c0;
}

struct Frames {
  std::vector<double> ms;
  void add(double v) { ms.push_back(v); }
  double longest() const { return ms.empty() ? 0 : *std::max_element(ms.begin(), ms.end()); }
  double percentile(double p) {
    if (ms.empty()) return 0;
    std::sort(ms.begin(), ms.end());
    return ms[static_cast<std::size_t>(p * static_cast<double>(ms.size() - 1))];
  }
};

void BM_AppFramesWhile10kArrive(benchmark::State& state) {
  for (auto _ : state) {
    App app;
    auto* service = app.chat.sync_feature().service();
    if (!service || service->ticket().empty())
      return state.SkipWithError("the sync service did not start with a ticket");
    const std::string channel = app.chat.model().current_channel;
    const std::size_t shown_before = app.chat.model().messages.size();

    // The other device: this workspace, then 10k messages of its own.
    auto remote = std::make_unique<crdt::Document>(app.host->doc().fork());
    {
      using namespace chat::document;
      const crdt::ObjId list =
          ensure_list(*remote, ensure_map(*remote, crdt::ObjId::root(), kMessages), channel);
      for (int i = 0; i < 10000; ++i) {
        MessageRecord m;
        m.id = "m_remote" + std::to_string(i);
        m.author = "u_remote";
        m.ts = 1700000000 + i;
        m.text = "message number " + std::to_string(i) + " from the other device";
        zarn_bench::append_big_message(*remote, list, m);
        remote->commit();
      }
    }

    const bool draw = state.range(0) != 0;
    Frames idle;
    for (int i = 0; i < 200; ++i) {
      idle.add(app.frame());
      // The window was shown before anything arrives: its first layout is no arrival's cost.
      if (draw && i < 3) app.draw();
      std::this_thread::sleep_for(1ms);
    }

    auto rt = p2p::Runtime::start(1);
    if (!rt) return state.SkipWithError(rt.error().c_str());
    CrdtSyncDocument rs(*remote);
    SyncSession rsession(rs);
    p2p::EndpointConfig c;
    c.bind = "127.0.0.1:0";
    auto t = QuicTransport::bind((*rt)->io(), c, service->document());
    if (!t) return state.SkipWithError(t.error().c_str());
    (*t)->connect(service->ticket());
    rsession.add_transport(std::move(*t));

    Frames busy;
    Frames busy_cpu;
    Frames drawn;
    Frames drawn_cpu;
    Frames reference;
    const auto start = Clock::now();
    const auto deadline = start + 180s;
    while (app.chat.model().messages.size() < shown_before + 10000 && Clock::now() < deadline) {
      rsession.poll();
      double cpu = 0;
      const double ms = app.frame(&cpu);
      busy.add(ms);
      busy_cpu.add(cpu);
      reference.add(reference_cpu_ms());
      if (draw) {
        double draw_cpu = 0;
        drawn.add(app.draw(&draw_cpu));
        drawn_cpu.add(draw_cpu);
        if (draw_cpu > 2 && std::getenv("ZARN_BENCH_VERBOSE"))
          std::fprintf(stderr, "draw %zu: %.2f ms (%.2f ms CPU), %zu shown\n", drawn.ms.size(),
                       drawn.ms.back(), draw_cpu, app.chat.model().messages.size());
      }
      if (ms > 2 && std::getenv("ZARN_BENCH_VERBOSE"))
        std::fprintf(stderr, "frame %zu: %.2f ms (%.2f ms CPU), %zu shown\n", busy.ms.size(), ms,
                     cpu, app.chat.model().messages.size());
      std::this_thread::sleep_for(1ms);
    }
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    state.counters["shown"] = static_cast<double>(app.chat.model().messages.size() - shown_before);
    state.counters["frames"] = static_cast<double>(busy.ms.size());
    state.counters["arrival_s"] = seconds;
    state.counters["longest_ms"] = busy.longest();
    state.counters["p99_ms"] = busy.percentile(0.99);
    state.counters["p50_ms"] = busy.percentile(0.5);
    state.counters["over_2ms"] = static_cast<double>(
        std::count_if(busy.ms.begin(), busy.ms.end(), [](double v) { return v > 2; }));
    state.counters["cpu_longest_ms"] = busy_cpu.longest();
    state.counters["cpu_p99_ms"] = busy_cpu.percentile(0.99);
    state.counters["cpu_p50_ms"] = busy_cpu.percentile(0.5);
    state.counters["cpu_over_2ms"] = static_cast<double>(
        std::count_if(busy_cpu.ms.begin(), busy_cpu.ms.end(), [](double v) { return v > 2; }));
    if (draw) {
      state.counters["draw_longest_ms"] = drawn.longest();
      state.counters["draw_p50_ms"] = drawn.percentile(0.5);
      state.counters["draw_cpu_longest_ms"] = drawn_cpu.longest();
      state.counters["draw_cpu_p99_ms"] = drawn_cpu.percentile(0.99);
      state.counters["draw_cpu_p50_ms"] = drawn_cpu.percentile(0.5);
    }
    state.counters["ref_cpu_longest_ms"] = reference.longest();
    state.counters["ref_cpu_p99_ms"] = reference.percentile(0.99);
    state.counters["ref_cpu_p50_ms"] = reference.percentile(0.5);
    state.counters["idle_longest_ms"] = idle.longest();
    state.counters["idle_p50_ms"] = idle.percentile(0.5);
  }
}
BENCHMARK(BM_AppFramesWhile10kArrive)
    ->Arg(0)
    ->Arg(1)
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
