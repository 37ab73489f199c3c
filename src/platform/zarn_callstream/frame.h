// The pictures and errors that cross the video-stream library's boundary: decoded RGBA frames,
// the sender's FrameError, and the limits every payload respects. Plain values; any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace zarn_callstream {

// One media payload never exceeds this (the transport refuses larger ones).
inline constexpr std::size_t kMaxPayloadBytes = 2 * 1024 * 1024;
// Pictures larger than this on either side are refused, whatever the bitstream claims.
inline constexpr int kMaxDimension = 4096;

struct DecodedFrame {
  std::vector<std::uint8_t> rgba;  // width * height * 4 bytes, rows tightly packed, alpha 255
  int width = 0;
  int height = 0;
};

// Why the screen sender could not go on with a frame; `text()` is shown to the user.
class FrameError {
 public:
  explicit FrameError(std::string text) : text_(std::move(text)) {}
  const std::string& text() const { return text_; }

 private:
  std::string text_;
};

}  // namespace zarn_callstream
