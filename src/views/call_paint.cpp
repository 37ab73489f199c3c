/*
 * Paints the pieces that the call stage and the card share, as free functions over the frame's
 * painter, text renderer, theme and read model. The name chip and the badges use fixed logical
 * sizes, while avatar radii grow with theme_scale. The chip, the two badges and the centred line
 * skip drawing when their area is too small for them, so callers can hand them any tile.
 * draw_self_view builds its placeholder from draw_avatar and draw_centered_line, centred in the
 * room above the name chip's band.
 */
#include "views/call_paint.h"

#include <algorithm>
#include <cmath>

#include "platform/zarn_ui/avatar.h"
#include "platform/zarn_ui/video_player.h"
#include "views/people.h"

namespace chat::views::call_paint {

namespace {

using zarn_ui::Color;
using zarn_ui::FontWeight;
using zarn_ui::Point;
using zarn_ui::Rect;
using zarn_ui::Size;

constexpr std::string_view kMicOn = "\xF0\x9F\x8E\xA4";   // 🎤
constexpr std::string_view kMicOff = "\xF0\x9F\x94\x87";  // 🔇

constexpr double kChipSize = 12;
constexpr double kChipInset = 10;
constexpr double kChipPadX = 8;
constexpr double kChipPadY = 3;
constexpr double kBadgeHeight = 24;
constexpr double kBadgeSize = 11.5;
// Height kept free at the tile's bottom when the self-view placeholder centres its avatar and
// caption, so they do not sit under the chip.
constexpr double kChipBand = 30;  // the name chip's strip along the bottom

}  // namespace

double theme_scale(const ViewFrame& frame) {
  const double s = frame.theme.scale;
  // A NaN or infinite scale falls back to 1, and a finite scale below 1 is raised to 1, so avatar
  // bounds never shrink below their logical sizes.
  return std::isfinite(s) ? std::max(s, 1.0) : 1.0;
}

std::string participant_name(const ViewFrame& frame, std::string_view user) {
  const document::Person* person = find_person(frame.model, user);
  return person ? person->name : std::string();
}

void draw_avatar(ViewFrame& frame, Point center, double radius, std::string_view user,
                 LocalFallback fallback) {
  const document::Person* person = find_person(frame.model, user);
  // A user missing from the read model gets no avatar unless Letter is asked for; then any such
  // user is drawn as "Y" in the local user's colour.
  if (person == nullptr) {
    if (fallback == LocalFallback::Letter) {
      const auto& local = frame.shell().local;
      zarn_ui::Avatar("Y", person_color(frame.theme, static_cast<std::int64_t>(local.color_idx)))
          .draw(frame.painter, center, radius);
    }
    return;
  }
  std::string initials = person->initials;
  // A person with no stored initials gets initials derived from the name.
  if (initials.empty()) initials = zarn_ui::Avatar::initials_for_name(person->name);
  zarn_ui::Avatar(initials, person_color(frame.theme, person->color_idx))
      .draw(frame.painter, center, radius);
}

void draw_name_chip(ViewFrame& frame, const Rect& tile, std::string_view name, bool muted) {
  std::string text(muted ? kMicOff : kMicOn);
  text += "  ";
  text += name;
  // The room left for text after the inset on both sides and the pill's padding: a tile 200 wide
  // leaves 200 − 20 − 16 = 164. Tiles narrower than 44 get no chip.
  const double max_text = tile.width() - 2 * kChipInset - 2 * kChipPadX;
  if (max_text < 8) return;
  const auto chip_style = style(kChipSize, Color::rgb(0xFFFFFF), FontWeight::Medium);
  const auto options = one_line(max_text);
  const Size size = frame.text().measure(text, chip_style, options);
  const double h = size.height + 2 * kChipPadY;
  // The pill hugs the measured text and sits kChipInset in from the tile's left and bottom edges.
  // It is skipped when it would poke above the tile's top.
  const Rect chip{tile.x0 + kChipInset, tile.y1 - kChipInset - h,
                  tile.x0 + kChipInset + size.width + 2 * kChipPadX, tile.y1 - kChipInset};
  if (chip.y0 < tile.y0) return;
  frame.painter.fill_rounded_rect(chip, h / 2, Color{0, 0, 0, 0.55});
  frame.painter.draw_text(text, {chip.x0 + kChipPadX, chip.y0 + kChipPadY}, chip_style, options);
}

void draw_outline(ViewFrame& frame, const Rect& rect, double radius, bool ring,
                  double hairline_width) {
  if (ring) {
    constexpr double kRing = 2.5;
    // The stroke is inset by half its width so it lies wholly inside the rectangle, and the radius
    // shrinks by the same amount, never below 0, so the corners stay concentric with the tile's.
    frame.painter.stroke_rounded_rect(rect.inset(kRing / 2), std::max(radius - kRing / 2, 0.0),
                                      frame.theme.accent, kRing);
  } else {
    frame.painter.stroke_rounded_rect(rect.inset(hairline_width / 2),
                                      std::max(radius - hairline_width / 2, 0.0), frame.theme.edge,
                                      hairline_width);
  }
}

void draw_self_view(ViewFrame& frame, const CallOverlayView& view, const Rect& rect,
                    const SelfViewStyle& st) {
  if (rect.empty()) return;
  auto& p = frame.painter;
  // A player with video replaces the whole placeholder, including its background.
  if (view.self_view != nullptr && view.self_view->has_video()) {
    view.self_view->draw(p, rect, st.radius);
    return;
  }
  p.fill_rounded_rect(rect, st.radius, frame.theme.surface_sunken);
  const double s = theme_scale(frame);
  // For example, a rect 300 tall at scale 1 gives 300 × 0.2 = 60, which is clamped down to 52.
  const double r =
      std::clamp(rect.height() * st.avatar_share, st.min_avatar * s, st.max_avatar * s);
  const auto caption = style(st.caption_size, frame.theme.text_muted);
  const double line = frame.text().line_height(caption);
  const double gap = 8;
  // Centred in the room above the name chip.
  const double top = (rect.y0 + rect.y1 - kChipBand) / 2 - (2 * r + gap + line) / 2;
  p.push_clip(rect, st.radius);
  draw_avatar(frame, {rect.center().x, top + r}, r, frame.shell().local.id, LocalFallback::Letter);
  draw_centered_line(frame, "Camera off", rect.center().x, top + 2 * r + gap, rect.width() - 16,
                     caption);
  p.pop_clip();
}

double draw_centered_line(ViewFrame& frame, std::string_view text, double cx, double y,
                          double max_width, const zarn_ui::TextStyle& text_style) {
  // Returns 0 without drawing, so callers that stack lines by the returned height add nothing for
  // a line that had no room.
  if (max_width < 1) return 0;
  const auto options = one_line(max_width);
  const Size size = frame.text().measure(text, text_style, options);
  frame.painter.draw_text(text, {cx - size.width / 2, y}, text_style, options);
  return size.height;
}

void draw_live_badge(ViewFrame& frame, const Rect& area, std::string_view what) {
  std::string text = "Live \xC2\xB7 ";
  text += what;
  const auto badge_style = style(kBadgeSize, frame.theme.text_strong, FontWeight::Semibold);
  // 12 of margin on each side, plus 34 of pill padding around the text (the dot and the gap before
  // the text, 24, and 10 after). The area also needs room for the 24-high pill plus 24 of margin.
  const double max_text = area.width() - 24 - 34;
  if (max_text < 8 || area.height() < kBadgeHeight + 24) return;
  const auto options = one_line(max_text);
  const Size size = frame.text().measure(text, badge_style, options);
  const Rect pill = Rect::from_xywh(area.x0 + 12, area.y0 + 12, size.width + 34, kBadgeHeight);
  frame.painter.fill_rounded_rect(pill, 12, Color{0, 0, 0, 0.6});
  frame.painter.fill_circle({pill.x0 + 14, pill.center().y}, 4, frame.theme.danger);
  frame.painter.draw_text(text, {pill.x0 + 24, pill.center().y - size.height / 2}, badge_style,
                          options);
}

void draw_screen_badge(ViewFrame& frame, const Rect& tile) {
  constexpr double kSize = 26;
  // The 26 square badge sits 10 in from the top-right corner, so the tile must be at least 46
  // along each side.
  if (tile.width() < kSize + 20 || tile.height() < kSize + 20) return;
  auto& p = frame.painter;
  const Rect badge = Rect::from_xywh(tile.x1 - 10 - kSize, tile.y0 + 10, kSize, kSize);
  p.fill_rounded_rect(badge, 7, frame.theme.accent);
  // A small monitor on its stand.
  const Point c = badge.center();
  const Color ink = frame.theme.accent_text;
  p.stroke_rounded_rect({c.x - 7, c.y - 6, c.x + 7, c.y + 3}, 1.5, ink, 1.5);
  p.line({c.x, c.y + 3}, {c.x, c.y + 6}, ink, 1.5);
  p.line({c.x - 4, c.y + 6.5}, {c.x + 4, c.y + 6.5}, ink, 1.5);
}

}  // namespace chat::views::call_paint
