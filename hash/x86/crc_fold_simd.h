// Carry-less multiplication folding of whole 16-byte blocks for the 64-bit CRC engine of
// crc_fold.h, with PCLMULQDQ (SSE), with VPCLMULQDQ over AVX2 registers, and with VPCLMULQDQ over
// AVX-512 registers (Gopal et al.,
// "Fast CRC Computation for Generic Polynomials Using PCLMULQDQ Instruction", Intel, 2009).
#pragma once

#include <immintrin.h>

#include <cstddef>
#include <cstdint>

#include "hash/x86/crc_fold.h"
#include "hash/x86/isa.h"

namespace crc_fold {

// The smallest block runs each engine accepts.
constexpr std::size_t pclmul_minimum = 16;
constexpr std::size_t vpclmul256_minimum = 32 * vpclmul256_registers;
constexpr std::size_t vpclmul_minimum = 64 * vpclmul_registers;
constexpr std::size_t vpclmul_short_minimum = 64;

template <std::uint64_t G, bool Reflected, unsigned Distance>
[[gnu::target(QUORVEL_ISA_CLMUL)]] inline __m128i fold_multipliers() {
  constexpr FoldPair k = fold_pair(Distance, G, Reflected);
  return _mm_set_epi64x(static_cast<long long>(k.qword1), static_cast<long long>(k.qword0));
}

// The PSHUFB control that reverses the bytes of a 128-bit lane.
[[gnu::target(QUORVEL_ISA_CLMUL)]] inline __m128i byte_reversal() {
  return _mm_set_epi8(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15);
}

// An MSB-first CRC reads each block as one 128-bit number, its first byte most significant.
template <bool Reflected>
[[gnu::target(QUORVEL_ISA_CLMUL)]] inline __m128i load_block(const std::uint8_t* p) {
  const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
  if constexpr (Reflected) {
    return v;
  } else {
    return _mm_shuffle_epi8(v, byte_reversal());
  }
}

[[gnu::target(QUORVEL_ISA_CLMUL)]] inline __m128i fold_block(__m128i acc, __m128i k, __m128i next) {
  return _mm_xor_si128(_mm_xor_si128(_mm_clmulepi64_si128(acc, k, 0x00), _mm_clmulepi64_si128(acc, k, 0x11)), next);
}

// The register R = T mod G of a 128-bit T = Th * x^64 + Tl (MSB-first: Th in qword 1; reflected:
// reversed, Th in qword 0), by Barrett reduction: q = floor(Th * floor(x^128 / G) / x^64),
// R = Tl + (q * G mod x^64). The result is in the engine's representation (MSB-first: bit i is x^i;
// reflected: bit i is x^(63-i)).
template <std::uint64_t G, bool Reflected>
[[gnu::target(QUORVEL_ISA_CLMUL)]] inline std::uint64_t barrett(__m128i t) {
  constexpr Reduction r = reduction(G, Reflected);
  const __m128i constants = _mm_set_epi64x(static_cast<long long>(r.generator), static_cast<long long>(r.quotient));
  if constexpr (!Reflected) {
    // q = Th + floor(Th * quotient / x^64), in qword 1.
    const __m128i q = _mm_xor_si128(_mm_clmulepi64_si128(t, constants, 0x01), t);
    // R = Tl + (q * G mod x^64).
    const __m128i qg = _mm_clmulepi64_si128(q, constants, 0x11);
    return static_cast<std::uint64_t>(_mm_cvtsi128_si64(_mm_xor_si128(qg, t)));
  } else {
    const __m128i q = _mm_clmulepi64_si128(t, constants, 0x00);  // q reversed, in qword 0
    __m128i qg = _mm_clmulepi64_si128(q, constants, 0x10);       // q * G mod x^64 reversed, in qword 1
    if constexpr (r.generator_is_odd) qg = _mm_xor_si128(qg, _mm_slli_si128(q, 8));
    return static_cast<std::uint64_t>(_mm_extract_epi64(_mm_xor_si128(qg, t), 1));
  }
}

// L * x^64 of a 128-bit A = H * x^64 + L, as a T of barrett: the half of A that the final step
// moves without a multiplication.
template <bool Reflected>
[[gnu::target(QUORVEL_ISA_CLMUL)]] inline __m128i low_half_up(__m128i acc) {
  if constexpr (Reflected) return _mm_srli_si128(acc, 8);
  return _mm_slli_si128(acc, 8);
}

// The register R = A * x^64 mod G of a 128-bit accumulator A: H * x^128 is first replaced by
// H * (x^128 mod G), which leaves a T for barrett.
template <std::uint64_t G, bool Reflected>
[[gnu::target(QUORVEL_ISA_CLMUL)]] inline std::uint64_t reduce(__m128i acc) {
  constexpr Reduction r = reduction(G, Reflected);
  const __m128i fold = _mm_cvtsi64_si128(static_cast<long long>(r.fold));
  // H sits in qword 1 of an MSB-first accumulator, in qword 0 of a reflected one.
  const __m128i high = _mm_clmulepi64_si128(acc, fold, Reflected ? 0x00 : 0x01);
  return barrett<G, Reflected>(_mm_xor_si128(high, low_half_up<Reflected>(acc)));
}

// Folds count bytes (a multiple of 16, at least pclmul_minimum) into the 128-bit seed that is
// XORed into the first block (the running register placed where its bits meet the message), and
// returns the new register.
template <std::uint64_t G, bool Reflected>
[[gnu::target(QUORVEL_ISA_CLMUL)]] inline std::uint64_t fold_pclmul(__m128i seed, const std::uint8_t* data,
                                                                   std::size_t count) {
  constexpr std::size_t stride = 16 * pclmul_lanes;
  const __m128i k128 = fold_multipliers<G, Reflected, 128>();
  __m128i acc;
  if (count >= stride) {
    __m128i lane[pclmul_lanes];
#pragma GCC unroll 8
    for (unsigned i = 0; i < pclmul_lanes; ++i) lane[i] = load_block<Reflected>(data + 16 * i);
    lane[0] = _mm_xor_si128(lane[0], seed);
    data += stride;
    count -= stride;
    const __m128i k_stride = fold_multipliers<G, Reflected, 128 * pclmul_lanes>();
    while (count >= stride) {
#pragma GCC unroll 8
      for (unsigned i = 0; i < pclmul_lanes; ++i)
        lane[i] = fold_block(lane[i], k_stride, load_block<Reflected>(data + 16 * i));
      data += stride;
      count -= stride;
    }
    acc = lane[0];
#pragma GCC unroll 8
    for (unsigned i = 1; i < pclmul_lanes; ++i) acc = fold_block(acc, k128, lane[i]);
  } else {
    acc = _mm_xor_si128(load_block<Reflected>(data), seed);
    data += 16;
    count -= 16;
  }
  for (; count >= 16; data += 16, count -= 16) acc = fold_block(acc, k128, load_block<Reflected>(data));
  return reduce<G, Reflected>(acc);
}

// Two blocks, each read as load_block reads one.
template <bool Reflected>
[[gnu::target(QUORVEL_ISA_CLMUL_YMM)]] inline __m256i load_blocks256(const std::uint8_t* p) {
  const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
  if constexpr (Reflected) return v;
  return _mm256_shuffle_epi8(v, _mm256_broadcastsi128_si256(byte_reversal()));
}

[[gnu::target(QUORVEL_ISA_CLMUL_YMM)]] inline __m256i fold_blocks256(__m256i acc, __m256i k, __m256i next) {
  // The new blocks go in first: the accumulator's chain is one multiply and one XOR per stride.
  return _mm256_xor_si256(_mm256_xor_si256(_mm256_clmulepi64_epi128(acc, k, 0x00), next),
                          _mm256_clmulepi64_epi128(acc, k, 0x11));
}

template <std::uint64_t G, bool Reflected, unsigned Distance>
[[gnu::target(QUORVEL_ISA_CLMUL_YMM)]] inline __m256i fold_multipliers256() {
  return _mm256_broadcastsi128_si256(fold_multipliers<G, Reflected, Distance>());
}

// As fold_pclmul, for count (a multiple of 16) of at least vpclmul256_minimum.
template <std::uint64_t G, bool Reflected>
[[gnu::target(QUORVEL_ISA_CLMUL_YMM)]] inline std::uint64_t fold_vpclmul256(__m128i seed,
                                                                           const std::uint8_t* data,
                                                                           std::size_t count) {
  constexpr std::size_t stride = 32 * vpclmul256_registers;
  __m256i y[vpclmul256_registers];
#pragma GCC unroll 8
  for (unsigned i = 0; i < vpclmul256_registers; ++i) y[i] = load_blocks256<Reflected>(data + 32 * i);
  y[0] = _mm256_xor_si256(y[0], _mm256_set_m128i(_mm_setzero_si128(), seed));
  data += stride;
  count -= stride;
  const __m256i k_stride = fold_multipliers256<G, Reflected, 256 * vpclmul256_registers>();
  while (count >= stride) {
#pragma GCC unroll 8
    for (unsigned i = 0; i < vpclmul256_registers; ++i)
      y[i] = fold_blocks256(y[i], k_stride, load_blocks256<Reflected>(data + 32 * i));
    data += stride;
    count -= stride;
  }
  // Pairwise, so that the combine is three folds deep rather than seven.
  static_assert(vpclmul256_registers == 8);
  const __m256i k256 = fold_multipliers256<G, Reflected, 256>();
  const __m256i k512 = fold_multipliers256<G, Reflected, 512>();
#pragma GCC unroll 4
  for (unsigned i = 0; i < vpclmul256_registers; i += 2) y[i] = fold_blocks256(y[i], k256, y[i + 1]);
  y[0] = fold_blocks256(y[0], k512, y[2]);
  y[4] = fold_blocks256(y[4], k512, y[6]);
  __m256i acc = fold_blocks256(y[0], fold_multipliers256<G, Reflected, 1024>(), y[4]);
  for (; count >= 32; data += 32, count -= 32) acc = fold_blocks256(acc, k256, load_blocks256<Reflected>(data));

  // The older lane is 128 bits from the end of the register.
  const __m128i k1 = fold_multipliers<G, Reflected, 128>();
  __m128i x = fold_block(_mm256_castsi256_si128(acc), k1, _mm256_extracti128_si256(acc, 1));
  for (; count >= 16; data += 16, count -= 16) x = fold_block(x, k1, load_block<Reflected>(data));
  return reduce<G, Reflected>(x);
}

template <bool Reflected>
[[gnu::target(QUORVEL_ISA_CLMUL_ZMM)]] inline __m512i load_blocks(const std::uint8_t* p) {
  const __m512i v = _mm512_loadu_si512(p);
  if constexpr (Reflected) {
    return v;
  } else {
    // VPSHUFB reverses each 128-bit lane on its own, which is what the four blocks need.
    const __m512i reverse = _mm512_set4_epi64(0x0001020304050607, 0x08090A0B0C0D0E0F, 0x0001020304050607,
                                              0x08090A0B0C0D0E0F);
    return _mm512_shuffle_epi8(v, reverse);
  }
}

[[gnu::target(QUORVEL_ISA_CLMUL_ZMM)]] inline __m512i fold_blocks(__m512i acc, __m512i k, __m512i next) {
  // 0x96: the three-way XOR.
  return _mm512_ternarylogic_epi64(_mm512_clmulepi64_epi128(acc, k, 0x00), _mm512_clmulepi64_epi128(acc, k, 0x11),
                                   next, 0x96);
}

template <std::uint64_t G, bool Reflected, unsigned Distance>
[[gnu::target(QUORVEL_ISA_CLMUL_ZMM)]] inline __m512i fold_multipliers512() {
  constexpr FoldPair k = fold_pair(Distance, G, Reflected);
  return _mm512_set4_epi64(static_cast<long long>(k.qword1), static_cast<long long>(k.qword0),
                           static_cast<long long>(k.qword1), static_cast<long long>(k.qword0));
}

// As fold_pclmul, for count (a multiple of 16) of at least vpclmul_short_minimum: the main loop
// runs only from vpclmul_minimum on, shorter runs start from a single register.
template <std::uint64_t G, bool Reflected>
[[gnu::target(QUORVEL_ISA_CLMUL_ZMM)]] inline std::uint64_t fold_vpclmul(__m128i seed, const std::uint8_t* data,
                                                                        std::size_t count) {
  constexpr std::size_t stride = 64 * vpclmul_registers;
  const __m512i k512 = fold_multipliers512<G, Reflected, 512>();
  __m512i acc;
  if (count >= stride) {
    __m512i z[vpclmul_registers];
#pragma GCC unroll 8
    for (unsigned i = 0; i < vpclmul_registers; ++i) z[i] = load_blocks<Reflected>(data + 64 * i);
    z[0] = _mm512_xor_si512(z[0], _mm512_zextsi128_si512(seed));
    data += stride;
    count -= stride;
    const __m512i k_stride = fold_multipliers512<G, Reflected, 512 * vpclmul_registers>();
    while (count >= stride) {
#pragma GCC unroll 8
      for (unsigned i = 0; i < vpclmul_registers; ++i)
        z[i] = fold_blocks(z[i], k_stride, load_blocks<Reflected>(data + 64 * i));
      data += stride;
      count -= stride;
    }
    // Pairwise, so that the join is two folds deep rather than three.
    static_assert(vpclmul_registers == 4);
    z[0] = fold_blocks(z[0], k512, z[1]);
    z[2] = fold_blocks(z[2], k512, z[3]);
    acc = fold_blocks(z[0], fold_multipliers512<G, Reflected, 1024>(), z[2]);
  } else {
    acc = _mm512_xor_si512(load_blocks<Reflected>(data), _mm512_zextsi128_si512(seed));
    data += 64;
    count -= 64;
  }
  for (; count >= 64; data += 64, count -= 64) acc = fold_blocks(acc, k512, load_blocks<Reflected>(data));

  auto as_int = [](std::uint64_t v) { return static_cast<long long>(v); };
  if (count == 0) {
    // The message ends with the register: every lane goes straight to the T of barrett, lane i
    // (oldest first, 384 - 128 i bits from the end) multiplied by x^(448 - 128 i); the newest
    // lane's H takes x^128 mod G and its L is only moved (low_half_up).
    constexpr FoldPair k448 = fold_pair(448, G, Reflected);
    constexpr FoldPair k320 = fold_pair(320, G, Reflected);
    constexpr FoldPair k192 = fold_pair(192, G, Reflected);
    constexpr std::uint64_t k128_high = reduction(G, Reflected).fold;
    constexpr FoldPair k64 = Reflected ? FoldPair{k128_high, 0} : FoldPair{0, k128_high};
    const __m512i k_end = _mm512_set_epi64(as_int(k64.qword1), as_int(k64.qword0), as_int(k192.qword1),
                                           as_int(k192.qword0), as_int(k320.qword1), as_int(k320.qword0),
                                           as_int(k448.qword1), as_int(k448.qword0));
    const __m512i t4 = _mm512_xor_si512(_mm512_clmulepi64_epi128(acc, k_end, 0x00),
                                        _mm512_clmulepi64_epi128(acc, k_end, 0x11));
    const __m256i t2 = _mm256_xor_si256(_mm512_maskz_extracti64x4_epi64(0xFF, t4, 0),
                                        _mm512_maskz_extracti64x4_epi64(0xFF, t4, 1));
    const __m128i t = _mm_ternarylogic_epi64(_mm256_castsi256_si128(t2), _mm256_extracti128_si256(t2, 1),
                                             low_half_up<Reflected>(_mm512_maskz_extracti32x4_epi32(0xFF, acc, 3)),
                                             0x96);
    return barrett<G, Reflected>(t);
  }

  // The four lanes, oldest first, are 384, 256, 128 and 0 bits from the end of the register.
  constexpr FoldPair k384 = fold_pair(384, G, Reflected);
  constexpr FoldPair k256 = fold_pair(256, G, Reflected);
  constexpr FoldPair k128 = fold_pair(128, G, Reflected);
  const __m512i k_lanes = _mm512_set_epi64(0, 0, as_int(k128.qword1), as_int(k128.qword0), as_int(k256.qword1),
                                           as_int(k256.qword0), as_int(k384.qword1), as_int(k384.qword0));
  const __m512i folded = _mm512_xor_si512(_mm512_clmulepi64_epi128(acc, k_lanes, 0x00),
                                          _mm512_clmulepi64_epi128(acc, k_lanes, 0x11));
  // Zero-masking extracts: GCC 12's plain ones read an "undefined" register and warn about it.
  const __m256i half = _mm256_xor_si256(_mm512_maskz_extracti64x4_epi64(0xFF, folded, 0),
                                        _mm512_maskz_extracti64x4_epi64(0xFF, folded, 1));
  __m128i x = _mm_xor_si128(_mm_xor_si128(_mm256_castsi256_si128(half), _mm256_extracti128_si256(half, 1)),
                            _mm512_maskz_extracti32x4_epi32(0xFF, acc, 3));

  const __m128i k1 = fold_multipliers<G, Reflected, 128>();
  for (; count >= 16; data += 16, count -= 16) x = fold_block(x, k1, load_block<Reflected>(data));
  return reduce<G, Reflected>(x);
}

}  // namespace crc_fold
