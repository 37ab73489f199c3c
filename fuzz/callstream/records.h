// Splits a fuzz input into the payloads of one stream: records of a 4-byte little-endian length
// and that many bytes (the last record takes what is left). Feeding several payloads to one
// decoder reaches the states that only a sequence can: after a keyframe, after a loss.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

namespace zarn_fuzz {

template <typename F>
void for_each_record(const std::uint8_t* data, std::size_t size, F&& f) {
  std::span<const std::uint8_t> rest(data, size);
  while (rest.size() >= 4) {
    const std::size_t n = rest[0] | (rest[1] << 8) | (rest[2] << 16) |
                          (static_cast<std::size_t>(rest[3]) << 24);
    rest = rest.subspan(4);
    const std::size_t take = n < rest.size() ? n : rest.size();
    f(rest.first(take));
    rest = rest.subspan(take);
  }
}

}  // namespace zarn_fuzz
