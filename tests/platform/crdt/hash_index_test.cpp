// The change index by hash probes linearly and closes holes on erase by shifting; real hashes
// rarely collide, so these hashes are made to share home slots and to wrap around the table.
#include <gtest/gtest.h>

#include "platform/crdt/detail/state.h"

namespace crdt::detail {
namespace {

ChangeHash hash_with(std::uint64_t low, std::uint8_t tag) {
  ChangeHash h;
  std::memcpy(h.bytes.data(), &low, sizeof low);
  h.bytes[31] = tag;
  return h;
}

TEST(HashIndex, ErasingKeepsEveryOtherEntryReachable) {
  // Homes 14, 15 and 0 in a table of 32 slots or more: probe runs that wrap and collide.
  std::vector<ChangeHash> keys;
  for (std::uint8_t t = 0; t < 6; ++t) keys.push_back(hash_with(14 + t % 2, t));
  for (std::uint8_t t = 6; t < 10; ++t) keys.push_back(hash_with(31, t));
  for (std::uint8_t t = 10; t < 14; ++t) keys.push_back(hash_with(0, t));
  for (std::size_t drop = 0; drop < keys.size(); ++drop) {
    SCOPED_TRACE(drop);
    HashIndex index;
    for (std::size_t i = 0; i < keys.size(); ++i) index.put(keys[i], static_cast<std::uint32_t>(i));
    index.erase(keys[drop]);
    index.erase(hash_with(14, 200));  // absent: changes nothing
    EXPECT_EQ(index.size(), keys.size() - 1);
    for (std::size_t i = 0; i < keys.size(); ++i) {
      const std::uint32_t* found = index.find(keys[i]);
      if (i == drop) {
        EXPECT_EQ(found, nullptr);
      } else {
        ASSERT_NE(found, nullptr) << i;
        EXPECT_EQ(*found, i);
      }
    }
    index.put(keys[drop], 99);
    EXPECT_EQ(*index.find(keys[drop]), 99u);
  }
}

}  // namespace
}  // namespace crdt::detail
