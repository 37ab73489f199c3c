/*
 * Turns captured RGBA screen frames into header-prefixed H.264 payloads. offer_frame paces frames,
 * decides when a keyframe is due and skips unchanged pictures. It then calls encode_fitting, which
 * encodes with the screen tuning and, when a unit exceeds the payload limit, reopens the codec at
 * coarser quantiser floors until the unit fits. Two I420 pictures are kept and swapped after each
 * send, so the last sent picture stays available for comparison without a copy. coarse_ records a
 * raised floor, which holds until the next due keyframe reopens the codec at the normal floor.
 */
#include "platform/zarn_callstream/video_stream_sender.h"

#include <algorithm>
#include <random>
#include <string>

#include "platform/zarn_callstream/detail/openh264_encoder.h"
#include "platform/zarn_callstream/detail/stream_header.h"
#include "platform/zarn_callstream/detail/yuv.h"

namespace zarn_callstream {
namespace {

// Quantiser floors tried, in order, when a keyframe does not fit the payload limit.
constexpr int kCoarserFloors[] = {30, 40, 51};

}  // namespace

VideoStreamSender::VideoStreamSender() = default;
VideoStreamSender::~VideoStreamSender() = default;
VideoStreamSender::VideoStreamSender(VideoStreamSender&&) noexcept = default;
VideoStreamSender& VideoStreamSender::operator=(VideoStreamSender&&) noexcept = default;

zarn::Result<VideoStreamSender> VideoStreamSender::create(int width, int height, int fps) {
  // The other Config fields keep their defaults.
  Config c;
  c.width = width;
  c.height = height;
  c.fps = fps;
  return create(c);
}

zarn::Result<VideoStreamSender> VideoStreamSender::create(const Config& config) {
  if (config.width < 16 || config.height < 16 || config.width > kMaxDimension ||
      config.height > kMaxDimension || config.width % 2 != 0 || config.height % 2 != 0) {
    return zarn::make_error("video size " + std::to_string(config.width) + "x" +
                            std::to_string(config.height) + " is not supported");
  }
  if (config.fps < 1 || config.fps > 120) {
    return zarn::make_error("frame rate " + std::to_string(config.fps) + " is not supported");
  }
  // A limit above the header size leaves room for at least one byte of access unit.
  if (config.max_payload <= detail::kStreamHeaderSize || config.max_payload > kMaxPayloadBytes) {
    return zarn::make_error("payload limit " + std::to_string(config.max_payload) +
                            " is out of range");
  }
  auto codec = detail::Openh264Encoder::open(
      {config.width, config.height, config.fps, detail::Tuning::Screen, 0});
  if (!codec) return std::move(codec).take_error();
  VideoStreamSender s;
  s.config_ = config;
  s.codec_ = std::move(codec.value());
  s.picture_ = std::make_unique<detail::I420Picture>(config.width, config.height);
  s.last_sent_ = std::make_unique<detail::I420Picture>(config.width, config.height);
  // Receivers tell a restarted sender from the old one by this id.
  s.stream_id_ = static_cast<std::uint32_t>(std::random_device{}());
  return s;
}

void VideoStreamSender::request_keyframe() {
  ++stats_.keyframes_requested;
  keyframe_requested_ = true;
}

std::uint64_t VideoStreamSender::skipped_for(SkipReason reason) const {
  return skipped_[static_cast<int>(reason)];
}

OfferResult VideoStreamSender::offer_frame(std::span<const std::uint8_t> rgba,
                                           Clock::time_point now) {
  const std::size_t need = static_cast<std::size_t>(config_.width) * config_.height * 4;
  if (rgba.size() != need) {
    return FrameError("the captured frame holds " + std::to_string(rgba.size()) +
                      " bytes instead of " + std::to_string(need) + " (" +
                      std::to_string(config_.width) + "x" + std::to_string(config_.height) +
                      " RGBA)");
  }
  auto skip = [this](SkipReason r) -> OfferResult {
    ++stats_.frames_skipped;
    ++skipped_[static_cast<int>(r)];
    return NothingToSend{r};
  };
  // At 30 fps a frame time is about 33.3 ms, so a frame that arrives within 25 ms of the last send
  // is paced out.
  const auto frame_time =
      std::chrono::duration_cast<Clock::duration>(std::chrono::seconds(1)) / config_.fps;
  if (!started_) {
    origin_ = now;
  } else if (now >= last_sent_at_ && now - last_sent_at_ < frame_time * 3 / 4) {
    return skip(SkipReason::Paced);
  }
  // A time earlier than the last keyframe also forces one, so a clock that steps back cannot hold
  // keyframes off.
  const bool keyframe_due = !started_ || keyframe_requested_ ||
                            now - last_keyframe_at_ >= config_.keyframe_interval ||
                            now < last_keyframe_at_;
  detail::rgba_to_i420(rgba, config_.width, config_.height, *picture_);
  // An identical picture is still sent once unchanged_resend has passed since the last send, and
  // it is never skipped when a keyframe is due.
  if (started_ && !keyframe_due && now - last_sent_at_ < config_.unchanged_resend &&
      std::ranges::equal(picture_->bytes(), last_sent_->bytes())) {
    return skip(SkipReason::Unchanged);
  }
  if (keyframe_due && coarse_) {
    // The scheduled keyframe is a fresh start anyway: back to the normal quality floor.
    if (auto r = codec_->reopen(0); !r) return FrameError(r.error());
    coarse_ = false;
  }
  // origin_ is reset on every call until a payload has been sent. A time before it is clamped to 0
  // ms.
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(now - origin_).count();
  auto encoded = encode_fitting(keyframe_due, std::max<std::int64_t>(ms, 0));
  if (auto* err = std::get_if<FrameError>(&encoded)) return std::move(*err);
  auto& payload = std::get<EncodedPayload>(encoded);
  // started_ stays false after a rate-control skip, so the next offer still forces a keyframe and
  // resets origin_.
  if (payload.bytes.empty()) return skip(SkipReason::RateControl);
  started_ = true;
  last_sent_at_ = now;
  // After the swap, last_sent_ holds the picture just sent and picture_ holds the older one, which
  // the next conversion overwrites.
  std::swap(picture_, last_sent_);
  if (payload.keyframe) {
    last_keyframe_at_ = now;
    keyframe_requested_ = false;
    ++stats_.keyframes_produced;
  }
  ++stats_.frames_encoded;
  stats_.bytes_produced += payload.bytes.size();
  return std::move(payload);
}

std::variant<EncodedPayload, FrameError> VideoStreamSender::encode_fitting(
    bool force_keyframe, std::int64_t timestamp_ms) {
  // When max_payload equals kMaxPayloadBytes, this leaves 2097136 bytes for the unit.
  const std::size_t room = config_.max_payload - detail::kStreamHeaderSize;
  auto unit = codec_->encode(*picture_, timestamp_ms, force_keyframe);
  if (!unit) return FrameError(unit.error());
  // Too large: start over from a keyframe with a coarser quantiser; a keyframe needs no
  // reference, so the receiver never sees the picture that was thrown away.
  for (int floor : kCoarserFloors) {
    if (unit->bytes.size() <= room) break;
    if (auto r = codec_->reopen(floor); !r) return FrameError(r.error());
    coarse_ = true;
    unit = codec_->encode(*picture_, timestamp_ms, true);
    if (!unit) return FrameError(unit.error());
    // Floor 51 is the last entry, so a unit still too large after it fails the frame instead of
    // leaving the loop oversized.
    if (floor == 51 && unit->bytes.size() > room) {
      return FrameError("an encoded frame of " + std::to_string(unit->bytes.size()) +
                        " bytes does not fit the " + std::to_string(config_.max_payload) +
                        " byte payload limit, even at the lowest quality");
    }
  }
  EncodedPayload out;
  // An empty unit takes no frame number, so receivers see no gap for it.
  if (unit->bytes.empty()) return out;
  out.keyframe = unit->keyframe;
  out.bytes.reserve(detail::kStreamHeaderSize + unit->bytes.size());
  detail::write_stream_header(
      {unit->keyframe, stream_id_, next_frame_number_++, config_.width, config_.height}, out.bytes);
  out.bytes.insert(out.bytes.end(), unit->bytes.begin(), unit->bytes.end());
  return out;
}

}  // namespace zarn_callstream
