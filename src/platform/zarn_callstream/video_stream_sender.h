// VideoStreamSender: turns captured screen pictures into payloads for VideoStreamReceiver, each
// one H.264 access unit behind a small header and always within the media payload limit.
// Keyframes come first, every few seconds and after request_keyframe() (call it when a peer
// joins); rate control keeps text sharp and skips frames rather than blur them.
// One thread at a time; it may be moved between threads.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <span>
#include <variant>
#include <vector>

#include "platform/base/result.h"
#include "platform/zarn_callstream/frame.h"
#include "platform/zarn_callstream/stats.h"

namespace zarn_callstream {

namespace detail {
class Openh264Encoder;
class I420Picture;
}  // namespace detail

struct EncodedPayload {
  std::vector<std::uint8_t> bytes;
  bool keyframe = false;
};

enum class SkipReason {
  Paced,        // sooner after the last frame than the frame rate allows
  Unchanged,    // the same picture as last sent, sent again later as a heartbeat
  RateControl,  // the bit budget is spent for now
};
struct NothingToSend {
  SkipReason reason;
};

using OfferResult = std::variant<EncodedPayload, NothingToSend, FrameError>;

class VideoStreamSender {
 public:
  using Clock = std::chrono::steady_clock;

  struct Config {
    int width = 1280;
    int height = 960;
    int fps = 30;  // the target frame rate: pacing, bit budget
    Clock::duration keyframe_interval = std::chrono::seconds(3);
    Clock::duration unchanged_resend = std::chrono::seconds(1);
    std::size_t max_payload = kMaxPayloadBytes;  // header included
  };

  // width and height even, 16 to kMaxDimension; fps 1 to 120.
  static zarn::Result<VideoStreamSender> create(int width, int height, int fps);
  static zarn::Result<VideoStreamSender> create(const Config& config);
  ~VideoStreamSender();
  VideoStreamSender(VideoStreamSender&&) noexcept;
  VideoStreamSender& operator=(VideoStreamSender&&) noexcept;

  // `rgba`: width * height * 4 bytes, rows tightly packed; `now`: the current monotonic instant.
  // Nothing to send when the picture came sooner than the frame rate allows, equals the last
  // one sent (repeated about once a second), or the bit budget is spent. A FrameError (wrong
  // picture size, a failing codec, a picture that cannot be made to fit the payload limit) means
  // the stream cannot go on.
  OfferResult offer_frame(std::span<const std::uint8_t> rgba, Clock::time_point now);
  void request_keyframe();

  const Config& config() const { return config_; }
  const EncoderStats& stats() const { return stats_; }
  std::uint64_t skipped_for(SkipReason reason) const;

 private:
  VideoStreamSender();
  std::variant<EncodedPayload, FrameError> encode_fitting(bool force_keyframe,
                                                          std::int64_t timestamp_ms);

  Config config_;
  std::unique_ptr<detail::Openh264Encoder> codec_;
  std::unique_ptr<detail::I420Picture> picture_;
  std::unique_ptr<detail::I420Picture> last_sent_;
  EncoderStats stats_;
  std::uint64_t skipped_[3] = {0, 0, 0};
  std::uint32_t stream_id_ = 0;
  std::uint32_t next_frame_number_ = 0;
  bool started_ = false;
  bool keyframe_requested_ = false;
  bool coarse_ = false;  // reopened with a raised quantiser floor to fit the limit
  Clock::time_point origin_;
  Clock::time_point last_sent_at_;
  Clock::time_point last_keyframe_at_;
};

}  // namespace zarn_callstream
