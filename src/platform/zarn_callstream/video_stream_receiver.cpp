/*
 * Takes one header-prefixed payload at a time through size, header and ordering checks, a keyframe
 * gate and an H264Decoder, and returns at most one frame per payload. Each rejection is counted by
 * reason in the receiver's own stats, which are kept apart from the decoder's.
 */
#include "platform/zarn_callstream/video_stream_receiver.h"

#include "platform/zarn_callstream/detail/stream_header.h"

namespace zarn_callstream {

std::vector<DecodedFrame> VideoStreamReceiver::push(std::span<const std::uint8_t> payload) {
  std::vector<DecodedFrame> frames;
  if (payload.size() > kMaxPayloadBytes) {
    stats_.count_drop(DropReason::Oversized);
    return frames;
  }
  const auto header = detail::read_stream_header(payload);
  if (!header) {
    stats_.count_drop(DropReason::Malformed);
    return frames;
  }
  if (header->width < 16 || header->height < 16 || header->width > kMaxDimension ||
      header->height > kMaxDimension) {
    stats_.count_drop(DropReason::BadDimensions);
    return frames;
  }
  // The first payload always lands here, because stream_id_ starts empty.
  if (stream_id_ != header->stream_id) {
    stream_id_ = header->stream_id;
    last_frame_number_.reset();
    decoder_.reset();
    awaiting_keyframe_ = true;
  }
  if (last_frame_number_) {
    // Serial-number order, so the count may wrap around.
    const auto ahead = static_cast<std::int32_t>(header->frame_number - *last_frame_number_);
    if (ahead <= 0) {
      stats_.count_drop(DropReason::OutOfOrder);
      return frames;
    }
    if (ahead > 1) {
      stats_.frames_lost += static_cast<std::uint32_t>(ahead - 1);
      awaiting_keyframe_ = true;
    }
  }
  // The number is recorded even when the payload is dropped below, so the next in-order payload is
  // not counted as a loss.
  last_frame_number_ = header->frame_number;
  if (awaiting_keyframe_ && !header->keyframe) {
    stats_.count_drop(DropReason::AwaitingKeyframe);
    return frames;
  }
  // Each keyframe starts a fresh decoder, so no state from earlier units carries over.
  if (header->keyframe) decoder_.reset();
  auto decoded = decoder_.decode(payload.subspan(detail::kStreamHeaderSize));
  if (!decoded) {
    stats_.count_drop(DropReason::DecodeError);
    awaiting_keyframe_ = true;
    return frames;
  }
  if (!decoded.value()) {
    // A keyframe the decoder would not start from (its flag lied) counts as a decode error.
    if (decoder_.awaiting_keyframe()) {
      stats_.count_drop(DropReason::DecodeError);
      awaiting_keyframe_ = true;
    }
    return frames;
  }
  DecodedFrame& frame = *decoded.value();
  // A decoded size that disagrees with the header is treated like a bad stream: the decoder is
  // reset and the receiver waits for a keyframe.
  if (frame.width != header->width || frame.height != header->height) {
    stats_.count_drop(DropReason::BadDimensions);
    decoder_.reset();
    awaiting_keyframe_ = true;
    return frames;
  }
  awaiting_keyframe_ = false;
  ++stats_.frames_decoded;
  frames.push_back(std::move(frame));
  return frames;
}

}  // namespace zarn_callstream
