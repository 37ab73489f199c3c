// The engine's indexes: the change index by hash probes linearly and closes holes on erase by
// shifting (real hashes rarely collide, so these hashes are made to share home slots and to
// wrap around the table); tables double a step at a time and must answer every lookup
// throughout; the change list grows in blocks.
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

TEST(HashIndex, EveryEntryStaysReachableWhileTheTableGrowsInSteps) {
  // Puts, overwrites and an erase land at every stage of a doubling: before it, while the new
  // table is filled, while entries move, after. Homes are crowded (eight keys share each) so
  // probe runs cross the slots being moved.
  HashIndex index;
  std::vector<ChangeHash> keys;
  const auto check = [&](std::size_t upto, std::size_t erased) {
    for (std::size_t i = 0; i < upto; ++i) {
      const std::uint32_t* found = index.find(keys[i]);
      if (i == erased) {
        ASSERT_EQ(found, nullptr) << i;
        continue;
      }
      ASSERT_NE(found, nullptr) << i;
      ASSERT_EQ(*found, i % 7 == 0 ? i + 1 : i) << i;
    }
  };
  std::size_t erased = SIZE_MAX;
  for (std::size_t i = 0; i < 5000; ++i) {
    keys.push_back(hash_with(i / 8 * 0x9E3779B97F4A7C15ULL, static_cast<std::uint8_t>(i % 8)));
    index.put(keys[i], static_cast<std::uint32_t>(i));
    if (i % 7 == 0) index.put(keys[i], static_cast<std::uint32_t>(i + 1));  // overwrite
    if (i == 3001) {
      index.erase(keys[1000]);
      erased = 1000;
    }
    if (i % 97 == 0 || i == 4999) {
      SCOPED_TRACE(i);
      check(i + 1, erased);
      EXPECT_EQ(index.size(), i + 1 - (erased == SIZE_MAX ? 0 : 1));
    }
  }
  // A copy (a forked document's) answers the same.
  const HashIndex copy = index;
  for (std::size_t i = 0; i < keys.size(); ++i)
    EXPECT_EQ(copy.find(keys[i]) == nullptr, i == erased) << i;
}

TEST(GrowingTable, ADoublingSpreadsOverLaterInsertsAndKeepsLoadBounded) {
  struct Slot {
    std::uint64_t key;
    std::uint64_t value;  // 0: empty
  };
  struct Traits {
    static Slot empty() { return {0, 0}; }
    static bool is_empty(const Slot& s) { return s.value == 0; }
    static bool same_key(const Slot& a, const Slot& b) { return a.key == b.key; }
    static std::size_t home(const Slot& s, std::size_t mask, unsigned) {
      return (s.key * 0x9E3779B97F4A7C15ULL >> 20) & mask;
    }
  };
  zarn::GrowingTable<Slot, Traits> table;
  bool saw_growth = false;
  std::size_t inserts_while_growing = 0, longest_growth = 0;
  for (std::uint64_t k = 1; k <= 100000; ++k) {
    table.put({k, k});
    if (table.growing()) {
      saw_growth = true;
      longest_growth = std::max(longest_growth, ++inserts_while_growing);
    } else {
      inserts_while_growing = 0;
    }
    // Lookups read the old table until the new one holds everything; it never fills up.
    ASSERT_LE(table.size() * 100, table.capacity() * 60) << k;
  }
  EXPECT_TRUE(saw_growth);
  // The last doubling (to 256k slots from 128k) took thousands of inserts, not one.
  EXPECT_GT(longest_growth, 1000u);
  for (std::uint64_t k = 1; k <= 100000; ++k) {
    const Slot* s = table.find({k, 0});
    ASSERT_NE(s, nullptr) << k;
    ASSERT_EQ(s->value, k);
  }
  EXPECT_EQ(table.find({100001, 0}), nullptr);
  table.reserve(300000);  // finishes what is under way and makes room at once
  EXPECT_FALSE(table.growing());
  EXPECT_GE(table.capacity(), 600000u);
  EXPECT_EQ(table.find({777, 0})->value, 777u);
}

TEST(BlockVector, AppendsNeverMoveStoredElementsAndIndexAcrossBlocks) {
  zarn::BlockVector<std::string, 3> v;  // blocks of eight
  std::vector<const std::string*> where;
  for (int i = 0; i < 50; ++i) {
    v.push_back("s" + std::to_string(i));
    where.push_back(&v.back());
  }
  ASSERT_EQ(v.size(), 50u);
  for (int i = 0; i < 50; ++i) {
    EXPECT_EQ(&v[static_cast<std::size_t>(i)], where[static_cast<std::size_t>(i)]) << i;
    EXPECT_EQ(v[static_cast<std::size_t>(i)], "s" + std::to_string(i));
  }
  std::size_t n = 0;
  for (const std::string& s : v) EXPECT_EQ(s, "s" + std::to_string(n++));
  EXPECT_EQ(n, 50u);
  EXPECT_EQ(v.end() - v.begin(), 50);
  for (int i = 0; i < 10; ++i) v.pop_back();  // across a block's start
  EXPECT_EQ(v.size(), 40u);
  EXPECT_EQ(v.back(), "s39");
  auto copy = v;
  copy.push_back("next");
  EXPECT_EQ(copy.size(), 41u);
  EXPECT_EQ(copy[40], "next");
  EXPECT_EQ(copy[7], "s7");
  EXPECT_EQ(v.size(), 40u);
}

}  // namespace
}  // namespace crdt::detail
