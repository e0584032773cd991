// The SHA-512 rounds of FIPS 180-4 (6.4.2) for the two records of a pair kernel in the two 64-bit
// lanes of xmm registers: lane 0 for the first record, lane 1 for the second. Every working word
// is one register holding that word of both chains, so one vector instruction does the work of two
// scalar ones and the rounds run on the vector units. K[t] + W[t] is the same for both (one
// message), broadcast into both lanes from a table that scalar code fills, block by block, on the
// integer units beside the rounds. Ops gives the rotations and the three-input functions of the
// instruction set the including file is built for.
#pragma once

#include <immintrin.h>

#include <cstddef>
#include <cstdint>
#include <utility>

#include "hash/sha512.h"
#include "hash/sha512_pair_rounds.h"

namespace sha512_pair {
namespace {

// Keeps the optimiser from regrouping a sum through this value (see sha512_rounds::settled).
[[gnu::always_inline]] inline __m128i settled(__m128i x) {
  __asm__("" : "+v"(x));
  return x;
}

// One round without moving the working words: the caller rotates the roles it passes in, the new
// e landing in the variable that held d and the new a in the one that held h. The sums are grouped
// for the shortest path from e to the next e, which bounds the speed of a round (every vector
// operation here may take two cycles, as on Zen 5): h + K[t] + W[t] and d are known rounds ahead,
// so the new e = ((d + h + kw) + Ch(e, f, g)) + Sigma1(e) is a rotation, a ternary xor and one
// addition after e. t1 is recovered as the new e minus d, one operation instead of the two of its
// own sum; the a side, Sigma0(a) + (Maj(a, b, c) + t1), then trails the e side by a round or so
// without slowing it, since the new e waits for an a only three rounds later (as d).
template <class Ops>
[[gnu::always_inline]] inline void lane_round(__m128i a, __m128i b, __m128i c, __m128i& d, __m128i e, __m128i f,
                                              __m128i g, __m128i& h, const std::uint64_t* kw) {
  const __m128i hk = settled(_mm_add_epi64(h, _mm_set1_epi64x(static_cast<long long>(*kw))));
  const __m128i dhk = settled(_mm_add_epi64(d, hk));
  const __m128i ch = Ops::choose(e, f, g);
  const __m128i s1 = Ops::big_sigma1(e);
  const __m128i old_d = d;
  d = settled(_mm_add_epi64(settled(_mm_add_epi64(dhk, ch)), s1));
  const __m128i t1 = settled(_mm_sub_epi64(d, old_d));
  h = _mm_add_epi64(Ops::big_sigma0(a), settled(_mm_add_epi64(Ops::majority(a, b, c), t1)));
}

template <class Ops>
[[gnu::always_inline]] inline void lane_eight_rounds(__m128i (&v)[8], const std::uint64_t* kw) {
  __m128i& a = v[0];
  __m128i& b = v[1];
  __m128i& c = v[2];
  __m128i& d = v[3];
  __m128i& e = v[4];
  __m128i& f = v[5];
  __m128i& g = v[6];
  __m128i& h = v[7];
  lane_round<Ops>(a, b, c, d, e, f, g, h, kw + 0);
  lane_round<Ops>(h, a, b, c, d, e, f, g, kw + 1);
  lane_round<Ops>(g, h, a, b, c, d, e, f, kw + 2);
  lane_round<Ops>(f, g, h, a, b, c, d, e, kw + 3);
  lane_round<Ops>(e, f, g, h, a, b, c, d, kw + 4);
  lane_round<Ops>(d, e, f, g, h, a, b, c, kw + 5);
  lane_round<Ops>(c, d, e, f, g, h, a, b, kw + 6);
  lane_round<Ops>(b, c, d, e, f, g, h, a, kw + 7);
}

// The schedule of one block on the integer units, a slice at a time: load() takes the sixteen
// words of the block, steps<first>() computes W[first..first+7]. Every word passes through a
// general register (settled), so that the compiler leaves the vector units to the rounds rather
// than turning the steps into vector code of its own.
struct ScalarSchedule {
  std::uint64_t w[80];

  [[gnu::always_inline]] inline void load(std::uint64_t* kw, const std::uint8_t* block) {
    for (std::size_t t = 0; t < 16; ++t) {
      w[t] = sha512_rounds::settled(sha512_rounds::load_big_endian(block + 8 * t));
      kw[t] = w[t] + kSHA512RoundConstants[t];
    }
  }

  template <std::size_t first>
  [[gnu::always_inline]] inline void steps(std::uint64_t* kw) {
    for (std::size_t t = first; t < first + 8; ++t) {
      w[t] = sha512_rounds::settled(sha512_rounds::small_sigma1(w[t - 2]) + w[t - 7] +
                                    sha512_rounds::small_sigma0(w[t - 15]) + w[t - 16]);
      kw[t] = w[t] + kSHA512RoundConstants[t];
    }
  }
};

// Whole blocks into both chains. The schedule of the next block runs in slices of eight steps
// between the first eight groups of eight rounds of the current one: scalar code that depends on
// nothing in the rounds, so the core runs it beside them. After the last block the slices run over
// that block once more (their table is never read), so that every block takes the same code.
template <class Ops>
[[gnu::always_inline]] inline void compress_pair(SHA512State& first, SHA512State& second, const std::uint8_t* blocks,
                                                 std::size_t count) {
  if (count == 0) return;
  __m128i v[8];
  for (int i = 0; i < 8; i += 2) {
    const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(first.Chain + i));
    const __m128i y = _mm_loadu_si128(reinterpret_cast<const __m128i*>(second.Chain + i));
    v[i] = _mm_unpacklo_epi64(x, y);
    v[i + 1] = _mm_unpackhi_epi64(x, y);
  }
  alignas(64) std::uint64_t kw[2][80];
  ScalarSchedule schedule;
  schedule.load(kw[0], blocks);
  [&]<std::size_t... slice>(std::index_sequence<slice...>) {
    (schedule.steps<16 + 8 * slice>(kw[0]), ...);
  }(std::make_index_sequence<8>{});
  for (std::size_t n = 0; n < count; ++n) {
    const std::uint64_t* current = kw[n & 1];
    std::uint64_t* next = kw[(n + 1) & 1];
    schedule.load(next, blocks + 128 * (n + 1 < count ? n + 1 : n));
    __m128i saved[8];
    for (int i = 0; i < 8; ++i) saved[i] = v[i];
    [&]<std::size_t... slice>(std::index_sequence<slice...>) {
      ((lane_eight_rounds<Ops>(v, current + 8 * slice), schedule.steps<16 + 8 * slice>(next)), ...);
    }(std::make_index_sequence<8>{});
    lane_eight_rounds<Ops>(v, current + 64);
    lane_eight_rounds<Ops>(v, current + 72);
    for (int i = 0; i < 8; ++i) v[i] = _mm_add_epi64(v[i], saved[i]);
  }
  for (int i = 0; i < 8; i += 2) {
    _mm_storeu_si128(reinterpret_cast<__m128i*>(first.Chain + i), _mm_unpacklo_epi64(v[i], v[i + 1]));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(second.Chain + i), _mm_unpackhi_epi64(v[i], v[i + 1]));
  }
}

}  // namespace
}  // namespace sha512_pair
