/*
 * Drives one SDL2 window and the frame loop behind it. SdlVideo::init checks that a display can be
 * reached before it starts SDL video. run_loop opens the window and renderer, converts SDL events
 * into platform events for the root widget, and paints each frame with Cairo into an ARGB32 image
 * that is uploaded to a streaming texture. LoopHost is the HostServices object that widgets see:
 * it carries the loop's clock, the text scale and a redraw flag. The loop sleeps until an event,
 * an animation frame or the document's save deadline arrives, and it saves the document once more
 * when it closes.
 */
#include "platform/zarn_ui/sdl_window.h"

#include <cairo.h>

#include <algorithm>
#include <chrono>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

#include "platform/zarn_ui/floating_windows.h"
#include "platform/zarn_ui/painter.h"
#include "platform/zarn_ui/text_renderer.h"

namespace zarn_ui::launch::detail {

namespace {

using Clock = std::chrono::steady_clock;

constexpr Sint32 kWakeCode = 0x5a524e57;  // tags our user events among others
// Separate from kWakeCode. A poll lets the root poll its widgets without forcing a frame.
constexpr Sint32 kPollCode = 0x5a524e50;
// Minimum spacing between animation frames. Both the wait timeout and the check after events
// measure it from last_frame.
constexpr auto kAnimationFrame = std::chrono::milliseconds(16);

// A variable that is set but empty counts as unset.
bool env_set(const char* name) {
  const char* v = std::getenv(name);
  return v != nullptr && *v != '\0';
}

// What widgets see of the window loop.
class LoopHost : public HostServices {
 public:
  // Keeps references only, so doc and theme must outlive the host. run_loop keeps all three on its
  // stack.
  LoopHost(DocumentHost& doc, const Theme& theme) : doc_(doc), theme_(theme) {}

  // The text scale. run_loop sets it once, to the same value it gives the theme.
  double scale = 1;
  // The loop refreshes this before every sync, poll and event dispatch, so all widgets in one pass
  // see the same instant.
  Clock::time_point time = Clock::now();
  // Widgets set this through request_redraw. handle clears it before each event and reads it
  // afterwards.
  bool redraw = false;

  DocumentHost* document_host() override { return &doc_; }
  double text_scale() const override { return scale; }
  Clock::time_point now() const override { return time; }
  // Unlike now(), this reads the system clock on every call.
  std::chrono::system_clock::time_point wall_now() const override {
    return std::chrono::system_clock::now();
  }
  const Theme& theme() const override { return theme_; }
  void request_redraw() override { redraw = true; }
  std::string clipboard_text() override {
    // SDL returns a string that must be released with SDL_free. A null result becomes an empty
    // string.
    char* text = SDL_GetClipboardText();
    std::string out = text ? text : "";
    SDL_free(text);
    return out;
  }
  void set_clipboard_text(std::string_view text) override {
    // Copied because a string_view need not be null-terminated.
    std::string copy(text);
    SDL_SetClipboardText(copy.c_str());
  }

 private:
  DocumentHost& doc_;
  const Theme& theme_;
};

// Saves what is due; a failure is written once per new error text (the host retries it).
// True when saving started or stopped failing, which the window shows.
bool save_due(DocumentHost& doc, Clock::time_point now, std::string& reported) {
  // The failure state is sampled before saving so that the return value can compare before and
  // after.
  const bool failing = doc.last_save_error().has_value();
  auto saved = doc.save_if_due(now);
  if (saved) {
    // A success forgets the reported text, so a later failure with the same text is printed again.
    reported.clear();
  } else if (saved.error() != reported) {
    reported = saved.error();
    std::fprintf(stderr, "zarn_ui: saving the document failed: %s\n", reported.c_str());
  }
  // Example: with no prior error, a failed save returns true. The same error on the next call
  // returns false, and a success after that returns true.
  return doc.last_save_error().has_value() != failing;
}

}  // namespace

zarn::Result<SdlVideo> SdlVideo::init() {
  // SDL_VIDEODRIVER may name a driver that needs no display (offscreen); let SDL decide then.
  if (!env_set("SDL_VIDEODRIVER") && !env_set("DISPLAY") && !env_set("WAYLAND_DISPLAY")) {
    return zarn::make_error(
        "cannot open a window: no display (neither DISPLAY nor WAYLAND_DISPLAY is set); "
        "use --shot PATH to render without one");
  }
  // SDL_InitSubSystem returns 0 on success.
  if (SDL_InitSubSystem(SDL_INIT_VIDEO) != 0) {
    return zarn::make_error(std::string("cannot open a window: ") + SDL_GetError());
  }
  // The new value starts with active_ set, so its destructor shuts video down. A moved-from
  // instance has active_ false and does not.
  return SdlVideo();
}

// Only the instance that still holds active_ quits SDL.
SdlVideo::~SdlVideo() {
  if (active_) {
    SDL_QuitSubSystem(SDL_INIT_VIDEO);
    SDL_Quit();
  }
}

// The handler marks the loop dirty when it sees this code, so the next iteration draws a frame.
void push_wake_event() {
  SDL_Event ev{};
  ev.type = SDL_USEREVENT;
  ev.user.code = kWakeCode;
  SDL_PushEvent(&ev);  // fails harmlessly when no event queue runs
}

// Asks the loop to poll the root. The handler drops the request when a frame is already due.
void push_poll_event() {
  SDL_Event ev{};
  ev.type = SDL_USEREVENT;
  ev.user.code = kPollCode;
  SDL_PushEvent(&ev);
}

// Returns false before video is initialised, so SDL_GetKeyboardFocus is only consulted once SDL
// video is running.
bool window_focused() {
  return SDL_WasInit(SDL_INIT_VIDEO) != 0 && SDL_GetKeyboardFocus() != nullptr;
}

// Enter covers both the main and the keypad return key. SDLK_UNKNOWN maps to Key::Unknown, which
// is kept apart from the Other catch-all.
Key translate_key(SDL_Keycode code) {
  switch (code) {
    case SDLK_RETURN:
    case SDLK_KP_ENTER:
      return Key::Enter;
    case SDLK_ESCAPE:
      return Key::Escape;
    case SDLK_TAB:
      return Key::Tab;
    case SDLK_BACKSPACE:
      return Key::Backspace;
    case SDLK_DELETE:
      return Key::Delete;
    case SDLK_LEFT:
      return Key::Left;
    case SDLK_RIGHT:
      return Key::Right;
    case SDLK_UP:
      return Key::Up;
    case SDLK_DOWN:
      return Key::Down;
    case SDLK_HOME:
      return Key::Home;
    case SDLK_END:
      return Key::End;
    case SDLK_PAGEUP:
      return Key::PageUp;
    case SDLK_PAGEDOWN:
      return Key::PageDown;
    case SDLK_SPACE:
      return Key::Space;
    case SDLK_a:
      return Key::A;
    case SDLK_c:
      return Key::C;
    case SDLK_k:
      return Key::K;
    case SDLK_v:
      return Key::V;
    case SDLK_x:
      return Key::X;
    case SDLK_z:
      return Key::Z;
    case SDLK_UNKNOWN:
      return Key::Unknown;
    default:
      return Key::Other;
  }
}

// SDL's combined masks match either the left or the right key. The GUI key becomes super.
Modifiers translate_mods(Uint16 mod) {
  Modifiers m;
  m.shift = (mod & KMOD_SHIFT) != 0;
  m.ctrl = (mod & KMOD_CTRL) != 0;
  m.alt = (mod & KMOD_ALT) != 0;
  m.super = (mod & KMOD_GUI) != 0;
  return m;
}

std::optional<Event> translate_event(const SDL_Event& ev, double pixel_ratio) {
  // Scales window coordinates to output pixels. For example, with pixel_ratio 2 the point (10, 5)
  // becomes (20, 10).
  auto pt = [&](double x, double y) { return Point{x * pixel_ratio, y * pixel_ratio}; };
  switch (ev.type) {
    case SDL_KEYDOWN:
    case SDL_KEYUP: {
      KeyEvent k;
      // Maps the keysym, which is the layout-dependent key, not the physical scancode.
      k.key = translate_key(ev.key.keysym.sym);
      k.state = ev.type == SDL_KEYDOWN ? KeyState::Pressed : KeyState::Released;
      k.mods = translate_mods(ev.key.keysym.mod);
      k.repeat = ev.key.repeat != 0;
      return Event{k};
    }
    case SDL_TEXTINPUT:
      return Event{TextEvent{ev.text.text}};
    case SDL_TEXTEDITING:
      return Event{CompositionEvent{ev.edit.text, ev.edit.start}};
    case SDL_MOUSEMOTION:
      return Event{
          PointerMoveEvent{pt(ev.motion.x, ev.motion.y), translate_mods(SDL_GetModState())}};
    case SDL_MOUSEBUTTONDOWN:
    case SDL_MOUSEBUTTONUP: {
      ButtonEvent b;
      switch (ev.button.button) {
        case SDL_BUTTON_LEFT:
          b.button = MouseButton::Left;
          break;
        case SDL_BUTTON_MIDDLE:
          b.button = MouseButton::Middle;
          break;
        case SDL_BUTTON_RIGHT:
          b.button = MouseButton::Right;
          break;
        default:
          // Buttons other than left, middle and right produce no event.
          return std::nullopt;
      }
      b.state = ev.type == SDL_MOUSEBUTTONDOWN ? ButtonState::Pressed : ButtonState::Released;
      b.pos = pt(ev.button.x, ev.button.y);
      b.clicks = ev.button.clicks;
      b.mods = translate_mods(SDL_GetModState());
      return Event{b};
    }
    case SDL_MOUSEWHEEL: {
      WheelEvent w;
      // Flipped wheels are negated so that the sign of dx and dy does not depend on the system's
      // scroll-direction setting.
      double flip = ev.wheel.direction == SDL_MOUSEWHEEL_FLIPPED ? -1.0 : 1.0;
      // SDL reports wheel notches (fractional for smooth wheels and touchpads), never pixels.
      w.dx = ev.wheel.preciseX * flip;
      w.dy = ev.wheel.preciseY * flip;
      w.unit = WheelUnit::Lines;
      w.pos = pt(ev.wheel.mouseX, ev.wheel.mouseY);
      w.mods = translate_mods(SDL_GetModState());
      return Event{w};
    }
    case SDL_WINDOWEVENT:
      // Pointer leave is the only window event that widgets see. handle acts on the others itself.
      if (ev.window.event == SDL_WINDOWEVENT_LEAVE) return Event{PointerLeaveEvent{}};
      return std::nullopt;
    default:
      return std::nullopt;
  }
}

// The SdlVideo reference is unused here; requiring it means run_loop can only be called after init
// has succeeded.
zarn::Result<void> run_loop(LaunchConfig& config, App& app, DocumentHost& doc, Widget& root,
                            SdlVideo&) {
  float ddpi = 0;
  std::optional<double> dpi;
  // When SDL cannot report the DPI of display 0, text_scale_for receives no DPI.
  if (SDL_GetDisplayDPI(0, &ddpi, nullptr, nullptr) == 0) dpi = ddpi;
  const double scale = text_scale_for(dpi, std::getenv("ZARN_UI_SCALE"));

  // Falls back to 1280x800 when there is no callback, or when a side is not finite or is below 1.
  // For example, a NaN width becomes 1280.
  Size logical = config.default_window_size ? config.default_window_size() : Size{1280, 800};
  if (!std::isfinite(logical.width) || logical.width < 1) logical.width = 1280;
  if (!std::isfinite(logical.height) || logical.height < 1) logical.height = 800;

  Uint32 flags = SDL_WINDOW_SHOWN;
  if (config.resizable) flags |= SDL_WINDOW_RESIZABLE;
  if (config.high_dpi) flags |= SDL_WINDOW_ALLOW_HIGHDPI;
  if (config.always_on_top) flags |= SDL_WINDOW_ALWAYS_ON_TOP;
  if (config.start_fullscreen) flags |= SDL_WINDOW_FULLSCREEN_DESKTOP;
  // The pixel size is the logical size times scale, capped at 16384 per side. For example,
  // 1280x800 at scale 1.5 gives 1920x1200.
  std::unique_ptr<SDL_Window, WindowDeleter> window(
      SDL_CreateWindow(config.app_id.c_str(), SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED,
                       static_cast<int>(std::min(logical.width * scale, 16384.0)),
                       static_cast<int>(std::min(logical.height * scale, 16384.0)), flags));
  if (!window) return zarn::make_error(std::string("cannot create the window: ") + SDL_GetError());
  // Index -1 lets SDL choose the rendering driver.
  std::unique_ptr<SDL_Renderer, RendererDeleter> renderer(SDL_CreateRenderer(window.get(), -1, 0));
  if (!renderer) {
    return zarn::make_error(std::string("cannot create a renderer: ") + SDL_GetError());
  }

  Theme theme = Theme::dark();
  theme.scale = scale;
  LoopHost host(doc, theme);
  std::string save_error;
  host.scale = scale;
  TextRenderer text;
  PresenceCtx presence;
  // The frame and the texture are recreated together whenever the output size changes. frame_w and
  // frame_h record the size they were made for.
  std::unique_ptr<cairo_surface_t, SurfaceDeleter> frame;
  std::unique_ptr<SDL_Texture, TextureDeleter> texture;
  int frame_w = 0;
  int frame_h = 0;
  // Updated by every render. Events that arrive before the first render use 1.
  double pixel_ratio = 1;

  // Detached floating surfaces get desktop windows of their own.
  FloatingWindows floating(window.get(), scale, theme, text);

  // Turns on the TEXTINPUT and TEXTEDITING events. It is turned off again after the loop ends.
  SDL_StartTextInput();

  auto drain_dispatches = [&] {
    // Drains until the root has nothing pending. Failures are printed, not returned, so one failed
    // action does not end the loop.
    while (auto action = root.take_pending_dispatch()) {
      // The palette hands over what a person chose there.
      auto result = doc.dispatch_encoded(*action, Origin::Person);
      if (!result) {
        std::fprintf(stderr, "zarn_ui: action dispatch failed: %s\n",
                     result.error().display_text().c_str());
      }
    }
  };

  bool drawn = false;  // the last render painted a frame
  auto render = [&]() -> zarn::Result<void> {
    // Stays false when nothing was painted, and floating.update is only run after a painted frame.
    drawn = false;
    int ww = 0;
    int wh = 0;
    SDL_GetWindowSize(window.get(), &ww, &wh);
    int pw = 0;
    int ph = 0;
    // A failed query or a zero-sized output returns success without drawing.
    if (SDL_GetRendererOutputSize(renderer.get(), &pw, &ph) != 0 || pw <= 0 || ph <= 0) {
      return zarn::ok();  // minimised: nothing to paint
    }
    // The ratio of output pixels to window units. For example, a 2560-pixel output over a
    // 1280-unit window gives 2.0.
    pixel_ratio = ww > 0 ? static_cast<double>(pw) / ww : 1.0;
    floating.set_pixel_ratio(pixel_ratio);
    // Reallocates only when the size has changed.
    if (!frame || pw != frame_w || ph != frame_h) {
      frame.reset(cairo_image_surface_create(CAIRO_FORMAT_ARGB32, pw, ph));
      if (cairo_surface_status(frame.get()) != CAIRO_STATUS_SUCCESS) {
        frame.reset();
        return zarn::make_error("cannot allocate a " + std::to_string(pw) + "x" +
                                std::to_string(ph) + " frame");
      }
      // Cairo's ARGB32 is one native-endian 32-bit word per pixel, as is SDL's ARGB8888.
      texture.reset(SDL_CreateTexture(renderer.get(), SDL_PIXELFORMAT_ARGB8888,
                                      SDL_TEXTUREACCESS_STREAMING, pw, ph));
      if (!texture)
        return zarn::make_error(std::string("cannot create texture: ") + SDL_GetError());
      frame_w = pw;
      frame_h = ph;
    }
    // sync sees the current time. Dispatches it queued are drained before the save, so they are
    // saved too.
    host.time = Clock::now();
    FrameCtx ctx(host);
    root.sync(ctx);
    drain_dispatches();
    // What a person just did is on disk before the frame that shows it.
    (void)save_due(doc, Clock::now(), save_error);
    // The layout area is in output pixels divided by scale. For example, 1920x1200 at scale 1.5
    // gives 1280x800.
    Rect area{0, 0, pw / scale, ph / scale};
    root.set_floating_host_rect(area);
    (void)root.build_layout(Constraints::tight({area.x1, area.y1}), ctx);
    root.apply_layout(area, ctx);
    cairo_t* cr = cairo_create(frame.get());
    {
      Painter painter(cr, scale, text);
      painter.clear(theme.surface_base);
      root.draw_with_presence(painter, ctx, presence);
    }
    drawn = true;
    cairo_destroy(cr);
    // Flushing makes Cairo's pending drawing visible in the image data before it is read.
    cairo_surface_flush(frame.get());
    // The Cairo stride is passed as the row pitch because rows may be padded.
    SDL_UpdateTexture(texture.get(), nullptr, cairo_image_surface_get_data(frame.get()),
                      cairo_image_surface_get_stride(frame.get()));
    SDL_RenderClear(renderer.get());
    SDL_RenderCopy(renderer.get(), texture.get(), nullptr, nullptr);
    SDL_RenderPresent(renderer.get());
    return zarn::ok();
  };

  bool running = true;
  bool dirty = true;
  bool started = false;
  // Starts one second in the past, so the first animation frame is already due.
  Clock::time_point last_frame = Clock::now() - std::chrono::seconds(1);

  auto handle = [&](const SDL_Event& ev) {
    host.time = Clock::now();
    host.redraw = false;
    // Every event except quit reaches the floating windows first. When they take it, main-window
    // handling is skipped.
    if (ev.type != SDL_QUIT && floating.route(ev, root, host, dirty)) {
      drain_dispatches();
      if (host.redraw) dirty = true;
      // Capturing keeps pointer events coming from outside the window while the root holds the
      // pointer, for example during a drag.
      SDL_CaptureMouse(root.captures_pointer() ? SDL_TRUE : SDL_FALSE);
      return;
    }
    if (ev.type == SDL_QUIT ||
        (ev.type == SDL_WINDOWEVENT && ev.window.event == SDL_WINDOWEVENT_CLOSE)) {
      // Without a confirm_close callback the window always closes. With one, the callback may veto
      // the close.
      if (!config.confirm_close || config.confirm_close()) running = false;
      return;
    }
    if (ev.type == SDL_USEREVENT && ev.user.code == kWakeCode) {
      dirty = true;
      return;
    }
    if (ev.type == SDL_USEREVENT && ev.user.code == kPollCode) {
      // A frame about to be drawn polls anyway (its sync does the same work).
      if (dirty) return;
      host.time = Clock::now();
      FrameCtx ctx(host);
      if (root.poll(ctx)) dirty = true;
      drain_dispatches();
      return;
    }
    // These window events only mark the frame dirty. They then fall through to translate_event,
    // which yields nothing for them.
    if (ev.type == SDL_WINDOWEVENT) {
      switch (ev.window.event) {
        case SDL_WINDOWEVENT_SIZE_CHANGED:
        case SDL_WINDOWEVENT_EXPOSED:
        case SDL_WINDOWEVENT_RESTORED:
        case SDL_WINDOWEVENT_SHOWN:
          dirty = true;
          break;
        default:
          break;
      }
    }
    auto event = translate_event(ev, pixel_ratio);
    if (!event) return;
    host.time = Clock::now();
    host.redraw = false;
    EventCtx ctx(host);
    root.handle_event(*event, ctx);
    drain_dispatches();
    // A frame is drawn when a widget handled the event or asked for a redraw.
    if (ctx.handled()) dirty = true;
    if (host.redraw) dirty = true;
    SDL_CaptureMouse(root.captures_pointer() ? SDL_TRUE : SDL_FALSE);
  };

  while (running) {
    Clock::time_point now = Clock::now();
    const bool animating = root.needs_animation_frame();
    // A dirty loop polls without waiting. Otherwise it waits for the earlier of the next animation
    // frame and the save deadline, and it blocks with no timeout (-1) when neither applies.
    int timeout_ms = -1;
    if (dirty) {
      timeout_ms = 0;
    } else {
      std::optional<Clock::time_point> wake_at;
      if (animating) wake_at = last_frame + kAnimationFrame;
      if (auto deadline = doc.save_deadline()) {
        wake_at = wake_at ? std::min(*wake_at, *deadline) : *deadline;
      }
      if (wake_at) {
        // Rounds up so the loop does not wake just before the deadline and wait again. For
        // example, 3.2 ms becomes 4. The clamp turns a deadline that has passed into 0.
        auto ms = std::chrono::ceil<std::chrono::milliseconds>(*wake_at - now).count();
        timeout_ms = static_cast<int>(std::clamp<long long>(ms, 0, INT_MAX));
      }
    }
    SDL_Event ev;
    int got = timeout_ms < 0    ? SDL_WaitEvent(&ev)
              : timeout_ms == 0 ? SDL_PollEvent(&ev)
                                : SDL_WaitEventTimeout(&ev, timeout_ms);
    // Drains every queued event before drawing, so one frame covers a whole burst. A close stops
    // the draining immediately.
    while (got && running) {
      handle(ev);
      got = SDL_PollEvent(&ev);
    }
    if (!running) break;

    now = Clock::now();
    // This is where debounced saves run between frames. A change in the failure state forces a
    // frame so the window can show it.
    if (save_due(doc, now, save_error)) dirty = true;
    // animating was sampled before the events were handled.
    if (animating && now - last_frame >= kAnimationFrame) dirty = true;
    if (dirty) {
      // Cleared before rendering, so the steps after it can request another frame.
      dirty = false;
      last_frame = now;
      ZARN_TRY(render());
      // After the main frame, whose drawing the floating surfaces' hit regions join.
      if (drawn && floating.update(root, host)) dirty = true;
      if (root.take_surface_changed()) dirty = true;
      // on_started runs after the first render attempt, even if that attempt painted nothing.
      if (!started) {
        started = true;
        if (config.on_started) config.on_started(app);
      }
      if (config.on_frame) config.on_frame(app);
    }
  }

  SDL_StopTextInput();
  {
    host.time = Clock::now();
    FrameCtx ctx(host);
    root.will_close(ctx);
    drain_dispatches();
  }
  auto saved = doc.save();
  // A failed final save becomes the loop's error.
  if (!saved) return zarn::make_error("could not save the document on close: " + saved.error());
  return zarn::ok();
}

}  // namespace zarn_ui::launch::detail
