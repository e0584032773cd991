// SHA512 block kernel with AVX2 and BMI2: the SHA-512 compression of FIPS 180-4, which SHA-384
// shares, with the message schedule of four blocks computed side by side in vector registers.
//
// The schedule W[t] = sigma1(W[t-2]) + W[t-7] + sigma0(W[t-15]) + W[t-16] is the same sum for every
// block, so with one block per 64-bit lane (the sixteen input words transposed into that layout)
// each step is whole-register work with no shuffling between lanes. The steps fill a table of
// K[t] + W[t] for the next four blocks while the scalar rorx rounds of the current four read
// theirs (sha512_rounds::compress_blocks_scheduled), so the vector and the integer units work at
// the same time. AVX2 has no 64-bit rotation: each is two shifts, except ROTR8, a byte shuffle.
#include <immintrin.h>

#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "hash/kernels.h"
#include "hash/sha512.h"
#include "hash/sha2_round_constants.h"

// Everything from here on, the shared rounds and group driver included, is built for the kernel's
// instruction set (the same as its attribute), so that the driver can take in the vector
// schedule and the rounds use rorx.
#pragma GCC push_options
#pragma GCC target("avx2,bmi2")
#include "hash/sha512_rounds.h"

namespace {

constexpr std::size_t kLanes = 4;

// K[t] repeated in every lane, so the additions take it straight from memory.
alignas(32) constexpr std::array<std::uint64_t, 80 * kLanes> kBroadcastK = [] {
  std::array<std::uint64_t, 80 * kLanes> k{};
  for (std::size_t i = 0; i < k.size(); ++i) k[i] = kSHA512RoundConstants[i / kLanes];
  return k;
}();

template <int n>
[[gnu::always_inline]] inline __m256i shift_right(__m256i x) {
  return _mm256_srli_epi64(x, n);
}
template <int n>
[[gnu::always_inline]] inline __m256i shift_left(__m256i x) {
  return _mm256_slli_epi64(x, n);
}

// sigma0(x) = ROTR1 ^ ROTR8 ^ SHR7; the rotation by a whole byte is a byte shuffle within the lane.
[[gnu::always_inline]] inline __m256i small_sigma0(__m256i x) {
  const __m256i rotate_byte = _mm256_set_epi64x(0x080f0e0d0c0b0a09, 0x0007060504030201, 0x080f0e0d0c0b0a09,
                                                0x0007060504030201);
  const __m256i right = _mm256_xor_si256(shift_right<1>(x), shift_right<7>(x));
  return _mm256_xor_si256(_mm256_xor_si256(right, shift_left<63>(x)), _mm256_shuffle_epi8(x, rotate_byte));
}

// sigma1(x) = ROTR19 ^ ROTR61 ^ SHR6.
[[gnu::always_inline]] inline __m256i small_sigma1(__m256i x) {
  const __m256i right = _mm256_xor_si256(_mm256_xor_si256(shift_right<19>(x), shift_right<61>(x)), shift_right<6>(x));
  return _mm256_xor_si256(right, _mm256_xor_si256(shift_left<45>(x), shift_left<3>(x)));
}

struct Avx2Schedule {
  static constexpr std::size_t kLanes = ::kLanes;

  // W[t-16..t-1] of the four blocks, W[t] in element t % 16, lane i for block i.
  struct Window {
    __m256i w[16];
  };

  [[gnu::always_inline]] static inline const std::uint64_t* broadcast_k() {
    // Hidden from the optimiser, which would otherwise rebuild each broadcast constant from an
    // immediate (three instructions) instead of adding it straight from memory.
    const std::uint64_t* k = kBroadcastK.data();
    __asm__("" : "+r"(k));
    return k;
  }

  [[gnu::always_inline]] static inline void load(Window& w, std::uint64_t (*table)[kLanes],
                                                 const std::uint8_t* const (&block)[kLanes]) {
    const std::uint64_t* k = broadcast_k();
    const __m256i reverse_bytes = _mm256_set_epi64x(0x08090a0b0c0d0e0f, 0x0001020304050607, 0x08090a0b0c0d0e0f,
                                                    0x0001020304050607);
    for (int q = 0; q < 4; ++q) {
      // Words 4q..4q+3 of each block, byte-swapped, then a 4x4 transposition of 64-bit words.
      __m256i row[kLanes];
      for (std::size_t lane = 0; lane < kLanes; ++lane)
        row[lane] = _mm256_shuffle_epi8(
            _mm256_loadu_si256(reinterpret_cast<const __m256i*>(block[lane] + 32 * q)), reverse_bytes);
      const __m256i low01 = _mm256_unpacklo_epi64(row[0], row[1]);
      const __m256i high01 = _mm256_unpackhi_epi64(row[0], row[1]);
      const __m256i low23 = _mm256_unpacklo_epi64(row[2], row[3]);
      const __m256i high23 = _mm256_unpackhi_epi64(row[2], row[3]);
      w.w[4 * q + 0] = _mm256_permute2x128_si256(low01, low23, 0x20);
      w.w[4 * q + 1] = _mm256_permute2x128_si256(high01, high23, 0x20);
      w.w[4 * q + 2] = _mm256_permute2x128_si256(low01, low23, 0x31);
      w.w[4 * q + 3] = _mm256_permute2x128_si256(high01, high23, 0x31);
    }
    for (int t = 0; t < 16; ++t)
      _mm256_store_si256(reinterpret_cast<__m256i*>(table[t]),
                         _mm256_add_epi64(w.w[t], _mm256_load_si256(reinterpret_cast<const __m256i*>(k + kLanes * t))));
  }

  template <int i>
  [[gnu::always_inline]] static inline void step(Window& w, std::uint64_t (*table)[kLanes], int t) {
    const std::uint64_t* k = broadcast_k();
    __m256i& x = w.w[i];
    x = _mm256_add_epi64(_mm256_add_epi64(x, w.w[(i + 9) & 15]),
                         _mm256_add_epi64(small_sigma0(w.w[(i + 1) & 15]), small_sigma1(w.w[(i + 14) & 15])));
    _mm256_store_si256(reinterpret_cast<__m256i*>(table[t]),
                       _mm256_add_epi64(x, _mm256_load_si256(reinterpret_cast<const __m256i*>(k + kLanes * t))));
  }
};

}  // namespace

[[gnu::target("avx2,bmi2")]] void sha512_avx2(SHA512State& state, const std::uint8_t* blocks,
                                              std::size_t count) {
  sha512_rounds::compress_blocks_scheduled<Avx2Schedule>(state.Chain, blocks, count);
}

#pragma GCC pop_options
