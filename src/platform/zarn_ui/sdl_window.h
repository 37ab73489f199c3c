// The SDL2 side of the launcher: video initialisation, the window, event translation and the
// frame loop. Internal to zarn_ui; main thread only, except push_wake_event (any thread).
#pragma once

#include <SDL.h>
#include <cairo.h>

#include <optional>

#include "platform/base/result.h"
#include "platform/zarn_ui/event.h"
#include "platform/zarn_ui/launch.h"

namespace zarn_ui::launch::detail {

// For std::unique_ptr over what SDL and Cairo hand out.
struct WindowDeleter {
  void operator()(SDL_Window* w) const { SDL_DestroyWindow(w); }
};
struct RendererDeleter {
  void operator()(SDL_Renderer* r) const { SDL_DestroyRenderer(r); }
};
struct TextureDeleter {
  void operator()(SDL_Texture* t) const { SDL_DestroyTexture(t); }
};
struct SurfaceDeleter {
  void operator()(cairo_surface_t* s) const { cairo_surface_destroy(s); }
};

// Owns SDL's video subsystem for its lifetime.
class SdlVideo {
 public:
  // Fails with a readable message when no display can be reached.
  static zarn::Result<SdlVideo> init();
  SdlVideo(SdlVideo&& other) noexcept : active_(std::exchange(other.active_, false)) {}
  SdlVideo& operator=(SdlVideo&&) = delete;
  ~SdlVideo();

 private:
  SdlVideo() = default;
  bool active_ = true;
};

// Runs frames until the window closes, then saves the document. A person's action is saved
// before the frame after it is drawn; other writes by the host's trailing debounce.
zarn::Result<void> run_loop(LaunchConfig& config, App& app, DocumentHost& doc, Widget& root,
                            SdlVideo& video);

void push_wake_event();
void push_poll_event();
// Whether one of our windows has keyboard focus. Main thread.
bool window_focused();

// SDL keyboard state to the platform's key set; Key::Other for keys it does not name.
Key translate_key(SDL_Keycode code);
Modifiers translate_mods(Uint16 mod);
// One SDL event as platform events (none for events widgets do not see). `pixel_ratio`
// converts window coordinates to platform pixels.
std::optional<Event> translate_event(const SDL_Event& ev, double pixel_ratio);

}  // namespace zarn_ui::launch::detail
