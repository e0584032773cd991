// SHA512 block kernel with AVX-512 and BMI2: the SHA-512 compression of FIPS 180-4, which SHA-384
// shares, with the message schedule of eight blocks computed side by side in 512-bit registers.
//
// The AVX2 kernel's design (see sha512_avx2.cpp) with eight blocks per group, one per 64-bit lane
// of a zmm register, and AVX-512's 64-bit rotations and three-input logic: a schedule step for
// eight blocks is thirteen instructions where AVX2 needs about twenty-one for four, so the
// schedule takes few issue slots from the scalar rorx rounds that it runs beside, and the window
// of sixteen words stays in registers.
#include <immintrin.h>

#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <utility>

#include "hash/kernels.h"
#include "hash/sha2_round_constants.h"
#include "hash/sha512.h"
#include "hash/x86/isa.h"

// Everything from here on, the shared rounds and group driver included, is built for the kernel's
// instruction set (the same as its attribute), so that the driver can take in the vector
// schedule and the rounds use rorx.
QUORVEL_TARGET_BEGIN(QUORVEL_ISA_AVX512BW_BMI2)
#include "hash/sha512_rounds.h"

namespace {

constexpr std::size_t kLanes = 8;
// Calls of up to this many blocks are the AVX2 kernel's (as far as its own lone-block path goes).
constexpr std::size_t kShortCall = 32;

// K[t] repeated in every lane, so the additions take it straight from memory.
alignas(64) constexpr std::array<std::uint64_t, 80 * kLanes> kBroadcastK = [] {
  std::array<std::uint64_t, 80 * kLanes> k{};
  for (std::size_t i = 0; i < k.size(); ++i) k[i] = kSHA512RoundConstants[i / kLanes];
  return k;
}();

// The zero-masking forms with every lane selected compile to the plain instructions; the plain
// intrinsics start from an undefined register that GCC 12 warns about.
constexpr __mmask8 kAll = 0xFF;

template <int n>
[[gnu::always_inline]] inline __m512i rotate_right(__m512i x) {
  return _mm512_maskz_ror_epi64(kAll, x, n);
}
template <int n>
[[gnu::always_inline]] inline __m512i shift_right(__m512i x) {
  return _mm512_maskz_srli_epi64(kAll, x, n);
}

// sigma0(x) = ROTR1 ^ ROTR8 ^ SHR7 and sigma1(x) = ROTR19 ^ ROTR61 ^ SHR6, each a three-way xor
// (ternary logic table 0x96).
[[gnu::always_inline]] inline __m512i small_sigma0(__m512i x) {
  return _mm512_ternarylogic_epi64(rotate_right<1>(x), rotate_right<8>(x), shift_right<7>(x), 0x96);
}
[[gnu::always_inline]] inline __m512i small_sigma1(__m512i x) {
  return _mm512_ternarylogic_epi64(rotate_right<19>(x), rotate_right<61>(x), shift_right<6>(x), 0x96);
}

struct Avx512Schedule {
  static constexpr std::size_t kLanes = ::kLanes;

  // W[t-16..t-1] of the eight blocks, W[t] in element t % 16, lane i for block i.
  struct Window {
    __m512i w[16];
  };

  [[gnu::always_inline]] static inline const std::uint64_t* broadcast_k() {
    // Hidden from the optimiser, which would otherwise rebuild each broadcast constant from an
    // immediate instead of adding it straight from memory.
    const std::uint64_t* k = kBroadcastK.data();
    __asm__("" : "+r"(k));
    return k;
  }

  [[gnu::always_inline]] static inline void load(Window& w, std::uint64_t (*table)[kLanes],
                                                 const std::uint8_t* const (&block)[kLanes]) {
    const std::uint64_t* k = broadcast_k();
    // Big-endian words: reverse the bytes of each 64-bit lane.
    const __m512i reverse_bytes =
        _mm512_set_epi64(0x08090a0b0c0d0e0f, 0x0001020304050607, 0x08090a0b0c0d0e0f, 0x0001020304050607,
                         0x08090a0b0c0d0e0f, 0x0001020304050607, 0x08090a0b0c0d0e0f, 0x0001020304050607);
    for (int half = 0; half < 2; ++half) {
      // Words 8*half .. 8*half+7 of each block, then an 8x8 transposition of 64-bit words in three
      // rounds: pairs of words within 128-bit lanes, then 128-bit lanes twice over.
      __m512i row[kLanes];
      for (std::size_t lane = 0; lane < kLanes; ++lane)
        row[lane] = _mm512_shuffle_epi8(_mm512_loadu_si512(block[lane] + 64 * half), reverse_bytes);
      __m512i pair[kLanes];
      for (std::size_t i = 0; i < kLanes; i += 2) {
        pair[i] = _mm512_maskz_unpacklo_epi64(kAll, row[i], row[i + 1]);      // words 0 2 4 6 of rows i, i+1
        pair[i + 1] = _mm512_maskz_unpackhi_epi64(kAll, row[i], row[i + 1]);  // words 1 3 5 7
      }
      // quad[j]: the rows 0-3 (j < 4) or 4-7 of word pairs {0,4}, {2,6}, {1,5}, {3,7}.
      __m512i quad[kLanes];
      for (std::size_t g = 0; g < 2; ++g) {
        const __m512i* p = pair + 4 * g;
        quad[4 * g + 0] = _mm512_maskz_shuffle_i64x2(kAll, p[0], p[2], 0x88);
        quad[4 * g + 1] = _mm512_maskz_shuffle_i64x2(kAll, p[0], p[2], 0xDD);
        quad[4 * g + 2] = _mm512_maskz_shuffle_i64x2(kAll, p[1], p[3], 0x88);
        quad[4 * g + 3] = _mm512_maskz_shuffle_i64x2(kAll, p[1], p[3], 0xDD);
      }
      constexpr int low_word[4] = {0, 2, 1, 3};
      __m512i* words = w.w + 8 * half;
      for (int j = 0; j < 4; ++j) {
        words[low_word[j]] = _mm512_maskz_shuffle_i64x2(kAll, quad[j], quad[4 + j], 0x88);
        words[low_word[j] + 4] = _mm512_maskz_shuffle_i64x2(kAll, quad[j], quad[4 + j], 0xDD);
      }
    }
    for (int t = 0; t < 16; ++t)
      _mm512_store_si512(table[t], _mm512_add_epi64(w.w[t], _mm512_load_si512(k + kLanes * t)));
  }

  template <int i>
  [[gnu::always_inline]] static inline void step(Window& w, std::uint64_t (*table)[kLanes], int t) {
    const std::uint64_t* k = broadcast_k();
    __m512i& x = w.w[i];
    x = _mm512_add_epi64(_mm512_add_epi64(x, w.w[(i + 9) & 15]),
                         _mm512_add_epi64(small_sigma0(w.w[(i + 1) & 15]), small_sigma1(w.w[(i + 14) & 15])));
    _mm512_store_si512(table[t], _mm512_add_epi64(x, _mm512_load_si512(k + kLanes * t)));
  }
};

}  // namespace

[[gnu::target(QUORVEL_ISA_AVX512BW_BMI2)]] void sha512_avx512(SHA512State& state, const std::uint8_t* blocks,
                                                            std::size_t count) {
  // Short calls go to the AVX2 kernel, which schedules each block of them alone beside its rounds:
  // here the first group's eight-lane schedule would run with no rounds beside it, which costs a
  // short message more than the wider schedule saves.
  if (count <= kShortCall) {
    sha512_avx2(state, blocks, count);
    return;
  }
  sha512_rounds::compress_blocks_scheduled<Avx512Schedule>(state.Chain, blocks, count);
}

QUORVEL_TARGET_END
