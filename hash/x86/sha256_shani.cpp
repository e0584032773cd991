// SHA256 block kernel with the x86 SHA extensions (SHA-NI): the SHA-256 compression of FIPS 180-4,
// which SHA-224 shares.
//
// sha256rnds2 runs two rounds over the eight working words held as two registers, ABEF and CDGH
// (a in the highest lane of the first, h in the lowest of the second), taking W[t] + K[t] and
// W[t+1] + K[t+1] from the two low lanes of its third operand. Its result is the new ABEF, and
// the old ABEF is the new CDGH, so the two registers swap roles every two rounds and no word is
// moved. The schedule runs four words at a time: sha256msg1 adds sigma0(W[t-15]) to W[t-16],
// an alignr supplies W[t-7], and sha256msg2 adds sigma1(W[t-2]), resolving the dependency of the
// upper two words on the lower two inside the instruction.
#include <immintrin.h>

#include <cstddef>
#include <cstdint>

#include "hash/kernels.h"
#include "hash/sha256.h"
#include "hash/sha2_round_constants.h"
#include "hash/x86/shani_ops.h"
#include "hash/x86/isa.h"

namespace {

// Rounds 4*group to 4*group+3 and the schedule work that belongs to this point. m[j % 4] holds
// message words 4j to 4j+3, W[4j] in the lowest lane; word group j (j >= 4) is
// msg2(msg1(m[j-4], m[j-3]) + alignr(m[j-1], m[j-2]), m[j-1]).
//
// The block is a chain of thirty-two sha256rnds2; each group's W + K must be ready when its first
// sha256rnds2 can start. So the words of a group are finished a whole group ahead: the sha256msg2
// of group `group + 1` comes first here, the sha256msg1 of `group + 2` after it, and the alignr
// addition of `group + 2` between the two sha256rnds2. Every SHA instruction is a volatile asm
// (shani_ops.h), so this order is the one the CPU receives, whatever GCC's scheduler would make
// of it.
template <int group>
[[gnu::always_inline, gnu::target(QUORVEL_ISA_SHA)]] inline void sha256_four_rounds(__m128i& abef, __m128i& cdgh,
                                                                                         __m128i (&m)[4]) {
  __m128i wk = _mm_add_epi32(m[group % 4], _mm_loadu_si128(reinterpret_cast<const __m128i*>(
                                               kSHA256RoundConstants.data() + 4 * group)));
  if constexpr (group >= 3 && group <= 14) shani::sha256msg2(m[(group + 1) % 4], m[group % 4]);
  if constexpr (group >= 2 && group <= 13) shani::sha256msg1(m[(group + 2) % 4], m[(group + 3) % 4]);
  shani::sha256rnds2(cdgh, abef, wk);
  wk = _mm_shuffle_epi32(wk, 0x0E);
  if constexpr (group >= 2 && group <= 13)
    m[(group + 2) % 4] = _mm_add_epi32(m[(group + 2) % 4], _mm_alignr_epi8(m[(group + 1) % 4], m[group % 4], 4));
  shani::sha256rnds2(abef, cdgh, wk);
}

}  // namespace

[[gnu::target(QUORVEL_ISA_SHA)]] void sha256_shani(SHA256State& state, const std::uint8_t* blocks,
                                                      std::size_t count) {
  if (count == 0) return;
  // The message words are big-endian: reverse the bytes of each 32-bit lane.
  const __m128i reverse_words = _mm_set_epi64x(0x0c0d0e0f08090a0b, 0x0405060700010203);

  // Chain holds a..h in lanes 0..3 of two loads; unpacking the 64-bit halves gives (e, f, a, b)
  // and (g, h, c, d), and swapping neighbouring lanes (f, e, b, a) = ABEF and (h, g, d, c) = CDGH.
  const __m128i abcd = _mm_loadu_si128(reinterpret_cast<const __m128i*>(state.Chain));
  const __m128i efgh = _mm_loadu_si128(reinterpret_cast<const __m128i*>(state.Chain + 4));
  __m128i abef = _mm_shuffle_epi32(_mm_unpacklo_epi64(efgh, abcd), 0xB1);
  __m128i cdgh = _mm_shuffle_epi32(_mm_unpackhi_epi64(efgh, abcd), 0xB1);

  for (; count > 0; --count, blocks += 64) {
    const __m128i abef_saved = abef;
    const __m128i cdgh_saved = cdgh;
    __m128i m[4] = {
        _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(blocks + 0)), reverse_words),
        _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(blocks + 16)), reverse_words),
        _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(blocks + 32)), reverse_words),
        _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(blocks + 48)), reverse_words),
    };

    sha256_four_rounds<0>(abef, cdgh, m);
    sha256_four_rounds<1>(abef, cdgh, m);
    sha256_four_rounds<2>(abef, cdgh, m);
    sha256_four_rounds<3>(abef, cdgh, m);
    sha256_four_rounds<4>(abef, cdgh, m);
    sha256_four_rounds<5>(abef, cdgh, m);
    sha256_four_rounds<6>(abef, cdgh, m);
    sha256_four_rounds<7>(abef, cdgh, m);
    sha256_four_rounds<8>(abef, cdgh, m);
    sha256_four_rounds<9>(abef, cdgh, m);
    sha256_four_rounds<10>(abef, cdgh, m);
    sha256_four_rounds<11>(abef, cdgh, m);
    sha256_four_rounds<12>(abef, cdgh, m);
    sha256_four_rounds<13>(abef, cdgh, m);
    sha256_four_rounds<14>(abef, cdgh, m);
    sha256_four_rounds<15>(abef, cdgh, m);

    abef = _mm_add_epi32(abef, abef_saved);
    cdgh = _mm_add_epi32(cdgh, cdgh_saved);
  }

  // Back to memory order: swapping neighbouring lanes gives (e, f, a, b) and (g, h, c, d) again.
  const __m128i efab = _mm_shuffle_epi32(abef, 0xB1);
  const __m128i ghcd = _mm_shuffle_epi32(cdgh, 0xB1);
  _mm_storeu_si128(reinterpret_cast<__m128i*>(state.Chain), _mm_unpackhi_epi64(efab, ghcd));
  _mm_storeu_si128(reinterpret_cast<__m128i*>(state.Chain + 4), _mm_unpacklo_epi64(efab, ghcd));
}
