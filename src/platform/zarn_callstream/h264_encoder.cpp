/*
 * Turns RGBA camera frames into H.264 units through the camera tuning of Openh264Encoder. create
 * checks the size and rate and opens the codec. encode converts each frame into a reused I420
 * picture, decides whether to force a keyframe, encodes, and then updates the stats and keyframe
 * bookkeeping from what came out.
 */
#include "platform/zarn_callstream/h264_encoder.h"

#include <string>

#include "platform/zarn_callstream/detail/openh264_encoder.h"
#include "platform/zarn_callstream/detail/yuv.h"
#include "platform/zarn_callstream/frame.h"

namespace zarn_callstream {

H264Encoder::H264Encoder() = default;
H264Encoder::~H264Encoder() = default;
H264Encoder::H264Encoder(H264Encoder&&) noexcept = default;
H264Encoder& H264Encoder::operator=(H264Encoder&&) noexcept = default;

zarn::Result<H264Encoder> H264Encoder::create(int width, int height, int fps) {
  if (width < 16 || height < 16 || width > kMaxDimension || height > kMaxDimension ||
      width % 2 != 0 || height % 2 != 0) {
    return zarn::make_error("video size " + std::to_string(width) + "x" + std::to_string(height) +
                            " is not supported");
  }
  if (fps < 1 || fps > 120) {
    return zarn::make_error("frame rate " + std::to_string(fps) + " is not supported");
  }
  auto codec = detail::Openh264Encoder::open({width, height, fps, detail::Tuning::Camera, 0});
  if (!codec) return std::move(codec).take_error();
  H264Encoder enc;
  enc.codec_ = std::move(codec.value());
  enc.picture_ = std::make_unique<detail::I420Picture>(width, height);
  return enc;
}

int H264Encoder::width() const {
  return codec_->params().width;
}
int H264Encoder::height() const {
  return codec_->params().height;
}

void H264Encoder::request_keyframe() {
  ++stats_.keyframes_requested;
  keyframe_requested_ = true;
}

zarn::Result<std::vector<std::uint8_t>> H264Encoder::encode(std::span<const std::uint8_t> rgba) {
  const auto& p = codec_->params();
  const std::size_t need = static_cast<std::size_t>(p.width) * p.height * 4;
  if (rgba.size() != need) {
    return zarn::make_error("frame holds " + std::to_string(rgba.size()) + " bytes, expected " +
                            std::to_string(need) + " (" + std::to_string(p.width) + "x" +
                            std::to_string(p.height) + " RGBA)");
  }
  detail::rgba_to_i420(rgba, p.width, p.height, *picture_);
  // A keyframe is forced once 2 * fps frames have passed since the last one: at 30 fps, that is
  // frame 60 after a keyframe at frame 0.
  const bool due = frame_index_ - last_keyframe_index_ >= std::int64_t{2} * p.fps;
  const bool force = keyframe_requested_ || due;
  // Timestamps follow the frame count, not the wall clock: at 30 fps, frame 45 is stamped 1500 ms.
  auto out = codec_->encode(*picture_, frame_index_ * 1000 / p.fps, force);
  // The index is advanced before the error check, so failed and skipped frames still move the
  // timeline on.
  ++frame_index_;
  if (!out) return std::move(out).take_error();
  // An empty unit leaves keyframe_requested_ set, so the next frame forces a keyframe again.
  if (out->bytes.empty()) {
    ++stats_.frames_skipped;
    return std::vector<std::uint8_t>{};
  }
  if (out->keyframe) {
    ++stats_.keyframes_produced;
    // This records the index just encoded, because frame_index_ has already moved past it.
    last_keyframe_index_ = frame_index_ - 1;
    keyframe_requested_ = false;
  }
  ++stats_.frames_encoded;
  stats_.bytes_produced += out->bytes.size();
  return std::move(out->bytes);
}

}  // namespace zarn_callstream
