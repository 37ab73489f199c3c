// The 16-byte header in front of every screen-stream payload:
//   0  'Z' 'S'        magic
//   2  1              version
//   3  flags          bit 0: keyframe; other bits zero
//   4  u32 LE         stream id, random per sender (a new sender means a new stream)
//   8  u32 LE         frame number, +1 per payload (a gap means a loss)
//   12 u16 LE, u16 LE picture width, height
//   16 ...            one H.264 access unit
// Parsing checks every field; any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace zarn_callstream::detail {

inline constexpr std::size_t kStreamHeaderSize = 16;

struct StreamHeader {
  bool keyframe = false;
  std::uint32_t stream_id = 0;
  std::uint32_t frame_number = 0;
  int width = 0;
  int height = 0;
};

void write_stream_header(const StreamHeader& h, std::vector<std::uint8_t>& out);
// Nothing when the bytes are not a well-formed header followed by a non-empty unit.
std::optional<StreamHeader> read_stream_header(std::span<const std::uint8_t> payload);

}  // namespace zarn_callstream::detail
