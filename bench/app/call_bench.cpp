// Frames with a call on screen at 1280x800, drawn the way the window loop draws them: the
// expanded stage with 9 participants, each showing a 640x480 camera picture (held still, or a
// new picture for everyone every frame), and the floating card, in the window and on a
// desktop surface of its own.
#include <benchmark/benchmark.h>

#include <cairo.h>

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "actions/dispatch.h"
#include "app/chat_app.h"
#include "app/shot.h"
#include "document/entities.h"
#include "platform/zarn_ui/host/document_host.h"
#include "platform/zarn_ui/launch.h"
#include "platform/zarn_ui/painter.h"
#include "platform/zarn_ui/text_renderer.h"
#include "platform/zarn_ui/widget.h"

namespace {

constexpr int kWidth = 1280;
constexpr int kHeight = 800;
constexpr int kCameraWidth = 640;
constexpr int kCameraHeight = 480;
constexpr std::string_view kChannel = "c_huddle";

// A camera-like picture: a gradient that shifts with `phase`, so every frame's differs.
std::vector<std::uint8_t> camera_picture(int phase) {
  std::vector<std::uint8_t> rgba(static_cast<std::size_t>(kCameraWidth) * kCameraHeight * 4);
  std::size_t i = 0;
  for (int y = 0; y < kCameraHeight; ++y) {
    for (int x = 0; x < kCameraWidth; ++x) {
      rgba[i++] = static_cast<std::uint8_t>(x + phase);
      rgba[i++] = static_cast<std::uint8_t>(y + 2 * phase);
      rgba[i++] = static_cast<std::uint8_t>((x ^ y) + phase);
      rgba[i++] = 255;
    }
  }
  return rgba;
}

struct CallRig {
  std::unique_ptr<zarn_ui::DocumentHost> doc_host =
      zarn_ui::DocumentHost::in_memory(chat::actions::chat_action_registry());
  std::unique_ptr<chat::app::ChatApp> app =
      std::make_unique<chat::app::ChatApp>(chat::app::kDemoIdentity);
  zarn_ui::BasicHost host;
  zarn_ui::TextRenderer text;
  cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, kWidth, kHeight);
  std::vector<std::string> users;

  // The local user and `others` members in the huddle, everyone with a camera picture.
  CallRig(int others, bool expanded) {
    host.doc_host = doc_host.get();
    host.theme_value = zarn_ui::launch::shot_theme({});
    chat::app::stage_demonstration(*app);
    frame();  // seeds the document
    (void)doc_host->write("bench", [&](crdt::Document& doc) {
      for (int i = 0; i < others; ++i) {
        const std::string user = "u_bench_" + std::to_string(i);
        chat::document::join_call(doc, kChannel, user);
        users.push_back(user);
      }
    });
    chat::calls::LocalCallState call;
    call.in_call = true;
    call.channel = std::string(kChannel);
    call.expanded = expanded;
    app->calls().stage(call);
    feed_pictures(camera_picture(0));
    frame();
  }
  ~CallRig() { cairo_surface_destroy(surface); }

  void feed_pictures(const std::vector<std::uint8_t>& picture) {
    auto& overlay = app->call_overlay();
    (void)overlay.self_view().feed(picture, kCameraWidth, kCameraHeight);
    for (const auto& u : users) {
      (void)overlay.pictures().ensure_camera(u).feed(picture, kCameraWidth, kCameraHeight);
    }
  }

  void frame() {
    host.time = std::chrono::steady_clock::now();
    zarn_ui::FrameCtx ctx(host);
    app->sync(ctx);
    const zarn_ui::Size size{kWidth, kHeight};
    (void)app->build_layout(zarn_ui::Constraints::tight(size), ctx);
    app->apply_layout({0, 0, size.width, size.height}, ctx);
    cairo_t* cr = cairo_create(surface);
    {
      zarn_ui::Painter painter(cr, 1, text);
      painter.clear(host.theme_value.surface_base);
      app->draw_with_presence(painter, ctx, zarn_ui::PresenceCtx{});
    }
    cairo_destroy(cr);
    benchmark::DoNotOptimize(cairo_image_surface_get_data(surface));
  }
};

// The timed frame, kept out of line so a profiler can count just these (callgrind
// --toggle-collect=timed_frame*).
[[gnu::noinline]] void timed_frame(CallRig& rig) {
  rig.frame();
}

void report(benchmark::State& state, const CallRig& rig) {
  state.counters["regions"] = static_cast<double>(rig.app->regions().size());
  state.counters["participants"] = static_cast<double>(rig.users.size() + 1);
}

// The stage with 9 participants whose pictures stay as they are.
void BM_StageFrame9Pictures(benchmark::State& state) {
  CallRig rig(8, true);
  for (auto _ : state) timed_frame(rig);
  report(state, rig);
}
BENCHMARK(BM_StageFrame9Pictures)->Unit(benchmark::kMillisecond);

// The same stage before any picture has arrived: avatars and "No video" in every tile.
void BM_StageFrame9Avatars(benchmark::State& state) {
  CallRig rig(8, true);
  rig.app->call_overlay().pictures().clear();
  rig.app->call_overlay().self_view().clear();
  rig.frame();
  for (auto _ : state) timed_frame(rig);
  report(state, rig);
}
BENCHMARK(BM_StageFrame9Avatars)->Unit(benchmark::kMillisecond);

// Live video: every frame, each of the 9 gets a new picture (handed over as RGBA) first.
void BM_StageFrame9LivePictures(benchmark::State& state) {
  CallRig rig(8, true);
  const std::vector<std::vector<std::uint8_t>> pictures{camera_picture(1), camera_picture(2)};
  std::size_t phase = 0;
  for (auto _ : state) {
    rig.feed_pictures(pictures[++phase % 2]);
    timed_frame(rig);
  }
  report(state, rig);
}
BENCHMARK(BM_StageFrame9LivePictures)->Unit(benchmark::kMillisecond);

// The window's frame with the floating card attached over the conversation.
void BM_WindowFrameWithCard(benchmark::State& state) {
  CallRig rig(3, false);
  for (auto _ : state) timed_frame(rig);
  report(state, rig);
}
BENCHMARK(BM_WindowFrameWithCard)->Unit(benchmark::kMillisecond);

// The same window without a call, for the card's share of the frame above.
void BM_WindowFrameWithoutCall(benchmark::State& state) {
  CallRig rig(3, false);
  rig.app->calls().stage({});
  rig.frame();
  for (auto _ : state) timed_frame(rig);
  report(state, rig);
}
BENCHMARK(BM_WindowFrameWithoutCall)->Unit(benchmark::kMillisecond);

// The detached card's own window: its frame is the card alone, painted the way the platform
// paints a floating surface (cleared, shifted to the card's corner), with the participant grid
// shown and the self view live.
void BM_DetachedCardFrame(benchmark::State& state) {
  CallRig rig(3, false);
  chat::calls::LocalCallState call = rig.app->calls().call_state();
  call.participants_shown = true;
  rig.app->calls().stage(call);
  rig.frame();
  auto& overlay = rig.app->call_overlay();
  const zarn_ui::Rect home = overlay.card_rect();
  overlay.stage_detached(zarn_ui::Rect::from_xywh(1400, 200, home.width(), home.height()),
                         std::chrono::steady_clock::now() - std::chrono::seconds(5));
  const zarn_ui::Rect card = overlay.card_rect();
  cairo_surface_t* own = cairo_image_surface_create(
      CAIRO_FORMAT_ARGB32, static_cast<int>(card.width()), static_cast<int>(card.height()));
  const std::vector<std::vector<std::uint8_t>> pictures{camera_picture(1), camera_picture(2)};
  std::size_t phase = 0;
  for (auto _ : state) {
    // The self view shows a new camera picture every frame.
    (void)overlay.self_view().feed(pictures[++phase % 2], kCameraWidth, kCameraHeight);
    cairo_t* cr = cairo_create(own);
    {
      zarn_ui::FrameCtx ctx(rig.host);
      zarn_ui::Painter painter(cr, 1, rig.text);
      painter.clear(rig.host.theme_value.surface_base);
      painter.push_translate(-card.x0, -card.y0);
      rig.app->draw_floating_surfaces(painter, ctx);
      painter.pop_transform();
    }
    cairo_destroy(cr);
    benchmark::DoNotOptimize(cairo_image_surface_get_data(own));
  }
  cairo_surface_destroy(own);
  report(state, rig);
}
BENCHMARK(BM_DetachedCardFrame)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
