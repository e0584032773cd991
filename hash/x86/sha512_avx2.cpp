// SHA512 block kernel with AVX2 and BMI2: the SHA-512 compression of FIPS 180-4, which SHA-384
// shares, with the message schedule of four blocks computed side by side in vector registers.
//
// The schedule W[t] = sigma1(W[t-2]) + W[t-7] + sigma0(W[t-15]) + W[t-16] is the same sum for every
// block, so with one block per 64-bit lane (the sixteen input words transposed into that layout)
// each step is whole-register work with no shuffling between lanes. The steps fill a table of
// K[t] + W[t] for the next four blocks while the scalar rorx rounds of the current four read
// theirs, so the vector and the integer units work at the same time. AVX2 has no 64-bit rotation:
// each is two shifts, except ROTR8, a byte shuffle.
//
// The rounds, bound by the integer units, set the pace; the code is arranged so that the schedule
// adds as little to that as it can (the figures behind each choice: BENCHMARKS.md, "Measurements
// behind the kernels"):
// - The rounds and the schedule steps are inline assembly. Left to itself, GCC 12 keeps the
//   sixteen-word window in the sixteen ymm registers, runs out of integer registers in the rounds
//   and spills working words between them. Here the rounds take nothing but the eight working
//   words, two scratch words, a ^ b and the table pointer.
// - A block's rounds run as a loop of sixteen rounds with four schedule steps, one sliced over every
//   four rounds, then sixteen rounds without. Fully unrolled, the eighty rounds and sixteen steps
//   are more than the decoded-instruction cache holds.
// - Each table row holds W[t], K[t] + W[t] and K[t] side by side, so that one pointer serves a
//   step's every operand.
// - The last group has no next group to schedule and runs without steps. A call of fewer than
//   thirty-three blocks schedules each block alone, two words per xmm register, beside its rounds:
//   the four-lane table would start with the first group's schedule and nothing beside it.
// - The function starts on a 64-byte boundary: its loops' speed depends on where they fall in the
//   decoded-instruction cache, and so varied from one build to the next.
#include <immintrin.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <utility>

#include "hash/kernels.h"
#include "hash/sha2_round_constants.h"
#include "hash/sha512.h"
#include "hash/x86/isa.h"

QUORVEL_TARGET_BEGIN(QUORVEL_ISA_AVX2_BMI2)

namespace {

constexpr std::size_t kLanes = 4;

// The bytes of each 64-bit lane rotated right by one (ROTR8) and reversed (big-endian words).
alignas(32) constexpr std::uint64_t kRotateByte[4] = {0x0007060504030201, 0x080f0e0d0c0b0a09, 0x0007060504030201,
                                                      0x080f0e0d0c0b0a09};
alignas(32) constexpr std::uint64_t kReverseBytes[4] = {0x0001020304050607, 0x08090a0b0c0d0e0f, 0x0001020304050607,
                                                        0x08090a0b0c0d0e0f};

// Round t of a group of four blocks, lane i for block i.
struct alignas(32) Row {
  std::uint64_t w[kLanes];   // W[t]
  std::uint64_t kw[kLanes];  // K[t] + W[t], what the rounds read
  std::uint64_t k[kLanes];   // K[t] in every lane, filled once per call
};
constexpr int kRow = sizeof(Row);
static_assert(kRow == 96 && offsetof(Row, kw) == 32 && offsetof(Row, k) == 64);
using Table = Row[80];

// The first sixteen words of the blocks at block[0..3], with K added, into rows 0..15.
[[gnu::always_inline]] inline void load(Table& table, const std::uint8_t* const (&block)[kLanes]) {
  const __m256i reverse_bytes = _mm256_load_si256(reinterpret_cast<const __m256i*>(kReverseBytes));
  for (int q = 0; q < 4; ++q) {
    // Words 4q..4q+3 of each block, byte-swapped, then a 4x4 transposition of 64-bit words.
    __m256i row[kLanes];
    for (std::size_t lane = 0; lane < kLanes; ++lane)
      row[lane] = _mm256_shuffle_epi8(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(block[lane] + 32 * q)),
                                      reverse_bytes);
    const __m256i low01 = _mm256_unpacklo_epi64(row[0], row[1]);
    const __m256i high01 = _mm256_unpackhi_epi64(row[0], row[1]);
    const __m256i low23 = _mm256_unpacklo_epi64(row[2], row[3]);
    const __m256i high23 = _mm256_unpackhi_epi64(row[2], row[3]);
    const __m256i words[4] = {
        _mm256_permute2x128_si256(low01, low23, 0x20), _mm256_permute2x128_si256(high01, high23, 0x20),
        _mm256_permute2x128_si256(low01, low23, 0x31), _mm256_permute2x128_si256(high01, high23, 0x31)};
    for (int j = 0; j < 4; ++j) {
      const int t = 4 * q + j;
      const __m256i k = _mm256_set1_epi64x(static_cast<long long>(kSHA512RoundConstants[t]));
      _mm256_store_si256(reinterpret_cast<__m256i*>(table[t].w), words[j]);
      _mm256_store_si256(reinterpret_cast<__m256i*>(table[t].kw), _mm256_add_epi64(words[j], k));
    }
  }
}

// The start of sigma1 (slice0) and sigma0 (slice2): word is loaded from offset past p, and
// sum = (word >> r) ^ (word << (64 - r)) ^ (word >> s), a rotation and one shift of the three
// terms; the slice after it adds the rest.
template <int offset, int r, int s>
[[gnu::always_inline]] inline void shift_pair(Row* p, __m256i& word, __m256i& sum) {
  __m256i u;
  __asm__ volatile(
      "vmovdqa %c[at](%[p]), %[word]\n\t"
      "vpsrlq %[r], %[word], %[sum]\n\t"
      "vpsllq %[l], %[word], %[u]\n\t"
      "vpxor %[u], %[sum], %[sum]\n\t"
      "vpsrlq %[s], %[word], %[u]\n\t"
      "vpxor %[u], %[sum], %[sum]"
      : [word] "=&x"(word), [sum] "=&x"(sum), [u] "=&x"(u)
      : [p] "r"(p), [at] "i"(offset), [r] "i"(r), [l] "i"(64 - r), [s] "i"(s)
      : "memory");
}

// The schedule step for the row `row` rows past p (W[t-16..t-1] in the rows before it): W[t] and
// K[t] + W[t] of the four blocks, sigma1(x) = ROTR19 ^ ROTR61 ^ SHR6, sigma0(x) = ROTR1 ^ ROTR8 ^
// SHR7. It comes in four slices, placed after four successive rounds, the partial sums passing
// between them in registers: in small portions the vector work slips in beside the rounds' integer
// work, where a whole step at once held the rounds up. The tables are reached only through p,
// hence the memory clobbers.
template <int row>
struct SlicedStep {
  __m256i w2, s1, w15, s0;

  [[gnu::always_inline]] inline void slice0(Row* p) { shift_pair<kRow * (row - 2), 19, 61>(p, w2, s1); }
  [[gnu::always_inline]] inline void slice1(Row* p) {
    __m256i u;
    __asm__ volatile(
        "vpsllq $3, %[w2], %[u]\n\t"
        "vpxor %[u], %[s1], %[s1]\n\t"
        "vpsrlq $6, %[w2], %[u]\n\t"
        "vpxor %[u], %[s1], %[s1]\n\t"
        "vpaddq %c[w16m](%[p]), %[s1], %[s1]"
        : [s1] "+x"(s1), [u] "=&x"(u)
        : [w2] "x"(w2), [p] "r"(p), [w16m] "i"(kRow * (row - 16))
        : "memory");
  }
  [[gnu::always_inline]] inline void slice2(Row* p) { shift_pair<kRow * (row - 15), 1, 7>(p, w15, s0); }
  [[gnu::always_inline]] inline void slice3(Row* p) {
    __asm__ volatile(
        "vpshufb %[rotate_byte], %[w15], %[w15]\n\t"
        "vpxor %[w15], %[s0], %[s0]\n\t"
        "vpaddq %c[w7m](%[p]), %[s0], %[s0]\n\t"
        "vpaddq %[s0], %[s1], %[s1]\n\t"
        "vmovdqa %[s1], %c[w](%[p])\n\t"
        "vpaddq %c[k](%[p]), %[s1], %[s1]\n\t"
        "vmovdqa %[s1], %c[kw](%[p])"
        : [w15] "+x"(w15), [s0] "+x"(s0), [s1] "+x"(s1)
        : [p] "r"(p), [rotate_byte] "m"(kRotateByte), [w7m] "i"(kRow * (row - 7)), [w] "i"(kRow * row),
          [kw] "i"(kRow * row + 32), [k] "i"(kRow * row + 64)
        : "memory");
  }
};

// A whole schedule step, for the first group, which has no rounds to run beside.
template <int row>
[[gnu::always_inline]] inline void run_step(Row* p) {
  SlicedStep<row> step;
  step.slice0(p);
  step.slice1(p);
  step.slice2(p);
  step.slice3(p);
}

// One round without moving the working words: the caller rotates the roles, the new e landing in
// the variable that held d and the new a in the one that held h. bc is b ^ c on entry and is used
// up; ab receives a ^ b, the next round's b ^ c, so that Maj = ((a ^ b) & (b ^ c)) ^ b takes three
// operations. K[t] + W[t] is at offset past kw; the memory clobber keeps the read after the steps
// and loads that fill the table through pointers. Twenty-two operations and two register copies,
// which renaming absorbs. The order is the fastest of the few measured: the e side first, whose
// chain is the longer.
template <int offset>
[[gnu::always_inline]] inline void round(std::uint64_t a, std::uint64_t b, std::uint64_t& d, std::uint64_t e,
                                         std::uint64_t f, std::uint64_t g, std::uint64_t& h, std::uint64_t& bc,
                                         std::uint64_t& ab, const std::uint64_t* kw) {
  std::uint64_t t0, t1;
  __asm__(
      "rorx $14, %[e], %[t0]\n\t"
      "add %c[offset](%[kw]), %[h]\n\t"
      "rorx $18, %[e], %[t1]\n\t"
      "mov %[f], %[ab]\n\t"
      "xor %[g], %[ab]\n\t"
      "xor %[t1], %[t0]\n\t"
      "and %[e], %[ab]\n\t"
      "rorx $41, %[e], %[t1]\n\t"
      "xor %[g], %[ab]\n\t"
      "xor %[t1], %[t0]\n\t"
      "add %[ab], %[h]\n\t"
      "rorx $28, %[a], %[t1]\n\t"
      "add %[t0], %[h]\n\t"
      "rorx $34, %[a], %[t0]\n\t"
      "add %[h], %[d]\n\t"
      "xor %[t0], %[t1]\n\t"
      "rorx $39, %[a], %[t0]\n\t"
      "mov %[a], %[ab]\n\t"
      "xor %[t0], %[t1]\n\t"
      "xor %[b], %[ab]\n\t"
      "add %[t1], %[h]\n\t"
      "and %[ab], %[bc]\n\t"
      "xor %[b], %[bc]\n\t"
      "add %[bc], %[h]"
      : [d] "+r"(d), [h] "+r"(h), [bc] "+r"(bc), [ab] "=&r"(ab), [t0] "=&r"(t0), [t1] "=&r"(t1)
      : [a] "r"(a), [b] "r"(b), [e] "r"(e), [f] "r"(f), [g] "r"(g), [kw] "r"(kw), [offset] "i"(offset)
      : "cc", "memory");
}

// Four rounds, the first at kw (pointing at a row's kw[lane]), in the roles the caller passes,
// with (if step_row >= 0) the schedule step for row step_row past p in slices between them.
template <int first, int step_row, int stride = kRow>
[[gnu::always_inline]] inline void four_rounds(std::uint64_t& a, std::uint64_t& b, std::uint64_t& c, std::uint64_t& d,
                                               std::uint64_t& e, std::uint64_t& f, std::uint64_t& g, std::uint64_t& h,
                                               std::uint64_t& x, const std::uint64_t* kw, Row* p) {
  std::uint64_t y;
  [[maybe_unused]] SlicedStep<step_row> step;
  round<stride * (first + 0)>(a, b, d, e, f, g, h, x, y, kw);
  if constexpr (step_row >= 0) step.slice0(p);
  round<stride * (first + 1)>(h, a, c, d, e, f, g, y, x, kw);
  if constexpr (step_row >= 0) step.slice1(p);
  round<stride * (first + 2)>(g, h, b, c, d, e, f, x, y, kw);
  if constexpr (step_row >= 0) step.slice2(p);
  round<stride * (first + 3)>(f, g, a, b, c, d, e, y, x, kw);
  if constexpr (step_row >= 0) step.slice3(p);
}

// Sixteen rounds from kw, with (if steps) the schedule steps for rows p[0..3], one over every
// four rounds. Sixteen rounds bring every working word back to its first role.
template <bool steps, int stride = kRow>
[[gnu::always_inline]] inline void sixteen_rounds(std::uint64_t& a, std::uint64_t& b, std::uint64_t& c,
                                                  std::uint64_t& d, std::uint64_t& e, std::uint64_t& f,
                                                  std::uint64_t& g, std::uint64_t& h, std::uint64_t& x,
                                                  const std::uint64_t* kw, Row* p) {
  four_rounds<0, steps ? 0 : -1, stride>(a, b, c, d, e, f, g, h, x, kw, p);
  four_rounds<4, steps ? 1 : -1, stride>(e, f, g, h, a, b, c, d, x, kw, p);
  four_rounds<8, steps ? 2 : -1, stride>(a, b, c, d, e, f, g, h, x, kw, p);
  four_rounds<12, steps ? 3 : -1, stride>(e, f, g, h, a, b, c, d, x, kw, p);
}

// A block's working words into the chaining value.
[[gnu::always_inline]] inline void add_to_chain(std::uint64_t (&chain)[8], std::uint64_t a, std::uint64_t b,
                                                std::uint64_t c, std::uint64_t d, std::uint64_t e, std::uint64_t f,
                                                std::uint64_t g, std::uint64_t h) {
  chain[0] += a;
  chain[1] += b;
  chain[2] += c;
  chain[3] += d;
  chain[4] += e;
  chain[5] += f;
  chain[6] += g;
  chain[7] += h;
}

// The eighty rounds of block `lane` of the group whose table is `now`, carrying (if steps) this
// block's share of the next group's schedule: rows 16 + 16 lane .. 31 + 16 lane of `next`. The last
// group has no next group and takes the copy without steps.
template <bool steps>
[[gnu::always_inline]] inline void block(std::uint64_t (&chain)[8], const Table& now, std::size_t lane,
                                         Table& next) {
  std::uint64_t a = chain[0], b = chain[1], c = chain[2], d = chain[3];
  std::uint64_t e = chain[4], f = chain[5], g = chain[6], h = chain[7];
  const std::uint64_t* kw = &now[0].kw[lane];
  const std::uint64_t* const last = kw + 64 * kRow / sizeof *kw;
  Row* p = &next[16 + 16 * lane];
  std::uint64_t x = b ^ c;
  do {
    sixteen_rounds<steps>(a, b, c, d, e, f, g, h, x, kw, p);
    kw += 16 * kRow / sizeof *kw;
    p += 4;
  } while (kw != last);
  sixteen_rounds<false>(a, b, c, d, e, f, g, h, x, kw, p);
  add_to_chain(chain, a, b, c, d, e, f, g, h);
}

// A call of one block (the module's own calls from its buffer are mostly that) has no second
// block to share a schedule with, and the four-lane schedule of one block, which nothing runs
// beside, costs more than the block's rounds. A lone block's schedule instead takes two words per xmm
// register, W[t] and W[t+1] together (W[t+1] needs W[t-1], not W[t]): a quarter of the vector work,
// and, like the four-lane steps, computed sixteen rounds ahead beside the rounds.
[[gnu::always_inline]] inline __m128i small_sigma0(__m128i x) {
  const __m128i rotate_byte = _mm_load_si128(reinterpret_cast<const __m128i*>(kRotateByte));
  const __m128i right = _mm_xor_si128(_mm_srli_epi64(x, 1), _mm_srli_epi64(x, 7));
  return _mm_xor_si128(_mm_xor_si128(right, _mm_slli_epi64(x, 63)), _mm_shuffle_epi8(x, rotate_byte));
}
[[gnu::always_inline]] inline __m128i small_sigma1(__m128i x) {
  const __m128i right = _mm_xor_si128(_mm_xor_si128(_mm_srli_epi64(x, 19), _mm_srli_epi64(x, 61)), _mm_srli_epi64(x, 6));
  return _mm_xor_si128(right, _mm_xor_si128(_mm_slli_epi64(x, 45), _mm_slli_epi64(x, 3)));
}

// Pair k (0..7) of the eight that sixteen rounds consume: W[2j], W[2j+1] for j = 8 + 8i + k in
// iteration i, into ring slot j % 8 = k (which held pair j - 8) and, with K, into kw[2j].
template <int k>
[[gnu::always_inline]] inline void pair_step(__m128i (&ring)[8], std::uint64_t* kw_pair, const std::uint64_t* k_pair) {
  const __m128i w15 = _mm_alignr_epi8(ring[(k + 1) % 8], ring[k], 8);      // W[t-15], W[t-14]
  const __m128i w7 = _mm_alignr_epi8(ring[(k + 5) % 8], ring[(k + 4) % 8], 8);  // W[t-7], W[t-6]
  ring[k] = _mm_add_epi64(_mm_add_epi64(ring[k], small_sigma0(w15)), _mm_add_epi64(w7, small_sigma1(ring[(k + 7) % 8])));
  _mm_store_si128(reinterpret_cast<__m128i*>(kw_pair + 2 * k),
                  _mm_add_epi64(ring[k], _mm_loadu_si128(reinterpret_cast<const __m128i*>(k_pair + 2 * k))));
}

// Rounds offset..offset+7 from kw, and beside them pairs offset/2..offset/2+3 of the words of the
// sixteen rounds after: two after each four rounds.
template <int offset>
[[gnu::always_inline]] inline void eight_rounds_with_pairs(std::uint64_t& a, std::uint64_t& b, std::uint64_t& c,
                                                           std::uint64_t& d, std::uint64_t& e, std::uint64_t& f,
                                                           std::uint64_t& g, std::uint64_t& h, std::uint64_t& x,
                                                           const std::uint64_t* kw, __m128i (&ring)[8],
                                                           std::uint64_t* next, const std::uint64_t* next_k) {
  four_rounds<offset, -1, 8>(a, b, c, d, e, f, g, h, x, kw, nullptr);
  pair_step<offset / 2>(ring, next, next_k);
  pair_step<offset / 2 + 1>(ring, next, next_k);
  four_rounds<offset + 4, -1, 8>(e, f, g, h, a, b, c, d, x, kw, nullptr);
  pair_step<offset / 2 + 2>(ring, next, next_k);
  pair_step<offset / 2 + 3>(ring, next, next_k);
}

[[gnu::always_inline]] inline void one_block(std::uint64_t (&chain)[8], const std::uint8_t* block) {
  alignas(16) std::uint64_t kw[80];  // K[t] + W[t]
  const std::uint64_t* const k = kSHA512RoundConstants.data();
  // The eight most recent pairs, pair j (W[2j] low, W[2j+1] high) in slot j % 8.
  __m128i ring[8];
  const __m128i reverse_bytes = _mm_load_si128(reinterpret_cast<const __m128i*>(kReverseBytes));
  for (int j = 0; j < 8; ++j) {
    ring[j] = _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(block + 16 * j)), reverse_bytes);
    _mm_store_si128(reinterpret_cast<__m128i*>(kw + 2 * j),
                    _mm_add_epi64(ring[j], _mm_loadu_si128(reinterpret_cast<const __m128i*>(k + 2 * j))));
  }

  std::uint64_t a = chain[0], b = chain[1], c = chain[2], d = chain[3];
  std::uint64_t e = chain[4], f = chain[5], g = chain[6], h = chain[7];
  std::uint64_t x = b ^ c;
  // Rounds 16i..16i+15 beside the words of rounds 16i+16..16i+31, two after every four rounds.
  for (int t = 0; t < 64; t += 16) {
    std::uint64_t* const next = kw + t + 16;
    const std::uint64_t* const next_k = k + t + 16;
    eight_rounds_with_pairs<0>(a, b, c, d, e, f, g, h, x, kw + t, ring, next, next_k);
    eight_rounds_with_pairs<8>(a, b, c, d, e, f, g, h, x, kw + t, ring, next, next_k);
  }
  sixteen_rounds<false, 8>(a, b, c, d, e, f, g, h, x, kw + 64, nullptr);
  add_to_chain(chain, a, b, c, d, e, f, g, h);
}

// K[t] into rows 16..79, where the steps add it.
[[gnu::always_inline]] inline void fill_k(Table& table) {
  for (int t = 16; t < 80; ++t)
    _mm256_store_si256(reinterpret_cast<__m256i*>(table[t].k),
                       _mm256_set1_epi64x(static_cast<long long>(kSHA512RoundConstants[t])));
}

// A group of n blocks (1 to 4); spare lanes repeat its last block.
[[gnu::always_inline]] inline void lane_blocks(const std::uint8_t* group, std::size_t n,
                                               const std::uint8_t* (&block)[kLanes]) {
  for (std::size_t lane = 0; lane < kLanes; ++lane) block[lane] = group + 128 * (lane < n ? lane : n - 1);
}

[[gnu::always_inline]] inline void compress(std::uint64_t (&chain)[8], const std::uint8_t* blocks, std::size_t count) {
  if (count == 0) return;
  // The first group's four-lane schedule has no rounds to run beside; up to here (measured) it
  // costs more than the lone blocks' slower schedule loses, block by block; thirty-two blocks, a
  // 4 KiB message, go alone too (BENCHMARKS.md).
  if (count <= 32) {
    for (; count > 0; --count, blocks += 128) one_block(chain, blocks);
    return;
  }
  alignas(64) Table table[2];
  fill_k(table[0]);
  fill_k(table[1]);

  std::size_t n = kLanes;
  const std::uint8_t* block_at[kLanes];
  lane_blocks(blocks, n, block_at);
  load(table[0], block_at);
  [&]<int... row>(std::integer_sequence<int, row...>) {
    Row* const p = &table[0][16];
    (run_step<row>(p), ...);
  }(std::make_integer_sequence<int, 64>{});

  Table* now = &table[0];
  Table* next = &table[1];
  for (;;) {
    blocks += 128 * n;
    count -= n;
    if (count == 0) break;
    // Only the last group can be short, so every lane here has a block and a share of the steps.
    lane_blocks(blocks, count < kLanes ? count : kLanes, block_at);
    load(*next, block_at);
    for (std::size_t lane = 0; lane < kLanes; ++lane) block<true>(chain, *now, lane, *next);
    n = count < kLanes ? count : kLanes;
    std::swap(now, next);
  }
  for (std::size_t lane = 0; lane < n; ++lane) block<false>(chain, *now, lane, *next);
}

}  // namespace

[[gnu::target(QUORVEL_ISA_AVX2_BMI2), gnu::aligned(64)]] void sha512_avx2(SHA512State& state, const std::uint8_t* blocks,
                                                                          std::size_t count) {
  compress(state.Chain, blocks, count);
}

QUORVEL_TARGET_END
