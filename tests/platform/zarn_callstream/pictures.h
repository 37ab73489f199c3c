// Test pictures for the video-stream library's tests and benchmarks: a moving camera-like
// pattern, a screen-like page of text with small changes, and PSNR to compare pictures after a
// lossy round trip. Header-only, deterministic, no dependencies.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <span>
#include <vector>

namespace zarn_callstream::testing {

using Rgba = std::vector<std::uint8_t>;

inline void put(Rgba& px, int w, int x, int y, std::uint8_t r, std::uint8_t g, std::uint8_t b) {
  std::uint8_t* p = px.data() + (static_cast<std::size_t>(y) * w + x) * 4;
  p[0] = r;
  p[1] = g;
  p[2] = b;
  p[3] = 255;
}

// Smooth gradients drifting with `t`, a bright ball crossing, and fine texture: roughly what a
// camera sees of a person in a room.
inline Rgba camera_picture(int w, int h, int t) {
  Rgba px(static_cast<std::size_t>(w) * h * 4);
  const double bx = w * (0.2 + 0.6 * (0.5 + 0.5 * std::sin(t * 0.07)));
  const double by = h * (0.3 + 0.4 * (0.5 + 0.5 * std::cos(t * 0.05)));
  const double radius = h / 6.0;
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      const double dx = x - bx;
      const double dy = y - by;
      if (dx * dx + dy * dy < radius * radius) {
        put(px, w, x, y, 230, 190, 160);
        continue;
      }
      const int texture = ((x * 7 + y * 13) ^ (x >> 2)) & 15;
      put(px, w, x, y, static_cast<std::uint8_t>((x + t * 2) % 256 / 2 + 40 + texture),
          static_cast<std::uint8_t>(y * 200 / h + 20),
          static_cast<std::uint8_t>(120 + 60 * std::sin((x + y + t) * 0.02)));
    }
  }
  return px;
}

// A light page with a title bar, a side bar and lines of glyph-like marks; `t` types one more
// character and moves the caret, so consecutive pictures differ only in a small area.
inline Rgba screen_picture(int w, int h, int t) {
  Rgba px(static_cast<std::size_t>(w) * h * 4, 255);
  auto fill = [&](int x0, int y0, int x1, int y1, std::uint8_t r, std::uint8_t g, std::uint8_t b) {
    for (int y = std::max(0, y0); y < std::min(h, y1); ++y) {
      for (int x = std::max(0, x0); x < std::min(w, x1); ++x) put(px, w, x, y, r, g, b);
    }
  };
  fill(0, 0, w, 32, 40, 44, 52);         // title bar
  fill(0, 32, w / 5, h, 236, 238, 242);  // side bar
  for (int i = 0; i < 12; ++i) fill(12, 48 + i * 28, w / 5 - 12, 64 + i * 28, 90, 96, 110);
  const int line_height = 20;
  const int glyph_w = 8;
  const int columns = (w - w / 5 - 40) / glyph_w;
  const int lines = (h - 80) / line_height;
  const int typed = columns * (lines / 2) + t;  // half a page, then what was typed since
  for (int c = 0; c < typed && c < columns * lines; ++c) {
    const int line = c / columns;
    const int col = c % columns;
    const unsigned seed = static_cast<unsigned>(c) * 2654435761u;
    if ((seed >> 28) == 0) continue;  // a space
    const int x = w / 5 + 20 + col * glyph_w;
    const int y = 48 + line * line_height;
    // A glyph: a few strokes in a 6x12 cell.
    for (int s = 0; s < 4; ++s) {
      const unsigned bits = seed >> (s * 7);
      const int gx = x + static_cast<int>(bits % 5);
      const int gy = y + static_cast<int>((bits >> 3) % 8);
      if (bits & 1) {
        fill(gx, gy, gx + 1, gy + 4, 30, 30, 35);
      } else {
        fill(gx, gy, gx + 3, gy + 1, 30, 30, 35);
      }
    }
  }
  const int caret = std::min(typed, columns * lines - 1);
  if (t % 2 == 0) {
    const int x = w / 5 + 20 + (caret % columns) * glyph_w;
    const int y = 48 + (caret / columns) * line_height;
    fill(x, y - 2, x + 2, y + 14, 20, 90, 200);
  }
  return px;
}

// Peak signal-to-noise ratio over the colour channels, in dB (99 for identical pictures).
inline double psnr(std::span<const std::uint8_t> a, std::span<const std::uint8_t> b) {
  if (a.size() != b.size() || a.empty()) return 0;
  double sum = 0;
  std::size_t n = 0;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (i % 4 == 3) continue;
    const double d = double(a[i]) - double(b[i]);
    sum += d * d;
    ++n;
  }
  if (sum == 0) return 99;
  return 10 * std::log10(255.0 * 255.0 / (sum / n));
}

}  // namespace zarn_callstream::testing
