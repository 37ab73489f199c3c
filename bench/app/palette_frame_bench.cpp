// The command palette inside the application at 100k messages: the frames the running app
// spends building its search catalogue (UI-thread time per frame, and until it is published),
// and one keystroke in the palette, from the key event to the whole window frame drawn with
// the results.
#include <benchmark/benchmark.h>
#include <cairo.h>
#include <time.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "actions/dispatch.h"
#include "app/chat_app.h"
#include "bench/support/big_workspace.h"
#include "platform/zarn_ui/host/document_host.h"
#include "platform/zarn_ui/painter.h"
#include "platform/zarn_ui/persist/persist.h"
#include "platform/zarn_ui/text_renderer.h"
#include "search/live_catalog.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr double kWidth = 1280;
constexpr double kHeight = 800;

double thread_cpu_ms() {
  timespec ts{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return static_cast<double>(ts.tv_sec) * 1e3 + static_cast<double>(ts.tv_nsec) / 1e6;
}

double pct(std::vector<double> v, double p) {
  std::sort(v.begin(), v.end());
  return v[std::min(v.size() - 1, static_cast<std::size_t>(p * static_cast<double>(v.size())))];
}

// The big workspace on a file, opened the way the window opens it, and the application over it.
struct Rig {
  std::filesystem::path dir;
  std::unique_ptr<zarn_ui::DocumentHost> doc_host;
  std::unique_ptr<chat::app::ChatApp> app;
  zarn_ui::BasicHost host;
  zarn_ui::TextRenderer text;
  cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, 1280, 800);

  Rig() {
    char tmpl[] = "/tmp/zarn-palette-bench-XXXXXX";
    if (::mkdtemp(tmpl) == nullptr) std::abort();
    dir = tmpl;
    auto handle = zarn_ui::persist::open_migrating({"bench"}, {}, dir / "workspace.automerge");
    if (!handle) std::abort();
    doc_host = std::make_unique<zarn_ui::DocumentHost>(std::move(handle).value(),
                                                       chat::actions::chat_action_registry());
    {
      crdt::Document big = zarn_bench::make_big_workspace();
      if (!doc_host->apply_remote_changes(big.changes_since({}))) std::abort();
      if (!doc_host->save()) std::abort();
    }
    host.doc_host = doc_host.get();
    app = std::make_unique<chat::app::ChatApp>(chat::app::LocalIdentity{"u_0", "User 0", "U", 0});
  }
  ~Rig() {
    cairo_surface_destroy(surface);
    app.reset();
    doc_host.reset();
    std::filesystem::remove_all(dir);
  }

  void frame() {
    host.time = Clock::now();
    zarn_ui::FrameCtx ctx(host);
    app->sync(ctx);
    (void)app->build_layout(zarn_ui::Constraints::tight({kWidth, kHeight}), ctx);
    app->apply_layout({0, 0, kWidth, kHeight}, ctx);
    cairo_t* cr = cairo_create(surface);
    {
      zarn_ui::Painter painter(cr, 1, text);
      painter.clear(host.theme_value.surface_base);
      app->draw_with_presence(painter, ctx, zarn_ui::PresenceCtx{});
    }
    cairo_destroy(cr);
    cairo_surface_flush(surface);
  }
  void send(const zarn_ui::Event& event) {
    zarn_ui::EventCtx ctx(host);
    app->handle_event(event, ctx);
  }
};

// Frames from start until the catalogue is published: the UI thread's CPU time per frame (sync
// includes the catalogue's slice of reading), against a plain frame once it is built.
void BM_AppCatalogueBuild(benchmark::State& state) {
  for (auto _ : state) {
    Rig rig;
    std::vector<double> cpu;
    const auto start = Clock::now();
    int frames = 0;
    do {
      const double c0 = thread_cpu_ms();
      rig.frame();
      cpu.push_back(thread_cpu_ms() - c0);
      ++frames;
    } while (rig.app->action_host().busy() && frames < 100000);
    rig.app->action_host().catalog().flush();
    state.counters["published_after_ms"] =
        std::chrono::duration<double, std::milli>(Clock::now() - start).count();
    state.counters["frames"] = frames;
    state.counters["first_frame_cpu_ms"] = cpu.front();
    cpu.erase(cpu.begin());
    // The second frame draws every text for the first time; the catalogue's share shows after.
    state.counters["second_frame_cpu_ms"] = cpu.front();
    cpu.erase(cpu.begin());
    state.counters["frame_cpu_p50_ms"] = pct(cpu, 0.5);
    state.counters["frame_cpu_p99_ms"] = pct(cpu, 0.99);
    state.counters["frame_cpu_max_ms"] = pct(cpu, 1.0);
    std::vector<double> idle;
    for (int i = 0; i < 20; ++i) {
      const double c0 = thread_cpu_ms();
      rig.frame();
      idle.push_back(thread_cpu_ms() - c0);
    }
    state.counters["built_frame_cpu_p50_ms"] = pct(idle, 0.5);
  }
}
BENCHMARK(BM_AppCatalogueBuild)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();

// Ctrl+K, then `word` typed a character at a time; each keystroke timed to its frame drawn.
void BM_AppPaletteKeystroke(benchmark::State& state, std::string word) {
  static Rig* rig = [] {
    auto* r = new Rig;
    do r->frame();
    while (r->app->action_host().busy());
    r->app->action_host().catalog().flush();
    r->frame();
    return r;
  }();
  std::vector<double> wall;
  std::vector<double> cpu;
  for (auto _ : state) {
    rig->app->palette().close();
    rig->send(
        zarn_ui::KeyEvent{zarn_ui::Key::K, zarn_ui::KeyState::Pressed, {.ctrl = true}, false});
    rig->frame();
    for (char c : word) {
      const double c0 = thread_cpu_ms();
      const auto t0 = Clock::now();
      rig->send(zarn_ui::TextEvent{std::string(1, c)});
      rig->frame();
      wall.push_back(std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
      cpu.push_back(thread_cpu_ms() - c0);
    }
    if (rig->app->palette().palette().rows().empty()) state.SkipWithError("no results");
  }
  state.counters["p50_ms"] = pct(wall, 0.5);
  state.counters["p99_ms"] = pct(wall, 0.99);
  state.counters["cpu_p50_ms"] = pct(cpu, 0.5);
  state.counters["cpu_p99_ms"] = pct(cpu, 0.99);
}
BENCHMARK_CAPTURE(BM_AppPaletteKeystroke, common_word, std::string("shadow"))
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_AppPaletteKeystroke, five_common_words,
                  std::string("camera kernel socket design deploy"))
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_AppPaletteKeystroke, channel, std::string("channel-42"))
    ->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
