// Byte-level helpers shared by the sync codecs: unsigned LEB128 and a bounds-checked reader.
// The reader never reads past its input and reports failure instead; pure, any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace zarn_ui::sync::wire {

using Bytes = std::vector<std::uint8_t>;
using ByteView = std::span<const std::uint8_t>;

inline void put_uleb(Bytes& out, std::uint64_t v) {
  do {
    std::uint8_t b = v & 0x7f;
    v >>= 7;
    if (v != 0) b |= 0x80;
    out.push_back(b);
  } while (v != 0);
}

class Reader {
 public:
  explicit Reader(ByteView in) : in_(in) {}
  bool empty() const { return pos_ >= in_.size(); }
  std::size_t remaining() const { return in_.size() - pos_; }

  std::optional<std::uint8_t> byte() {
    if (empty()) return std::nullopt;
    return in_[pos_++];
  }
  // Rejects overlong encodings and values beyond 64 bits, as Automerge's parser does.
  std::optional<std::uint64_t> uleb() {
    std::uint64_t v = 0;
    for (unsigned shift = 0;; shift += 7) {
      if (empty() || shift > 63) return std::nullopt;
      const std::uint8_t b = in_[pos_++];
      const std::uint64_t part = b & 0x7f;
      if (shift == 63 && part > 1) return std::nullopt;
      v |= part << shift;
      if ((b & 0x80) == 0) {
        if (b == 0 && shift != 0) return std::nullopt;  // overlong
        return v;
      }
    }
  }
  std::optional<ByteView> take(std::uint64_t n) {
    if (n > remaining()) return std::nullopt;
    ByteView out = in_.subspan(pos_, static_cast<std::size_t>(n));
    pos_ += static_cast<std::size_t>(n);
    return out;
  }

 private:
  ByteView in_;
  std::size_t pos_ = 0;
};

}  // namespace zarn_ui::sync::wire
