// H264Encoder: the camera's coder. Each RGBA picture of the size it was made for becomes one
// H.264 access unit (Annex B, baseline profile) that H264Decoder understands. The first picture
// is a keyframe, then one every two seconds of frames, and the next one after
// request_keyframe() (call it when a peer joins, so that it need not wait). Rate control keeps
// about 1 Mbit/s at 640x480x30. One thread at a time; it may be moved between threads.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "platform/base/result.h"
#include "platform/zarn_callstream/stats.h"

namespace zarn_callstream {

namespace detail {
class Openh264Encoder;
class I420Picture;
}  // namespace detail

class H264Encoder {
 public:
  // width and height even, 16 to kMaxDimension; fps 1 to 120 (the camera's frame rate, which
  // sizes the bit budget per frame and the keyframe interval).
  static zarn::Result<H264Encoder> create(int width, int height, int fps);
  ~H264Encoder();
  H264Encoder(H264Encoder&&) noexcept;
  H264Encoder& operator=(H264Encoder&&) noexcept;

  // `rgba` holds width * height * 4 bytes, rows tightly packed. Empty when nothing was produced.
  zarn::Result<std::vector<std::uint8_t>> encode(std::span<const std::uint8_t> rgba);
  void request_keyframe();

  int width() const;
  int height() const;
  const EncoderStats& stats() const { return stats_; }

 private:
  H264Encoder();
  std::unique_ptr<detail::Openh264Encoder> codec_;
  std::unique_ptr<detail::I420Picture> picture_;
  EncoderStats stats_;
  std::int64_t frame_index_ = 0;
  std::int64_t last_keyframe_index_ = 0;
  bool keyframe_requested_ = false;
};

}  // namespace zarn_callstream
