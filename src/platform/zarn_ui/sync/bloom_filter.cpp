#include "platform/zarn_ui/sync/bloom_filter.h"

#include <cmath>
#include <cstring>

#include "platform/zarn_ui/sync/wire.h"

namespace zarn_ui::sync {

namespace {

// Ten bits and seven probes per entry give about a 1% false-positive rate; the parameters travel
// with the filter, so a peer may choose others.
constexpr std::uint32_t kBitsPerEntry = 10;
constexpr std::uint32_t kProbes = 7;
// A filter larger than this is refused rather than allocated: sync messages are bounded well
// below it, and a hostile count must not reserve gigabytes.
constexpr std::uint64_t kMaxFilterBytes = 64u << 20;

std::uint64_t byte_len(std::uint64_t entries, std::uint64_t bits_per_entry) {
  return static_cast<std::uint64_t>(
      std::ceil(static_cast<double>(entries) * static_cast<double>(bits_per_entry) / 8.0));
}

std::uint32_t le32(const std::uint8_t* p) {
  return static_cast<std::uint32_t>(p[0]) | static_cast<std::uint32_t>(p[1]) << 8 |
         static_cast<std::uint32_t>(p[2]) << 16 | static_cast<std::uint32_t>(p[3]) << 24;
}

}  // namespace

template <typename F>
void BloomFilter::probe(const crdt::ChangeHash& hash, F&& visit) const {
  const std::uint32_t modulo = static_cast<std::uint32_t>(8 * bits_.size());
  if (modulo == 0) return;
  std::uint32_t x = le32(hash.bytes.data()) % modulo;
  std::uint32_t y = le32(hash.bytes.data() + 4) % modulo;
  const std::uint32_t z = le32(hash.bytes.data() + 8) % modulo;
  visit(x);
  for (std::uint32_t i = 1; i < probes_; ++i) {
    // 64-bit sums: a peer's filter may be up to 2^32 bits, where 32-bit addition would wrap.
    x = static_cast<std::uint32_t>((std::uint64_t{x} + y) % modulo);
    y = static_cast<std::uint32_t>((std::uint64_t{y} + z) % modulo);
    visit(x);
  }
}

BloomFilter BloomFilter::from_hashes(std::span<const crdt::ChangeHash> hashes) {
  BloomFilter f;
  f.entries_ = static_cast<std::uint32_t>(hashes.size());
  f.bits_per_entry_ = kBitsPerEntry;
  f.probes_ = kProbes;
  f.bits_.assign(byte_len(f.entries_, f.bits_per_entry_), 0);
  for (const auto& h : hashes) f.add(h);
  return f;
}

void BloomFilter::add(const crdt::ChangeHash& hash) {
  probe(hash, [&](std::uint32_t bit) { bits_[bit >> 3] |= std::uint8_t(1u << (bit & 7)); });
}

bool BloomFilter::contains(const crdt::ChangeHash& hash) const {
  // A filter that claims entries but carries no bits says nothing; treating it as empty makes
  // us send rather than withhold.
  if (entries_ == 0 || bits_.empty()) return false;
  bool all = true;
  probe(hash, [&](std::uint32_t bit) {
    if ((bits_[bit >> 3] & (1u << (bit & 7))) == 0) all = false;
  });
  return all;
}

std::vector<std::uint8_t> BloomFilter::encode() const {
  std::vector<std::uint8_t> out;
  if (entries_ == 0) return out;
  wire::put_uleb(out, entries_);
  wire::put_uleb(out, bits_per_entry_);
  wire::put_uleb(out, probes_);
  out.insert(out.end(), bits_.begin(), bits_.end());
  return out;
}

zarn::Result<BloomFilter> BloomFilter::decode(std::span<const std::uint8_t> bytes) {
  BloomFilter f;
  if (bytes.empty()) return f;
  wire::Reader r(bytes);
  auto entries = r.uleb();
  // A filter of no entries holds nothing whatever its parameters say; keep the canonical one.
  if (entries && *entries == 0) return f;
  auto bits = r.uleb();
  auto probes = r.uleb();
  if (!entries || !bits || !probes) return zarn::make_error("bloom filter: truncated header");
  if (*entries > UINT32_MAX || *bits > UINT32_MAX || *probes > UINT32_MAX)
    return zarn::make_error("bloom filter: parameter out of range");
  const std::uint64_t len = byte_len(*entries, *bits);
  if (len > kMaxFilterBytes) return zarn::make_error("bloom filter: too large");
  // Automerge caps the probe count only by the wire type; so do we, but a filter that would
  // cost more probing than its size allows is refused as hostile.
  if (*probes > 4096) return zarn::make_error("bloom filter: too many probes");
  auto body = r.take(len);
  if (!body) return zarn::make_error("bloom filter: truncated bits");
  f.entries_ = static_cast<std::uint32_t>(*entries);
  f.bits_per_entry_ = static_cast<std::uint32_t>(*bits);
  f.probes_ = static_cast<std::uint32_t>(*probes);
  f.bits_.assign(body->begin(), body->end());
  return f;
}

}  // namespace zarn_ui::sync
