// The floating call card: a small panel with a grip, the call's title and live member count,
// the self view, the status and header lines, the call buttons and, while participants are
// shown, a grid of their avatars fading in with the call transition.
#include <algorithm>
#include <cmath>

#include "platform/zarn_ui/surfaces.h"
#include "views/call_layout.h"
#include "views/call_paint.h"
#include "views/call_view.h"
#include "views/people.h"

namespace chat::views {

namespace {

using zarn_ui::Color;
using zarn_ui::FontWeight;
using zarn_ui::Point;
using zarn_ui::Rect;
using zarn_ui::Size;
namespace paint = call_paint;

constexpr double kCardRadius = 16;
constexpr double kSelfRadius = 10;  // the self view's corners while collapsed
constexpr double kButtonRadius = 8;
constexpr double kButtonText = 12;
constexpr double kCellAvatar = 15;
// The speaking ring sits 3 units outside the 15-unit avatar.
constexpr double kCellRing = 18;
constexpr double kCellBadge = 6.5;
// Badges are centred 10.8 right and below the avatar centre, on the lower-right rim.
constexpr double kCellBadgeOffset = 10.8;

// Visual state for one card button, derived fresh each frame from call state and write permission.
struct CardButtonLook {
  std::string_view icon;
  std::string_view label;
  bool active = false;
  bool enabled = true;
  bool destructive = false;
};

// Mute and deafen mirror their toggled state in icon, label and highlight, and are disabled
// without write permission. Expand is always enabled. Every other kind takes the default branch
// and is drawn as the destructive Leave button.
CardButtonLook look_of(ControlKind kind, const CallViewState& call, bool can_write) {
  switch (kind) {
    case ControlKind::CallMute:
      return {call.muted ? "\xF0\x9F\x94\x87" : "\xF0\x9F\x8E\xA4", call.muted ? "Unmute" : "Mute",
              call.muted, can_write, false};
    case ControlKind::CallDeafen:
      return {call.deafened ? "\xF0\x9F\x94\x95" : "\xF0\x9F\x8E\xA7",
              call.deafened ? "Undeafen" : "Deafen", call.deafened, can_write, false};
    case ControlKind::CallExpand:
      return {"\xE2\xA4\xA2", "Expand", false, true, false};
    default:
      return {"\xE2\x9C\x95", "Leave", false, true, true};
  }
}

void draw_card_button(ViewFrame& frame, const CardButton& b, const CardButtonLook& look,
                      bool icons_only) {
  auto& p = frame.painter;
  const auto& theme = frame.theme;
  const bool hovered = frame.hovered(ControlId::of(b.kind));
  // Destructive outranks active when choosing the fill.
  Color fill = look.destructive ? theme.danger
               : look.active    ? theme.accent.with_alpha(0.28)
                                : theme.surface_raised;
  Color ink = look.destructive ? theme.accent_text : theme.text_strong;
  if (!look.enabled) {
    // Disabling halves whatever alpha the chosen fill already had instead of replacing it.
    fill = fill.with_alpha(fill.a * 0.5);
    ink = theme.text_faint;
  }
  p.fill_rounded_rect(b.rect, kButtonRadius, fill);
  // Hover lightens whatever the fill is.
  if (hovered && look.enabled) {
    // A translucent wash over the fill lightens it on hover, whatever the fill's colour.
    p.fill_rounded_rect(b.rect, kButtonRadius, theme.text_strong.with_alpha(0.12));
  }
  if (hovered && look.enabled) {
    p.stroke_rounded_rect(b.rect.inset(0.5), kButtonRadius, theme.text_strong.with_alpha(0.35), 1);
  }
  const auto text_style = style(kButtonText, ink, FontWeight::Medium);
  const double line = frame.text().line_height(text_style);
  const double y = b.rect.center().y - line / 2;
  const Size icon = frame.text().measure(look.icon, text_style);
  // Icon-only buttons centre the icon and never measure or draw the label.
  if (icons_only) {
    p.draw_text(look.icon, {b.rect.center().x - icon.width / 2, y}, text_style);
    return;
  }
  constexpr double kGap = 5;
  constexpr double kPad = 6;
  // The label gets what remains after 6 of padding per side, the icon and a 5-unit gap. Example:
  // an 80-wide button with a 14-wide icon leaves 49.
  const double room = b.rect.width() - 2 * kPad - icon.width - kGap;
  const auto options = one_line(room);
  const Size label = frame.text().measure(look.label, text_style, options);
  // The icon, gap and label are centred on the button as one group.
  const double x = b.rect.center().x - (icon.width + kGap + label.width) / 2;
  p.draw_text(look.icon, {x, y}, text_style);
  p.draw_text(look.label, {x + icon.width + kGap, y}, text_style, options);
}

void draw_grip(ViewFrame& frame, const CardLayout& l) {
  const bool hovered = frame.hovered(ControlId::of(ControlKind::CallDragHandle));
  const double cx = l.card.center().x;
  // A 36×4 bar centred horizontally, 5 below the card top, brightening while hovered.
  const Rect grip{cx - 18, l.card.y0 + 5, cx + 18, l.card.y0 + 9};
  frame.painter.fill_rounded_rect(grip, 2,
                                  hovered ? frame.theme.text_muted : frame.theme.text_faint);
}

void draw_participant_grid(ViewFrame& frame, const CallOverlayView& view, const CardLayout& l) {
  const double v = view.transition;
  // Written as !(v > 0.001) so a NaN transition also skips the grid. A lone participant never gets
  // a grid.
  if (!(v > 0.001) || view.roster.size() < 2 || l.grid_panel.empty()) return;
  auto& p = frame.painter;
  const auto& theme = frame.theme;
  p.push_clip(l.grid_panel);
  // The whole grid fades with the eased transition value instead of changing each cell's colour.
  p.push_layer(card_grid_alpha(v));
  for (std::size_t i = 0; i < view.roster.size(); ++i) {
    const Point c = card_cell_center(l, i);
    // Cells go row by row, so once one cell's ring starts below the panel, every later cell does
    // too.
    if (c.y - kCellRing > l.grid_panel.y1) break;
    const calls::RosterEntry& who = view.roster[i];
    // A roster entry with no matching person is skipped but keeps its cell index, leaving a gap in
    // the grid.
    if (find_person(frame.model, who.user) == nullptr) continue;
    paint::draw_avatar(frame, c, kCellAvatar, who.user);
    if (who.speaking) p.stroke_circle(c, kCellRing, theme.accent, 2);
    std::optional<Color> badge;
    // A muted participant shows the danger badge even when also audio-only.
    if (who.muted) {
      badge = theme.danger;
    } else if (who.audio_only) {
      badge = theme.warning;
    }
    if (badge) {
      const Point at{c.x + kCellBadgeOffset, c.y + kCellBadgeOffset};
      p.fill_circle(at, kCellBadge + 1.5, theme.surface_overlay);
      p.fill_circle(at, kCellBadge, *badge);
    }
  }
  p.pop_layer();
  p.pop_clip();
}

}  // namespace

void draw_call_card(ViewFrame& frame, const CallOverlayView& view, const Rect& card,
                    const zarn_ui::floating_surface::PresentationTransform& transform) {
  // An empty card draws nothing and registers no hit regions.
  if (card.empty()) return;
  auto& p = frame.painter;
  const auto& theme = frame.theme;
  const auto& call = frame.state.call;
  const CardLayout l = card_layout(card, view.transition, theme.spacing_gap);

  // Alpha is clamped to [0, 1], and a layer is pushed only when the card is partly transparent.
  const double alpha = std::clamp(transform.alpha, 0.0, 1.0);
  const bool layered = alpha < 1;
  if (layered) p.push_layer(alpha);
  const Point c = card.center();
  // Translate to the centre, scale, then translate back: the scale pivots on the card centre, and
  // dx/dy shift the result. Each push here is matched by one pop_transform at the end.
  p.push_translate(transform.dx + c.x, transform.dy + c.y);
  // A non-finite or non-positive scale is drawn at 1.
  const double scale = std::isfinite(transform.scale) && transform.scale > 0 ? transform.scale : 1;
  p.push_scale(scale, scale);
  p.push_translate(-c.x, -c.y);

  // 1. Panel and grip.
  zarn_ui::surfaces::card(
      p, card, theme,
      {zarn_ui::surfaces::Elevation::Overlay, kCardRadius, theme.surface_overlay, true});
  draw_grip(frame, l);
  frame.add_region(l.title_band, ControlId::of(ControlKind::CallDragHandle));

  // 2. Title, live dot and member count.
  const auto count_style = style(11.5, theme.text_muted, FontWeight::Medium);
  // The count shows at least 1 even when no document members are reported.
  const std::string count = std::to_string(std::max<std::size_t>(view.document_members, 1));
  const Size count_size = frame.text().measure(count, count_style);
  // The title may run up to 10 units before the live dot; with 8 or less room it is omitted.
  const double title_room = l.live_dot.x - 10 - l.title.x;
  if (title_room > 8) {
    const document::Channel* channel = find_channel(frame.model, call.channel);
    // Falls back to "Call" when the call's channel is not in the model.
    p.draw_text(channel ? channel->name : std::string("Call"), l.title,
                style(13, theme.text_strong, FontWeight::Semibold), one_line(title_room));
  }
  p.fill_circle(l.live_dot, 3.5, theme.danger);
  // l.count marks the text's vertical centre, so the measured height is subtracted by half.
  p.draw_text(count, {l.count.x, l.count.y - count_size.height / 2}, count_style);

  // 3. Self view.
  paint::draw_self_view(frame, view, l.video, {kSelfRadius, 0.2, 22, 52, 12});
  paint::draw_outline(frame, l.video, kSelfRadius, !call.muted, 1);
  paint::draw_name_chip(frame, l.video, "You", call.muted);

  // 4. Status line.
  if (view.status && !view.status->empty()) {
    p.draw_text(*view.status, l.status, style(10, theme.text_muted), one_line(l.video.width()));
  }

  // 5. Header line: the participants toggle.
  const ControlId toggle = ControlId::of(ControlKind::CallParticipantsToggle);
  const auto header_style =
      style(12, frame.hovered(toggle) ? theme.text_strong : theme.text_muted, FontWeight::Medium);
  const std::string header =
      card_header_text(call.participants_shown, view.roster.size(), view.document_members);
  const double header_line = frame.text().line_height(header_style);
  p.draw_text(header, {l.header.x0, l.header.center().y - header_line / 2}, header_style,
              one_line(l.header.width()));
  frame.add_region(l.header, toggle);

  // 6. Buttons.
  const bool can_write = frame.shell().can_write();
  for (const CardButton& b : l.buttons) {
    draw_card_button(frame, b, look_of(b.kind, call, can_write), l.icons_only);
    frame.add_region(b.rect, ControlId::of(b.kind));
  }

  // 7. Participants.
  draw_participant_grid(frame, view, l);

  // The three pops undo the two translates and the scale; the layer is popped last because it was
  // pushed first.
  p.pop_transform();
  p.pop_transform();
  p.pop_transform();
  if (layered) p.pop_layer();
}

}  // namespace chat::views
