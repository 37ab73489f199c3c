#include "calls/opus_packet.h"

namespace chat::calls {

namespace {

// Duration of one frame for a TOC configuration, in tenths of a millisecond.
unsigned frame_tenths_ms(unsigned config) {
  if (config < 12) {
    constexpr unsigned kSilk[4] = {100, 200, 400, 600};
    return kSilk[config % 4];
  }
  if (config < 16) return config % 2 == 0 ? 100 : 200;
  constexpr unsigned kCelt[4] = {25, 50, 100, 200};
  return kCelt[config % 4];
}

// One frame length in its one- or two-byte form; false when the bytes run out.
bool read_length(std::span<const std::uint8_t>& rest, std::size_t& length) {
  if (rest.empty()) return false;
  const std::uint8_t first = rest[0];
  if (first < 252) {
    length = first;
    rest = rest.subspan(1);
    return true;
  }
  if (rest.size() < 2) return false;
  length = std::size_t{4} * rest[1] + first;
  rest = rest.subspan(2);
  return true;
}

}  // namespace

bool is_well_formed_opus_packet(std::span<const std::uint8_t> packet) {
  if (packet.empty()) return false;
  const std::uint8_t toc = packet[0];
  std::span<const std::uint8_t> rest = packet.subspan(1);
  switch (toc & 3) {
    case 0:
      return rest.size() <= kMaxOpusFrameBytes;
    case 1:
      return rest.size() % 2 == 0 && rest.size() / 2 <= kMaxOpusFrameBytes;
    case 2: {
      std::size_t first = 0;
      if (!read_length(rest, first) || first > rest.size()) return false;
      return first <= kMaxOpusFrameBytes && rest.size() - first <= kMaxOpusFrameBytes;
    }
    default:
      break;
  }
  // Code 3: a frame-count byte, optional padding, then CBR or VBR frames.
  if (rest.empty()) return false;
  const std::uint8_t count_byte = rest[0];
  rest = rest.subspan(1);
  const bool vbr = count_byte & 0x80;
  const bool padded = count_byte & 0x40;
  const std::size_t frames = count_byte & 0x3f;
  if (frames == 0 || frames * frame_tenths_ms(toc >> 3) > kMaxOpusPacketTenthsMs) return false;
  std::size_t padding = 0;
  if (padded) {
    for (;;) {
      if (rest.empty()) return false;
      const std::uint8_t p = rest[0];
      rest = rest.subspan(1);
      padding += p == 255 ? 254 : p;
      if (p != 255) break;
    }
  }
  if (padding > rest.size()) return false;
  std::size_t payload = rest.size() - padding;
  if (!vbr) return payload % frames == 0 && payload / frames <= kMaxOpusFrameBytes;
  std::span<const std::uint8_t> lengths = rest.first(payload);
  std::size_t used = 0;
  for (std::size_t i = 0; i + 1 < frames; ++i) {
    std::size_t len = 0;
    if (!read_length(lengths, len) || len > kMaxOpusFrameBytes) return false;
    used += len;
  }
  // Whatever the length bytes leave is the frames' data; the last frame takes the remainder.
  if (used > lengths.size()) return false;
  return lengths.size() - used <= kMaxOpusFrameBytes;
}

}  // namespace chat::calls
