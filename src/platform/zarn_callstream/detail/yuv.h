// RGBA <-> I420 conversion (BT.601 limited range, what an H.264 stream without colour info
// means). I420Picture owns its three planes in one buffer. Any thread; no shared state.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

namespace zarn_callstream::detail {

class I420Picture {
 public:
  I420Picture() = default;
  I420Picture(int width, int height) { resize(width, height); }
  void resize(int width, int height);

  int width() const { return width_; }
  int height() const { return height_; }
  int y_stride() const { return width_; }
  int uv_stride() const { return (width_ + 1) / 2; }
  std::uint8_t* y() { return data_.data(); }
  std::uint8_t* u() { return data_.data() + luma_size(); }
  std::uint8_t* v() { return u() + chroma_size(); }
  // The three planes back to back, for cheap whole-picture comparison.
  std::span<const std::uint8_t> bytes() const { return data_; }

 private:
  std::size_t luma_size() const { return static_cast<std::size_t>(width_) * height_; }
  std::size_t chroma_size() const {
    return static_cast<std::size_t>(uv_stride()) * ((height_ + 1) / 2);
  }
  std::vector<std::uint8_t> data_;
  int width_ = 0;
  int height_ = 0;
};

// `rgba` must hold width * height * 4 bytes, rows tightly packed; `out` is resized to fit.
void rgba_to_i420(std::span<const std::uint8_t> rgba, int width, int height, I420Picture& out);

// Writes width * height * 4 bytes of opaque RGBA into `out` (resized to fit).
void i420_to_rgba(const std::uint8_t* y, int y_stride, const std::uint8_t* u, const std::uint8_t* v,
                  int uv_stride, int width, int height, std::vector<std::uint8_t>& out);

}  // namespace zarn_callstream::detail
