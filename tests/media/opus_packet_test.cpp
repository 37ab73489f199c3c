/*
 * Checks parse_opus_packet against the Opus packet framing rules. A packet is accepted only if its
 * frame lengths fit exactly in its bytes, and the result is the total sample count. Sample counts
 * are at 48 kHz, so one 20 ms frame is 960 and one 10 ms frame is 480.
 */
#include "media/opus_packet.h"

#include <gtest/gtest.h>

#include <vector>

namespace chat::media {
namespace {

using Bytes = std::vector<std::uint8_t>;

// Appends data_bytes filler bytes after the given header bytes, so each case sets the exact byte
// total.
Bytes with_frames(Bytes head, std::size_t data_bytes) {
  head.resize(head.size() + data_bytes, 0x55);
  return head;
}

TEST(OpusPacket, FramingRules) {
  // TOC 0xF8: CELT fullband 20 ms, mono, one frame (0xF9 to 0xFB: frame count codes 1 to 3);
  // 0x1B: SILK 60 ms, code 3; 0x00: SILK 10 ms.
  struct Case {
    const char* what;
    Bytes packet;
    std::optional<std::uint32_t> samples;  // nothing: not an Opus packet
  };
  // A frame is limited to 1275 bytes, and a packet to 120 ms. Six 20 ms frames give 6 × 960 = 5760
  // samples, so a seventh frame, or a third 60 ms frame, is refused. With two equal frames, the
  // data must split evenly: 200 bytes do, 201 do not. A first length byte of 252 or more takes a
  // second byte, so 252 followed by 1 gives 256 of the 300 bytes to the first frame and 44 to the
  // second.
  const Case cases[] = {
      {"empty", {}, std::nullopt},
      {"toc only: one empty frame", {0xF8}, 960},
      {"one frame", with_frames({0xF8}, 100), 960},
      {"one frame at the size limit", with_frames({0xF8}, 1275), 960},
      {"one frame too long", with_frames({0xF8}, 1276), std::nullopt},
      {"two equal frames", with_frames({0xF9}, 200), 1920},
      {"two equal frames, odd bytes", with_frames({0xF9}, 201), std::nullopt},
      {"two frames, first length given", with_frames({0xFA, 10}, 30), 1920},
      {"two frames, two-byte length", with_frames({0xFA, 252, 1}, 300), 1920},
      {"two frames, length past the end", with_frames({0xFA, 200}, 50), std::nullopt},
      {"two frames, length byte missing", {0xFA}, std::nullopt},
      {"two frames, second length byte missing", {0xFA, 252}, std::nullopt},
      {"code 3 without count byte", {0xFB}, std::nullopt},
      {"code 3, zero frames", {0xFB, 0x00}, std::nullopt},
      {"code 3, three equal frames", with_frames({0xFB, 0x03}, 30), 2880},
      {"code 3, equal frames not dividing", with_frames({0xFB, 0x03}, 31), std::nullopt},
      {"code 3, six 20 ms frames is 120 ms", with_frames({0xFB, 0x06}, 60), 5760},
      {"code 3, seven 20 ms frames is too long", with_frames({0xFB, 0x07}, 70), std::nullopt},
      {"code 3, three 60 ms frames is too long", with_frames({0x1B, 0x03}, 30), std::nullopt},
      {"code 3, two 60 ms frames", with_frames({0x1B, 0x02}, 20), 5760},
      {"code 3 vbr", with_frames({0xFB, 0x83, 5, 7}, 20), 2880},
      {"code 3 vbr, lengths past the end", with_frames({0xFB, 0x83, 200, 7}, 20), std::nullopt},
      {"code 3 padded", with_frames({0xFB, 0x42, 3}, 10 + 3), 1920},
      {"code 3, padding of 254 + 1", with_frames({0xFB, 0x41, 255, 1}, 4 + 255), 960},
      {"code 3, padding past the end", with_frames({0xFB, 0x41, 50}, 10), std::nullopt},
      {"code 3, padding length cut short", {0xFB, 0x41, 255}, std::nullopt},
      {"silk 10 ms", with_frames({0x00}, 20), 480},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const auto info = parse_opus_packet(c.packet);
    // The test requires the parse to accept exactly when the case expects a sample count.
    ASSERT_EQ(info.has_value(), c.samples.has_value());
    if (info) {
      EXPECT_EQ(info->samples, *c.samples);
    }
  }
}

}  // namespace
}  // namespace chat::media
