// SHA512 pair kernel with AVX-512 (VL) and BMI2: the SHA-512 compression of FIPS 180-4 for two
// records over the same blocks (SHA-384 and SHA-512 of one message), the two round chains in the
// lanes of xmm registers (see sha512_pair_lanes.h) and the schedule in rorx scalar code beside
// them. AVX-512 gives the 64-bit rotation (vprorq) and three-input logic (vpternlogq), so Sigma is
// four instructions and Ch and Maj one each.
#include <immintrin.h>

#include "hash/kernels.h"
#include "hash/sha512.h"
#include "hash/x86/isa.h"

QUORVEL_TARGET_BEGIN(QUORVEL_ISA_AVX512VL_BMI2)
#include "hash/x86/sha512_pair_lanes.h"

namespace {

// Ternary-logic tables over (x, y, z): 0x96 is x ^ y ^ z, 0xD8 is z ? y : x (Ch with its operands
// reversed), 0xE8 the majority of the three.
struct Avx512Ops {
  template <int r1, int r2, int r3>
  [[gnu::always_inline]] static inline __m128i sigma(__m128i x) {
    return _mm_ternarylogic_epi64(_mm_ror_epi64(x, r1), _mm_ror_epi64(x, r2), _mm_ror_epi64(x, r3), 0x96);
  }
  [[gnu::always_inline]] static inline __m128i big_sigma0(__m128i x) { return sigma<28, 34, 39>(x); }
  [[gnu::always_inline]] static inline __m128i big_sigma1(__m128i x) { return sigma<14, 18, 41>(x); }
  // vpternlogq overwrites its first operand, so the compiler copies that one when it is still
  // needed: the first operand is the one known earliest (g, c), keeping the copy off the paths
  // from e and a.
  [[gnu::always_inline]] static inline __m128i choose(__m128i e, __m128i f, __m128i g) {
    return _mm_ternarylogic_epi64(g, f, e, 0xD8);
  }
  [[gnu::always_inline]] static inline __m128i majority(__m128i a, __m128i b, __m128i c) {
    return _mm_ternarylogic_epi64(c, b, a, 0xE8);
  }
};

}  // namespace

[[gnu::target(QUORVEL_ISA_AVX512VL_BMI2)]] void sha512_pair_avx512(SHA512State& first, SHA512State& second,
                                                                 const std::uint8_t* blocks, std::size_t count) {
  sha512_pair::compress_pair<Avx512Ops>(first, second, blocks, count);
}

QUORVEL_TARGET_END
