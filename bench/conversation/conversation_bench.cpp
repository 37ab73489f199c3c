/*
 * Measures how long one conversation frame takes to draw into a 1280×800 offscreen surface, for a
 * single channel filled with generated messages. World holds the whole setup: it builds the read
 * model and view records, adds n messages, and frame() makes one pass of state.frame,
 * draw_conversation and state.adopt. Most benchmarks draw one untimed frame first, then time
 * repeated frames after changing the scroll state, the cache or the message list.
 */
#include <benchmark/benchmark.h>
#include <cairo.h>
#include "tests/views/view_records.h"
#include "views/conversation.h"
#include "views/people.h"

using namespace chat;
using namespace chat::views;

namespace {
// add() picks from these words modulo 20, so the list must keep exactly twenty entries.
const char* kWords[] = {"the", "release", "build", "is",      "green", "again",  "after",
                        "we",  "fixed",   "flaky", "network", "test",  "please", "review",
                        "my",  "patch",   "today", "thanks",  "looks", "good"};

struct World {
  zarn_ui::Theme theme = zarn_ui::Theme::dark();
  document::ReadModel model;
  ViewRecords state;
  // surface is initialised before cr because it is declared first; the destructor frees them in
  // reverse order.
  cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, 1280, 800);
  cairo_t* cr = cairo_create(surface);
  zarn_ui::TextRenderer text;
  // Index of the next message add() creates; it drives that message's id, timestamp, author and
  // words.
  int next = 0;

  explicit World(int n) {
    state.shell.local = {"u_me", "Mira", "MI", 2};
    state.shell.layout.bounds = {0, 0, 1280, 800};
    state.shell.layout.scale = 1;
    state.shell.layout.panes.conversation_left = 316;
    state.shell.layout.panes.conversation_right = 1280;
    state.shell.layout.panes.heading = {316, 0, 1280, 60};
    model.workspaces.push_back({"ws", "North", "N", 0, 0});
    document::Channel c;
    c.id = "c";
    c.workspace = "ws";
    c.name = "general";
    model.channels.push_back(c);
    model.current_channel = "c";
    for (const char* id : {"u_me", "u_ann", "u_bob", "u_cy"}) {
      document::Person p;
      p.id = id;
      // Pointer arithmetic drops the first two characters, so "u_ann" gets the name "ann".
      p.name = id + 2;
      model.users.push_back(p);
      model.people.push_back(p);
    }
    // The 1000 spare slots let that many later add() calls append without reallocating the vector.
    model.messages.reserve(n + 1000);
    for (int i = 0; i < n; ++i) add();
  }
  ~World() {
    cairo_destroy(cr);
    cairo_surface_destroy(surface);
  }
  void add() {
    document::Message m;
    const int i = next++;
    m.id = "m" + std::to_string(i);
    // The author changes every third message and cycles through four people: i 0–2 gives u_me, 3–5
    // gives u_ann, and 12–14 gives u_me again.
    m.author = model.people[static_cast<std::size_t>(i / 3 % 4)].id;
    m.ts = 1782400000 + i * 40;
    m.text = "#" + std::to_string(i);
    for (int w = 0; w < 20; ++w) {
      m.text += ' ';
      // Mixing i, w and i % 13 varies the rows; for i = 1 and w = 2 the index is (7 + 6 + 4) % 20
      // = 17, giving "thanks".
      m.text += kWords[(i * 7 + w * 3 + w * w * (i % 13)) % 20];
    }
    // Every tenth message has a reaction, and every seventeenth has a mention of u_me.
    if (i % 10 == 0) m.reactions.push_back({"👍", {"u_ann", "u_me"}});
    if (i % 17 == 0) m.mentions.push_back({"u_me", 0, 3, false});
    m.channel = "c";
    model.messages.push_back(std::move(m));
  }
  void frame() {
    zarn_ui::Painter painter(cr, 1, text);
    ViewFrame f = state.frame(painter, theme, model);
    draw_conversation(f);
    // adopt() runs after each draw, so every timed frame includes it.
    state.adopt();
  }
};

void BM_FirstFrame10k(benchmark::State& s) {
  World w(10000);
  for (auto _ : s) {
    // Clearing the cache on each iteration makes every timed frame a first frame over all 10,000
    // messages.
    w.state.cache = ConversationCache{};
    w.frame();
  }
}
BENCHMARK(BM_FirstFrame10k)->Unit(benchmark::kMillisecond)->Iterations(5);

// The frame's fixed cost: heading, day label and composer, no rows.
void BM_EmptyChannelFrame(benchmark::State& s) {
  World w(0);
  // This untimed warm-up frame means the loop measures only repeated frames.
  w.frame();
  for (auto _ : s) w.frame();
}
BENCHMARK(BM_EmptyChannelFrame)->Unit(benchmark::kMillisecond);

void BM_IdleFrame10k(benchmark::State& s) {
  World w(10000);
  w.frame();
  for (auto _ : s) w.frame();
}
BENCHMARK(BM_IdleFrame10k)->Unit(benchmark::kMillisecond);

void BM_ScrolledFrame10k(benchmark::State& s) {
  World w(10000);
  w.frame();
  // Follow mode is switched off and the view moved 200000 px back, with one untimed frame drawn
  // there, so the loop times steady frames far from the bottom.
  w.state.conversation.follow_latest = false;
  w.state.conversation.scroll_offset = 200000;
  w.frame();
  for (auto _ : s) w.frame();
}
BENCHMARK(BM_ScrolledFrame10k)->Unit(benchmark::kMillisecond);

// Scrolling back 300 px a frame from the bottom: each frame brings rows not shaped yet into
// view (restarting at the bottom whenever the top is reached).
void BM_ScrollBackStep10k(benchmark::State& s) {
  World w(10000);
  w.frame();
  for (auto _ : s) {
    const double before = w.state.conversation.scroll_offset;
    w.state.conversation.follow_latest = false;
    w.state.conversation.scroll_offset += 300;
    w.frame();
    // An offset that grew by less than 299 means the top was reached; the return to the bottom
    // with a fresh cache happens while timing is paused.
    if (w.state.conversation.scroll_offset < before + 299) {
      s.PauseTiming();
      w.state.cache = ConversationCache{};
      w.state.conversation.follow_latest = true;
      w.state.conversation.scroll_offset = 0;
      w.frame();
      s.ResumeTiming();
    }
  }
}
BENCHMARK(BM_ScrollBackStep10k)->Unit(benchmark::kMillisecond);

void BM_NewMessageFrame10k(benchmark::State& s) {
  World w(10000);
  w.frame();
  for (auto _ : s) {
    // Each iteration times both the append and the frame that shows it.
    w.add();
    w.frame();
  }
}
BENCHMARK(BM_NewMessageFrame10k)->Unit(benchmark::kMillisecond)->Iterations(200);
}  // namespace

BENCHMARK_MAIN();
