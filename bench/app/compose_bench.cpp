// What a person waits for at the composer: a megabyte pasted (cut to one message) until the
// frame that shows it, and Enter until the message is on disk (appended and synced) and the
// frame that shows it is drawn, at 1280x800.
#include <benchmark/benchmark.h>
#include <cairo.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

#include "actions/dispatch.h"
#include "app/chat_app.h"
#include "app/shot.h"
#include "document/upkeep.h"
#include "platform/zarn_ui/host/document_host.h"
#include "platform/zarn_ui/launch.h"
#include "platform/zarn_ui/painter.h"
#include "platform/zarn_ui/persist/persist.h"
#include "platform/zarn_ui/text_renderer.h"
#include "platform/zarn_ui/widget.h"

namespace {

constexpr int kWidth = 1280;
constexpr int kHeight = 800;

// The demonstration workspace in a ChatApp on a document file in a fresh folder, drawn the way
// the window loop draws.
struct Rig {
  std::filesystem::path dir;
  std::unique_ptr<zarn_ui::DocumentHost> doc_host;
  chat::app::ChatApp app{chat::app::kDemoIdentity};
  zarn_ui::BasicHost host;
  zarn_ui::TextRenderer text;
  cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, kWidth, kHeight);

  Rig() {
    char tmpl[] = "/tmp/zarn-compose-bench-XXXXXX";
    if (::mkdtemp(tmpl) == nullptr) std::abort();
    dir = tmpl;
    auto handle = zarn_ui::persist::open_migrating({"bench"}, {}, dir / "workspace.automerge");
    if (!handle) std::abort();
    doc_host = std::make_unique<zarn_ui::DocumentHost>(std::move(handle).value(),
                                                       chat::actions::chat_action_registry());
    host.doc_host = doc_host.get();
    host.theme_value = zarn_ui::launch::shot_theme({});
    chat::app::stage_demonstration(app);
    frame();
    if (!doc_host->save()) std::abort();
  }
  ~Rig() {
    cairo_surface_destroy(surface);
    doc_host.reset();
    std::filesystem::remove_all(dir);
  }

  void frame() {
    host.time = std::chrono::steady_clock::now();
    zarn_ui::FrameCtx ctx(host);
    app.sync(ctx);
    const zarn_ui::Size size{kWidth, kHeight};
    (void)app.build_layout(zarn_ui::Constraints::tight(size), ctx);
    app.apply_layout({0, 0, size.width, size.height}, ctx);
    cairo_t* cr = cairo_create(surface);
    {
      zarn_ui::Painter painter(cr, 1, text);
      painter.clear(host.theme_value.surface_base);
      app.draw_with_presence(painter, ctx, zarn_ui::PresenceCtx{});
    }
    cairo_destroy(cr);
    benchmark::DoNotOptimize(cairo_image_surface_get_data(surface));
  }
  void event(const zarn_ui::Event& e) {
    zarn_ui::EventCtx ctx(host);
    app.handle_event(e, ctx);
  }
  void key(zarn_ui::Key k, zarn_ui::Modifiers mods = {}) {
    event(zarn_ui::KeyEvent{k, zarn_ui::KeyState::Pressed, mods, false});
  }
  void clear_draft() {
    (void)doc_host->write("bench", [&](crdt::Document& doc) {
      (void)chat::document::clear_draft(doc,
                                        chat::document::draft_key(app.model().current_channel));
    });
    frame();
  }
};

// Ctrl+V of 1 MiB of text into an empty composer, then the frame that shows it. Arg 0: prose
// (words and lines); arg 1: one unbroken run of letters, the worst case for line breaking.
void BM_PasteMegabyte(benchmark::State& state) {
  Rig rig;
  std::string text;
  if (state.range(0) == 1) {
    text.assign(1 << 20, 'a');
  } else {
    for (int i = 0; text.size() < (1u << 20); ++i) {
      text += "the quick brown fox jumps over the lazy dog ";
      if (i % 12 == 11) text += "\n";
    }
    text.resize(1 << 20);
  }
  rig.host.clipboard = text;
  for (auto _ : state) {
    state.PauseTiming();
    rig.clear_draft();
    state.ResumeTiming();
    rig.key(zarn_ui::Key::V, {.ctrl = true});
    rig.frame();
  }
  state.counters["held_bytes"] =
      static_cast<double>(rig.app.composer().fields().main_composer.text().size());
}
BENCHMARK(BM_PasteMegabyte)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

// Ctrl+A and Backspace over a full-size draft (what pasting 1 MiB leaves), then the frame that
// shows the empty composer: the draft's text in the document loses every character at once.
void BM_ClearFullDraft(benchmark::State& state) {
  Rig rig;
  rig.host.clipboard.assign(1 << 20, state.range(0) == 1 ? 'a' : ' ');
  if (state.range(0) == 0) {
    for (std::size_t i = 0; i + 5 < rig.host.clipboard.size(); i += 6)
      rig.host.clipboard.replace(i, 5, "words");
  }
  for (auto _ : state) {
    state.PauseTiming();
    rig.clear_draft();
    rig.key(zarn_ui::Key::V, {.ctrl = true});
    rig.frame();
    state.ResumeTiming();
    rig.key(zarn_ui::Key::A, {.ctrl = true});
    rig.key(zarn_ui::Key::Backspace);
    rig.frame();
  }
  if (!rig.app.composer().fields().main_composer.text().empty())
    state.SkipWithError("the draft was not cleared");
}
BENCHMARK(BM_ClearFullDraft)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

// Enter in the composer until the message is durable: the window saves what a person did before
// it draws the next frame (save_if_due), so this is Enter, the save, and that frame.
void BM_EnterToDurable(benchmark::State& state) {
  Rig rig;
  int n = 0;
  for (auto _ : state) {
    state.PauseTiming();
    rig.event(zarn_ui::TextEvent{"a message to keep " + std::to_string(n++)});
    rig.frame();
    if (!rig.doc_host->save()) std::abort();
    state.ResumeTiming();
    rig.key(zarn_ui::Key::Enter);
    if (!rig.doc_host->save_if_due(std::chrono::steady_clock::now())) std::abort();
    if (rig.doc_host->has_unsaved()) state.SkipWithError("the message was not saved at once");
    rig.frame();
  }
}
BENCHMARK(BM_EnterToDurable)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
