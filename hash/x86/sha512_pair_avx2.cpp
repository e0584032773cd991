// SHA512 pair kernel with AVX2 and BMI2: the SHA-512 compression of FIPS 180-4 for two records over
// the same blocks (SHA-384 and SHA-512 of one message), the two round chains in the lanes of xmm
// registers (see sha512_pair_lanes.h) and the schedule in rorx scalar code beside them. Without
// AVX-512 there is no 64-bit rotation: each is two shifts, their results joined by the xors of
// Sigma, which need no or of their own.
#include <immintrin.h>

#include "hash/kernels.h"
#include "hash/sha512.h"
#include "hash/x86/isa.h"

QUORVEL_TARGET_BEGIN(QUORVEL_ISA_AVX2_BMI2)
#include "hash/x86/sha512_pair_lanes.h"

namespace {

struct Avx2Ops {
  template <int r1, int r2, int r3>
  [[gnu::always_inline]] static inline __m128i sigma(__m128i x) {
    const __m128i right = _mm_xor_si128(_mm_xor_si128(_mm_srli_epi64(x, r1), _mm_srli_epi64(x, r2)),
                                        _mm_srli_epi64(x, r3));
    const __m128i left = _mm_xor_si128(_mm_xor_si128(_mm_slli_epi64(x, 64 - r1), _mm_slli_epi64(x, 64 - r2)),
                                       _mm_slli_epi64(x, 64 - r3));
    return _mm_xor_si128(right, left);
  }
  [[gnu::always_inline]] static inline __m128i big_sigma0(__m128i x) { return sigma<28, 34, 39>(x); }
  [[gnu::always_inline]] static inline __m128i big_sigma1(__m128i x) { return sigma<14, 18, 41>(x); }
  // (e & f) ^ (~e & g) as ((f ^ g) & e) ^ g, and Maj as ((a ^ b) & (b ^ c)) ^ b.
  [[gnu::always_inline]] static inline __m128i choose(__m128i e, __m128i f, __m128i g) {
    return _mm_xor_si128(_mm_and_si128(_mm_xor_si128(f, g), e), g);
  }
  [[gnu::always_inline]] static inline __m128i majority(__m128i a, __m128i b, __m128i c) {
    return _mm_xor_si128(_mm_and_si128(_mm_xor_si128(a, b), _mm_xor_si128(b, c)), b);
  }
};

}  // namespace

[[gnu::target(QUORVEL_ISA_AVX2_BMI2)]] void sha512_pair_avx2(SHA512State& first, SHA512State& second,
                                                   const std::uint8_t* blocks, std::size_t count) {
  sha512_pair::compress_pair<Avx2Ops>(first, second, blocks, count);
}

QUORVEL_TARGET_END
