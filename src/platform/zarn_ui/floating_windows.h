// FloatingWindows: the desktop windows of the root widget's detached floating surfaces. After
// every frame it collects the widget's surface request, opens a borderless, always-on-top
// window for a requested surface the widget lists, keeps each window over its surface's
// rectangle, paints the widget's floating surfaces into it, and closes it once the widget stops
// listing the surface. Input that lands on one of these windows reaches the widget in the main
// window's coordinates, so the widget's own hit regions answer it. Surface rectangles are the
// widget's logical coordinates relative to the main window; a move of the main window is
// reported back as a geometry event, so detached surfaces stay where they are on the desktop.
// Internal to the window loop; main thread only.
#pragma once

#include <SDL.h>

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/zarn_ui/geometry.h"
#include "platform/zarn_ui/theme.h"
#include "platform/zarn_ui/widget.h"

namespace zarn_ui {
class TextRenderer;
}

namespace zarn_ui::launch::detail {

class FloatingWindows {
 public:
  // `scale` is the main window's logical-to-device factor (the text scale).
  FloatingWindows(SDL_Window* main, double scale, const Theme& theme, TextRenderer& text);
  ~FloatingWindows();
  FloatingWindows(const FloatingWindows&) = delete;
  FloatingWindows& operator=(const FloatingWindows&) = delete;

  // Device pixels per window coordinate of the main window, as its last frame found.
  void set_pixel_ratio(double ratio) { pixel_ratio_ = ratio > 0 ? ratio : 1; }

  // Runs after every drawn frame of the main window. True when the widget should draw again
  // (a window opened and now shows its surface, or one closed).
  bool update(Widget& root, HostServices& host);

  // Input and window events of a floating window go to the widget (a close asks for the
  // surface's return); true when the event was one of theirs. Main-window moves are noted
  // (false is returned: the loop still sees them).
  bool route(const SDL_Event& event, Widget& root, HostServices& host, bool& dirty);

  std::size_t count() const { return windows_.size(); }
  // The window showing a surface, for tests; nullptr when there is none.
  SDL_Window* window_for(std::string_view surface_id) const;

 private:
  struct Window;
  Window* find(std::string_view id) const;
  Window* find(Uint32 window_id) const;
  bool open(const FloatingSurfaceInfo& info, std::string_view title, Widget& root);
  void place(Window& w);
  void paint(Window& w, Widget& root, HostServices& host);
  Point to_widget(const Window& w, Point device) const;

  SDL_Window* main_;
  double scale_;
  const Theme& theme_;
  TextRenderer& text_;
  double pixel_ratio_ = 1;
  int main_x_ = 0;
  int main_y_ = 0;
  std::vector<std::unique_ptr<Window>> windows_;
};

}  // namespace zarn_ui::launch::detail
