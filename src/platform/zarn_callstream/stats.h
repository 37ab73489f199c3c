// Counters the call diagnostics show, one set per encoder, decoder and receiver. Each object
// counts its own work; reading them is a plain copy. Same thread as the object they belong to.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace zarn_callstream {

struct EncoderStats {
  std::uint64_t frames_encoded = 0;       // payloads produced (keyframes included)
  std::uint64_t keyframes_produced = 0;   // IDR pictures among them
  std::uint64_t keyframes_requested = 0;  // request_keyframe() calls
  std::uint64_t frames_skipped = 0;       // offered pictures that produced nothing
  std::uint64_t bytes_produced = 0;
};

enum class DropReason : std::size_t {
  Malformed,         // not a payload of ours: bad header, bad start codes, wrong length
  Oversized,         // above the payload limit
  AwaitingKeyframe,  // after a loss or a late start, until the next keyframe
  OutOfOrder,        // an old or repeated frame number
  DecodeError,       // the codec refused the bitstream
  BadDimensions,     // the picture size is absurd or differs from the header
};
inline constexpr std::size_t kDropReasonCount = 6;

// A short name per reason, for diagnostics ("malformed", "awaiting keyframe", ...).
const char* drop_reason_name(DropReason reason);

struct DecoderStats {
  std::uint64_t frames_decoded = 0;
  std::uint64_t frames_lost = 0;  // gaps seen in the sender's frame numbers (receiver only)
  std::array<std::uint64_t, kDropReasonCount> dropped{};

  std::uint64_t dropped_total() const {
    std::uint64_t n = 0;
    for (auto d : dropped) n += d;
    return n;
  }
  std::uint64_t dropped_for(DropReason r) const { return dropped[static_cast<std::size_t>(r)]; }
  void count_drop(DropReason r) { ++dropped[static_cast<std::size_t>(r)]; }
};

}  // namespace zarn_callstream
