// LoadFacts as bytes: magic "ZFCT", a version byte, the chunk digest, the op counts and head
// changes, and the first 8 bytes of the SHA-256 of everything before them, so a damaged copy is
// refused rather than offered to a load. Version 2 (written) stores the op counts in runs: a
// signed LEB128 length, positive for that many repeats of one value, negative for that many
// values one by one, then a zero; a history of one change per edit is a run or two. Version 1
// (still read) stored them as a count and the values. Head changes: a count and the values.
#include <algorithm>
#include <limits>

#include "platform/crdt/detail/codec.h"
#include "platform/crdt/detail/sha256.h"
#include "platform/crdt/document.h"

namespace crdt {
namespace {

constexpr std::uint8_t kMagic[4] = {'Z', 'F', 'C', 'T'};
constexpr std::uint8_t kListVersion = 1;
constexpr std::uint8_t kVersion = 2;
constexpr std::size_t kCheckBytes = 8;
// Runs let a few bytes claim many op counts: past this many a document gets no facts from
// decode (it loads with the full check), so a small input never allocates more than 64 MB.
constexpr std::uint64_t kMaxCounts = std::uint64_t{1} << 24;

zarn::Error fail(const std::string& what) {
  return zarn::make_error("load facts: " + what);
}

zarn::Result<std::vector<std::uint32_t>> read_list(detail::Reader& r) {
  auto n = r.count(1);
  if (!n) return fail(n.error());
  std::vector<std::uint32_t> out;
  out.reserve(static_cast<std::size_t>(*n));
  for (std::uint64_t i = 0; i < *n; ++i) {
    auto v = r.uleb();
    if (!v) return fail(v.error());
    if (*v > std::numeric_limits<std::uint32_t>::max()) return fail("value out of range");
    out.push_back(static_cast<std::uint32_t>(*v));
  }
  return out;
}

zarn::Result<std::vector<std::uint32_t>> read_runs(detail::Reader& r) {
  std::vector<std::uint32_t> out;
  for (;;) {
    auto n = r.sleb();
    if (!n) return fail(n.error());
    if (*n == 0) return out;
    if (*n < 0) {
      // Values one by one: each takes at least a byte.
      if (*n == INT64_MIN || static_cast<std::uint64_t>(-*n) > r.remaining())
        return fail("count exceeds the remaining data");
      const auto k = static_cast<std::uint64_t>(-*n);
      if (k > kMaxCounts - out.size()) return fail("too many op counts");
      out.reserve(out.size() + static_cast<std::size_t>(k));
      for (std::uint64_t i = 0; i < k; ++i) {
        auto v = r.uleb();
        if (!v) return fail(v.error());
        if (*v > std::numeric_limits<std::uint32_t>::max()) return fail("value out of range");
        out.push_back(static_cast<std::uint32_t>(*v));
      }
    } else {
      const auto k = static_cast<std::uint64_t>(*n);
      if (k > kMaxCounts - out.size()) return fail("too many op counts");
      auto v = r.uleb();
      if (!v) return fail(v.error());
      if (*v > std::numeric_limits<std::uint32_t>::max()) return fail("value out of range");
      out.insert(out.end(), static_cast<std::size_t>(k), static_cast<std::uint32_t>(*v));
    }
  }
}

void write_runs(detail::Writer& w, const std::vector<std::uint32_t>& values) {
  std::size_t i = 0;
  while (i < values.size()) {
    std::size_t j = i + 1;
    while (j < values.size() && values[j] == values[i]) ++j;
    if (j - i >= 3) {
      w.sleb(static_cast<std::int64_t>(j - i));
      w.uleb(values[i]);
      i = j;
      continue;
    }
    // Values one by one, up to the next stretch of three equal ones.
    j = i;
    while (j < values.size() &&
           !(j + 2 < values.size() && values[j] == values[j + 1] && values[j] == values[j + 2]))
      ++j;
    w.sleb(-static_cast<std::int64_t>(j - i));
    for (; i < j; ++i) w.uleb(values[i]);
  }
  w.sleb(0);
}

}  // namespace

Bytes LoadFacts::encode() const {
  detail::Writer w;
  w.raw(kMagic, sizeof kMagic);
  w.u8(kVersion);
  w.raw(digest.bytes.data(), digest.bytes.size());
  write_runs(w, op_counts);
  w.uleb(head_changes.size());
  for (std::uint32_t v : head_changes) w.uleb(v);
  auto check = detail::sha256_of(w.bytes());
  w.raw(check.data(), kCheckBytes);
  return std::move(w.bytes());
}

zarn::Result<LoadFacts> LoadFacts::decode(ByteView bytes) {
  if (bytes.size() < sizeof kMagic + 1 + 32 + kCheckBytes) return fail("too short");
  if (!std::equal(std::begin(kMagic), std::end(kMagic), bytes.begin())) return fail("bad magic");
  const std::uint8_t version = bytes[sizeof kMagic];
  if (version != kVersion && version != kListVersion) return fail("unknown version");
  const ByteView body = bytes.first(bytes.size() - kCheckBytes);
  const auto check = detail::sha256_of(body);
  if (!std::equal(check.begin(), check.begin() + kCheckBytes, bytes.end() - kCheckBytes))
    return fail("checksum mismatch");
  detail::Reader r(body.subspan(sizeof kMagic + 1));
  LoadFacts f;
  auto d = r.take(32);
  if (!d) return fail(d.error());
  std::copy(d->begin(), d->end(), f.digest.bytes.begin());
  auto ops = version == kVersion ? read_runs(r) : read_list(r);
  if (!ops) return std::move(ops).take_error();
  f.op_counts = std::move(*ops);
  auto heads = read_list(r);
  if (!heads) return std::move(heads).take_error();
  f.head_changes = std::move(*heads);
  if (!r.done()) return fail("trailing bytes");
  return f;
}

}  // namespace crdt
