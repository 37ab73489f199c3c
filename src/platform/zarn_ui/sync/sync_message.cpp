/*
 * Encodes and decodes Automerge sync messages as a type byte, two hash lists (a ULEB128 count,
 * then 32 bytes per hash), "have" entries pairing last-sync heads with a length-prefixed bloom
 * filter, length-prefixed change chunks, and an optional flags section. Encoding writes the fields
 * in the order given. Decoding reads them back in the same order through one wire reader, checks
 * counts and lengths against the bytes left, and stops with a named error at the first field that
 * fails.
 */
#include "platform/zarn_ui/sync/sync_message.h"

#include <cstring>
#include <string>

#include "platform/zarn_ui/sync/wire.h"

namespace zarn_ui::sync {

namespace {

constexpr std::uint8_t kLegacyV2Flag = 0x02;
// A flags byte with this high bit set carries flag bits in its low seven bits; decoding ignores
// any byte without it, so the legacy V2 byte adds no flags.
constexpr std::uint8_t kBitfieldMarker = 0x80;

void put_hashes(Bytes& out, const std::vector<crdt::ChangeHash>& hashes) {
  wire::put_uleb(out, hashes.size());
  for (const auto& h : hashes) out.insert(out.end(), h.bytes.begin(), h.bytes.end());
}

void put_bytes(Bytes& out, std::span<const std::uint8_t> bytes) {
  wire::put_uleb(out, bytes.size());
  out.insert(out.end(), bytes.begin(), bytes.end());
}

zarn::Error fail(const char* what) {
  return zarn::make_error(std::string("sync message: ") + what);
}

// A count is checked against the bytes left before anything is reserved, so a forged count
// cannot make us allocate more than the message itself could hold.
zarn::Result<std::vector<crdt::ChangeHash>> read_hashes(wire::Reader& r, const char* what) {
  auto n = r.uleb();
  if (!n) return fail(what);
  if (*n > r.remaining() / 32) return fail(what);
  std::vector<crdt::ChangeHash> out(static_cast<std::size_t>(*n));
  for (auto& h : out) {
    // The count check above leaves at least 32 bytes for each hash, so this take always succeeds.
    auto b = r.take(32);
    std::memcpy(h.bytes.data(), b->data(), 32);
  }
  return out;
}

}  // namespace

Bytes encode_sync_message(const SyncMessage& m) {
  Bytes out;
  // The enum's values are the wire type bytes, 0x42 for V1 and 0x43 for V2.
  out.push_back(static_cast<std::uint8_t>(m.version));
  put_hashes(out, m.heads);
  put_hashes(out, m.need);
  wire::put_uleb(out, m.have.size());
  for (const Have& h : m.have) {
    put_hashes(out, h.last_sync);
    put_bytes(out, h.bloom.encode());
  }
  wire::put_uleb(out, m.changes.size());
  for (const Bytes& c : m.changes) put_bytes(out, c);
  // A present flags value of zero is still written: flags 0 gives the bytes 02 02 80.
  if (m.flags) {
    // The legacy V2 byte first, so peers that only know it still read this as "supports V2".
    wire::put_uleb(out, 2);
    out.push_back(kLegacyV2Flag);
    out.push_back(static_cast<std::uint8_t>(kBitfieldMarker | *m.flags));
  }
  return out;
}

zarn::Result<SyncMessage> decode_sync_message(std::span<const std::uint8_t> bytes) {
  wire::Reader r(bytes);
  SyncMessage m;
  auto type = r.byte();
  if (!type) return fail("empty");
  if (*type == 0x42) {
    m.version = SyncMessage::Version::V1;
  } else if (*type == 0x43) {
    m.version = SyncMessage::Version::V2;
  } else {
    return fail("unknown message type");
  }
  auto heads = read_hashes(r, "bad heads");
  if (!heads) return std::move(heads).take_error();
  m.heads = std::move(*heads);
  auto need = read_hashes(r, "bad need");
  if (!need) return std::move(need).take_error();
  m.need = std::move(*need);

  auto haves = r.uleb();
  // Each entry takes at least two bytes (two empty length prefixes).
  if (!haves || *haves > r.remaining() / 2) return fail("bad have count");
  for (std::uint64_t i = 0; i < *haves; ++i) {
    Have h;
    auto last = read_hashes(r, "bad have heads");
    if (!last) return std::move(last).take_error();
    h.last_sync = std::move(*last);
    auto len = r.uleb();
    if (!len) return fail("bad bloom length");
    auto body = r.take(*len);
    if (!body) return fail("truncated bloom filter");
    auto bloom = BloomFilter::decode(*body);
    if (!bloom) return std::move(bloom).take_error();
    h.bloom = std::move(*bloom);
    m.have.push_back(std::move(h));
  }

  auto changes = r.uleb();
  // Each change needs at least its one-byte length prefix, so a count above the bytes left cannot
  // be valid.
  if (!changes || *changes > r.remaining()) return fail("bad change count");
  for (std::uint64_t i = 0; i < *changes; ++i) {
    auto len = r.uleb();
    if (!len) return fail("bad change length");
    auto body = r.take(*len);
    if (!body) return fail("truncated change");
    m.changes.emplace_back(body->begin(), body->end());
  }

  // Anything after the changes is the flags section; older peers send none.
  if (!r.empty()) {
    auto len = r.uleb();
    if (!len) return fail("bad flags length");
    auto raw = r.take(*len);
    if (!raw) return fail("truncated flags");
    std::uint8_t flags = 0;
    // Example: the raw bytes {0x02, 0x84} skip 0x02 and take 0x04 from 0x84, giving flags 0x04.
    for (std::uint8_t b : *raw)
      if (b & kBitfieldMarker) flags |= b & ~kBitfieldMarker;
    m.flags = flags;
  }
  return m;
}

}  // namespace zarn_ui::sync
