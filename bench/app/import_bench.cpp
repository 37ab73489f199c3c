// Sharing a 32 MiB file through the application: the attach popover is opened and listed, the
// file is picked, and the window loop runs frames (sync, layout, draw) every 2 ms until the
// message naming the stored bytes is posted. Reports the time from pick to posted message and
// the longest time the pick, a sync, a frame while the import runs and the frame that posts the
// message held the UI thread, in wall and CPU time, and how many frames spent over 2 ms more in
// wall time than in CPU time (the UI thread waiting for a core or blocked).
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "actions/dispatch.h"
#include "actions/typed_action.h"
#include "app/chat_app.h"
#include "app/shot.h"
#include "bench/support/pick_bench.h"
#include "platform/crdt/document.h"
#include "platform/strata/blob_store.h"
#include "platform/strata/fs_blob_store.h"
#include "platform/zarn_ui/launch.h"
#include "platform/zarn_ui/painter.h"
#include "platform/zarn_ui/text_renderer.h"
#include "platform/zarn_ui/widget.h"

namespace {

namespace fs = std::filesystem;
using K = chat::views::ControlKind;

constexpr double kWidth = 1280;
constexpr double kHeight = 800;

using zarn_bench::CallTimes;
using zarn_bench::Clock;
using zarn_bench::k32MiB;
using zarn_bench::TempFolder;

struct Rig {
  Rig() {
    host.doc_host = doc_host.get();
    host.theme_value = zarn_ui::launch::shot_theme({});
    chat::app::stage_demonstration(app);
    surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, static_cast<int>(kWidth),
                                         static_cast<int>(kHeight));
  }
  ~Rig() { cairo_surface_destroy(surface); }

  void sync() {
    host.time = Clock::now();
    zarn_ui::FrameCtx ctx(host);
    app.sync(ctx);
  }
  void layout_and_draw() {
    zarn_ui::FrameCtx ctx(host);
    (void)app.build_layout(zarn_ui::Constraints::tight({kWidth, kHeight}), ctx);
    app.apply_layout({0, 0, kWidth, kHeight}, ctx);
    cairo_t* cr = cairo_create(surface);
    {
      zarn_ui::Painter painter(cr, 1, text);
      painter.clear(host.theme_value.surface_base);
      app.draw_with_presence(painter, ctx, zarn_ui::PresenceCtx{});
    }
    cairo_destroy(cr);
  }
  void activate(const chat::views::ControlId& id) {
    zarn_ui::FrameCtx ctx(host);
    app.activate(id, ctx);
  }

  std::unique_ptr<zarn_ui::DocumentHost> doc_host =
      zarn_ui::DocumentHost::in_memory(chat::actions::chat_action_registry());
  zarn_ui::BasicHost host;
  zarn_ui::TextRenderer text;
  cairo_surface_t* surface = nullptr;
  chat::app::ChatApp app{chat::app::kDemoIdentity};
};

void BM_ChatAppImport32MiB(benchmark::State& state) {
  TempFolder tmp;
  if (tmp.path.empty()) {
    state.SkipWithError("mkdtemp failed");
    return;
  }
  const fs::path folder = tmp.path / "workspace";
  fs::create_directories(folder);
  ::setenv("ZARN_CHAT_ATTACH_DIR", folder.c_str(), 1);
  auto store = std::make_shared<strata::blobstore::FsBlobStore>(
      tmp.path / "store", std::uint64_t{64} << 20, std::uint64_t{1} << 30, 1000, 10000);
  strata::blobstore::set_store(store);

  std::vector<char> bytes = zarn_bench::random_bytes<char>(k32MiB, 7);
  const fs::path file = folder / "recording.mp4";

  Rig rig;
  rig.sync();
  rig.layout_and_draw();

  CallTimes pick;
  CallTimes syncs;
  CallTimes frames;
  CallTimes posting;
  std::uint64_t n = 0;
  std::uint64_t frame_count = 0;
  std::uint64_t held_off = 0;
  for (auto _ : state) {
    ++n;
    std::memcpy(bytes.data(), &n, sizeof n);  // new bytes each round, so the store writes them
    zarn_bench::write_settled(file, bytes);
    rig.activate(chat::views::ControlId::of(K::Attach));
    while (rig.app.attach().state().outstanding_listing) {
      rig.sync();
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    const std::size_t before = rig.app.model().messages.size();

    const auto picked = Clock::now();
    pick.time([&] { rig.activate(chat::views::ControlId::of(K::AttachPick, file.string())); });
    if (!rig.app.attach().state().import_running) {
      state.SkipWithError("import refused");
      break;
    }
    while (rig.app.attach().state().import_running) {
      CallTimes one;
      one.time([&] {
        syncs.time([&] { rig.sync(); });
        rig.layout_and_draw();
      });
      // The frame that posts the message lays out a new message; the others only wait.
      // Wall time beyond the frame's own CPU time: the UI thread was runnable or waiting.
      if (one.wall_ms - one.cpu_ms > 2.0) ++held_off;
      CallTimes& kind = rig.app.attach().state().import_running ? frames : posting;
      kind.wall_ms = std::max(kind.wall_ms, one.wall_ms);
      kind.cpu_ms = std::max(kind.cpu_ms, one.cpu_ms);
      ++frame_count;
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    state.SetIterationTime(std::chrono::duration<double>(Clock::now() - picked).count());
    if (rig.app.model().messages.size() != before + 1) {
      state.SkipWithError(rig.app.attach().state().status.c_str());
      break;
    }
    rig.activate(chat::views::ControlId::of(K::Dismiss));
    (void)store->evict_unreferenced({}, std::chrono::seconds(0));
  }
  state.counters["pick_ms"] = pick.wall_ms;
  state.counters["longest_sync_ms"] = syncs.wall_ms;
  state.counters["longest_sync_cpu_ms"] = syncs.cpu_ms;
  state.counters["longest_frame_ms"] = frames.wall_ms;
  state.counters["longest_frame_cpu_ms"] = frames.cpu_ms;
  state.counters["posting_frame_ms"] = posting.wall_ms;
  state.counters["posting_frame_cpu_ms"] = posting.cpu_ms;
  state.counters["frames_held_off_over_2ms"] = static_cast<double>(held_off);
  state.counters["frames_per_import"] =
      benchmark::Counter(static_cast<double>(frame_count), benchmark::Counter::kAvgIterations);
  strata::blobstore::set_store(nullptr);
  ::unsetenv("ZARN_CHAT_ATTACH_DIR");
}
BENCHMARK(BM_ChatAppImport32MiB)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(10);

}  // namespace

BENCHMARK_MAIN();
