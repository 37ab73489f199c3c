// The call surfaces' geometry: the best-fit grid, the presenter's screen and filmstrip, the
// control bar's row packing, the floating card's buttons and header line.
#include "views/call_layout.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace chat::views {
namespace {

using zarn_ui::Rect;

TEST(CallGridTest, PicksTheBestScoringColumnCountAndCentresEveryRow) {
  struct Case {
    std::size_t n;
    double w, h;
    std::size_t columns;
    double gap, tile_w, tile_h;
    double last_x;  // the last tile's left edge, from the stage's left
  };
  const Case cases[] = {
      // Two columns beat the rest: 2 × 2 tiles of 492 × 292.
      {4, 1000, 600, 2, 16, 492, 292, 508},
      // A very wide stage puts all three side by side.
      {3, 3000, 300, 3, 15, 990, 300, 2010},
      // A square stage: two columns, the third tile alone and centred in the second row.
      {3, 600, 600, 2, 16, 292, 292, 154},
      // One participant fills the stage; the gap never drops under 6.
      {1, 100, 80, 1, 6, 100, 80, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.n) + " on " + std::to_string(c.w) + "x" + std::to_string(c.h));
    const Rect stage = Rect::from_xywh(40, 100, c.w, c.h);
    const GridLayout g = grid_layout(stage, c.n);
    EXPECT_EQ(g.columns, c.columns);
    EXPECT_DOUBLE_EQ(g.gap, c.gap);
    EXPECT_DOUBLE_EQ(g.tile.width, c.tile_w);
    EXPECT_DOUBLE_EQ(g.tile.height, c.tile_h);
    ASSERT_EQ(g.tiles.size(), c.n);
    EXPECT_DOUBLE_EQ(g.tiles.back().x0 - stage.x0, c.last_x);
    for (const Rect& t : g.tiles) {
      EXPECT_GE(t.x0, stage.x0 - 1e-9);
      EXPECT_LE(t.x1, stage.x1 + 1e-9);
      EXPECT_GE(t.y0, stage.y0);
      EXPECT_LE(t.y1, stage.y1 + 1e-9);
    }
  }
}

TEST(CallGridTest, NoRoomLaysOutNothing) {
  EXPECT_TRUE(grid_layout(Rect::from_xywh(0, 0, 1, 600), 4).tiles.empty());
  EXPECT_TRUE(grid_layout(Rect::from_xywh(0, 0, 600, 0.5), 4).tiles.empty());
  EXPECT_TRUE(grid_layout(Rect{10, 10, 5, 400}, 2).tiles.empty());
  // An empty roster still has the local user.
  EXPECT_EQ(grid_layout(Rect::from_xywh(0, 0, 400, 300), 0).tiles.size(), 1u);
}

TEST(CallPresenterTest, StripHeightAndScreenFollowTheStage) {
  // A 600-high stage: a 144-high strip, the screen ending 158 above the bottom.
  const Rect stage = Rect::from_xywh(20, 80, 900, 600);
  const PresenterLayout p = presenter_layout(stage, 4);
  EXPECT_DOUBLE_EQ(p.strip.height(), 144);
  EXPECT_DOUBLE_EQ(stage.y1 - p.screen.y1, 158);
  EXPECT_EQ(p.screen.x0, stage.x0);
  EXPECT_EQ(p.screen.x1, stage.x1);
  ASSERT_EQ(p.tiles.size(), 4u);
  for (const Rect& t : p.tiles) {
    EXPECT_DOUBLE_EQ(t.height(), 144);
    EXPECT_LE(t.width(), 1.5 * 144);
  }
  // Short and tall stages: the strip stays within 88…190 and never above 40 % of the stage.
  EXPECT_DOUBLE_EQ(presenter_layout(Rect::from_xywh(0, 0, 900, 2000), 2).strip.height(), 190);
  EXPECT_DOUBLE_EQ(presenter_layout(Rect::from_xywh(0, 0, 900, 300), 2).strip.height(), 88);
  EXPECT_DOUBLE_EQ(presenter_layout(Rect::from_xywh(0, 0, 900, 200), 2).strip.height(), 80);
}

TEST(CallPresenterTest, AFilmstripNarrowsItsTilesInsteadOfOverflowing) {
  const Rect strip = Rect::from_xywh(100, 500, 800, 100);
  for (std::size_t n : {1u, 2u, 5u, 12u, 40u}) {
    SCOPED_TRACE(n);
    const auto tiles = filmstrip_tiles(strip, n);
    ASSERT_EQ(tiles.size(), n);
    for (std::size_t i = 0; i < n; ++i) {
      EXPECT_LE(tiles[i].width(), 150);
      EXPECT_GE(tiles[i].width(), 1);
      if (i > 0) {
        EXPECT_NEAR(tiles[i].x0 - tiles[i - 1].x1, kFilmstripGap, 1e-9);
      }
    }
    // Centred: equal room on both sides.
    EXPECT_NEAR(tiles.front().x0 - strip.x0, strip.x1 - tiles.back().x1, 1e-9);
  }
  EXPECT_TRUE(filmstrip_tiles(Rect::from_xywh(0, 0, 800, 1), 3).empty());
  EXPECT_TRUE(filmstrip_tiles(Rect::from_xywh(0, 0, 1, 100), 3).empty());
}

TEST(CallControlBarTest, PacksButtonsIntoAsFewCentredRowsAsFit) {
  const std::vector<double> widths{80, 90, 110, 95, 75};
  const ControlBarMetrics m{34, 8, 16};
  // Wide enough: one row, centred, its bottom 18 above the area's bottom.
  {
    const Rect area{0, 0, 1000, 700};
    const auto rects = control_bar_layout(area, widths, m);
    ASSERT_EQ(rects.size(), 5u);
    const double row = 80 + 90 + 110 + 95 + 75 + 4 * 8;
    EXPECT_DOUBLE_EQ(rects[0].x0, 500 - row / 2);
    for (std::size_t i = 0; i < 5; ++i) {
      EXPECT_DOUBLE_EQ(rects[i].y1, 700 - 18);
      EXPECT_DOUBLE_EQ(rects[i].width(), widths[i]);
      if (i > 0) {
        EXPECT_DOUBLE_EQ(rects[i].x0, rects[i - 1].x1 + 8);
      }
    }
  }
  // 300 wide: rows of at most 268, order kept, every row centred, the last on the bottom line.
  {
    const Rect area{0, 0, 300, 700};
    const auto rects = control_bar_layout(area, widths, m);
    EXPECT_DOUBLE_EQ(rects[0].y0, rects[1].y0);  // 80 + 8 + 90 fits
    EXPECT_GT(rects[2].y0, rects[1].y0);         // + 110 would not
    EXPECT_DOUBLE_EQ(rects[2].y0, rects[3].y0);  // 110 + 8 + 95
    EXPECT_GT(rects[4].y0, rects[3].y0);
    EXPECT_DOUBLE_EQ(rects[4].y1, 700 - 18);
    EXPECT_DOUBLE_EQ(rects[1].y0 - rects[0].y1, -34);
    EXPECT_DOUBLE_EQ(rects[2].y0 - rects[0].y1, 8);
    EXPECT_DOUBLE_EQ(rects[0].x0 + rects[1].x1, 300);  // centred
    EXPECT_DOUBLE_EQ(rects[4].center().x, 150);
  }
  // Tiny areas still get rows of at least 120; a button wider than that gets its own row.
  {
    const std::vector<double> wide{60, 200, 50};
    const auto rects = control_bar_layout(Rect{0, 0, 40, 500}, wide, m);
    EXPECT_LT(rects[0].y0, rects[1].y0);
    EXPECT_LT(rects[1].y0, rects[2].y0);
  }
}

TEST(CallStageTest, StageSitsBetweenTheHeaderAndTheControlBar) {
  const std::vector<double> widths{80, 90, 110, 95, 75};
  const Rect area{316, 60, 1280, 800};
  const StageLayout s = stage_layout(area, 80, widths, {34, 8, 16});
  EXPECT_DOUBLE_EQ(s.margin, 40);  // 5 % of 964 is more than 40
  EXPECT_DOUBLE_EQ(s.stage.x0, 356);
  EXPECT_DOUBLE_EQ(s.stage.x1, 1240);
  EXPECT_DOUBLE_EQ(s.stage.y0, 140);
  EXPECT_DOUBLE_EQ(s.bar_top, 800 - 18 - 34);
  EXPECT_DOUBLE_EQ(s.stage.y1, s.bar_top - 14);
  // No room: the stage keeps one pixel under the header.
  const StageLayout squeezed = stage_layout(Rect{0, 0, 200, 100}, 80, widths, {34, 8, 16});
  EXPECT_DOUBLE_EQ(squeezed.margin, 16);
  EXPECT_DOUBLE_EQ(squeezed.stage.y1, 81);
}

TEST(CallStageTest, SummaryNamesWhoShares) {
  EXPECT_EQ(stage_summary(4, std::nullopt, false), "4 in the call");
  EXPECT_EQ(stage_summary(4, std::nullopt, true),
            "4 in the call \xC2\xB7 You are sharing a screen");
  EXPECT_EQ(stage_summary(3, "Nina Patel", false),
            "3 in the call \xC2\xB7 Nina Patel is sharing a screen");
}

TEST(CallCardTest, ButtonsFollowTheCardWidth) {
  struct Case {
    double width;
    std::vector<ControlKind> kinds;
    bool icons_only;
  };
  using K = ControlKind;
  const Case cases[] = {
      {344, {K::CallMute, K::CallDeafen, K::CallExpand, K::CallLeave}, false},
      {300, {K::CallMute, K::CallDeafen, K::CallExpand, K::CallLeave}, false},
      {280, {K::CallMute, K::CallDeafen, K::CallLeave}, false},
      {180, {K::CallMute, K::CallDeafen, K::CallLeave}, true},
      {40, {K::CallMute, K::CallDeafen, K::CallLeave}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.width);
    const Rect card = Rect::from_xywh(500, 300, c.width, 340);
    const CardLayout l = card_layout(card, 0, 8);
    ASSERT_EQ(l.buttons.size(), c.kinds.size());
    EXPECT_EQ(l.icons_only, c.icons_only);
    const double n = static_cast<double>(c.kinds.size());
    const double w = std::max((c.width - 24 - 8 * (n - 1)) / n, 24.0);
    double x = card.x0 + 12;
    for (std::size_t i = 0; i < l.buttons.size(); ++i) {
      EXPECT_EQ(l.buttons[i].kind, c.kinds[i]);
      EXPECT_NEAR(l.buttons[i].rect.x0, x, 1e-9);
      EXPECT_NEAR(l.buttons[i].rect.width(), w, 1e-9);
      EXPECT_DOUBLE_EQ(l.buttons[i].rect.height(), 28);
      EXPECT_DOUBLE_EQ(card.y1 - l.buttons[i].rect.y0, 34);
      x += w + 8;
    }
  }
}

TEST(CallCardTest, ChromeGrowsWithTheTransitionAndCellsFillRowByRow) {
  const auto closed = card_chrome(0);
  const auto open = card_chrome(1);
  EXPECT_EQ(closed, (zarn_ui::floating_surface::Insets{12, 40, 12, 116}));
  EXPECT_EQ(open, (zarn_ui::floating_surface::Insets{12, 40, 12, 156}));
  EXPECT_EQ(card_chrome(7), open);
  EXPECT_EQ(card_chrome(-1), closed);
  EXPECT_DOUBLE_EQ(card_chrome(0.5).bottom, 136);

  const Rect card = Rect::from_xywh(100, 100, 344, 380);
  const CardLayout l = card_layout(card, 1, 8);
  EXPECT_EQ(l.video, (Rect{112, 140, 432, 480 - 156}));
  EXPECT_EQ(l.grid_columns, 7u);  // ⌊(344 − 28) / 42⌋
  EXPECT_DOUBLE_EQ(card_cell_center(l, 0).x, 129);
  EXPECT_DOUBLE_EQ(card_cell_center(l, 0).y, l.header.y1 + 21);
  EXPECT_DOUBLE_EQ(card_cell_center(l, 6).x, 129 + 6 * 42);
  EXPECT_DOUBLE_EQ(card_cell_center(l, 7).x, 129);
  EXPECT_DOUBLE_EQ(card_cell_center(l, 7).y, l.header.y1 + 21 + 42);
  EXPECT_DOUBLE_EQ(l.grid_panel.x0, 108);
  EXPECT_DOUBLE_EQ(l.grid_panel.y1, 480 - 48);
  EXPECT_EQ(card_layout(Rect::from_xywh(0, 0, 40, 300), 0, 8).grid_columns, 1u);

  EXPECT_DOUBLE_EQ(card_grid_alpha(0), 0);
  EXPECT_DOUBLE_EQ(card_grid_alpha(0.5), 0.5);
  EXPECT_DOUBLE_EQ(card_grid_alpha(1), 1);
  EXPECT_DOUBLE_EQ(card_grid_alpha(2), 1);
}

TEST(CallCardTest, HeaderLineSaysHowManyAndHowTheCallIsCarried) {
  EXPECT_EQ(card_header_text(false, 4, 4), "\xE2\x96\xB8 4 in call \xC2\xB7 host relay");
  EXPECT_EQ(card_header_text(true, 4, 3), "\xE2\x96\xBE 4 in call \xC2\xB7 peer-to-peer");
  // Past 12 people the grid stays closed, so the arrow points sideways even when shown.
  EXPECT_EQ(card_header_text(true, 13, 13), "\xE2\x96\xB8 13 in call \xC2\xB7 host relay");
  EXPECT_EQ(card_header_text(true, 1, 0), "\xE2\x96\xBE 1 in call \xC2\xB7 peer-to-peer");
}

TEST(CallCardTest, VideoSizeIsAQuarterByAboutAQuarterOfTheWindow) {
  EXPECT_EQ(card_video_size(Rect{0, 0, 1280, 800}), (zarn_ui::Size{320, 184}));
  EXPECT_EQ(card_video_size(Rect{}), (zarn_ui::Size{0, 0}));
}

}  // namespace
}  // namespace chat::views
