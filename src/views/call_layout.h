// Geometry of the call surfaces: the expanded stage (its area, the best-fit grid, the presenter's
// screen with the filmstrip, the control bar) and the floating card (chrome, title band, header
// line, buttons, participant cells), plus the short texts they show. Pure functions over
// logical-pixel rectangles; any thread.
#pragma once

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/zarn_ui/floating_placement.h"
#include "platform/zarn_ui/geometry.h"
#include "views/control_id.h"

namespace chat::views {

// ---- Stage.

// Side margin of the stage: 5 % of the area's width, clamped to 16…40.
double stage_side_margin(double width);

struct GridLayout {
  std::size_t columns = 0;
  std::size_t rows = 0;
  double gap = 0;
  zarn_ui::Size tile{};
  std::vector<zarn_ui::Rect> tiles;  // one per participant in roster order; empty: no room
};

// The best-fit grid for `n` participants (at least 1) on `stage`; nothing when the stage is 1
// or less along either side.
GridLayout grid_layout(const zarn_ui::Rect& stage, std::size_t n);

struct PresenterLayout {
  zarn_ui::Rect screen{};  // the presented screen
  zarn_ui::Rect strip{};   // the filmstrip band under it
  std::vector<zarn_ui::Rect> tiles;
};

inline constexpr double kPresenterGap = 14;  // between the screen and the strip
inline constexpr double kFilmstripGap = 12;  // between strip tiles

PresenterLayout presenter_layout(const zarn_ui::Rect& stage, std::size_t n);
// The filmstrip's tiles for `n` participants in a strip band; none when the band has no room.
std::vector<zarn_ui::Rect> filmstrip_tiles(const zarn_ui::Rect& strip, std::size_t n);

struct ControlBarMetrics {
  double button_height = 34;
  double gap = 8;            // between buttons and between rows
  double outer_margin = 16;  // the theme's, on each side of the widest row
};

inline constexpr double kControlBarBottom = 18;  // from the bar's bottom to the area's bottom

// Packs buttons of the given widths into as few centred rows as fit, in order; the last row
// sits kControlBarBottom above the area's bottom. One rectangle per width.
std::vector<zarn_ui::Rect> control_bar_layout(const zarn_ui::Rect& area,
                                              std::span<const double> widths,
                                              const ControlBarMetrics& metrics);

struct StageLayout {
  double margin = 0;
  zarn_ui::Rect stage{};
  std::vector<zarn_ui::Rect> buttons;  // the control bar, in button order
  double bar_top = 0;
};

// The stage over a conversation area with `header_height` reserved for its title and summary.
StageLayout stage_layout(const zarn_ui::Rect& area, double header_height,
                         std::span<const double> button_widths, const ControlBarMetrics& metrics);

// "4 in the call", or with a presenter "4 in the call · You are sharing a screen".
// `presenter_name` is empty for the local user.
std::string stage_summary(std::size_t roster_size, std::optional<std::string_view> presenter,
                          bool local_presenter);

// ---- Floating card.

// Chrome around the card's video rectangle for a call transition value `v` (clamped to 0…1).
zarn_ui::floating_surface::Insets card_chrome(double v);

// The card's video size for the application's bounds: 25 % of its width by 23 % of its height.
zarn_ui::Size card_video_size(const zarn_ui::Rect& app_bounds);

struct CardButton {
  ControlKind kind = ControlKind::CallMute;
  zarn_ui::Rect rect{};
};

inline constexpr double kCardCell = 42;

struct CardLayout {
  zarn_ui::Rect card{};
  zarn_ui::Rect video{};
  zarn_ui::Rect title_band{};  // the drag grip's region
  zarn_ui::Point title{};      // title text origin
  zarn_ui::Point live_dot{};   // centre
  zarn_ui::Point count{};      // member count text origin (left, vertical centre)
  zarn_ui::Point status{};     // status line origin
  zarn_ui::Rect header{};      // the participants toggle
  std::vector<CardButton> buttons;
  bool icons_only = false;
  zarn_ui::Rect grid_panel{};  // where participant cells may show
  std::size_t grid_columns = 1;
};

// Lays the card out inside `card` (the video rectangle plus the chrome for `v`).
CardLayout card_layout(const zarn_ui::Rect& card, double v, double spacing_gap);

// Centre of participant cell `i` (roster order, row by row).
zarn_ui::Point card_cell_center(const CardLayout& layout, std::size_t i);

// "▾ 4 in call · peer-to-peer" and its variants; the word after the dot only describes how
// many members the document lists.
std::string card_header_text(bool participants_shown, std::size_t roster_size,
                             std::size_t document_members);

// The fade of the participant grid for a transition value: v² × (3 − 2v), v clamped to 0…1.
double card_grid_alpha(double v);

}  // namespace chat::views
