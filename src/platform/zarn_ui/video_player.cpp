/*
 * Copies RGBA video frames into a Cairo ARGB32 image surface that is kept between frames, and
 * draws it fitted and centred inside a rounded, black-filled area. feed checks the frame's size
 * and stride, reallocates the surface only when the dimensions change, converts each row and
 * counts the frame. feed_frame decodes through decoder_ when set, or through h264_ otherwise, and
 * treats an empty result as nothing to show. clear drops the surface, so draw then paints only the
 * black area.
 */
#include "platform/zarn_ui/video_player.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <string>

#include "platform/zarn_ui/painter.h"

namespace zarn_ui {

VideoPlayer::VideoPlayer() = default;
VideoPlayer::~VideoPlayer() = default;

namespace {

// RGBA bytes to ARGB words as if every pixel were opaque; true when every one was. Four pixels
// at a time in vector registers; elsewhere than on little-endian machines the caller's byte-wise
// path does it all.
bool swap_opaque_row(const std::uint8_t* in, std::uint32_t* out, int width) {
  // On big-endian machines the whole row is left to the caller's byte-wise loop.
  if constexpr (std::endian::native != std::endian::little) {
    return false;
  } else {
    using Quad = std::uint32_t __attribute__((vector_size(16)));
    // A little-endian load of R,G,B,A bytes gives A<<24|B<<16|G<<8|R; swapping the low and third
    // bytes gives ARGB. Bytes 11 22 33 FF load as 0xFF332211 and become 0xFF112233.
    const auto swap = [](auto w) {
      return (w & 0xff00ff00u) | ((w & 0xffu) << 16) | ((w >> 16) & 0xffu);
    };
    // Starts as all ones and is ANDed with every pixel word, so its top byte stays 0xFF only when
    // every alpha was 255.
    Quad all = ~Quad{};
    int x = 0;
    for (; x + 4 <= width; x += 4) {
      Quad w;
      std::memcpy(&w, in + 4 * static_cast<std::ptrdiff_t>(x), sizeof w);
      all &= w;
      const Quad r = swap(w);
      std::memcpy(out + x, &r, sizeof r);
    }
    std::uint32_t acc = all[0] & all[1] & all[2] & all[3];
    for (; x < width; ++x) {
      std::uint32_t w;
      std::memcpy(&w, in + 4 * static_cast<std::ptrdiff_t>(x), sizeof w);
      acc &= w;
      out[x] = swap(w);
    }
    return (acc >> 24) == 0xffu;
  }
}

}  // namespace

zarn::Result<void> VideoPlayer::feed(std::span<const std::uint8_t> rgba, int width, int height,
                                     std::size_t stride) {
  // Dimensions are checked before any size arithmetic uses them.
  if (width <= 0 || height <= 0 || width > kMaxDimension || height > kMaxDimension) {
    return zarn::make_error("video frame size " + std::to_string(width) + "x" +
                            std::to_string(height) + " is out of range");
  }
  const std::size_t row = static_cast<std::size_t>(width) * 4;
  // A stride of 0 means tightly packed rows.
  if (stride == 0) stride = row;
  if (stride < row) return zarn::make_error("video frame stride is shorter than a row");
  // The last row needs only its pixels, not a full stride.
  const std::size_t need = stride * static_cast<std::size_t>(height - 1) + row;
  if (rgba.size() < need) {
    return zarn::make_error("video frame holds " + std::to_string(rgba.size()) + " bytes, needs " +
                            std::to_string(need));
  }
  if (!surface_ || cairo_image_surface_get_width(surface_.get()) != width ||
      cairo_image_surface_get_height(surface_.get()) != height) {
    std::unique_ptr<cairo_surface_t, SurfaceRelease> fresh(
        cairo_image_surface_create(CAIRO_FORMAT_ARGB32, width, height));
    if (cairo_surface_status(fresh.get()) != CAIRO_STATUS_SUCCESS) {
      return zarn::make_error("cannot allocate a video surface");
    }
    surface_ = std::move(fresh);
  }
  cairo_surface_t* s = surface_.get();
  // Pending Cairo drawing is flushed before the pixels are written directly, and mark_dirty
  // afterwards tells Cairo they changed.
  cairo_surface_flush(s);
  unsigned char* dst = cairo_image_surface_get_data(s);
  const int dst_stride = cairo_image_surface_get_stride(s);
  // Cairo wants native-endian premultiplied ARGB words.
  for (int y = 0; y < height; ++y) {
    const std::uint8_t* in = rgba.data() + stride * static_cast<std::size_t>(y);
    auto* out = reinterpret_cast<std::uint32_t*>(dst + static_cast<std::ptrdiff_t>(dst_stride) * y);
    // Decoded video is opaque: a row is a plain channel swap, written so that the compiler
    // vectorises it, and done again with premultiplying only when some pixel was not opaque.
    if (swap_opaque_row(in, out, width)) continue;
    for (int x = 0; x < width; ++x, in += 4) {
      const std::uint32_t a = in[3];
      // Rounded premultiply: c = 200 with a = 128 gives (25600 + 127) / 255 = 100.
      auto pm = [a](std::uint32_t c) { return (c * a + 127) / 255; };
      out[x] = (a << 24) | (pm(in[0]) << 16) | (pm(in[1]) << 8) | pm(in[2]);
    }
  }
  cairo_surface_mark_dirty(s);
  ++frames_shown_;
  return zarn::ok();
}

zarn::Result<void> VideoPlayer::feed(const VideoFrame& frame) {
  return feed(frame.rgba, frame.width, frame.height);
}

zarn::Result<void> VideoPlayer::feed_frame(std::span<const std::uint8_t> encoded) {
  if (decoder_) {
    // Decoder errors are passed on; a null frame returns ok without touching the surface or the
    // frame count.
    auto decoded = decoder_(encoded);
    if (!decoded) return std::move(decoded).take_error();
    if (!decoded.value()) return zarn::ok();
    return feed(*decoded.value());
  }
  auto decoded = h264_.decode(encoded);
  if (!decoded) return std::move(decoded).take_error();
  if (!decoded.value()) return zarn::ok();
  const zarn_callstream::DecodedFrame& frame = *decoded.value();
  return feed(frame.rgba, frame.width, frame.height);
}

void VideoPlayer::clear() {
  surface_.reset();
}

Size VideoPlayer::frame_size() const {
  if (!surface_) return {};
  return {static_cast<double>(cairo_image_surface_get_width(surface_.get())),
          static_cast<double>(cairo_image_surface_get_height(surface_.get()))};
}

// Scales by the smaller ratio and centres the result, e.g. a 1280×720 frame in a 400×400 area
// gives scale 0.3125, so 400×225 centred.
Rect VideoPlayer::fitted_rect(const Rect& area) const {
  const Size frame = frame_size();
  if (frame.width <= 0 || area.empty()) return {};
  const double scale = std::min(area.width() / frame.width, area.height() / frame.height);
  const double w = frame.width * scale;
  const double h = frame.height * scale;
  const Point c = area.center();
  return {c.x - w / 2, c.y - h / 2, c.x + w / 2, c.y + h / 2};
}

void VideoPlayer::draw(Painter& painter, double radius) const {
  draw(painter, bounds_, radius);
}

// The black fill supplies the bars around a fitted frame, and the clip keeps the image inside the
// rounded corners.
void VideoPlayer::draw(Painter& painter, const Rect& area, double radius) const {
  if (area.empty()) return;
  painter.fill_rounded_rect(area, radius, Color{0, 0, 0, 1});
  if (!surface_) return;
  painter.push_clip(area, radius);
  painter.draw_image(surface_.get(), fitted_rect(area), ImageFit::Fill, 0, 1, ImageQuality::Fast);
  painter.pop_clip();
}

}  // namespace zarn_ui
