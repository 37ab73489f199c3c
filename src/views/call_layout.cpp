/*
 * Computes the geometry of the call views as plain rectangles from a bounding area. grid_layout
 * scores every possible column count for the stage grid. presenter_layout splits the stage into a
 * shared screen above a filmstrip of tiles. control_bar_layout and stage_layout wrap the buttons
 * into centred rows at the bottom and leave the rest as stage. The card functions lay out the
 * floating call card: card_chrome's bottom inset and the participant grid grow with the transition
 * value v, and card_cell_center and card_grid_alpha place and fade that grid in draw_call_card.
 */
#include "views/call_layout.h"

#include <algorithm>
#include <cmath>

namespace chat::views {

namespace {

using zarn_ui::Point;
using zarn_ui::Rect;

// Tiles look best between these aspect ratios; wider or taller ones are scored down.
constexpr double kWidestAspect = 2.4;
constexpr double kTallestAspect = 0.85;
// A tile's usefulness grows with its width, but no more than its height allows.
constexpr double kHeightWeight = 1.6;

constexpr double kCardLeft = 12;
constexpr double kCardTop = 40;
constexpr double kCardRight = 12;
constexpr double kCardBottom = 116;
constexpr double kCardGrowth = 40;  // extra room below the video for the participant grid
// Fixed height of every card button.
constexpr double kCardButtonHeight = 28;
constexpr double kCardButtonsFromBottom = 34;
constexpr double kCardMinButton = 24;
// Buttons narrower than 58 drop their labels and show only icons.
constexpr double kCardIconOnlyBelow = 58;
// The Expand button is offered only on cards at least 300 wide.
constexpr double kCardExpandFrom = 300;

double clamp01(double v) {
  // Maps NaN and infinities to 0, so a broken transition value means fully collapsed.
  return std::isfinite(v) ? std::clamp(v, 0.0, 1.0) : 0.0;
}

}  // namespace

double stage_side_margin(double width) {
  // Example: a width of 200 gives 10, raised to 16; a width of 1000 gives 50, capped at 40.
  return std::clamp(width * 0.05, 16.0, 40.0);
}

// Tries every column count from 1 to n with the rows needed to hold n. The score is the aspect fit
// times the tile width, capped at 1.6 × height. Example: a 1000×600 stage with 4 tiles has gap 16.
// One column scores about 73, two columns 467.2, three 322.7 and four about 111, so the result is
// a 2×2 grid of 492×292 tiles.
GridLayout grid_layout(const Rect& stage, std::size_t n) {
  GridLayout out;
  const double W = stage.width();
  const double H = stage.height();
  // A stage 1 unit or less in either direction returns the default-constructed layout.
  if (!(W > 1) || !(H > 1)) return out;
  // An empty call still gets one tile.
  n = std::max<std::size_t>(n, 1);
  const double g = std::clamp(std::min(W, H) * 0.05, 6.0, 16.0);
  double best = -1;
  for (std::size_t c = 1; c <= n; ++c) {
    const std::size_t r = (n + c - 1) / c;
    const double w = (W - g * static_cast<double>(c - 1)) / static_cast<double>(c);
    const double h = (H - g * static_cast<double>(r - 1)) / static_cast<double>(r);
    if (w <= 0 || h <= 0) continue;
    const double a = w / h;
    const double fit = a > kWidestAspect    ? kWidestAspect / a
                       : a < kTallestAspect ? a / kTallestAspect
                                            : 1;
    const double score = fit * std::min(w, kHeightWeight * h);
    // Strictly greater: on equal scores the smaller column count, tried first, stays.
    if (score > best) {
      best = score;
      out.columns = c;
      out.rows = r;
      out.tile = {w, h};
    }
  }
  // If every candidate was skipped because gaps ate the stage, the loop never set columns; a zero
  // left there returns with no tiles.
  if (out.columns == 0) return out;
  out.gap = g;
  const double w = out.tile.width;
  const double h = out.tile.height;
  out.tiles.reserve(n);
  for (std::size_t i = 0; i < n; ++i) {
    const std::size_t row = i / out.columns;
    const std::size_t col = i % out.columns;
    // The last row may be partial and is centred on its own. Example: 5 tiles in 3 columns puts 2
    // on the second row, offset by half a tile plus half a gap.
    const std::size_t in_row = std::min(out.columns, n - row * out.columns);
    const double k = static_cast<double>(in_row);
    const double row_x = stage.x0 + (W - (w * k + g * (k - 1))) / 2;
    const double x = row_x + (w + g) * static_cast<double>(col);
    const double y = stage.y0 + (h + g) * static_cast<double>(row);
    out.tiles.push_back({x, y, x + w, y + h});
  }
  return out;
}

std::vector<Rect> filmstrip_tiles(const Rect& strip, std::size_t n) {
  std::vector<Rect> tiles;
  const double W = strip.width();
  const double s = strip.height();
  if (n == 0 || !(W > 1) || !(s > 1)) return tiles;
  const double count = static_cast<double>(n);
  // Tiles share the width after gaps, but are never narrower than 1 or wider than 1.5 × strip
  // height. With few tiles the cap leaves a centred row; at the minimum width the row can be wider
  // than the strip, and x0 then falls left of it.
  const double t =
      std::clamp((W - kFilmstripGap * (count - 1)) / count, 1.0, std::max(1.0, 1.5 * s));
  const double x0 = strip.x0 + (W - (kFilmstripGap * (count - 1) + count * t)) / 2;
  tiles.reserve(n);
  for (std::size_t i = 0; i < n; ++i) {
    const double x = x0 + (t + kFilmstripGap) * static_cast<double>(i);
    tiles.push_back({x, strip.y0, x + t, strip.y1});
  }
  return tiles;
}

PresenterLayout presenter_layout(const Rect& stage, std::size_t n) {
  PresenterLayout out;
  const double H = stage.height();
  // The strip is 24% of the stage height, clamped to 88–190 but never over 40% of the height.
  // Example: a height of 600 gives 144; a height of 200 gives 88, limited to 80.
  const double s = std::min(std::clamp(H * 0.24, 88.0, 190.0), H * 0.4);
  // The screen keeps at least 1 unit of height even when the strip and gap would cover the whole
  // stage.
  const double b = std::max(stage.y1 - s - kPresenterGap, stage.y0 + 1);
  out.screen = {stage.x0, stage.y0, stage.x1, b};
  out.strip = {stage.x0, b + kPresenterGap, stage.x1, stage.y1};
  out.tiles = filmstrip_tiles(out.strip, n);
  return out;
}

std::vector<Rect> control_bar_layout(const Rect& area, std::span<const double> widths,
                                     const ControlBarMetrics& m) {
  // Rows are never narrower than 120, even in a very tight area.
  const double max_row = std::max(area.width() - 2 * m.outer_margin, 120.0);
  // Rows as [first, end) index ranges with their widths.
  struct Row {
    std::size_t first = 0;
    std::size_t end = 0;
    double width = 0;
  };
  std::vector<Row> rows;
  for (std::size_t i = 0; i < widths.size(); ++i) {
    const double w = std::max(widths[i], 0.0);
    // A button wider than a row still gets a row of its own.
    if (rows.empty() || rows.back().width + m.gap + w > max_row) rows.push_back({i, i, 0});
    Row& row = rows.back();
    row.width += (row.end > row.first ? m.gap : 0) + w;
    row.end = i + 1;
  }
  // The output is indexed like widths, so callers match rectangles to buttons by position.
  std::vector<Rect> out(widths.size());
  const double cx = area.center().x;
  const double rows_n = static_cast<double>(rows.size());
  // The top row starts high enough that all rows and their gaps end kControlBarBottom above the
  // area bottom. With no widths there are no rows, and this value goes unused.
  double y = area.y1 - kControlBarBottom - rows_n * m.button_height - (rows_n - 1) * m.gap;
  for (const Row& row : rows) {
    double x = cx - row.width / 2;
    for (std::size_t i = row.first; i < row.end; ++i) {
      const double w = std::max(widths[i], 0.0);
      out[i] = {x, y, x + w, y + m.button_height};
      x += w + m.gap;
    }
    y += m.button_height + m.gap;
  }
  return out;
}

StageLayout stage_layout(const Rect& area, double header_height,
                         std::span<const double> button_widths, const ControlBarMetrics& metrics) {
  StageLayout out;
  out.margin = stage_side_margin(area.width());
  out.buttons = control_bar_layout(area, button_widths, metrics);
  out.bar_top = area.y1;
  // With no buttons, bar_top stays at the area bottom.
  for (const Rect& r : out.buttons) out.bar_top = std::min(out.bar_top, r.y0);
  const double top = area.y0 + header_height;
  // The stage ends 14 above the highest button row but always keeps at least 1 unit of height.
  out.stage = {area.x0 + out.margin, top, area.x1 - out.margin,
               std::max(out.bar_top - 14, top + 1)};
  return out;
}

std::string stage_summary(std::size_t roster_size, std::optional<std::string_view> presenter,
                          bool local_presenter) {
  std::string out = std::to_string(roster_size);
  // Example: 3 participants and no presenter give "3 in the call".
  if (!presenter && !local_presenter) return out + " in the call";
  out += " in the call \xC2\xB7 ";
  // A local presenter takes precedence over a named one.
  if (local_presenter) {
    out += "You are";
  } else {
    out += *presenter;
    out += " is";
  }
  return out + " sharing a screen";
}

zarn_ui::floating_surface::Insets card_chrome(double v) {
  // The bottom inset grows from 116 to 156 as v goes from 0 to 1, making room for the participant
  // grid.
  return {kCardLeft, kCardTop, kCardRight, kCardBottom + kCardGrowth * clamp01(v)};
}

zarn_ui::Size card_video_size(const Rect& app_bounds) {
  // The self view is sized from the whole app: 25% of its width by 23% of its height, never
  // negative.
  return {std::max(0.0, app_bounds.width() * 0.25), std::max(0.0, app_bounds.height() * 0.23)};
}

CardLayout card_layout(const Rect& card, double v, double spacing_gap) {
  CardLayout out;
  const auto chrome = card_chrome(v);
  out.card = card;
  out.video = {card.x0 + chrome.left, card.y0 + chrome.top, card.x1 - chrome.right,
               std::max(card.y0 + chrome.top, card.y1 - chrome.bottom)};
  out.title_band = {card.x0, card.y0, card.x1, card.y0 + chrome.top};
  out.title = {card.x0 + 16, card.y0 + 10};
  out.live_dot = {card.x1 - 58, card.y0 + 17};
  out.count = {card.x1 - 48, card.y0 + 17};
  out.status = {out.video.x0, out.video.y1 + 6};
  // The header band spans 24 units, starting 28 below the video, which leaves space for the status
  // line.
  out.header = {card.x0 + 12, out.video.y1 + 28, card.x1 - 12, out.video.y1 + 52};

  const double width = card.width();
  std::vector<ControlKind> kinds{ControlKind::CallMute, ControlKind::CallDeafen};
  if (width >= kCardExpandFrom) kinds.push_back(ControlKind::CallExpand);
  kinds.push_back(ControlKind::CallLeave);
  const double n = static_cast<double>(kinds.size());
  // Buttons share the width left after 12 of padding on each side and the gaps between them, but
  // are never narrower than 24. Example: a 280-wide card with gap 8 has three buttons of 80 and
  // shows labels; at 200 wide they are 53.3, so only icons.
  const double w = std::max((width - 24 - spacing_gap * (n - 1)) / n, kCardMinButton);
  const double y0 = card.y1 - kCardButtonsFromBottom;
  double x = card.x0 + 12;
  for (ControlKind kind : kinds) {
    out.buttons.push_back({kind, {x, y0, x + w, y0 + kCardButtonHeight}});
    x += w + spacing_gap;
  }
  out.icons_only = w < kCardIconOnlyBelow;

  // The grid panel runs from the header down to 48 above the card bottom, collapsing to zero
  // height rather than inverting.
  out.grid_panel = {card.x0 + 8, out.header.y1, card.x1 - 8, std::max(card.y1 - 48, out.header.y1)};
  // At least one column, so card_cell_center never divides by zero.
  out.grid_columns = static_cast<std::size_t>(std::max(std::floor((width - 28) / kCardCell), 1.0));
  return out;
}

Point card_cell_center(const CardLayout& layout, std::size_t i) {
  const std::size_t cols = std::max<std::size_t>(layout.grid_columns, 1);
  // Cells fill row-major from 29 right of the card edge and 21 below the header, one kCardCell
  // apart.
  return {layout.card.x0 + 29 + kCardCell * static_cast<double>(i % cols),
          layout.header.y1 + 21 + kCardCell * static_cast<double>(i / cols)};
}

std::string card_header_text(bool participants_shown, std::size_t roster_size,
                             std::size_t document_members) {
  // The leading glyph depends on whether participants are shown and the roster has fewer than 13
  // entries; the tail depends on whether there are 3 or fewer document members.
  std::string out = participants_shown && roster_size < 13 ? "\xE2\x96\xBE" : "\xE2\x96\xB8";
  out += " " + std::to_string(roster_size) + " in call \xC2\xB7 ";
  out += document_members <= 3 ? "peer-to-peer" : "host relay";
  return out;
}

double card_grid_alpha(double v) {
  v = clamp01(v);
  // Smoothstep easing: 0.25 maps to 0.15625 and 0.5 to 0.5, with zero slope at both ends.
  return v * v * (3 - 2 * v);
}

}  // namespace chat::views
