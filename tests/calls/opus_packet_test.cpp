/*
 * Checks the structural Opus framing check against a table of hand-built packets, one row per
 * rule: each row pairs raw bytes with whether is_well_formed_opus_packet accepts them. The rows
 * cover an empty packet, each of the four frame-count codes, the single-frame size limit,
 * truncated length and count bytes, the 120 ms total-duration cap, and padding and variable-rate
 * length fields running past the end.
 */
#include "calls/opus_packet.h"

#include <gtest/gtest.h>

#include <vector>

namespace chat::calls {
namespace {

using Bytes = std::vector<std::uint8_t>;

// Builds a packet from its header bytes followed by `filler` bytes of 0x11, so each row states
// only the header and the payload size; with filler 0 the header alone is the whole packet.
Bytes packet(std::initializer_list<std::uint8_t> head, std::size_t filler = 0) {
  Bytes b(head);
  b.resize(b.size() + filler, 0x11);
  return b;
}

TEST(OpusPacket, FramingRules) {
  struct Case {
    const char* name;
    Bytes bytes;
    bool ok;
  };
  // Rows go in pairs around one boundary, one accepted and one rejected. For example, "code 2,
  // lengths fit" gives a first frame of 5 out of the 12 bytes after the header, leaving 7 for the
  // second frame, while a first length of 30 is more than the 12 bytes there are.
  const Case cases[] = {
      {"empty", {}, false},
      {"code 0, TOC only (DTX)", packet({0xf8}), true},
      {"code 0, 1275 bytes", packet({0xf8}, 1275), true},
      {"code 0, 1276 bytes", packet({0xf8}, 1276), false},
      {"code 1, even", packet({0xf9}, 20), true},
      {"code 1, odd", packet({0xf9}, 21), false},
      {"code 2, lengths fit", packet({0xfa, 5}, 12), true},
      {"code 2, first longer than the rest", packet({0xfa, 30}, 12), false},
      {"code 2, two-byte length", packet({0xfa, 252, 1}, 300), true},
      {"code 2, truncated two-byte length", packet({0xfa, 252}), false},
      {"code 2, no length", packet({0xfa}), false},
      {"code 3, no count byte", packet({0xfb}), false},
      {"code 3, zero frames", packet({0xfb, 0x00}), false},
      {"code 3 CBR, 3 x 20 ms", packet({0xfb, 0x03}, 30), true},
      {"code 3 CBR, uneven split", packet({0xfb, 0x03}, 31), false},
      {"code 3, 7 x 20 ms is over 120 ms", packet({0xfb, 0x07}, 70), false},
      {"code 3, 48 x 2.5 ms", packet({0xe3, 48}, 48), true},
      {"code 3, padding", packet({0xfb, 0x42, 3}, 2 + 3), true},
      {"code 3, padding past the end", packet({0xfb, 0x42, 200}, 10), false},
      {"code 3, padding 255 chain", packet({0xfb, 0x41, 255, 0}, 254), true},
      {"code 3, padding chain cut", packet({0xfb, 0x41, 255}), false},
      {"code 3 VBR", packet({0xfb, 0x82, 4}, 10), true},
      {"code 3 VBR, lengths past the end", packet({0xfb, 0x83, 9, 9}, 10), false},
      {"code 3 VBR, missing length", packet({0xfb, 0x82}), false},
  };
  // EXPECT rather than ASSERT, so one failing row doesn't hide the others; the row's name in the
  // message tells which one failed.
  for (const auto& c : cases) {
    EXPECT_EQ(is_well_formed_opus_packet(c.bytes), c.ok) << c.name;
  }
}

}  // namespace
}  // namespace chat::calls
