// SHA-256 for change hashes, chunk checksums and load facts. Nettle's, which uses the CPU's
// SHA instructions where there are any: a load hashes every change and every chunk, and this
// runs several times faster than a portable implementation. Pure functions; any thread.
#pragma once

#include <nettle/sha2.h>

#include <array>
#include <cstdint>
#include <span>

namespace crdt::detail {

class Sha256 {
 public:
  Sha256() { sha256_init(&ctx_); }
  void update(const std::uint8_t* p, std::size_t n) { sha256_update(&ctx_, n, p); }
  void update(std::span<const std::uint8_t> b) { update(b.data(), b.size()); }
  void finish(std::uint8_t* out32) { sha256_digest(&ctx_, SHA256_DIGEST_SIZE, out32); }

 private:
  sha256_ctx ctx_;
};

inline std::array<std::uint8_t, 32> sha256_of(std::span<const std::uint8_t> b) {
  std::array<std::uint8_t, 32> h;
  Sha256 s;
  s.update(b);
  s.finish(h.data());
  return h;
}

}  // namespace crdt::detail
