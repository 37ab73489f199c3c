// BloomFilter: the summary of change hashes a sync message's "have" carries, in Automerge's
// layout (entry count, bits per entry, probe count as LEB128, then the bit array) and with its
// probe sequence, so filters are exchangeable with any Automerge peer. Value type; any thread.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "platform/base/result.h"
#include "platform/crdt/document.h"

namespace zarn_ui::sync {

class BloomFilter {
 public:
  BloomFilter() = default;  // empty: contains nothing, encodes as no bytes
  static BloomFilter from_hashes(std::span<const crdt::ChangeHash> hashes);
  static zarn::Result<BloomFilter> decode(std::span<const std::uint8_t> bytes);

  std::vector<std::uint8_t> encode() const;
  bool contains(const crdt::ChangeHash& hash) const;
  std::uint32_t entries() const { return entries_; }
  bool operator==(const BloomFilter&) const = default;

 private:
  void add(const crdt::ChangeHash& hash);
  template <typename F>
  void probe(const crdt::ChangeHash& hash, F&& visit) const;

  std::uint32_t entries_ = 0;
  std::uint32_t bits_per_entry_ = 10;
  std::uint32_t probes_ = 7;
  std::vector<std::uint8_t> bits_;
};

}  // namespace zarn_ui::sync
