#include "platform/crdt/detail/sha256.h"

#include <gtest/gtest.h>
#include <sodium.h>

#include <random>
#include <vector>

namespace crdt::detail {
namespace {

// Both block paths (the processor's SHA instructions where present, libsodium otherwise) agree
// with libsodium over every length across a few blocks, fed whole and in random pieces.
TEST(Sha256, AgreesWithLibsodiumForEveryLengthAndSplit) {
  ASSERT_GE(sodium_init(), 0);
  std::mt19937 rng(5);
  for (bool sodium_only : {false, true}) {
    SCOPED_TRACE(sodium_only ? "libsodium" : "processor instructions if present");
    Sha256::force_sodium(sodium_only);
    for (std::size_t len : {0, 1, 55, 56, 63, 64, 65, 119, 120, 127, 128, 129, 200, 1000, 70000}) {
      SCOPED_TRACE(len);
      std::vector<std::uint8_t> data(len);
      for (auto& b : data) b = static_cast<std::uint8_t>(rng());
      std::array<std::uint8_t, 32> expected;
      crypto_hash_sha256(expected.data(), data.data(), data.size());
      EXPECT_EQ(sha256_of(data), expected);
      Sha256 pieces;
      for (std::size_t at = 0; at < len;) {
        const std::size_t n = std::min<std::size_t>(len - at, rng() % 150);
        pieces.update(data.data() + at, n);
        at += n;
      }
      std::array<std::uint8_t, 32> got;
      pieces.finish(got.data());
      EXPECT_EQ(got, expected);
    }
  }
  Sha256::force_sodium(false);
}

}  // namespace
}  // namespace crdt::detail
