/*
 * Sorts a byte stream into ranges that are whole chunks passing their checksum and ranges that are
 * damaged, and says whether the stream ends inside a torn chunk. scan_chunks reads one chunk at a
 * time with detail::read_chunk and checks it with checksum_ok. When a chunk fails, it finds its
 * way back by searching for the magic prefix with next_magic and testing each hit with
 * verified_at. Damaged ranges that touch are merged into one piece. intact_bytes then joins only
 * the intact pieces, so a torn tail, which no piece covers, never reaches the loader.
 */
#include "platform/crdt/chunks.h"

#include <algorithm>

#include "platform/crdt/detail/columns.h"
#include "platform/crdt/detail/formats.h"

namespace crdt {
namespace {

// The four bytes a chunk starts with; next_magic searches for them to find the next chunk after
// damage.
constexpr std::uint8_t kMagic[4] = {0x85, 0x6f, 0x4a, 0x83};

// A compressed chunk counts as verified only if it decodes in full. Any other chunk compares its
// stored checksum bytes with the leading bytes of the hash of its type and data.
bool checksum_ok(const detail::AmChunk& c) {
  if (c.type == detail::AmChunkType::Compressed) return detail::decode_change(c).has_value();
  ChangeHash h = detail::chunk_hash(c.type, c.data);
  return std::equal(c.checksum.begin(), c.checksum.end(), h.bytes.begin());
}

// A chunk at `pos` that verifies, or nothing.
std::optional<detail::AmChunk> verified_at(ByteView bytes, std::size_t pos) {
  // read_chunk advances the position it is given, so it gets a copy and the caller's `pos` stays
  // put.
  std::size_t p = pos;
  auto c = detail::read_chunk(bytes, p, nullptr);
  if (!c || !checksum_ok(*c)) return std::nullopt;
  return *c;
}

// A match needs four bytes left, so the last three offsets are never reported; bytes.size() means
// no match.
std::size_t next_magic(ByteView bytes, std::size_t from) {
  for (std::size_t i = from; i + 4 <= bytes.size(); ++i)
    if (std::equal(kMagic, kMagic + 4, bytes.begin() + i)) return i;
  return bytes.size();
}

}  // namespace

ChunkScan scan_chunks(ByteView bytes) {
  ChunkScan scan;
  std::size_t pos = 0;
  // Extends the last piece instead of adding one when that piece is damaged and ends at `from`.
  // For example, damage over [10,20) and then [20,35) becomes one piece at 10 of size 25, keeping
  // the first reason.
  auto damaged = [&](std::size_t from, std::size_t to, std::string why) {
    if (!scan.pieces.empty() && !scan.pieces.back().intact &&
        scan.pieces.back().offset + scan.pieces.back().size == from) {
      scan.pieces.back().size += to - from;
      return;
    }
    scan.pieces.push_back({from, to - from, false, false, std::move(why)});
  };
  // Invariant: the pieces cover [0, pos) with no gaps.
  while (pos < bytes.size()) {
    std::size_t p = pos;
    bool incomplete = false;
    auto c = detail::read_chunk(bytes, p, &incomplete);
    if (c && checksum_ok(*c)) {
      scan.pieces.push_back(
          {pos, c->whole.size(), true, c->type == detail::AmChunkType::Document, {}});
      pos = p;
      continue;
    }
    if (c) {
      // Whole but failing its checksum. Trust its length only if it lands on a chunk or the end.
      if (p == bytes.size() || verified_at(bytes, p)) {
        damaged(pos, p, "a chunk fails its checksum");
        pos = p;
        continue;
      }
    } else if (incomplete) {
      // Runs past the end: torn, unless a later chunk verifies (then this is damage).
      const std::size_t q = next_magic(bytes, pos + 1);
      bool later = false;
      // Each later magic hit is tried, but only one that verifies counts, so magic bytes that
      // happen to sit inside data do not turn a torn tail into damage.
      for (std::size_t m = q; m < bytes.size(); m = next_magic(bytes, m + 1))
        if (verified_at(bytes, m)) {
          later = true;
          break;
        }
      if (!later) {
        // What remains may be a whole chunk whose length byte was damaged.
        std::size_t hdr = pos + 9;
        while (hdr < bytes.size() && hdr < pos + 9 + 10 && (bytes[hdr] & 0x80)) ++hdr;
        // Past the length varint (read from pos+9, at most 10 bytes with the high bit set),
        // everything left is hashed as the chunk's data under the type byte at pos+8. If its first
        // four hash bytes equal the stored ones at pos+4, only the length field was wrong.
        if (hdr < bytes.size() && bytes.size() - pos >= 9) {
          const auto type = static_cast<detail::AmChunkType>(bytes[pos + 8]);
          ByteView rest = bytes.subspan(hdr + 1);
          ChangeHash h = detail::chunk_hash(type, rest);
          if (bytes[pos + 8] <= 1 &&
              std::equal(h.bytes.begin(), h.bytes.begin() + 4, bytes.begin() + pos + 4)) {
            damaged(pos, bytes.size(), "a chunk's length is damaged");
            pos = bytes.size();
            break;
          }
        }
        // Torn: valid_length stops at the chunk's start and no piece is added for the tail.
        scan.torn_tail = true;
        scan.valid_length = pos;
        return scan;
      }
    }
    // Skip to the next chunk that verifies.
    std::size_t m = next_magic(bytes, pos + 1);
    while (m < bytes.size() && !verified_at(bytes, m)) m = next_magic(bytes, m + 1);
    // When no chunk could be read at all, the reason is read_chunk's own error.
    damaged(pos, m, c ? "a chunk fails its checksum" : c.error());
    pos = m;
  }
  // Reached only when every byte is covered by a piece, so nothing is torn.
  scan.valid_length = bytes.size();
  return scan;
}

// Damaged pieces are dropped and the torn tail has no piece, so the output is the verified chunks
// back to back.
Bytes intact_bytes(ByteView bytes, const ChunkScan& scan) {
  Bytes out;
  for (const auto& p : scan.pieces)
    if (p.intact)
      out.insert(out.end(), bytes.begin() + p.offset, bytes.begin() + p.offset + p.size);
  return out;
}

}  // namespace crdt
