// The command palette at 100k messages: one keystroke in the search field, from the key event
// to the results drawn into a frame, with the live catalogue's provider behind it.
#include <benchmark/benchmark.h>
#include <cairo.h>
#include <time.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "bench/support/big_workspace.h"
#include "platform/zarn_ui/painter.h"
#include "platform/zarn_ui/palette.h"
#include "platform/zarn_ui/widget.h"
#include "search/live_catalog.h"

namespace {

using Clock = std::chrono::steady_clock;

// Returns the calling thread's CPU time in milliseconds. The difference between two reads is what
// the work in between cost on this thread, excluding time when other processes held the core.
double thread_cpu_ms() {
  timespec ts{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return static_cast<double>(ts.tv_sec) * 1e3 + static_cast<double>(ts.tv_nsec) / 1e6;
}

// Search only: the keystroke path reads nothing else of the application.
class SearchOnly : public zarn_ui::action_host::ActionHostTarget {
 public:
  explicit SearchOnly(std::shared_ptr<zarn_ui::search::provider::CatalogProvider> p)
      : provider_(std::move(p)) {}
  // Every override except search_provider returns nothing, not_handled or ok, so the palette sees
  // only the live catalogue's provider.
  std::vector<zarn_actions::Resource> resources() override { return {}; }
  std::optional<zarn_actions::Resource> resource(std::string_view) override { return std::nullopt; }
  std::shared_ptr<zarn_ui::search::provider::CatalogProvider> search_provider() override {
    return provider_;
  }
  std::vector<std::string> operation_types() override { return {}; }
  zarn_actions::OperationOutcome perform_operation(zarn_actions::OperationType,
                                                   const zarn_actions::EncodedAction&) override {
    return zarn_actions::OperationOutcome::not_handled();
  }
  zarn::Result<void> dispatch(const zarn_actions::EncodedAction&) override { return zarn::ok(); }

 private:
  std::shared_ptr<zarn_ui::search::provider::CatalogProvider> provider_;
};

struct World {
  crdt::Document doc = zarn_bench::make_big_workspace();
  chat::document::ReadModel model = zarn_bench::big_model(doc);
  chat::search::LiveCatalog live{nullptr};
  // Pumps until the catalogue is no longer busy, then flushes, so the catalogue is built before
  // the first timed keystroke.
  World() {
    while (live.busy()) live.pump(doc, model);
    live.flush();
  }
};

// Types `word` one character at a time, then clears it; each keystroke is timed to its frame.
void BM_PaletteKeystroke(benchmark::State& state, std::string word) {
  // Static, so it is built once per process and shared by both captures. Its construction comes
  // before the timing loop and is not timed.
  static World world;
  SearchOnly target(world.live.provider());
  zarn_ui::Palette palette;
  zarn_ui::BasicHost host;
  zarn_ui::TextRenderer text;
  const zarn_ui::Theme theme = zarn_ui::Theme::dark();
  // One 1280x800 surface is reused for every frame.
  cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, 1280, 800);
  std::vector<double> wall;
  std::vector<double> cpu;
  for (auto _ : state) {
    // Closing before opening starts each iteration with an empty search field.
    palette.close();
    palette.open(target);
    for (char c : word) {
      const double c0 = thread_cpu_ms();
      const auto t0 = Clock::now();
      zarn_ui::EventCtx ctx(host);
      palette.handle_event(zarn_ui::TextEvent{std::string(1, c)}, ctx, target);
      cairo_t* cr = cairo_create(surface);
      {
        zarn_ui::Painter painter(cr, 1, text);
        painter.clear(theme.surface_base);
        palette.draw(painter, {0, 0, 1280, 800}, theme);
      }
      // The context is destroyed and the surface flushed before the clocks are read, so the timing
      // includes the finished drawing.
      cairo_destroy(cr);
      cairo_surface_flush(surface);
      wall.push_back(std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
      cpu.push_back(thread_cpu_ms() - c0);
    }
    // Results are checked only after the last character of the word.
    if (palette.rows().empty()) state.SkipWithError("no results");
  }
  cairo_surface_destroy(surface);
  // Sorts in place and takes index min(size-1, p*size). For "shadow" run 100 times there are 600
  // samples, so p=0.99 picks index 594 and p=0.5 picks index 300.
  const auto at = [](std::vector<double>& v, double p) {
    std::sort(v.begin(), v.end());
    return v[std::min(v.size() - 1, static_cast<std::size_t>(p * static_cast<double>(v.size())))];
  };
  state.counters["p50_ms"] = at(wall, 0.5);
  state.counters["p99_ms"] = at(wall, 0.99);
  state.counters["cpu_p50_ms"] = at(cpu, 0.5);
  state.counters["cpu_p99_ms"] = at(cpu, 0.99);
}
// Each iteration records one sample per character: six for "shadow" and ten for "channel-42".
BENCHMARK_CAPTURE(BM_PaletteKeystroke, common_word, std::string("shadow"))
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_PaletteKeystroke, channel, std::string("channel-42"))
    ->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
