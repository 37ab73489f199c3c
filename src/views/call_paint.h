// Pieces the stage and the floating card both paint: participant names and avatars, the name
// chip, the self view with its placeholder, the live and screen badges. Internal to the call
// views; UI thread only.
#pragma once

#include <string>
#include <string_view>

#include "platform/zarn_ui/geometry.h"
#include "views/call_view.h"

namespace chat::views::call_paint {

// The person's name in the read model; empty when the person is missing from it.
std::string participant_name(const ViewFrame& frame, std::string_view user);

// The participant's avatar; nothing for a person missing from the read model, except the local
// user with `local_fallback`, who is shown with the letter "Y".
enum class LocalFallback { None, Letter };
void draw_avatar(ViewFrame& frame, zarn_ui::Point center, double radius, std::string_view user,
                 LocalFallback fallback = LocalFallback::None);

// "🎤  name" (or "🔇  name") at 12 on a translucent pill in the tile's bottom-left corner.
void draw_name_chip(ViewFrame& frame, const zarn_ui::Rect& tile, std::string_view name, bool muted);

// The self view: the video player while it has video, else the local avatar above "Camera off".
// `min_avatar`/`max_avatar` bound the avatar radius (height × `avatar_share`), times the scale.
struct SelfViewStyle {
  double radius = 10;
  double avatar_share = 0.2;
  double min_avatar = 22;
  double max_avatar = 52;
  double caption_size = 12;
};
void draw_self_view(ViewFrame& frame, const CallOverlayView& view, const zarn_ui::Rect& rect,
                    const SelfViewStyle& style);

// The ring around a tile or the self view: a hairline when muted, else the accent ring.
void draw_outline(ViewFrame& frame, const zarn_ui::Rect& rect, double radius, bool ring,
                  double hairline_width);

// "Live · {what}" on a pill at 12, 12 from the area's top-left.
void draw_live_badge(ViewFrame& frame, const zarn_ui::Rect& area, std::string_view what);

// A small screen glyph in a tile's top-right corner.
void draw_screen_badge(ViewFrame& frame, const zarn_ui::Rect& tile);

// Text centred horizontally on `cx` with its top at `y`; returns its height.
double draw_centered_line(ViewFrame& frame, std::string_view text, double cx, double y,
                          double max_width, const zarn_ui::TextStyle& style);

// The theme's scale factor, at least 1.
double theme_scale(const ViewFrame& frame);

}  // namespace chat::views::call_paint
