// The SHA-256 compression of FIPS 180-4 with the x86 SHA extensions (SHA-NI) for two records over
// the same blocks (SHA-224 and SHA-256 of one message), one message schedule for both. Included by
// the pair kernel under its own QUORVEL_TARGET_BEGIN.
//
// A SHA-NI block is a chain of thirty-two dependent sha256rnds2, each waiting for the state the one
// before produced; the SHA unit accepts a new one before the last has finished, so one chain
// leaves it idle between them. Here two chains, one per record, take turns: each group of four
// rounds issues its sha256rnds2 for the first record, then the same for the second, both reading
// the same W[t] + K[t]. The message schedule is the single kernel's, done once per block; see
// sha256_shani.cpp for the lane layout of ABEF and CDGH and for how the schedule runs four words
// at a time.
#pragma once

#include <immintrin.h>

#include <cstddef>
#include <cstdint>
#include <utility>

#include "hash/sha256.h"
#include "hash/sha2_round_constants.h"
#include "hash/x86/shani_ops.h"

namespace sha256_pair {
namespace {

// The working words of one record as sha256rnds2 holds them.
struct Lanes {
  __m128i abef;
  __m128i cdgh;
};

[[gnu::always_inline]] inline Lanes load_chain(const SHA256State& state) {
  // Chain holds a..h in lanes 0..3 of two loads; unpacking the 64-bit halves gives (e, f, a, b)
  // and (g, h, c, d), and swapping neighbouring lanes (f, e, b, a) = ABEF and (h, g, d, c) = CDGH.
  const __m128i abcd = _mm_loadu_si128(reinterpret_cast<const __m128i*>(state.Chain));
  const __m128i efgh = _mm_loadu_si128(reinterpret_cast<const __m128i*>(state.Chain + 4));
  return {_mm_shuffle_epi32(_mm_unpacklo_epi64(efgh, abcd), 0xB1),
          _mm_shuffle_epi32(_mm_unpackhi_epi64(efgh, abcd), 0xB1)};
}

[[gnu::always_inline]] inline void store_chain(SHA256State& state, Lanes lanes) {
  // Back to memory order: swapping neighbouring lanes gives (e, f, a, b) and (g, h, c, d) again.
  const __m128i efab = _mm_shuffle_epi32(lanes.abef, 0xB1);
  const __m128i ghcd = _mm_shuffle_epi32(lanes.cdgh, 0xB1);
  _mm_storeu_si128(reinterpret_cast<__m128i*>(state.Chain), _mm_unpackhi_epi64(efab, ghcd));
  _mm_storeu_si128(reinterpret_cast<__m128i*>(state.Chain + 4), _mm_unpacklo_epi64(efab, ghcd));
}

// Rounds 4*group to 4*group+3 of both records and the schedule work that belongs to this point,
// in the single kernel's order: m[j % 4] holds message words 4j to 4j+3, W[4j] in the lowest lane,
// and the words of a group are finished a whole group before its rounds.
template <int group>
[[gnu::always_inline]] inline void four_rounds(Lanes& x, Lanes& y, __m128i (&m)[4]) {
  __m128i wk = _mm_add_epi32(m[group % 4], _mm_loadu_si128(reinterpret_cast<const __m128i*>(
                                               kSHA256RoundConstants.data() + 4 * group)));
  if constexpr (group >= 3 && group <= 14) shani::sha256msg2(m[(group + 1) % 4], m[group % 4]);
  if constexpr (group >= 2 && group <= 13) shani::sha256msg1(m[(group + 2) % 4], m[(group + 3) % 4]);
  shani::sha256rnds2(x.cdgh, x.abef, wk);
  shani::sha256rnds2(y.cdgh, y.abef, wk);
  wk = _mm_shuffle_epi32(wk, 0x0E);
  if constexpr (group >= 2 && group <= 13)
    m[(group + 2) % 4] = _mm_add_epi32(m[(group + 2) % 4], _mm_alignr_epi8(m[(group + 1) % 4], m[group % 4], 4));
  shani::sha256rnds2(x.abef, x.cdgh, wk);
  shani::sha256rnds2(y.abef, y.cdgh, wk);
}

template <int... group>
[[gnu::always_inline]] inline void block_rounds(Lanes& x, Lanes& y, __m128i (&m)[4],
                                                std::integer_sequence<int, group...>) {
  (four_rounds<group>(x, y, m), ...);
}

[[gnu::always_inline]] inline void compress_pair(SHA256State& first, SHA256State& second, const std::uint8_t* blocks,
                                                 std::size_t count) {
  if (count == 0) return;
  // The message words are big-endian: reverse the bytes of each 32-bit lane.
  const __m128i reverse_words = _mm_set_epi64x(0x0c0d0e0f08090a0b, 0x0405060700010203);
  Lanes x = load_chain(first);
  Lanes y = load_chain(second);
  for (; count > 0; --count, blocks += 64) {
    const Lanes x_saved = x;
    const Lanes y_saved = y;
    __m128i m[4];
    for (int i = 0; i < 4; ++i)
      m[i] = _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(blocks + 16 * i)), reverse_words);
    block_rounds(x, y, m, std::make_integer_sequence<int, 16>{});
    x = {_mm_add_epi32(x.abef, x_saved.abef), _mm_add_epi32(x.cdgh, x_saved.cdgh)};
    y = {_mm_add_epi32(y.abef, y_saved.abef), _mm_add_epi32(y.cdgh, y_saved.cdgh)};
  }
  store_chain(first, x);
  store_chain(second, y);
}

}  // namespace
}  // namespace sha256_pair
