// VideoStreamReceiver: the other end of one VideoStreamSender: payloads in, completed pictures
// out. Malformed payloads are dropped; after a lost payload, a late start or a restarted sender
// nothing is shown until the next keyframe, never a picture from a broken reference chain.
// One thread at a time; it may be moved between threads.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "platform/zarn_callstream/frame.h"
#include "platform/zarn_callstream/h264_decoder.h"
#include "platform/zarn_callstream/stats.h"

namespace zarn_callstream {

class VideoStreamReceiver {
 public:
  VideoStreamReceiver() = default;

  // The pictures this payload completed, oldest first; often empty.
  std::vector<DecodedFrame> push(std::span<const std::uint8_t> payload);

  bool awaiting_keyframe() const { return awaiting_keyframe_; }
  // Frames returned, payloads lost in transit and payloads dropped, by reason.
  const DecoderStats& stats() const { return stats_; }

 private:
  H264Decoder decoder_;
  DecoderStats stats_;
  std::optional<std::uint32_t> stream_id_;
  std::optional<std::uint32_t> last_frame_number_;
  bool awaiting_keyframe_ = true;
};

}  // namespace zarn_callstream
