/*
 * Computes SHA-256 either with the x86 SHA instructions or through libsodium, and each Sha256
 * object picks its path once, when it is constructed. On the instruction path, update() gathers
 * input into a 64-byte buffer and hands whole blocks to sha_ni_blocks(), which advances the
 * eight-word state in state_. finish() then feeds the standard padding and bit length through
 * update() and writes the state out big-endian. On the libsodium path every call forwards to
 * crypto_hash_sha256_*. force_sodium() affects only objects constructed after it, because the
 * choice is stored in sha_ni_.
 */
#include "platform/crdt/detail/sha256.h"

#if defined(__x86_64__)
#include <cpuid.h>
#include <immintrin.h>
#endif

#include <algorithm>
#include <atomic>
#include <cstring>

namespace crdt::detail {
namespace {

#if defined(__x86_64__)
constexpr std::uint32_t kRound[64] = {
    0x428a2f98, 0x71374491, 0xb5c0fbcf, 0xe9b5dba5, 0x3956c25b, 0x59f111f1, 0x923f82a4,
    0xab1c5ed5, 0xd807aa98, 0x12835b01, 0x243185be, 0x550c7dc3, 0x72be5d74, 0x80deb1fe,
    0x9bdc06a7, 0xc19bf174, 0xe49b69c1, 0xefbe4786, 0x0fc19dc6, 0x240ca1cc, 0x2de92c6f,
    0x4a7484aa, 0x5cb0a9dc, 0x76f988da, 0x983e5152, 0xa831c66d, 0xb00327c8, 0xbf597fc7,
    0xc6e00bf3, 0xd5a79147, 0x06ca6351, 0x14292967, 0x27b70a85, 0x2e1b2138, 0x4d2c6dfc,
    0x53380d13, 0x650a7354, 0x766a0abb, 0x81c2c92e, 0x92722c85, 0xa2bfe8a1, 0xa81a664b,
    0xc24b8b70, 0xc76c51a3, 0xd192e819, 0xd6990624, 0xf40e3585, 0x106aa070, 0x19a4c116,
    0x1e376c08, 0x2748774c, 0x34b0bcb5, 0x391c0cb3, 0x4ed8aa4a, 0x5b9cca4f, 0x682e6ff3,
    0x748f82ee, 0x78a5636f, 0x84c87814, 0x8cc70208, 0x90befffa, 0xa4506ceb, 0xbef9a3f7,
    0xc67178f2};

constexpr std::uint32_t kInitial[8] = {0x6a09e667, 0xbb67ae85, 0x3c6ef372, 0xa54ff53a,
                                       0x510e527f, 0x9b05688c, 0x1f83d9ab, 0x5be0cd19};

// The processor's SHA extensions keep the working variables as two vectors, ABEF and CDGH; each
// sha256rnds2 does two rounds, and sha256msg1/msg2 extend the message schedule four words at a
// time.
__attribute__((target("sha,sse4.1"))) void sha_ni_blocks(std::uint32_t* h, const std::uint8_t* p,
                                                        std::size_t n) {
  // Reverses the four bytes within each 32-bit lane, since SHA-256 reads message words big-endian.
  const __m128i byte_swap = _mm_set_epi64x(0x0c0d0e0f08090a0bULL, 0x0405060700010203ULL);
  __m128i abcd = _mm_loadu_si128(reinterpret_cast<const __m128i*>(h));
  __m128i efgh = _mm_loadu_si128(reinterpret_cast<const __m128i*>(h + 4));
  // Lanes listed from the lowest.
  abcd = _mm_shuffle_epi32(abcd, 0xB1);              // B A D C
  efgh = _mm_shuffle_epi32(efgh, 0x1B);              // H G F E
  __m128i abef = _mm_alignr_epi8(abcd, efgh, 8);     // F E B A
  __m128i cdgh = _mm_blend_epi16(efgh, abcd, 0xF0);  // H G D C
  for (; n; --n, p += 64) {
    // Kept so the block's result can be added back onto the incoming state after the 64 rounds, as
    // SHA-256 requires.
    const __m128i abef_in = abef, cdgh_in = cdgh;
    __m128i w[4];
#pragma GCC unroll 16
    // Each iteration takes four message words and runs four rounds, so 16 iterations make one
    // block; w keeps only the last 16 words, as a ring of four vectors.
    for (int i = 0; i < 16; ++i) {
      __m128i words;
      if (i < 4) {
        words = _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16 * i)),
                                 byte_swap);
      } else {
        // w[t..t+3] = w[t-16..] + s0(w[t-15..]) + w[t-7..] + s1(w[t-2..]).
        const __m128i& w16 = w[i % 4];        // t-16..t-13
        const __m128i& w12 = w[(i + 1) % 4];  // t-12..t-9
        const __m128i& w8 = w[(i + 2) % 4];   // t-8..t-5
        const __m128i& w4 = w[(i + 3) % 4];   // t-4..t-1
        __m128i x = _mm_sha256msg1_epu32(w16, w12);
        x = _mm_add_epi32(x, _mm_alignr_epi8(w4, w8, 4));  // t-7..t-4
        words = _mm_sha256msg2_epu32(x, w4);
      }
      // Overwrites the slot just read as w16, whose words are no longer needed.
      w[i % 4] = words;
      // These are message words plus round constants, four at a time; sha256rnds2 uses the low two
      // lanes, and the 0x0E shuffle moves the high two down for the second call.
      __m128i k = _mm_add_epi32(
          words, _mm_loadu_si128(reinterpret_cast<const __m128i*>(kRound + 4 * i)));
      cdgh = _mm_sha256rnds2_epu32(cdgh, abef, k);
      k = _mm_shuffle_epi32(k, 0x0E);
      // Two rounds further on, the old ABEF is the new CDGH: the pair leaves both named right.
      abef = _mm_sha256rnds2_epu32(abef, cdgh, k);
    }
    abef = _mm_add_epi32(abef, abef_in);
    cdgh = _mm_add_epi32(cdgh, cdgh_in);
  }
  // Undoes the lane arrangement made before the loop, so h is written back in A..H order.
  const __m128i feba = _mm_shuffle_epi32(abef, 0x1B);
  const __m128i dchg = _mm_shuffle_epi32(cdgh, 0xB1);
  _mm_storeu_si128(reinterpret_cast<__m128i*>(h), _mm_blend_epi16(feba, dchg, 0xF0));
  _mm_storeu_si128(reinterpret_cast<__m128i*>(h + 4), _mm_alignr_epi8(dchg, feba, 8));
}

// Asked once, at start: a virtual machine traps the instruction that answers.
bool have_sha_instructions() {
  unsigned a = 0, b = 0, c = 0, d = 0;
  if (!__get_cpuid(1, &a, &b, &c, &d)) return false;
  // SSSE3 and SSE4.1 are needed too, for the byte shuffle, blend and alignr used alongside the SHA
  // instructions.
  const bool sse41 = (c & bit_SSE4_1) != 0 && (c & bit_SSSE3) != 0;
  if (!__get_cpuid_count(7, 0, &a, &b, &c, &d)) return false;
  return sse41 && (b & bit_SHA) != 0;
}
#else
// Placeholders off x86-64: have_sha_instructions() returns false there, so sha_ni_ is always false
// and neither of these is reached.
constexpr std::uint32_t kInitial[8] = {};
void sha_ni_blocks(std::uint32_t*, const std::uint8_t*, std::size_t) {}
bool have_sha_instructions() {
  return false;
}
#endif

// Evaluated once during static initialisation; later constructions read the cached answer.
const bool kHaveSha = have_sha_instructions();
// Set by force_sodium(). Relaxed ordering is used because no other data is published through this
// flag.
std::atomic<bool> sodium_only{false};

}  // namespace

// The path is fixed here; update() and finish() branch on sha_ni_, so one object never mixes the
// two states.
Sha256::Sha256() : sha_ni_(uses_sha_instructions()) {
  if (sha_ni_)
    std::memcpy(state_.data(), kInitial, sizeof kInitial);
  else
    crypto_hash_sha256_init(&sodium_);
}

bool Sha256::uses_sha_instructions() {
  return kHaveSha && !sodium_only.load(std::memory_order_relaxed);
}

void Sha256::force_sodium(bool on) {
  sodium_only.store(on, std::memory_order_relaxed);
}

// On the instruction path, a partial buffer is topped up first, then whole blocks go straight from
// p, then the tail is buffered. With 40 bytes buffered and n = 100: 24 bytes complete the buffer,
// 64 are hashed directly and 12 are kept.
void Sha256::update(const std::uint8_t* p, std::size_t n) {
  if (!sha_ni_) {
    crypto_hash_sha256_update(&sodium_, p, n);
    return;
  }
  total_ += n;
  if (buffered_) {
    const std::size_t take = std::min(n, 64 - buffered_);
    std::memcpy(buffer_.data() + buffered_, p, take);
    buffered_ += take;
    p += take;
    n -= take;
    if (buffered_ < 64) return;
    sha_ni_blocks(state_.data(), buffer_.data(), 1);
    buffered_ = 0;
  }
  if (n >= 64) {
    sha_ni_blocks(state_.data(), p, n / 64);
    p += n / 64 * 64;
    n %= 64;
  }
  if (n) std::memcpy(buffer_.data(), p, n);
  buffered_ = n;
}

void Sha256::finish(std::uint8_t* out32) {
  if (!sha_ni_) {
    crypto_hash_sha256_final(&sodium_, out32);
    return;
  }
  // Taken before the update() below, which adds the padding itself to total_.
  const std::uint64_t bits = total_ * 8;
  std::uint8_t pad[72] = {0x80};
  // Pads so the 8-byte length ends a block. With 10 bytes buffered, pad_len is 46 and one final
  // block results; with 60 buffered, pad_len is 60, and the 68 bytes fill two blocks.
  const std::size_t pad_len = (buffered_ < 56 ? 56 : 120) - buffered_;
  for (int i = 0; i < 8; ++i) pad[pad_len + i] = static_cast<std::uint8_t>(bits >> (56 - 8 * i));
  update(pad, pad_len + 8);
  // The digest is the eight state words written big-endian.
  for (int i = 0; i < 8; ++i) {
    out32[4 * i] = static_cast<std::uint8_t>(state_[i] >> 24);
    out32[4 * i + 1] = static_cast<std::uint8_t>(state_[i] >> 16);
    out32[4 * i + 2] = static_cast<std::uint8_t>(state_[i] >> 8);
    out32[4 * i + 3] = static_cast<std::uint8_t>(state_[i]);
  }
}

}  // namespace crdt::detail
