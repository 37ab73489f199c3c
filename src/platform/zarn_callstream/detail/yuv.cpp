/*
 * Converts between tightly packed RGBA and planar I420 with libyuv, and sizes the single buffer
 * that holds an I420Picture's planes.
 */
#include "platform/zarn_callstream/detail/yuv.h"

#include <libyuv/convert.h>
#include <libyuv/convert_argb.h>

namespace zarn_callstream::detail {

void I420Picture::resize(int width, int height) {
  width_ = width;
  height_ = height;
  // Chroma planes round up for odd sizes: a 5x3 picture needs 15 luma bytes plus two 3x2 chroma
  // planes, 27 bytes in all.
  data_.resize(luma_size() + 2 * chroma_size());
}

// libyuv names formats by their 32-bit little-endian word, so bytes R,G,B,A are its "ABGR".
void rgba_to_i420(std::span<const std::uint8_t> rgba, int width, int height, I420Picture& out) {
  out.resize(width, height);
  libyuv::ABGRToI420(rgba.data(), width * 4, out.y(), out.y_stride(), out.u(), out.uv_stride(),
                     out.v(), out.uv_stride(), width, height);
}

void i420_to_rgba(const std::uint8_t* y, int y_stride, const std::uint8_t* u, const std::uint8_t* v,
                  int uv_stride, int width, int height, std::vector<std::uint8_t>& out) {
  out.resize(static_cast<std::size_t>(width) * height * 4);
  libyuv::I420ToABGR(y, y_stride, u, uv_stride, v, uv_stride, out.data(), width * 4, width, height);
}

}  // namespace zarn_callstream::detail
