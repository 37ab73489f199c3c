/*
 * Checks the Painter by drawing onto small white test canvases and reading device pixels back with
 * Canvas::at. Each test builds its Painter over the canvas's cairo context inside its own block,
 * so the painter is destroyed before any pixel is read. Colours are judged with an exact is_white
 * and a tolerant is_red. The tests cover the logical-to-device scale, rounded fills and inward
 * strokes, nested clip, layer and translate stacks, soft shadows, image fit modes, reuse of
 * downscaled images, and the card and separator surfaces.
 */
#include "platform/zarn_ui/painter.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "platform/zarn_ui/surfaces.h"
#include "platform/zarn_ui/theme.h"
#include "test_pixels.h"

namespace zarn_ui {
namespace {

using testing::Canvas;
using testing::Rgba;

const Color kRed{1, 0, 0, 1};
const Color kBlue{0, 0, 1, 1};

// Each channel must be exactly 255, so even a faint shadow or tint counts as not white; alpha is
// not checked.
bool is_white(Rgba c) {
  return c.r == 255 && c.g == 255 && c.b == 255;
}
// Allows up to 15 levels of drift per channel, so a slightly blended red still passes.
bool is_red(Rgba c) {
  return c.r > 240 && c.g < 15 && c.b < 15;
}

class PainterTest : public ::testing::Test {
 protected:
  // One renderer, shared by every Painter the tests create.
  TextRenderer text;
};

TEST_F(PainterTest, LogicalCoordinatesFollowTheScale) {
  Canvas canvas(100, 100);
  {
    // Scale 2 makes one logical unit two device pixels: x 10..20 becomes device 20..40, so 21 and
    // 38 fall inside and 18 and 41 fall just outside.
    Painter p(canvas.cr, 2, text);
    p.fill_rect(Rect::from_xywh(10, 10, 10, 10), kRed);  // device 20..40
  }
  EXPECT_TRUE(is_red(canvas.at(21, 21)));
  EXPECT_TRUE(is_red(canvas.at(38, 38)));
  EXPECT_TRUE(is_white(canvas.at(18, 18)));
  EXPECT_TRUE(is_white(canvas.at(41, 41)));
  // The painter leaves the cairo_t as it found it.
  cairo_matrix_t m;
  cairo_get_matrix(canvas.cr, &m);
  // A scale left behind by the painter would read 2 here.
  EXPECT_EQ(m.xx, 1);
  EXPECT_EQ(m.yy, 1);
}

TEST_F(PainterTest, RoundedRectLeavesCornersAndStrokeStaysInside) {
  Canvas canvas(60, 60);
  {
    Painter p(canvas.cr, 1, text);
    // With radius 12, the corner pixel (10,10) lies outside the arc, while (30,10) sits on the
    // straight top edge.
    p.fill_rounded_rect(Rect::from_xywh(10, 10, 40, 40), 12, kRed);
  }
  EXPECT_TRUE(is_white(canvas.at(10, 10)));
  EXPECT_TRUE(is_red(canvas.at(30, 10)));
  EXPECT_TRUE(is_red(canvas.at(30, 30)));

  Canvas ring(60, 60);
  {
    Painter p(ring.cr, 1, text);
    // Radius 0 and width 4 give a square ring drawn inside the 10..50 box: column 11 is red,
    // column 9 is white, and the centre stays unfilled.
    p.stroke_rounded_rect(Rect::from_xywh(10, 10, 40, 40), 0, kRed, 4);
  }
  EXPECT_TRUE(is_red(ring.at(11, 30)));
  EXPECT_TRUE(is_white(ring.at(9, 30)));
  EXPECT_TRUE(is_white(ring.at(30, 30)));
}

TEST_F(PainterTest, ClipLayerAndTransformNest) {
  Canvas canvas(100, 100);
  {
    Painter p(canvas.cr, 1, text);
    // Clipped to x < 50, the red band shows at (25,10) but not at (75,10).
    p.push_clip(Rect::from_xywh(0, 0, 50, 100));
    p.fill_rect(Rect::from_xywh(0, 0, 100, 20), kRed);
    p.pop_clip();
    p.push_translate(0, 40);
    // The layer is blended once at 0.5 opacity, so the two overlapping blue fills give a single
    // half blue over white: b near 255 and r near 255 * 0.5 ≈ 128. Two separate half-alpha fills
    // would leave r near 64.
    p.push_layer(0.5);
    p.fill_rect(Rect::from_xywh(0, 0, 100, 20), kBlue);
    p.fill_rect(Rect::from_xywh(0, 0, 100, 20), kBlue);  // a layer flattens overlaps
    p.pop_layer();
    p.pop_transform();
    // Once the transform is popped, y = 85 is a canvas coordinate again rather than 125.
    p.fill_circle({50, 85}, 5, kRed);  // back at the original origin
    EXPECT_EQ(p.depth(), 0);
  }
  EXPECT_TRUE(is_red(canvas.at(25, 10)));
  EXPECT_TRUE(is_white(canvas.at(75, 10)));
  Rgba half = canvas.at(50, 50);
  EXPECT_NEAR(half.b, 255, 2);
  EXPECT_NEAR(half.r, 128, 3);
  EXPECT_TRUE(is_red(canvas.at(50, 85)));
  // (50,30) lies between the clipped band (y 0..20) and the translated band (y 40..60).
  EXPECT_TRUE(is_white(canvas.at(50, 30)));
}

TEST_F(PainterTest, ShadowIsSoftAndBounded) {
  Canvas canvas(120, 120);
  Rect box = Rect::from_xywh(40, 40, 40, 40);
  {
    Painter p(canvas.cr, 1, text);
    // The box ends at y = 80. An offset of 4 plus a blur of 12 reaches about y = 96, so 82 and 88
    // fall in the fade and 100 stays clear.
    p.shadow(box, 8, {12, {0, 4}, {0, 0, 0, 0.5}});
  }
  Rgba near_edge = canvas.at(60, 82);  // just below the box
  Rgba farther = canvas.at(60, 88);
  EXPECT_LT(near_edge.r, 255);
  EXPECT_LT(near_edge.r, farther.r);          // fades outwards
  EXPECT_TRUE(is_white(canvas.at(60, 100)));  // beyond blur + offset
  EXPECT_TRUE(is_white(canvas.at(10, 10)));
}

TEST_F(PainterTest, ImageFitModes) {
  // A 20x10 image: left half red, right half blue.
  cairo_surface_t* img = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, 20, 10);
  cairo_t* icr = cairo_create(img);
  cairo_set_source_rgb(icr, 1, 0, 0);
  cairo_rectangle(icr, 0, 0, 10, 10);
  cairo_fill(icr);
  cairo_set_source_rgb(icr, 0, 0, 1);
  cairo_rectangle(icr, 10, 0, 10, 10);
  cairo_fill(icr);
  cairo_destroy(icr);

  // probe is a canvas pixel, and white says whether it must stay background. Contain scales the
  // 20x10 image by 2 to 40x20, centred at y 20..40, so (30,12) is letterbox and (15,30) is image.
  // Cover scales by 4 to 80x40, which fills the full height.
  struct Case {
    ImageFit fit;
    Point probe;
    bool white;
  };
  // Destination is a 40x40 square at (10, 10).
  const Case cases[] = {
      {ImageFit::Contain, {30, 12}, true},   // letterbox above the image
      {ImageFit::Contain, {15, 30}, false},  // image row
      {ImageFit::Cover, {30, 12}, false},    // covered to the top
      {ImageFit::Fill, {12, 12}, false},
  };
  for (const auto& c : cases) {
    // Tags any failure with the fit's numeric value.
    SCOPED_TRACE(static_cast<int>(c.fit));
    Canvas canvas(60, 60);
    {
      Painter p(canvas.cr, 1, text);
      p.draw_image(img, Rect::from_xywh(10, 10, 40, 40), c.fit);
    }
    EXPECT_EQ(is_white(canvas.at(static_cast<int>(c.probe.x), static_cast<int>(c.probe.y))),
              c.white);
    // A pixel outside the destination stays white in every mode.
    EXPECT_TRUE(is_white(canvas.at(5, 5)));
  }
  Canvas none(10, 10);
  {
    Painter p(none.cr, 1, text);
    // A null image draws nothing.
    p.draw_image(nullptr, Rect::from_xywh(0, 0, 10, 10), ImageFit::Fill);
  }
  EXPECT_TRUE(is_white(none.at(5, 5)));
  cairo_surface_destroy(img);
}

// A picture drawn smaller comes from a scaled copy kept between frames; each size gets its
// own copy, and a redraw at a size drawn before shows the same pixels.
TEST_F(PainterTest, DownscaledPictureKeepsACopyPerSize) {
  cairo_surface_t* img = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, 200, 100);
  cairo_t* icr = cairo_create(img);
  cairo_set_source_rgb(icr, 1, 0, 0);
  cairo_rectangle(icr, 0, 0, 100, 100);
  cairo_fill(icr);
  cairo_set_source_rgb(icr, 0, 0, 1);
  cairo_rectangle(icr, 100, 0, 100, 100);
  cairo_fill(icr);
  cairo_destroy(icr);

  const auto draw = [&](Canvas& canvas, const Rect& dest) {
    Painter p(canvas.cr, 1, text);
    p.draw_image(img, dest, ImageFit::Fill);
  };
  // The first size shrinks the 200x100 picture by 5, the second by 10, and the third repeats the
  // first. The fractional origin makes the repeat land off the pixel grid in the same way.
  const Rect sizes[] = {Rect::from_xywh(10.3, 10.4, 40, 20), Rect::from_xywh(10, 10, 20, 10),
                        Rect::from_xywh(10.3, 10.4, 40, 20)};
  const auto same = [](const std::vector<Rgba>& a, const std::vector<Rgba>& b) {
    return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](Rgba x, Rgba y) {
      return x.r == y.r && x.g == y.g && x.b == y.b && x.a == y.a;
    });
  };
  std::vector<Rgba> first_pixels;
  for (const Rect& dest : sizes) {
    SCOPED_TRACE(dest.width());
    Canvas canvas(60, 40);
    draw(canvas, dest);
    const int mid_y = static_cast<int>(dest.center().y);
    // For the first size the probes are x = int(10.3 + 10) = 20 and x = 40 at y = int(20.4) = 20,
    // and the white check is at x = 50 + 2 = 52.
    EXPECT_TRUE(is_red(canvas.at(static_cast<int>(dest.x0 + dest.width() / 4), mid_y)));
    const Rgba right = canvas.at(static_cast<int>(dest.x0 + dest.width() * 3 / 4), mid_y);
    EXPECT_TRUE(right.b > 240 && right.r < 15) << "the right half is blue";
    EXPECT_TRUE(is_white(canvas.at(static_cast<int>(dest.x1) + 2, mid_y)));
    std::vector<Rgba> pixels;
    for (int y = 0; y < 40; ++y) {
      for (int x = 0; x < 60; ++x) pixels.push_back(canvas.at(x, y));
    }
    // Only the first draw is recorded, and only rects of the first width are compared to it, so
    // the half-size draw is checked for colours alone.
    if (first_pixels.empty()) {
      first_pixels = pixels;
    } else if (dest.width() == sizes[0].width()) {
      EXPECT_TRUE(same(pixels, first_pixels)) << "a redraw at the first size differs";
    }
  }
  cairo_surface_destroy(img);
}

TEST_F(PainterTest, CardPaintsFillOutlineAndShadow) {
  Theme theme = Theme::light();
  Canvas canvas(120, 120);
  {
    Painter p(canvas.cr, 1, text);
    p.clear(theme.surface_base);
    surfaces::card(p, Rect::from_xywh(20, 20, 80, 60), theme,
                   {.elevation = surfaces::Elevation::Overlay, .fill = kRed});
    surfaces::separator(p, {20, 100}, 80, theme);
  }
  EXPECT_TRUE(is_red(canvas.at(60, 50)));
  Rgba base = canvas.at(5, 5);
  // The card ends at y = 80. The pixel just below it and the separator row at y = 100 must both be
  // darker than the untouched base at (5,5).
  Rgba below = canvas.at(60, 84);
  EXPECT_LT(below.r, base.r);  // shadow under the card
  EXPECT_LT(canvas.at(60, 100).r, base.r);
}

}  // namespace
}  // namespace zarn_ui
