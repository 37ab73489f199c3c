// H264Decoder: decodes the access units of one sender into RGBA pictures. It trusts nothing it
// is given: every payload is checked (size, Annex B framing, NAL types, announced picture size)
// before the codec sees it, and after a loss or an error it shows nothing until the next
// keyframe rather than a smeared picture. Decoding starts at the first keyframe. One thread at
// a time; it may be moved between threads.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>

#include "platform/base/result.h"
#include "platform/zarn_callstream/frame.h"
#include "platform/zarn_callstream/stats.h"

class ISVCDecoder;

namespace zarn_callstream {

class H264Decoder {
 public:
  H264Decoder();
  ~H264Decoder();
  H264Decoder(H264Decoder&&) noexcept;
  H264Decoder& operator=(H264Decoder&&) noexcept;

  // A picture; nothing (waiting for a keyframe, or the unit completed no picture); or an error
  // for input that is not a usable access unit. After an error the decoder waits for a keyframe.
  zarn::Result<std::optional<DecodedFrame>> decode(std::span<const std::uint8_t> payload);

  // Forgets the stream: the next picture must come from a keyframe.
  void reset();
  bool awaiting_keyframe() const { return awaiting_keyframe_; }
  const DecoderStats& stats() const { return stats_; }

 private:
  struct CodecRelease {
    void operator()(ISVCDecoder* d) const;
  };
  zarn::Result<void> ensure_codec();
  zarn::Error drop(DropReason reason, std::string why);

  std::unique_ptr<ISVCDecoder, CodecRelease> codec_;
  DecoderStats stats_;
  bool awaiting_keyframe_ = true;
};

}  // namespace zarn_callstream
