// The self-view player fed with encoded camera frames: it decodes them into the picture it
// draws, starts at a keyframe and keeps the last picture through bad input.
#include <gtest/gtest.h>

#include "platform/zarn_callstream/h264_encoder.h"
#include "platform/zarn_callstream/pictures.h"
#include "platform/zarn_ui/video_player.h"

namespace zarn_ui {
namespace {

// The Cairo pixel (premultiplied ARGB, opaque here) as R, G, B.
std::array<int, 3> pixel_at(const VideoPlayer& player, int x, int y) {
  cairo_surface_t* s = player.surface();
  const auto* row = cairo_image_surface_get_data(s) + cairo_image_surface_get_stride(s) * y;
  const std::uint32_t v = reinterpret_cast<const std::uint32_t*>(row)[x];
  return {int(v >> 16 & 255), int(v >> 8 & 255), int(v & 255)};
}

TEST(VideoPlayerCamera, FeedFrameDecodesEncodedCameraFrames) {
  auto enc = zarn_callstream::H264Encoder::create(640, 480, 30);
  ASSERT_TRUE(enc) << enc.error();
  std::vector<std::vector<std::uint8_t>> units;
  std::vector<zarn_callstream::testing::Rgba> pictures;
  for (int t = 0; t < 6; ++t) {
    pictures.push_back(zarn_callstream::testing::camera_picture(640, 480, t));
    auto unit = enc->encode(pictures.back());
    ASSERT_TRUE(unit) << unit.error();
    units.push_back(std::move(*unit));
  }

  VideoPlayer late;  // joins after the keyframe: nothing to show yet, and no error
  EXPECT_TRUE(late.feed_frame(units[1]));
  EXPECT_FALSE(late.has_video());

  VideoPlayer player;
  for (const auto& unit : units) ASSERT_TRUE(player.feed_frame(unit));
  ASSERT_TRUE(player.has_video());
  EXPECT_EQ(player.frame_size(), (Size{640, 480}));
  EXPECT_EQ(player.frames_shown(), 6u);
  EXPECT_EQ(player.decoder_stats().frames_decoded, 6u);
  for (auto [x, y] : {std::pair{10, 10}, {320, 240}, {600, 400}}) {
    const auto got = pixel_at(player, x, y);
    const std::uint8_t* want = pictures.back().data() + (y * 640 + x) * 4;
    for (int c = 0; c < 3; ++c)
      EXPECT_NEAR(got[c], want[c], 24) << x << "," << y << " channel " << c;
  }

  const std::vector<std::uint8_t> garbage = {0, 0, 0, 1, 0x7f, 1, 2, 3};
  const auto r = player.feed_frame(garbage);
  EXPECT_FALSE(r);
  EXPECT_FALSE(r.error().empty());
  EXPECT_TRUE(player.has_video()) << "the last picture stays";
  EXPECT_EQ(player.frames_shown(), 6u);
  EXPECT_EQ(player.decoder_stats().dropped_total(), 1u);
}

// Rows of 7 pixels (one past a multiple of four), two bytes of padding per row: opaque rows are
// swapped exactly, and a row with one translucent pixel anywhere is premultiplied whole.
TEST(VideoPlayerFeed, ConvertsRgbaRowsToPremultipliedArgb) {
  constexpr int kWidth = 7;
  constexpr int kHeight = 3;
  constexpr std::size_t kStride = kWidth * 4 + 2;
  std::vector<std::uint8_t> rgba(kStride * kHeight, 0xee);
  const auto at = [&](int x, int y) { return rgba.data() + kStride * y + x * 4; };
  for (int y = 0; y < kHeight; ++y) {
    for (int x = 0; x < kWidth; ++x) {
      const std::uint8_t px[4] = {std::uint8_t(10 + x), std::uint8_t(100 + y),
                                  std::uint8_t(200 + x), 255};
      std::copy(px, px + 4, at(x, y));
    }
  }
  at(6, 1)[3] = 128;  // in the tail of row 1
  at(1, 2)[3] = 0;    // in the first four of row 2
  VideoPlayer player;
  ASSERT_TRUE(player.feed(rgba, kWidth, kHeight, kStride));
  cairo_surface_t* s = player.surface();
  for (int y = 0; y < kHeight; ++y) {
    const auto* row = reinterpret_cast<const std::uint32_t*>(cairo_image_surface_get_data(s) +
                                                             cairo_image_surface_get_stride(s) * y);
    for (int x = 0; x < kWidth; ++x) {
      const std::uint8_t* in = at(x, y);
      const std::uint32_t a = in[3];
      const auto pm = [a](std::uint32_t c) { return (c * a + 127) / 255; };
      const std::uint32_t want = (a << 24) | (pm(in[0]) << 16) | (pm(in[1]) << 8) | pm(in[2]);
      EXPECT_EQ(row[x], want) << x << "," << y;
    }
  }
}

}  // namespace
}  // namespace zarn_ui
