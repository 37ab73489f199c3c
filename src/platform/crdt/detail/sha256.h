// SHA-256 for change hashes, chunk checksums and load facts. A load hashes every change and
// every chunk, so where the processor has SHA instructions the blocks go through them, about
// five times faster than libsodium's portable code, which does the work elsewhere. Pure; any
// thread.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

#include <sodium.h>

namespace crdt::detail {

class Sha256 {
 public:
  Sha256();
  void update(const std::uint8_t* p, std::size_t n);
  void update(std::span<const std::uint8_t> b) { update(b.data(), b.size()); }
  void finish(std::uint8_t* out32);

  // For tests: whether blocks go through the processor's SHA instructions, and a switch that
  // makes new hashers use libsodium's.
  static bool uses_sha_instructions();
  static void force_sodium(bool on);

 private:
  bool sha_ni_;
  // The processor's instructions: state, a partial block and the length so far.
  std::array<std::uint32_t, 8> state_;
  std::array<std::uint8_t, 64> buffer_;
  std::size_t buffered_ = 0;
  std::uint64_t total_ = 0;
  // Otherwise.
  crypto_hash_sha256_state sodium_;
};

inline std::array<std::uint8_t, 32> sha256_of(std::span<const std::uint8_t> b) {
  std::array<std::uint8_t, 32> h;
  Sha256 s;
  s.update(b);
  s.finish(h.data());
  return h;
}

}  // namespace crdt::detail
