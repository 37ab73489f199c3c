// A structural check of one Opus packet (TOC byte, frame count, frame lengths and padding), so
// that bytes from a peer that cannot be an Opus packet never reach the decoder. It does not
// decode. Pure function; any thread.
#pragma once

#include <cstdint>
#include <span>

namespace chat::calls {

inline constexpr std::size_t kMaxOpusFrameBytes = 1275;
// 120 ms in tenths of a millisecond: the most audio one packet may carry.
inline constexpr unsigned kMaxOpusPacketTenthsMs = 1200;

bool is_well_formed_opus_packet(std::span<const std::uint8_t> packet);

}  // namespace chat::calls
