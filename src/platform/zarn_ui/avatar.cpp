/*
 * Draws an Avatar as a circle: a cover-fitted picture when one is set, otherwise a colour fill
 * with centred initials in a contrasting colour. set_image takes its own reference on the cairo
 * surface, and the unique_ptr's deleter drops that reference, so the caller and the avatar each
 * release their own.
 */
#include "platform/zarn_ui/avatar.h"

#include <glib.h>

#include <algorithm>

#include "platform/zarn_ui/names/initials.h"
#include "platform/zarn_ui/painter.h"

namespace zarn_ui {

std::string Avatar::initials_for_name(std::string_view name) {
  return zarn_ui::initials_for_name(name);
}

Avatar::Avatar(std::string initials, Color color) : initials_(std::move(initials)), color_(color) {}

void Avatar::set_image(cairo_surface_t* image) {
  image_.reset(image ? cairo_surface_reference(image) : nullptr);
}

void Avatar::draw(Painter& painter, Point center, double radius) const {
  // A zero or negative radius draws nothing.
  if (radius <= 0) return;
  const Rect box{center.x - radius, center.y - radius, center.x + radius, center.y + radius};
  if (image_) {
    painter.draw_image(image_.get(), box, ImageFit::Cover, radius);
    return;
  }
  painter.fill_circle(center, radius, color_);
  if (initials_.empty()) return;
  // Dark text on light colours, white on dark ones (perceived luminance).
  const double luma = 0.299 * color_.r + 0.587 * color_.g + 0.114 * color_.b;
  TextStyle style;
  // Initials longer than two characters (counted in UTF-8 characters, not bytes) use 0.75 of the
  // radius instead of 0.85, with a floor of 6. For example, radius 20 gives size 17 for "AB" and
  // 15 for "ABC".
  style.size = std::max(6.0, radius * (g_utf8_strlen(initials_.c_str(), -1) > 2 ? 0.75 : 0.85));
  style.weight = FontWeight::Semibold;
  // Fills whose weighted luma exceeds 0.6 get near-black text; all others get white.
  style.color = luma > 0.6 ? Color::rgb(0x1E1F22) : Color::rgb(0xFFFFFF);
  const Size size = painter.text().measure(initials_, style);
  // Shifting by half the measured size centres the text's box on the circle's centre.
  painter.draw_text(initials_, {center.x - size.width / 2, center.y - size.height / 2}, style);
}

}  // namespace zarn_ui
