// Whirl512 block kernel "avx512": Whirlpool (ISO/IEC 10118-3) with the whole 8 x 8 matrix in one
// 512-bit register, using AVX-512 VBMI byte permutes and GFNI affine maps.
//
// Byte i of a register is byte i of the matrix, so row r is 64-bit lane r and column k is byte k
// of that lane. The rounds of a block, and the blocks of a message, follow one another, so the
// kernel is bound by the latency of one round; the key schedule and the cipher state run side by
// side, each in its own register. One round is:
// - the cyclical permutation: one VPERMB gather with a constant index;
// - the S-box: two VPERMI2B lookups into the 128-entry halves of the table, and the top bit of
//   each index picks one of the two results;
// - the diffusion layer: every row times circ(1, 1, 4, 1, 8, 5, 2, 9) over GF(2^8). With z the
//   rotation of each row one byte towards its end, the row product is C(z) s with
//   C(z) = 1 + z + 4z^2 + z^3 + 8z^4 + 5z^5 + 2z^6 + 9z^7, summed as its eight terms: each z^d is
//   a 64-bit lane rotation (z^4 a swap of the 32-bit halves), each product one GF2P8AFFINEQB map
//   of a whole register (byte products commute with the rotations), and three-input XORs
//   (VPTERNLOGQ) add the eight terms and the round key in two levels. GF2P8MULB would reduce by
//   the AES polynomial 0x11B, not Whirlpool's 0x11D, which is why the products are affine maps
//   derived from the field's own multiplication.
// A factored C(z), with fewer products, takes fewer instructions but more steps one after the
// other. The permutes and the affine maps share the same two vector pipes, so the rotations and
// XORs take the rest, and the pick between the S-box halves goes through a mask register
// (VPMOVB2M and a blend) beside the lookups rather than one more instruction for those pipes.
// The Miyaguchi-Preneel feed-forward stays in registers across all blocks of a call.
#include <immintrin.h>

#include <cstddef>
#include <cstdint>

#include "hash/kernels.h"
#include "hash/whirl512.h"
#include "hash/whirl512_constants.h"
#include "hash/x86/isa.h"

#define QUORVEL_WHIRL512_AVX512 gnu::target(QUORVEL_ISA_AVX512VBMI_GFNI)

namespace {

using namespace whirl512_constants;

struct Constants {
  __m512i sbox_quarter[4];  // S-box entries 0-63, 64-127, 128-191, 192-255
  __m512i cyclic;           // gather index of the cyclical permutation
  __m512i times2, times4, times5, times8, times9;
};

[[QUORVEL_WHIRL512_AVX512, gnu::always_inline]] inline Constants load_constants() {
  Constants c;
  for (int q = 0; q < 4; ++q) c.sbox_quarter[q] = _mm512_load_si512(sbox.data() + 64 * q);
  c.cyclic = _mm512_load_si512(cyclic_permutation.data());
  c.times2 = _mm512_set1_epi64(static_cast<long long>(multiply_matrix(2)));
  c.times4 = _mm512_set1_epi64(static_cast<long long>(multiply_matrix(4)));
  c.times5 = _mm512_set1_epi64(static_cast<long long>(multiply_matrix(5)));
  c.times8 = _mm512_set1_epi64(static_cast<long long>(multiply_matrix(8)));
  c.times9 = _mm512_set1_epi64(static_cast<long long>(multiply_matrix(9)));
  return c;
}

[[QUORVEL_WHIRL512_AVX512, gnu::always_inline]] inline __m512i xor3(__m512i a, __m512i b, __m512i c) {
  return _mm512_ternarylogic_epi64(a, b, c, 0x96);
}

// z^d: each row rotated d bytes towards its end. The zero-masking forms with an all-ones mask
// compile to the plain instructions; the plain intrinsics start from an undefined register that
// GCC 12 warns about.
template <int d>
[[QUORVEL_WHIRL512_AVX512, gnu::always_inline]] inline __m512i rotate(__m512i x) {
  if constexpr (d == 4) {
    return _mm512_maskz_shuffle_epi32(0xFFFF, x, _MM_PERM_CDAB);  // swapping the halves is cheaper
  } else {
    return _mm512_maskz_rol_epi64(0xFF, x, 8 * d);
  }
}

[[QUORVEL_WHIRL512_AVX512, gnu::always_inline]] inline __m512i times(__m512i x, __m512i matrix) {
  return _mm512_gf2p8affine_epi64_epi8(x, matrix, 0);
}

[[QUORVEL_WHIRL512_AVX512, gnu::always_inline]] inline __m512i substitute(__m512i x, const Constants& c) {
  const __mmask64 upper = _mm512_movepi8_mask(x);
  const __m512i from_lower = _mm512_permutex2var_epi8(c.sbox_quarter[0], x, c.sbox_quarter[1]);
  const __m512i from_upper = _mm512_permutex2var_epi8(c.sbox_quarter[2], x, c.sbox_quarter[3]);
  return _mm512_mask_blend_epi8(upper, from_lower, from_upper);
}

// One round without the key, then add is XORed in: the cyclical permutation, the S-box (bytewise,
// so it may follow the permutation) and the diffusion layer, as laid out at the top. The terms
// with the factor 1 are ready first and summed first.
[[QUORVEL_WHIRL512_AVX512, gnu::always_inline]] inline __m512i round(__m512i x, __m512i add, const Constants& c) {
  const __m512i s = substitute(_mm512_maskz_permutexvar_epi8(~__mmask64{0}, c.cyclic, x), c);
  const __m512i ones = xor3(s, rotate<1>(s), rotate<3>(s));
  const __m512i near = xor3(ones, rotate<2>(times(s, c.times4)), rotate<4>(times(s, c.times8)));
  const __m512i far = xor3(rotate<5>(times(s, c.times5)), rotate<6>(times(s, c.times2)), rotate<7>(times(s, c.times9)));
  return xor3(near, far, add);
}

}  // namespace

[[QUORVEL_WHIRL512_AVX512]] void whirl512_avx512(Whirl512State& state, const std::uint8_t* blocks, std::size_t count) {
  const Constants c = load_constants();
  // RCr sits in row 0 of an otherwise zero round-constant matrix.
  __m512i round_constant[10];
  for (int i = 0; i < 10; ++i) round_constant[i] = _mm512_maskz_set1_epi64(1, static_cast<long long>(round_constants[i]));
  __m512i chain = _mm512_loadu_si512(state.Chain);
  for (; count > 0; --count, blocks += 64) {
    // Miyaguchi-Preneel: the cipher keyed by the chain encrypts the block; chain ^= block ^ result.
    const __m512i block = _mm512_loadu_si512(blocks);
    __m512i key = chain;
    __m512i cipher = _mm512_xor_si512(chain, block);
#pragma GCC unroll 10
    for (int i = 0; i < 10; ++i) {
      key = round(key, round_constant[i], c);
      cipher = round(cipher, key, c);
    }
    chain = xor3(chain, cipher, block);
  }
  _mm512_storeu_si512(state.Chain, chain);
}
