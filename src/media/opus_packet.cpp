/*
 * Checks the framing of one Opus packet and counts its frames and samples, without reading the
 * coded audio. The top five bits of the first byte set the frame duration, and its low two bits
 * pick one of four layouts. Each layout checks that the declared lengths fit the bytes present and
 * that no frame exceeds kMaxFrameBytes.
 */
#include "media/opus_packet.h"

#include <cstddef>

namespace chat::media {
namespace {

constexpr std::size_t kMaxFrameBytes = 1275;
constexpr std::uint32_t kMaxPacketSamples = 5760;  // 120 ms

// config is 0 to 31, so the three tables cover every value; config 1, for instance, gives silk[1],
// 960 samples.
std::uint32_t samples_per_frame(std::uint8_t config) {
  if (config < 12) {  // SILK only: 10, 20, 40, 60 ms
    constexpr std::uint32_t silk[] = {480, 960, 1920, 2880};
    return silk[config % 4];
  }
  if (config < 16) return config % 2 == 0 ? 480 : 960;    // hybrid: 10, 20 ms
  constexpr std::uint32_t celt[] = {120, 240, 480, 960};  // CELT only: 2.5 to 20 ms
  return celt[config % 4];
}

// Reads one frame length (one byte, or two from 252 on) at `pos`, advancing it.
std::optional<std::size_t> read_length(std::span<const std::uint8_t> p, std::size_t& pos) {
  if (pos >= p.size()) return std::nullopt;
  const std::size_t first = p[pos++];
  if (first < 252) return first;
  if (pos >= p.size()) return std::nullopt;
  // In the two-byte form the second byte is multiplied by 4 and the first is added, so 252 then 3
  // gives 264.
  return std::size_t{p[pos++]} * 4 + first;
}

}  // namespace

std::optional<OpusPacketInfo> parse_opus_packet(std::span<const std::uint8_t> packet) {
  if (packet.empty()) return std::nullopt;
  const std::uint8_t toc = packet[0];
  OpusPacketInfo info;
  info.samples_per_frame = samples_per_frame(static_cast<std::uint8_t>(toc >> 3));
  const std::size_t size = packet.size();
  std::size_t pos = 1;

  switch (toc & 3) {
    case 0:  // one frame
      // Here pos is 1 and size is at least 1, so size - pos cannot wrap.
      if (size - pos > kMaxFrameBytes) return std::nullopt;
      info.frames = 1;
      break;
    case 1:  // two frames of equal size
      if ((size - pos) % 2 != 0 || (size - pos) / 2 > kMaxFrameBytes) return std::nullopt;
      info.frames = 2;
      break;
    case 2: {  // two frames, the first one's length given
      const auto first = read_length(packet, pos);
      if (!first || *first > size - pos) return std::nullopt;
      if (*first > kMaxFrameBytes || size - pos - *first > kMaxFrameBytes) return std::nullopt;
      info.frames = 2;
      break;
    }
    default: {  // any number of frames, with optional padding
      if (pos >= size) return std::nullopt;
      const std::uint8_t count = packet[pos++];
      const bool vbr = (count & 0x80) != 0;
      const bool padded = (count & 0x40) != 0;
      info.frames = count & 0x3F;
      if (info.frames == 0) return std::nullopt;
      // At most 63 frames of at most 2880 samples each, so the product fits; 3 frames of 960
      // (2880) passes, and 7 of 960 (6720) fails.
      if (info.frames * info.samples_per_frame > kMaxPacketSamples) return std::nullopt;
      std::size_t padding = 0;
      if (padded) {
        for (;;) {
          if (pos >= size) return std::nullopt;
          const std::uint8_t b = packet[pos++];
          // Each 255 adds 254 and reads another byte, so 255 then 10 means 264 bytes of padding.
          padding += b == 255 ? 254 : b;
          if (b != 255) break;
        }
      }
      if (padding > size - pos) return std::nullopt;
      std::size_t left = size - pos - padding;  // bytes of frame data, lengths included
      if (vbr) {
        std::size_t sum = 0;
        // Only the first frames - 1 lengths are coded, and each length's own bytes come out of
        // left; the last frame is whatever remains.
        for (std::uint32_t i = 0; i + 1 < info.frames; ++i) {
          const std::size_t before = pos;
          const auto len = read_length(packet, pos);
          if (!len || pos - before > left) return std::nullopt;
          left -= pos - before;
          if (*len > kMaxFrameBytes) return std::nullopt;
          sum += *len;
        }
        if (sum > left || left - sum > kMaxFrameBytes) return std::nullopt;
      } else if (left % info.frames != 0 || left / info.frames > kMaxFrameBytes) {
        return std::nullopt;
      }
      break;
    }
  }
  info.samples = info.frames * info.samples_per_frame;
  return info;
}

}  // namespace chat::media
