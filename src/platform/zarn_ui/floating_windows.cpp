/*
 * Mirrors the root widget's detached floating surfaces as borderless SDL windows and routes their
 * input back. update runs per frame: it drops windows whose surface is no longer listed, moves the
 * remaining ones, opens a window only for the surface named in the pending request, paints each
 * window by redrawing the widget's floating surfaces into a Cairo image uploaded to an SDL
 * texture, then reports Presented for the new windows. route turns main-window moves into geometry
 * events and maps a floating window's events into the main window's device coordinates.
 * Conversions combine scale_ (logical to device pixels) with pixel_ratio_ (device pixels per
 * window coordinate).
 */
#include "platform/zarn_ui/floating_windows.h"

#include <cairo.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstring>
#include <variant>

#include "platform/zarn_ui/painter.h"
#include "platform/zarn_ui/sdl_window.h"
#include "platform/zarn_ui/text_renderer.h"

namespace zarn_ui::launch::detail {

namespace {

// Returns 0 for other event kinds, which find(Uint32) treats as no window.
Uint32 window_of(const SDL_Event& ev) {
  switch (ev.type) {
    case SDL_WINDOWEVENT:
      return ev.window.windowID;
    case SDL_KEYDOWN:
    case SDL_KEYUP:
      return ev.key.windowID;
    case SDL_TEXTEDITING:
      return ev.edit.windowID;
    case SDL_TEXTINPUT:
      return ev.text.windowID;
    case SDL_MOUSEMOTION:
      return ev.motion.windowID;
    case SDL_MOUSEBUTTONDOWN:
    case SDL_MOUSEBUTTONUP:
      return ev.button.windowID;
    case SDL_MOUSEWHEEL:
      return ev.wheel.windowID;
    default:
      return 0;
  }
}

// Only X11 reports where the pointer is on the whole screen; elsewhere the event's own
// position is all there is.
bool global_pointer_known() {
  const char* driver = SDL_GetCurrentVideoDriver();
  return driver != nullptr && std::strcmp(driver, "x11") == 0;
}

// Clamping to ±1e6 before rounding keeps the result inside int.
int to_window_units(double v) {
  return static_cast<int>(std::lround(std::clamp(v, -1e6, 1e6)));
}

}  // namespace

// The placed_* fields cache what was last sent to SDL, so place skips unchanged calls and route
// can tell its own moves from the desktop's.
struct FloatingWindows::Window {
  std::string id;
  Rect rect;  // logical, main-window coordinates
  std::unique_ptr<SDL_Window, WindowDeleter> window;
  std::unique_ptr<SDL_Renderer, RendererDeleter> renderer;
  std::unique_ptr<SDL_Texture, TextureDeleter> texture;
  std::unique_ptr<cairo_surface_t, SurfaceDeleter> frame;
  Uint32 sdl_id = 0;
  int frame_w = 0;
  int frame_h = 0;
  double ratio = 1;  // device pixels per window coordinate
  int placed_x = 0;  // where the window was put, in screen coordinates
  int placed_y = 0;
  int placed_w = 0;
  int placed_h = 0;
};

// The main window's position is read now, so place has an origin before the first update.
FloatingWindows::FloatingWindows(SDL_Window* main, double scale, const Theme& theme,
                                 TextRenderer& text)
    : main_(main), scale_(scale > 0 ? scale : 1), theme_(theme), text_(text) {
  SDL_GetWindowPosition(main_, &main_x_, &main_y_);
}

FloatingWindows::~FloatingWindows() = default;

FloatingWindows::Window* FloatingWindows::find(std::string_view id) const {
  for (const auto& w : windows_) {
    if (w->id == id) return w.get();
  }
  return nullptr;
}

FloatingWindows::Window* FloatingWindows::find(Uint32 window_id) const {
  if (window_id == 0) return nullptr;
  for (const auto& w : windows_) {
    if (w->sdl_id == window_id) return w.get();
  }
  return nullptr;
}

SDL_Window* FloatingWindows::window_for(std::string_view surface_id) const {
  const Window* w = find(surface_id);
  return w ? w->window.get() : nullptr;
}

// With scale 2 and pixel ratio 1, k is 2, so a surface at logical x0 100 lands 200 window units
// right of the main window. Sizes stay at least 1, and SDL is only called when a rounded value
// changed.
void FloatingWindows::place(Window& w) {
  const double k = scale_ / pixel_ratio_;  // logical pixels to window coordinates
  const int x = main_x_ + to_window_units(w.rect.x0 * k);
  const int y = main_y_ + to_window_units(w.rect.y0 * k);
  const int width = std::max(1, to_window_units(w.rect.width() * k));
  const int height = std::max(1, to_window_units(w.rect.height() * k));
  if (width != w.placed_w || height != w.placed_h) {
    SDL_SetWindowSize(w.window.get(), width, height);
    w.placed_w = width;
    w.placed_h = height;
  }
  if (x != w.placed_x || y != w.placed_y) {
    SDL_SetWindowPosition(w.window.get(), x, y);
    w.placed_x = x;
    w.placed_y = y;
  }
}

// The window starts hidden at 1x1 and is shown only once sized, placed and given its opacity.
// HighDPI follows the main window so both report device pixels alike.
bool FloatingWindows::open(const FloatingSurfaceInfo& info, std::string_view title, Widget& root) {
  auto w = std::make_unique<Window>();
  w->id = info.surface_id;
  w->rect = info.rect;
  Uint32 flags = SDL_WINDOW_BORDERLESS | SDL_WINDOW_ALWAYS_ON_TOP | SDL_WINDOW_SKIP_TASKBAR |
                 SDL_WINDOW_UTILITY | SDL_WINDOW_HIDDEN;
  if ((SDL_GetWindowFlags(main_) & SDL_WINDOW_ALLOW_HIGHDPI) != 0) {
    flags |= SDL_WINDOW_ALLOW_HIGHDPI;
  }
  const std::string name(title.empty() ? std::string_view(info.surface_id) : title);
  w->window.reset(SDL_CreateWindow(name.c_str(), SDL_WINDOWPOS_UNDEFINED, SDL_WINDOWPOS_UNDEFINED,
                                   1, 1, flags));
  if (w->window) w->renderer.reset(SDL_CreateRenderer(w->window.get(), -1, 0));
  if (!w->window || !w->renderer) {
    // Without a window of its own the surface goes back to the main window.
    root.handle_surface_event({info.surface_id, SurfaceEventKind::Returned, info.rect, {}, false});
    return false;
  }
  w->sdl_id = SDL_GetWindowID(w->window.get());
  // INT_MIN forces the first place to set the position; the zero size cache already forces the
  // size.
  w->placed_x = w->placed_y = INT_MIN;
  place(*w);
  const std::uint8_t opacity = root.floating_surface_opacity();
  if (opacity < 255) (void)SDL_SetWindowOpacity(w->window.get(), opacity / 255.0f);
  SDL_ShowWindow(w->window.get());
  windows_.push_back(std::move(w));
  return true;
}

// Skips the frame when the renderer reports no size. ratio is recomputed on every paint, so
// to_widget follows DPI changes. The Cairo image and texture are recreated only when the device
// size changes; if either fails both are dropped and the next paint tries again.
void FloatingWindows::paint(Window& w, Widget& root, HostServices& host) {
  int ww = 0;
  int wh = 0;
  SDL_GetWindowSize(w.window.get(), &ww, &wh);
  int pw = 0;
  int ph = 0;
  if (SDL_GetRendererOutputSize(w.renderer.get(), &pw, &ph) != 0 || pw <= 0 || ph <= 0) return;
  w.ratio = ww > 0 ? static_cast<double>(pw) / ww : 1.0;
  if (!w.frame || pw != w.frame_w || ph != w.frame_h) {
    w.frame.reset(cairo_image_surface_create(CAIRO_FORMAT_ARGB32, pw, ph));
    w.texture.reset(SDL_CreateTexture(w.renderer.get(), SDL_PIXELFORMAT_ARGB8888,
                                      SDL_TEXTUREACCESS_STREAMING, pw, ph));
    if (cairo_surface_status(w.frame.get()) != CAIRO_STATUS_SUCCESS || !w.texture) {
      w.frame.reset();
      w.texture.reset();
      return;
    }
    w.frame_w = pw;
    w.frame_h = ph;
  }
  cairo_t* cr = cairo_create(w.frame.get());
  {
    // The same logical pixels as the main window, shifted to the surface's corner.
    Painter painter(cr, scale_ * w.ratio / pixel_ratio_, text_);
    painter.clear(theme_.surface_base);
    painter.push_translate(-w.rect.x0, -w.rect.y0);
    FrameCtx ctx(host);
    root.draw_floating_surfaces(painter, ctx);
    painter.pop_transform();
  }
  cairo_destroy(cr);
  // Flushed so Cairo has finished writing the pixels before SDL reads them.
  cairo_surface_flush(w.frame.get());
  SDL_UpdateTexture(w.texture.get(), nullptr, cairo_image_surface_get_data(w.frame.get()),
                    cairo_image_surface_get_stride(w.frame.get()));
  SDL_RenderClear(w.renderer.get());
  SDL_RenderCopy(w.renderer.get(), w.texture.get(), nullptr, nullptr);
  SDL_RenderPresent(w.renderer.get());
}

bool FloatingWindows::update(Widget& root, HostServices& host) {
  // Refreshed first, so place and later conversions use the current origin.
  SDL_GetWindowPosition(main_, &main_x_, &main_y_);
  const auto request = root.take_floating_surface_request();
  const auto listed = root.floating_surfaces();
  bool changed = false;

  const auto before = windows_.size();
  // Removing a window destroys its SDL objects through the deleters; any removal counts as a
  // change.
  std::erase_if(windows_, [&](const std::unique_ptr<Window>& w) {
    return std::none_of(listed.begin(), listed.end(),
                        [&](const FloatingSurfaceInfo& s) { return s.surface_id == w->id; });
  });
  changed = windows_.size() != before;

  std::vector<std::string> opened;
  for (const FloatingSurfaceInfo& info : listed) {
    if (Window* w = find(info.surface_id)) {
      w->rect = info.rect;
      place(*w);
    } else if (request && request->surface_id == info.surface_id) {
      // Only a surface the widget asked to show gets a window; the others are still in it.
      if (open(info, request->title, root)) opened.push_back(info.surface_id);
      changed = true;
    }
  }
  for (const auto& w : windows_) paint(*w, root, host);
  // Presented goes out after painting, so the new window already shows its surface.
  for (const std::string& id : opened) {
    const Window* w = find(id);
    root.handle_surface_event({id, SurfaceEventKind::Presented, w ? w->rect : Rect{}, {}, true});
  }
  return changed;
}

// A device x of 40 at ratio 2 is window x 20; a window placed 300 units right of the main window
// gives widget x 320 times pixel_ratio_.
Point FloatingWindows::to_widget(const Window& w, Point device) const {
  // Device pixels of the floating window, to the main window's device pixels.
  const double wx = device.x / w.ratio + (w.placed_x - main_x_);
  const double wy = device.y / w.ratio + (w.placed_y - main_y_);
  return {wx * pixel_ratio_, wy * pixel_ratio_};
}

// A main-window move becomes the opposite shift in logical pixels, e.g. a 50-unit move right at
// ratio 1 and scale 1 shifts every surface by -50, leaving it still on the desktop.
bool FloatingWindows::route(const SDL_Event& ev, Widget& root, HostServices& host, bool& dirty) {
  if (ev.type == SDL_WINDOWEVENT && ev.window.event == SDL_WINDOWEVENT_MOVED &&
      ev.window.windowID == SDL_GetWindowID(main_)) {
    // Detached surfaces stay put on the desktop while the window moves under them.
    const double k = pixel_ratio_ / scale_;
    const Point shift{-(ev.window.data1 - main_x_) * k, -(ev.window.data2 - main_y_) * k};
    main_x_ = ev.window.data1;
    main_y_ = ev.window.data2;
    if (shift.x != 0 || shift.y != 0) {
      for (const auto& w : windows_) {
        const Rect moved{w->rect.x0 + shift.x, w->rect.y0 + shift.y, w->rect.x1 + shift.x,
                         w->rect.y1 + shift.y};
        root.handle_surface_event({w->id, SurfaceEventKind::Geometry, moved, shift, true});
        dirty = true;
      }
    }
    return false;
  }

  Window* w = find(window_of(ev));
  if (w == nullptr) return false;
  if (ev.type == SDL_WINDOWEVENT) {
    switch (ev.window.event) {
      // Closing asks the widget to take the surface back; the window stays until the widget stops
      // listing it.
      case SDL_WINDOWEVENT_CLOSE:
        root.handle_surface_event({w->id, SurfaceEventKind::ReturnRequest, w->rect, {}, false});
        dirty = true;
        return true;
      case SDL_WINDOWEVENT_MOVED: {
        // Moved by the desktop rather than by us.
        if (ev.window.data1 == w->placed_x && ev.window.data2 == w->placed_y) return true;
        // The desktop's move in logical pixels, reported so the widget's rectangle follows the
        // window.
        const double k = pixel_ratio_ / scale_;
        const Point shift{(ev.window.data1 - w->placed_x) * k, (ev.window.data2 - w->placed_y) * k};
        w->placed_x = ev.window.data1;
        w->placed_y = ev.window.data2;
        const Rect moved{w->rect.x0 + shift.x, w->rect.y0 + shift.y, w->rect.x1 + shift.x,
                         w->rect.y1 + shift.y};
        root.handle_surface_event({w->id, SurfaceEventKind::Geometry, moved, shift, true});
        dirty = true;
        return true;
      }
      case SDL_WINDOWEVENT_EXPOSED:
      case SDL_WINDOWEVENT_SHOWN:
      case SDL_WINDOWEVENT_SIZE_CHANGED:
        dirty = true;
        return true;
      case SDL_WINDOWEVENT_LEAVE:
        break;  // the widget hears of the pointer leaving
      default:
        return true;
    }
  }
  auto event = translate_event(ev, w->ratio);
  // Events that produce nothing are still consumed as the floating window's.
  if (!event) return true;
  const std::string id = w->id;  // the widget may close the window while handling
  // Read before handling, since handling may end the capture.
  const bool dragging = root.captures_pointer();
  auto at = [&](Point device) {
    if (dragging && global_pointer_known()) {
      // The window follows the pointer during a drag, so its own coordinates lag behind.
      int gx = 0;
      int gy = 0;
      SDL_GetGlobalMouseState(&gx, &gy);
      return Point{(gx - main_x_) * pixel_ratio_, (gy - main_y_) * pixel_ratio_};
    }
    return to_widget(*w, device);
  };
  // Pointer moves and buttons take the global position during a drag; wheel events always use the
  // window's own position.
  if (auto* move = std::get_if<PointerMoveEvent>(&*event)) move->pos = at(move->pos);
  if (auto* button = std::get_if<ButtonEvent>(&*event)) button->pos = at(button->pos);
  if (auto* wheel = std::get_if<WheelEvent>(&*event)) wheel->pos = to_widget(*w, wheel->pos);
  EventCtx ctx(host);
  root.handle_floating_surface_event(id, *event, ctx);
  // The frame is marked dirty only when the widget handled the event.
  if (ctx.handled()) dirty = true;
  return true;
}

}  // namespace zarn_ui::launch::detail
