// LoadFacts as bytes: magic "ZFCT", a version byte, the chunk digest, the op counts and head
// changes as LEB128 counts and values, and the first 8 bytes of the SHA-256 of everything before
// them, so a damaged copy is refused rather than offered to a load.
#include <algorithm>
#include <limits>

#include "platform/crdt/detail/codec.h"
#include "platform/crdt/detail/sha256.h"
#include "platform/crdt/document.h"

namespace crdt {
namespace {

constexpr std::uint8_t kMagic[4] = {'Z', 'F', 'C', 'T'};
constexpr std::uint8_t kVersion = 1;
constexpr std::size_t kCheckBytes = 8;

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

}  // namespace

Bytes LoadFacts::encode() const {
  detail::Writer w;
  w.raw(kMagic, sizeof kMagic);
  w.u8(kVersion);
  w.raw(digest.bytes.data(), digest.bytes.size());
  for (const auto* list : {&op_counts, &head_changes}) {
    w.uleb(list->size());
    for (std::uint32_t v : *list) w.uleb(v);
  }
  auto check = detail::sha256_of(w.bytes());
  w.raw(check.data(), kCheckBytes);
  return std::move(w.bytes());
}

zarn::Result<LoadFacts> LoadFacts::decode(ByteView bytes) {
  if (bytes.size() < sizeof kMagic + 1 + 32 + kCheckBytes) return fail("too short");
  if (!std::equal(std::begin(kMagic), std::end(kMagic), bytes.begin())) return fail("bad magic");
  if (bytes[sizeof kMagic] != kVersion) return fail("unknown version");
  const ByteView body = bytes.first(bytes.size() - kCheckBytes);
  const auto check = detail::sha256_of(body);
  if (!std::equal(check.begin(), check.begin() + kCheckBytes, bytes.end() - kCheckBytes))
    return fail("checksum mismatch");
  detail::Reader r(body.subspan(sizeof kMagic + 1));
  LoadFacts f;
  auto d = r.take(32);
  if (!d) return fail(d.error());
  std::copy(d->begin(), d->end(), f.digest.bytes.begin());
  auto ops = read_list(r);
  if (!ops) return std::move(ops).take_error();
  f.op_counts = std::move(*ops);
  auto heads = read_list(r);
  if (!heads) return std::move(heads).take_error();
  f.head_changes = std::move(*heads);
  if (!r.done()) return fail("trailing bytes");
  return f;
}

}  // namespace crdt
