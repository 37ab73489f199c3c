/*
 * Tests the launcher's pieces one by one. These are flag parsing into a Mode and shot settings,
 * size parsing, text scale from DPI and ZARN_UI_SCALE, exit codes of run_shot, the shot theme,
 * run_window's errors and its real loop on SDL's offscreen driver, and SDL event translation.
 * ScopedEnv sets or unsets environment variables for one test. FakeHandle stands in for the
 * document store and counts saves and change notes into a LoopLog. The LoopLog outlives what
 * run_window destroys, so the loop test reads its counts afterwards.
 */
#include "platform/zarn_ui/launch.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>

#include "platform/zarn_ui/painter.h"
#include "platform/zarn_ui/sdl_window.h"

namespace zarn_ui::launch {
namespace {

namespace fs = std::filesystem;

// Sets (or unsets, with nullptr) environment variables for one test and restores them after.
class ScopedEnv {
 public:
  // A nullptr value unsets the variable. Either way the prior value, or nullopt when unset, is
  // recorded first.
  ScopedEnv(std::initializer_list<std::pair<const char*, const char*>> vars) {
    for (auto [name, value] : vars) {
      const char* old = std::getenv(name);
      saved_[name] = old ? std::optional<std::string>(old) : std::nullopt;
      if (value) {
        setenv(name, value, 1);
      } else {
        unsetenv(name);
      }
    }
  }
  // Restores every touched variable, unsetting those that did not exist before.
  ~ScopedEnv() {
    for (auto& [name, value] : saved_) {
      if (value) {
        setenv(name.c_str(), value->c_str(), 1);
      } else {
        unsetenv(name.c_str());
      }
    }
  }

 private:
  // Keyed by variable name, so restoration runs in name order.
  std::map<std::string, std::optional<std::string>> saved_;
};

// Outlives the handle and widget that run_window destroys before it returns.
struct LoopLog {
  int saves = 0;
  int notes = 0;
  int syncs = 0;
  int draws = 0;
  std::vector<Event> events;
};

// A handle with no document. Saves and change notes are counted into the given LoopLog, or into
// its own when none is passed.
class FakeHandle : public persist::DocumentHandle {
 public:
  explicit FakeHandle(LoopLog* log = nullptr) : log_(log ? log : &own_) {}
  // Must return a reference, so after recording the failure it aborts. Any code path that reaches
  // the document ends the test run.
  crdt::Document& doc() override {
    ADD_FAILURE() << "the document was not expected to be touched";
    std::abort();
  }
  const fs::path& path() const override { return path_; }
  zarn::Result<void> save() override {
    ++log_->saves;
    return zarn::ok();
  }
  void note_changed(std::chrono::steady_clock::time_point) override { ++log_->notes; }
  zarn::Result<void> save_if_due(std::chrono::steady_clock::time_point) override {
    return zarn::ok();
  }
  std::optional<std::chrono::steady_clock::time_point> save_deadline() const override {
    return std::nullopt;
  }

 private:
  fs::path path_;
  LoopLog own_;
  LoopLog* log_;
};

TEST(LaunchArgsTest, ParsesTheLauncherFlags) {
  struct Case {
    std::vector<std::string> args;
    bool ok;
    Mode mode;
    std::optional<std::string> layout;
    std::optional<ShotSize> size;
  };
  // Each failing case has an ok value of false. Refused inputs include a missing or empty --shot
  // value, --layout without --shot, a bad size, an unknown flag and --a11y without a path.
  // `--layout=` is accepted and yields an empty layout.
  const Case cases[] = {
      {{}, true, Mode::Window, {}, {}},
      {{"--shot", "out.png"}, true, Mode::Shot, {}, {}},
      {{"--shot", "o.png", "--layout", "call", "--size", "1280x800"},
       true,
       Mode::Shot,
       "call",
       ShotSize{1280, 800}},
      {{"--size=640x480", "--shot=o.png", "--layout="}, true, Mode::Shot, "", ShotSize{640, 480}},
      {{"--shot", "o.png", "--a11y", "o.json"}, true, Mode::Shot, {}, {}},
      {{"--shot"}, false, Mode::Window, {}, {}},
      {{"--shot", ""}, false, Mode::Window, {}, {}},
      {{"--layout", "call"}, false, Mode::Window, {}, {}},
      {{"--shot", "o.png", "--size", "12x"}, false, Mode::Window, {}, {}},
      {{"--shot", "o.png", "--verbose"}, false, Mode::Window, {}, {}},
      {{"--shot", "o.png", "--a11y"}, false, Mode::Window, {}, {}},
  };
  for (const auto& c : cases) {
    std::string joined;
    for (const auto& a : c.args) joined += a + " ";
    SCOPED_TRACE(joined);
    auto inv = parse_args(c.args);
    ASSERT_EQ(inv.has_value(), c.ok) << (inv ? "" : inv.error());
    // Mode and shot fields are checked only for accepted arguments.
    if (!c.ok) continue;
    EXPECT_EQ(inv->mode, c.mode);
    EXPECT_EQ(inv->shot.layout, c.layout);
    EXPECT_EQ(inv->shot.size, c.size);
  }
  // Checks the output and a11y paths, which the case table does not compare.
  auto full = parse_args(std::vector<std::string>{"--shot", "a.png", "--a11y", "a.json"});
  ASSERT_TRUE(full.has_value());
  EXPECT_EQ(full->shot.output, fs::path("a.png"));
  EXPECT_EQ(full->shot.a11y, fs::path("a.json"));
}

TEST(LaunchArgsTest, SizeMustBeSaneDimensions) {
  // Width and height must each be in 1..16384, separated by 'x' or 'X'. Signs, spaces, a third
  // part, an empty string and numbers too large to fit are refused.
  const std::pair<const char*, std::optional<ShotSize>> cases[] = {
      {"1280x800", ShotSize{1280, 800}},
      {"1X1", ShotSize{1, 1}},
      {"16384x16384", ShotSize{16384, 16384}},
      {"16385x10", std::nullopt},
      {"0x10", std::nullopt},
      {"10x0", std::nullopt},
      {"x10", std::nullopt},
      {"10x", std::nullopt},
      {"-5x10", std::nullopt},
      {"10x10x10", std::nullopt},
      {"99999999999x1", std::nullopt},
      {" 10x10", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& [text, want] : cases) {
    SCOPED_TRACE(text);
    auto got = parse_size(text);
    ASSERT_EQ(got.has_value(), want.has_value());
    if (want) {
      EXPECT_EQ(*got, *want);
    }
  }
}

TEST(LaunchScaleTest, DpiAndOverride) {
  struct Case {
    std::optional<double> dpi;
    const char* env;
    double want;
  };
  // Scale is DPI/96 with a floor of 1: 192 gives 2, 144 gives 1.5, and 72 would give 0.75 but
  // yields 1. A valid override replaces it, and 0.5 still yields 1. Empty or unparsable values
  // such as "abc" and "-3" fall back to the DPI scale.
  const Case cases[] = {
      {std::nullopt, nullptr, 1}, {96.0, nullptr, 1}, {192.0, nullptr, 2},  {72.0, nullptr, 1},
      {144.0, "", 1.5},           {144.0, "2", 2},    {96.0, "1.25", 1.25}, {192.0, "0.5", 1},
      {192.0, "abc", 2},          {192.0, "-3", 2},   {96.0, "nan", 1},     {96.0, "2x", 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.env ? c.env : "(unset)");
    EXPECT_DOUBLE_EQ(text_scale_for(c.dpi, c.env), c.want);
  }
}

TEST(LaunchShotTest, CallbackDecidesEveryLayoutAndFailuresExitNonZero) {
  std::vector<ShotRequest> seen;
  zarn::Result<void> answer = zarn::ok();
  LaunchConfig config;
  config.shot_layouts = {"narrow", "call"};
  // The callback records each request and returns the current answer. Both can be changed between
  // calls.
  config.shot = [&](const ShotRequest& r) -> zarn::Result<void> {
    seen.push_back(r);
    return answer;
  };
  ShotRequest known{.layout = "call", .output = "x.png"};
  ShotRequest unknown{.layout = "no-such-layout", .output = "x.png"};
  // A layout missing from shot_layouts still reaches the callback and succeeds, so the callback
  // decides what to do with it.
  EXPECT_EQ(run_shot(config, known), 0);
  EXPECT_EQ(run_shot(config, unknown), 0);
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[1].layout, "no-such-layout");

  // A callback error makes run_shot return 1.
  answer = zarn::make_error("missing screenshot output");
  EXPECT_EQ(run_shot(config, known), 1);

  // Asked for accessibility output the callback never wrote: not a success.
  answer = zarn::ok();
  // Asks for accessibility output at a path that is removed first, so the callback cannot have
  // written it.
  ShotRequest with_a11y{.output = "x.png", .a11y = fs::temp_directory_path() / "zarn-none.json"};
  fs::remove(*with_a11y.a11y);
  EXPECT_EQ(run_shot(config, with_a11y), 1);

  // A stale file from an earlier run does not count; a fresh write does.
  { std::ofstream(*with_a11y.a11y) << "{}"; }
  // A file an hour older than the run does not count as written by it, so the result is still 1.
  fs::last_write_time(*with_a11y.a11y,
                      fs::last_write_time(*with_a11y.a11y) - std::chrono::hours(1));
  EXPECT_EQ(run_shot(config, with_a11y), 1);
  config.shot = [&](const ShotRequest& r) -> zarn::Result<void> {
    std::ofstream(*r.a11y) << "{\"fresh\":true}";
    return zarn::ok();
  };
  // The new callback writes the file during the run, which is accepted as fresh.
  EXPECT_EQ(run_shot(config, with_a11y), 0);
  fs::remove(*with_a11y.a11y);

  LaunchConfig empty;
  // A config without a shot callback returns 2, distinct from a failed shot.
  EXPECT_EQ(run_shot(empty, known), 2);
}

TEST(LaunchShotTest, ShotThemeSettlesMotion) {
  Theme t = shot_theme({});
  EXPECT_TRUE(t.reduced_motion);
  EXPECT_EQ(t.effective_motion().count(), 0);
}

TEST(LaunchWindowTest, MissingDisplayIsACleanErrorBeforeTheDocumentOpens) {
  // Clears every variable that could select a display, so run_window has no display to use.
  ScopedEnv env{{"DISPLAY", nullptr}, {"WAYLAND_DISPLAY", nullptr}, {"SDL_VIDEODRIVER", nullptr}};
  int opened = 0;
  LaunchConfig config;
  config.app_factory = [] { return std::make_unique<Widget>(); };
  config.open_document =
      [&](const persist::OpenContext&,
          const persist::OpenOptions&) -> zarn::Result<std::unique_ptr<persist::DocumentHandle>> {
    ++opened;
    return std::unique_ptr<persist::DocumentHandle>(std::make_unique<FakeHandle>());
  };
  auto r = run_window(config);
  ASSERT_FALSE(r.has_value());
  EXPECT_NE(r.error().find("no display"), std::string::npos) << r.error();
  // The display check comes before open_document, which is never called.
  EXPECT_EQ(opened, 0);

  LaunchConfig incomplete;
  // A default config, with no app factory or document opener, is refused as well.
  EXPECT_FALSE(run_window(incomplete).has_value());
}

// Scans the video drivers this SDL build reports.
bool has_video_driver(std::string_view name) {
  for (int i = 0; i < SDL_GetNumVideoDrivers(); ++i) {
    if (name == SDL_GetVideoDriver(i)) return true;
  }
  return false;
}

// Runs the real loop on SDL's offscreen driver: one frame, one key, then the window closes.
TEST(LaunchWindowTest, LoopDrivesWidgetAndSavesOnClose) {
  if (!has_video_driver("offscreen")) GTEST_SKIP() << "SDL has no offscreen driver";
#if defined(__SANITIZE_ADDRESS__)
  // SDL's offscreen driver loads Mesa's EGL, whose allocations LeakSanitizer reports once the
  // library is unloaded; the plain build runs this test.
  GTEST_SKIP() << "Mesa EGL leaks under LeakSanitizer";
#endif
  // The offscreen driver needs no display. ZARN_UI_SCALE=2 fixes the scale that sync and draw
  // check below.
  ScopedEnv env{{"SDL_VIDEODRIVER", "offscreen"}, {"ZARN_UI_SCALE", "2"}};

  struct Recorder : Widget {
    explicit Recorder(LoopLog& log) : log(log) {}
    LoopLog& log;
    void sync(FrameCtx& ctx) override {
      ++log.syncs;
      EXPECT_DOUBLE_EQ(ctx.text_scale(), 2);
    }
    // At scale 2 the painter still sees logical bounds of 320x200, matching default_window_size.
    void draw(Painter& p, FrameCtx&) override {
      ++log.draws;
      EXPECT_DOUBLE_EQ(p.scale(), 2);
      EXPECT_EQ(bounds(), (Rect{0, 0, 320, 200}));
      p.fill_rect(bounds(), {1, 0, 0, 1});
    }
    // Marks key events as handled and lets other events pass.
    void handle_event(const Event& e, EventCtx& ctx) override {
      log.events.push_back(e);
      if (std::holds_alternative<KeyEvent>(e)) ctx.set_handled();
    }
  };

  LoopLog log;
  bool started = false;
  int saves_at_close = -1;
  LaunchConfig config;
  config.app_id = "org.example.demo";
  config.default_window_size = [] { return Size{320, 200}; };
  // Registers "demo.kind" with a null decoder. on_started checks that registration took place
  // before the loop ran.
  config.register_actions = [&](App& app) {
    app.action_registry_mut().insert("demo.kind", nullptr);
  };
  config.app_factory = [&] { return std::make_unique<Recorder>(log); };
  config.open_document =
      [&](const persist::OpenContext& ctx,
          const persist::OpenOptions&) -> zarn::Result<std::unique_ptr<persist::DocumentHandle>> {
    EXPECT_EQ(ctx.app_id, "org.example.demo");
    return std::unique_ptr<persist::DocumentHandle>(std::make_unique<FakeHandle>(&log));
  };
  // Queues an Enter key press and then a quit, so the loop handles one key and closes.
  config.on_started = [&](App& app) {
    started = true;
    EXPECT_TRUE(app.action_registry().contains("demo.kind"));
    SDL_Event key{};
    key.type = SDL_KEYDOWN;
    key.key.keysym.sym = SDLK_RETURN;
    SDL_PushEvent(&key);
    App::wake();
    SDL_Event quit{};
    quit.type = SDL_QUIT;
    SDL_PushEvent(&quit);
  };
  // Records how many saves happened before closing was confirmed. Returning true lets the window
  // close.
  config.confirm_close = [&] {
    saves_at_close = log.saves;
    return true;
  };

  auto r = run_window(config);
  ASSERT_TRUE(r.has_value()) << r.error();
  EXPECT_TRUE(started);
  EXPECT_GE(log.syncs, 1);
  // Every sync was followed by a draw.
  EXPECT_EQ(log.syncs, log.draws);
  bool saw_enter = false;
  for (const auto& e : log.events) {
    if (const auto* k = std::get_if<KeyEvent>(&e)) saw_enter = saw_enter || k->key == Key::Enter;
  }
  EXPECT_TRUE(saw_enter);
  // No save happened before the close was confirmed, and exactly one happened on close.
  EXPECT_EQ(saves_at_close, 0);
  EXPECT_EQ(log.saves, 1);  // closing the window saves once
}

TEST(LaunchEventTest, SdlEventsBecomePlatformEvents) {
  // The keypad Enter maps to Key::Enter too. Keys without a mapping become Other, and SDLK_UNKNOWN
  // becomes Unknown.
  const std::pair<SDL_Keycode, Key> keys[] = {
      {SDLK_RETURN, Key::Enter},
      {SDLK_KP_ENTER, Key::Enter},
      {SDLK_ESCAPE, Key::Escape},
      {SDLK_a, Key::A},
      {SDLK_z, Key::Z},
      {SDLK_F5, Key::Other},
      {SDLK_UNKNOWN, Key::Unknown},
  };
  for (auto [code, key] : keys) {
    SCOPED_TRACE(code);
    EXPECT_EQ(detail::translate_key(code), key);
  }
  // Left Ctrl plus right Shift yields ctrl and shift with no side recorded.
  EXPECT_EQ(detail::translate_mods(KMOD_LCTRL | KMOD_RSHIFT),
            (Modifiers{.shift = true, .ctrl = true}));

  SDL_Event wheel{};
  wheel.type = SDL_MOUSEWHEEL;
  wheel.wheel.preciseY = 1.5f;
  wheel.wheel.direction = SDL_MOUSEWHEEL_FLIPPED;
  wheel.wheel.mouseX = 10;
  wheel.wheel.mouseY = 20;
  // The event position is multiplied by the scale argument, so (10, 20) at 2.0 becomes (20, 40).
  auto ev = detail::translate_event(wheel, 2.0);
  ASSERT_TRUE(ev.has_value());
  const auto& w = std::get<WheelEvent>(*ev);
  // A flipped wheel inverts the precise amount: 1.5 becomes -1.5, measured in lines.
  EXPECT_DOUBLE_EQ(w.dy, -1.5);
  EXPECT_EQ(w.unit, WheelUnit::Lines);
  EXPECT_EQ(w.pos, (Point{20, 40}));

  SDL_Event press{};
  press.type = SDL_MOUSEBUTTONDOWN;
  press.button.button = SDL_BUTTON_RIGHT;
  press.button.x = 7;
  press.button.y = 9;
  press.button.clicks = 2;
  ev = detail::translate_event(press, 1.0);
  ASSERT_TRUE(ev.has_value());
  const auto& b = std::get<ButtonEvent>(*ev);
  EXPECT_EQ(b.button, MouseButton::Right);
  EXPECT_EQ(b.clicks, 2);
  EXPECT_EQ(b.pos, (Point{7, 9}));

  // Extra mouse buttons such as X1 produce no platform event.
  press.button.button = SDL_BUTTON_X1;
  EXPECT_FALSE(detail::translate_event(press, 1.0).has_value());

  SDL_Event edit{};
  edit.type = SDL_TEXTEDITING;
  std::snprintf(edit.edit.text, sizeof(edit.edit.text), "%s", "ni");
  edit.edit.start = 2;
  // Composing text keeps the edit text and uses its start as the cursor: "ni" with the cursor at
  // 2.
  ev = detail::translate_event(edit, 1.0);
  ASSERT_TRUE(ev.has_value());
  EXPECT_EQ(std::get<CompositionEvent>(*ev).text, "ni");
  EXPECT_EQ(std::get<CompositionEvent>(*ev).cursor, 2);
}

}  // namespace
}  // namespace zarn_ui::launch
