/*
 * Serialises and parses the fixed 16-byte screen-stream header. write_stream_header appends it to
 * a buffer that the caller then extends with the access unit, and read_stream_header checks and
 * decodes it from the front of a received payload, with multi-byte fields going through
 * little-endian helpers.
 */
#include "platform/zarn_callstream/detail/stream_header.h"

namespace zarn_callstream::detail {
namespace {

constexpr std::uint8_t kVersion = 1;
constexpr std::uint8_t kKeyframeFlag = 1;

// Low byte first: a width of 640 (0x0280) is written as 80 02.
void put_u16(std::vector<std::uint8_t>& out, std::uint32_t v) {
  out.push_back(static_cast<std::uint8_t>(v));
  out.push_back(static_cast<std::uint8_t>(v >> 8));
}
// Low half first, so 0x01020304 goes out as 04 03 02 01.
void put_u32(std::vector<std::uint8_t>& out, std::uint32_t v) {
  put_u16(out, v & 0xffff);
  put_u16(out, v >> 16);
}
std::uint32_t get_u16(std::span<const std::uint8_t> b, std::size_t at) {
  return b[at] | (std::uint32_t{b[at + 1]} << 8);
}
std::uint32_t get_u32(std::span<const std::uint8_t> b, std::size_t at) {
  return get_u16(b, at) | (get_u16(b, at + 2) << 16);
}

}  // namespace

void write_stream_header(const StreamHeader& h, std::vector<std::uint8_t>& out) {
  out.push_back('Z');
  out.push_back('S');
  out.push_back(kVersion);
  out.push_back(h.keyframe ? kKeyframeFlag : 0);
  put_u32(out, h.stream_id);
  put_u32(out, h.frame_number);
  put_u16(out, static_cast<std::uint32_t>(h.width));
  put_u16(out, static_cast<std::uint32_t>(h.height));
}

std::optional<StreamHeader> read_stream_header(std::span<const std::uint8_t> payload) {
  // The payload must be strictly longer than the header, so a header with no access unit after it
  // is refused.
  if (payload.size() <= kStreamHeaderSize) return std::nullopt;
  if (payload[0] != 'Z' || payload[1] != 'S' || payload[2] != kVersion) return std::nullopt;
  // Any flag bit other than the keyframe bit rejects the header rather than being ignored.
  if ((payload[3] & ~kKeyframeFlag) != 0) return std::nullopt;
  StreamHeader h;
  h.keyframe = (payload[3] & kKeyframeFlag) != 0;
  h.stream_id = get_u32(payload, 4);
  h.frame_number = get_u32(payload, 8);
  h.width = static_cast<int>(get_u16(payload, 12));
  h.height = static_cast<int>(get_u16(payload, 14));
  return h;
}

}  // namespace zarn_callstream::detail
