// The expanded call: title and summary, the participants in a best-fit grid (or under the
// presented screen in a filmstrip) and the control bar.
#include <algorithm>
#include <array>
#include <cmath>

#include "i18n/catalog.h"
#include "platform/zarn_ui/button.h"
#include "platform/zarn_ui/i18n_manager.h"
#include "platform/zarn_ui/video_player.h"
#include "views/call_layout.h"
#include "views/call_paint.h"
#include "views/call_view.h"
#include "views/people.h"

namespace chat::views {

namespace {

using zarn_ui::FontWeight;
using zarn_ui::Rect;
namespace paint = call_paint;

constexpr double kTileRadius = 14;
constexpr double kScreenRadius = 16;
constexpr double kLabelSize = 13;
constexpr double kChipBand = 30;  // the name chip's strip along a tile's bottom

// Indices into CallLabelCache::widths and kCallLabelKeys, so the order must match the key order
// there.
enum Label : std::size_t { Mute, Unmute, Deafen, Undeafen, AudioOnly, Collapse, Leave };

struct BarButton {
  ControlKind kind;
  Label label;
};

// Everything the stage's painting and call_stage_self_tile both need, computed once by
// stage_geometry, so the self view is placed on the tile the stage paints.
struct StageGeometry {
  StageLayout layout;
  std::array<BarButton, 5> buttons{};
  bool presenting = false;
  bool local_presenter = false;
  PresenterLayout presenter;
  std::vector<Rect> tiles;  // per roster entry; empty when the stage has no room
  Rect self_rect{};
};

// Chooses the bar's labels from the mute and deafen state and measures them through the label
// cache. It floors each width to the theme's minimum button width, lays out the stage and control
// bar, and then places the tiles either under a presented screen or in the best-fit grid.
StageGeometry stage_geometry(ViewFrame& frame, const CallOverlayView& view, const Rect& area) {
  const auto& call = frame.state.call;
  const auto& theme = frame.theme;
  StageGeometry g;
  // This order is the order of the bar's buttons. stage_layout returns its rectangles in the same
  // order, so g.buttons[i] pairs with layout.buttons[i].
  g.buttons = {{{ControlKind::CallMute, call.muted ? Unmute : Mute},
                {ControlKind::CallDeafen, call.deafened ? Undeafen : Deafen},
                {ControlKind::CallAudioOnly, AudioOnly},
                {ControlKind::CallExpand, Collapse},
                {ControlKind::CallLeave, Leave}}};
  // With no shared cache on the view, the labels are measured into this local cache on every call.
  CallLabelCache scratch;
  CallLabelCache& cache = view.labels ? *view.labels : scratch;
  const auto& measured = cache.ensure(frame.text(), theme, frame.scale());
  std::array<double, 5> widths{};
  for (std::size_t i = 0; i < widths.size(); ++i) {
    widths[i] = std::max(measured[g.buttons[i].label], theme.button.min_width);
  }
  g.layout = stage_layout(area, theme.header_height(), widths,
                          {theme.button.height, theme.spacing_gap, theme.outer_margin});

  // At least one tile is laid out even for an empty roster. The painting loop still draws only as
  // many tiles as there are roster entries.
  const std::size_t n = std::max<std::size_t>(view.roster.size(), 1);
  const Rect& stage = g.layout.stage;
  g.presenting = view.presenter.has_value();
  g.local_presenter = g.presenting && frame.shell().is_self(*view.presenter);
  if (g.presenting) {
    g.presenter = presenter_layout(stage, n);
    g.tiles = g.presenter.tiles;
    // When the layout has no room for tiles, the self view falls back to the presented screen, or
    // without a presenter to the whole stage.
    g.self_rect = g.tiles.empty() ? g.presenter.screen : g.tiles.front();
  } else {
    g.tiles = grid_layout(stage, n).tiles;
    g.self_rect = g.tiles.empty() ? stage : g.tiles.front();
  }
  return g;
}

// A picture that changes every frame, covering a tile with rounded corners. It is drawn into
// the tile snapped to whole device pixels, where scaling takes the compositor's fast path, and
// the corners are then rounded off in the stage's colour rather than by clipping every pixel.
void draw_live_picture(ViewFrame& frame, cairo_surface_t* picture, const Rect& tile) {
  auto& p = frame.painter;
  // Logical coordinates are rounded to whole device pixels. For example, at scale 2 an x0 of 10.3
  // becomes round(20.6) / 2 = 10.5.
  const double s = p.scale() > 0 ? p.scale() : 1;
  const Rect snapped{std::round(tile.x0 * s) / s, std::round(tile.y0 * s) / s,
                     std::round(tile.x1 * s) / s, std::round(tile.y1 * s) / s};
  if (snapped.empty()) return;
  p.draw_image(picture, snapped, zarn_ui::ImageFit::Cover, 0, 1, zarn_ui::ImageQuality::Fast);
  // The radius is capped at half of each side so the four corner arcs cannot overlap on a small
  // tile.
  const double r = std::min({kTileRadius, snapped.width() / 2, snapped.height() / 2});
  cairo_t* cr = p.cr();
  cairo_save(cr);
  const auto& c = frame.theme.surface_base;
  // The corners are painted in surface_base, the colour draw_call_stage fills the stage with, so
  // they blend into the background.
  cairo_set_source_rgba(cr, c.r, c.g, c.b, c.a);
  constexpr double kPi = 3.14159265358979323846;
  // Each corner: the square it sits in, minus the quarter circle the tile keeps.
  const struct {
    double x, y, start;
  } corners[] = {{snapped.x0, snapped.y0, kPi},
                 {snapped.x1, snapped.y0, 1.5 * kPi},
                 {snapped.x1, snapped.y1, 0},
                 {snapped.x0, snapped.y1, 0.5 * kPi}};
  for (const auto& k : corners) {
    const double cx = k.x + (k.x == snapped.x0 ? r : -r);
    const double cy = k.y + (k.y == snapped.y0 ? r : -r);
    // Each path runs from the corner point to the start of its quarter arc, follows the arc, and
    // closes back to the corner. This fills only the sliver outside the rounded edge. For the
    // top-left corner the arc runs from (x0, y0 + r) to (x0 + r, y0).
    cairo_move_to(cr, k.x, k.y);
    cairo_arc(cr, cx, cy, r, k.start, k.start + 0.5 * kPi);
    cairo_close_path(cr);
  }
  // All four corner paths are filled in one call. The save/restore pair keeps the source colour
  // from leaking into later drawing.
  cairo_fill(cr);
  cairo_restore(cr);
}

std::string call_title(const ViewFrame& frame) {
  const document::Channel* channel = find_channel(frame.model, frame.state.call.channel);
  return channel ? channel->name : std::string("Call");
}

void draw_tile(ViewFrame& frame, const CallOverlayView& view, const Rect& tile,
               const calls::RosterEntry& who) {
  auto& p = frame.painter;
  const auto& theme = frame.theme;
  cairo_surface_t* picture = view.pictures ? view.pictures->camera(who.user) : nullptr;
  if (picture != nullptr) {
    draw_live_picture(frame, picture, tile);
  } else {
    p.fill_rounded_rect(tile, kTileRadius, theme.surface_raised);
    const double s = paint::theme_scale(frame);
    // The avatar radius is 22 % of the tile's height, clamped to 16…46 times the theme scale. A
    // tile 150 tall gives 33.
    const double r = std::clamp(tile.height() * 0.22, 16 * s, 46 * s);
    const auto caption = style(11.5, theme.text_muted);
    const double line = frame.text().line_height(caption);
    const double gap = 8;
    // Centred in the room above the name chip.
    const double top = (tile.y0 + tile.y1 - kChipBand) / 2 - (2 * r + gap + line) / 2;
    p.push_clip(tile, kTileRadius);
    paint::draw_avatar(frame, {tile.center().x, top + r}, r, who.user);
    // audio_only participants read "Camera off"; any other participant without a picture reads "No
    // video".
    paint::draw_centered_line(frame, who.audio_only ? "Camera off" : "No video", tile.center().x,
                              top + 2 * r + gap, tile.width() - 16, caption);
    p.pop_clip();
  }
  // Speakers get the accent ring. The hairline width passed here is unused when the ring is on.
  if (who.speaking) paint::draw_outline(frame, tile, kTileRadius, true, 1);
  paint::draw_name_chip(frame, tile, paint::participant_name(frame, who.user), who.muted);
  if (who.sharing) paint::draw_screen_badge(frame, tile);
  // The edge stroke comes last, so it frames the picture, the ring and the badges. It is inset by
  // 0.5 so its 1-wide line stays inside the tile.
  p.stroke_rounded_rect(tile.inset(0.5), kTileRadius - 0.5, theme.edge, 1);
}

void draw_self_tile(ViewFrame& frame, const CallOverlayView& view, const Rect& tile,
                    const calls::RosterEntry& me) {
  // The self tile reads mute from the call state rather than from the roster entry, for both the
  // ring and the chip.
  const bool muted = frame.state.call.muted;
  frame.painter.fill_rounded_rect(tile, kTileRadius, frame.theme.surface_raised);
  paint::draw_self_view(frame, view, tile, {kTileRadius, 0.2, 22, 52, 12});
  // Unmuted shows the accent ring, and muted shows a 1.5 hairline.
  paint::draw_outline(frame, tile, kTileRadius, !muted, 1.5);
  paint::draw_name_chip(frame, tile, "You (host)", muted);
  if (me.sharing) paint::draw_screen_badge(frame, tile);
}

void draw_presented_screen(ViewFrame& frame, const CallOverlayView& view, const Rect& area,
                           bool local) {
  if (area.empty()) return;
  auto& p = frame.painter;
  const auto& theme = frame.theme;
  p.fill_rounded_rect(area, kScreenRadius, theme.surface_sunken);
  const double cx = area.center().x;
  const double width = area.width() - 32;
  const auto big = style(15, theme.text_strong, FontWeight::Semibold);
  const auto small = style(12, theme.text_muted);
  const double big_h = frame.text().line_height(big);
  const double small_h = frame.text().line_height(small);
  // Centres the two-line block (big line, 6 gap, small line) vertically in the area.
  const double top = area.center().y - (big_h + 6 + small_h) / 2;
  p.push_clip(area, kScreenRadius);
  // The local presenter's own screen is never drawn as a picture. A text notice and the live badge
  // stand in for it.
  if (local) {
    paint::draw_centered_line(frame, "You're sharing your screen", cx, top, width, big);
    paint::draw_centered_line(frame, "Everyone in the call sees your screen", cx, top + big_h + 6,
                              width, small);
    paint::draw_live_badge(frame, area, "Your screen");
  } else {
    const std::string name = paint::participant_name(frame, *view.presenter);
    cairo_surface_t* picture = view.pictures ? view.pictures->screen(*view.presenter) : nullptr;
    // Until the remote presenter's first picture arrives, a connecting notice with their name
    // replaces the picture and the badge.
    if (picture != nullptr) {
      p.draw_image(picture, area, zarn_ui::ImageFit::Cover, kScreenRadius, 1,
                   zarn_ui::ImageQuality::Fast);
      paint::draw_live_badge(frame, area, name + "'s screen");
    } else {
      paint::draw_centered_line(frame, "Connecting to the shared screen\xE2\x80\xA6", cx, top,
                                width, big);
      paint::draw_centered_line(frame, name + " is sharing a screen", cx, top + big_h + 6, width,
                                small);
    }
  }
  p.pop_clip();
  p.stroke_rounded_rect(area.inset(0.5), kScreenRadius - 0.5, theme.edge, 1);
}

}  // namespace

const std::array<double, CallLabelCache::kLabels>& CallLabelCache::ensure(
    zarn_ui::TextRenderer& text, const zarn_ui::Theme& theme, double text_scale) {
  const std::uint64_t rev = zarn_ui::I18nManager::revision();
  const double pad = theme.button.pad_x;
  // Remeasures only when the cache is unset or when the catalogue revision, the text scale or the
  // button padding differs from the values stored at the last measurement.
  if (valid && revision == rev && scale == text_scale && padding == pad) return widths;
  zarn_ui::TextStyle label_style;
  label_style.size = kLabelSize;
  label_style.weight = FontWeight::Medium;  // as the bar's buttons draw them
  for (std::size_t i = 0; i < kLabels; ++i) {
    // Each width is the label measured at 13 medium in the current language, plus the padding on
    // both sides.
    widths[i] = text.measure(i18n::t(kCallLabelKeys[i]), label_style).width + 2 * pad;
  }
  valid = true;
  revision = rev;
  scale = text_scale;
  padding = pad;
  // Counts remeasurements, so a caller can see how often the cache missed.
  ++measured;
  return widths;
}

std::optional<Rect> call_stage_self_tile(ViewFrame& frame, const CallOverlayView& view,
                                         const Rect& area) {
  if (area.empty()) return std::nullopt;
  // Uses the same geometry as draw_call_stage, so the self view lands exactly on the tile that is
  // painted.
  return stage_geometry(frame, view, area).self_rect;
}

void draw_call_stage(ViewFrame& frame, const CallOverlayView& view, const Rect& area) {
  if (area.empty()) return;
  auto& p = frame.painter;
  const auto& theme = frame.theme;
  const auto& call = frame.state.call;
  const StageGeometry g = stage_geometry(frame, view, area);
  // The background must be filled first. draw_live_picture masks rounded corners in this same
  // colour.
  p.fill_rect(area, theme.surface_base);

  // Title and summary in the band reserved above the stage.
  const double text_x = area.x0 + g.layout.margin;
  const double text_w = area.x1 - g.layout.margin - text_x;
  const double title_y = area.y0 + theme.header.top_pad;
  p.draw_text(call_title(frame), {text_x, title_y}, style(20, theme.text_strong, FontWeight::Bold),
              one_line(text_w));
  std::optional<std::string> presenter_name;
  // Only a remote presenter is named in the summary. A local presenter is passed as the flag
  // instead.
  if (g.presenting && !g.local_presenter) {
    presenter_name = paint::participant_name(frame, *view.presenter);
  }
  p.draw_text(stage_summary(view.roster.size(), presenter_name, g.local_presenter),
              {text_x, title_y + theme.header.title_height + theme.header.title_gap},
              style(12, theme.text_muted), one_line(text_w));

  if (g.presenting) draw_presented_screen(frame, view, g.presenter.screen, g.local_presenter);
  // Bounded by both the tiles and the roster. When the layout has no room, nothing is drawn, and
  // an empty roster draws no tile. Entry 0 is the local user, so it gets the self tile.
  for (std::size_t i = 0; i < g.tiles.size() && i < view.roster.size(); ++i) {
    if (i == 0) {
      draw_self_tile(frame, view, g.tiles[i], view.roster[i]);
    } else {
      draw_tile(frame, view, g.tiles[i], view.roster[i]);
    }
  }

  const bool can_write = frame.shell().can_write();
  for (std::size_t i = 0; i < g.buttons.size(); ++i) {
    const BarButton& b = g.buttons[i];
    const ControlId id = ControlId::of(b.kind);
    zarn_ui::Button button(i18n::t(kCallLabelKeys[b.label]), {},
                           b.kind == ControlKind::CallLeave ? zarn_ui::ButtonStyle::Destructive
                                                            : zarn_ui::ButtonStyle::Normal);
    // Only mute, deafen and audio-only show an active state and are disabled without write access.
    // Collapse and leave stay enabled for everyone.
    switch (b.kind) {
      case ControlKind::CallMute:
        button.set_active(call.muted);
        button.set_enabled(can_write);
        break;
      case ControlKind::CallDeafen:
        button.set_active(call.deafened);
        button.set_enabled(can_write);
        break;
      case ControlKind::CallAudioOnly:
        button.set_active(call.audio_only);
        button.set_enabled(can_write);
        break;
      default:
        break;
    }
    button.set_hovered(frame.hovered(id));
    button.draw(p, theme, g.layout.buttons[i]);
    // Each drawn button registers its rectangle under its control id, so hover and clicks find it
    // on the next frame.
    frame.add_region(g.layout.buttons[i], id);
  }
}

}  // namespace chat::views
