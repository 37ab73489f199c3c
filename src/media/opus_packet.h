// Structure of an Opus packet (the framing of RFC 6716, section 3): the table-of-contents byte,
// the frame count and the frame lengths, checked against every rule a decoder relies on. It says
// nothing about the coded audio itself. Received payloads are untrusted; a payload that fails
// here is not an Opus packet and never reaches the decoder. Pure functions, any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <span>

namespace chat::media {

struct OpusPacketInfo {
  std::uint32_t frames = 0;
  // Per frame and in all, in samples at 48 kHz (20 ms is 960).
  std::uint32_t samples_per_frame = 0;
  std::uint32_t samples = 0;
};

// Nothing when `packet` breaks the framing rules (including an empty packet).
std::optional<OpusPacketInfo> parse_opus_packet(std::span<const std::uint8_t> packet);

}  // namespace chat::media
