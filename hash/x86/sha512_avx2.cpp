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
// Both the rounds and the schedule steps are written as inline assembly. Left to itself, GCC 12
// keeps the sixteen-word window in the sixteen ymm registers, runs out of integer registers in
// the rounds and spills working words between them; those extra loads and stores cost more than
// the schedule itself. Here the window lives in a small ring on the stack that the steps read as
// memory operands (loads are cheap beside the rounds, which are bound by the integer units), the
// tables sit at fixed stack offsets (the group loop is unrolled by two, so that the table being
// read and the one being written never need a register), and the rounds take nothing but the
// eight working words, two scratch words, a ^ b and the table pointer.
#include <immintrin.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <utility>

#include "hash/kernels.h"
#include "hash/sha2_round_constants.h"
#include "hash/sha512.h"

#pragma GCC push_options
#pragma GCC target("avx2,bmi2")

namespace {

constexpr std::size_t kLanes = 4;

// K[t] repeated in every lane, so the additions take it straight from memory.
alignas(32) constexpr std::array<std::uint64_t, 80 * kLanes> kBroadcastK = [] {
  std::array<std::uint64_t, 80 * kLanes> k{};
  for (std::size_t i = 0; i < k.size(); ++i) k[i] = kSHA512RoundConstants[i / kLanes];
  return k;
}();
static_assert(kBroadcastK[4 * 79 + 3] == 0x6c44198c4a475817);

// The bytes of each 64-bit lane rotated right by one (ROTR8) and reversed (big-endian words).
alignas(32) constexpr std::uint64_t kRotateByte[4] = {0x0007060504030201, 0x080f0e0d0c0b0a09, 0x0007060504030201,
                                                      0x080f0e0d0c0b0a09};
alignas(32) constexpr std::uint64_t kReverseBytes[4] = {0x0001020304050607, 0x08090a0b0c0d0e0f, 0x0001020304050607,
                                                        0x08090a0b0c0d0e0f};

// K[t] + W[t] of a group, row t, lane i for block i.
using Table = std::uint64_t[80][kLanes];
// W[t-16..t-1] of a group, W[t] in element t % 16.
using Ring = __m256i[16];

// The first sixteen words of the blocks at block[0..3]: into the ring, and with K added into rows
// 0..15 of table. Once per group, so intrinsics serve.
[[gnu::always_inline]] inline void load(Ring& ring, Table& table, const std::uint8_t* const (&block)[kLanes]) {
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
    ring[4 * q + 0] = _mm256_permute2x128_si256(low01, low23, 0x20);
    ring[4 * q + 1] = _mm256_permute2x128_si256(high01, high23, 0x20);
    ring[4 * q + 2] = _mm256_permute2x128_si256(low01, low23, 0x31);
    ring[4 * q + 3] = _mm256_permute2x128_si256(high01, high23, 0x31);
  }
  for (int t = 0; t < 16; ++t)
    _mm256_store_si256(reinterpret_cast<__m256i*>(table[t]),
                       _mm256_add_epi64(ring[t], _mm256_load_si256(reinterpret_cast<const __m256i*>(&kBroadcastK[4 * t]))));
}

// Schedule step t (16..79) of the four blocks: W[t] into ring element t % 16, K[t] + W[t] into
// table row t. sigma1(x) = ROTR19 ^ ROTR61 ^ SHR6, sigma0(x) = ROTR1 ^ ROTR8 ^ SHR7.
template <int t>
[[gnu::always_inline]] inline void step(Ring& ring, Table& table) {
  constexpr int i = t % 16;
  __asm__(
      "vmovdqa %[w2], %%ymm0\n\t"
      "vmovdqa %[w15], %%ymm4\n\t"
      "vpsrlq $19, %%ymm0, %%ymm1\n\t"
      "vpsllq $45, %%ymm0, %%ymm2\n\t"
      "vpsrlq $61, %%ymm0, %%ymm3\n\t"
      "vpxor %%ymm2, %%ymm1, %%ymm1\n\t"
      "vpsllq $3, %%ymm0, %%ymm2\n\t"
      "vpxor %%ymm3, %%ymm1, %%ymm1\n\t"
      "vpsrlq $6, %%ymm0, %%ymm3\n\t"
      "vpxor %%ymm2, %%ymm1, %%ymm1\n\t"
      "vpsrlq $1, %%ymm4, %%ymm5\n\t"
      "vpxor %%ymm3, %%ymm1, %%ymm1\n\t"
      "vpsllq $63, %%ymm4, %%ymm2\n\t"
      "vpsrlq $7, %%ymm4, %%ymm3\n\t"
      "vpxor %%ymm2, %%ymm5, %%ymm5\n\t"
      "vpshufb %[rotate_byte], %%ymm4, %%ymm4\n\t"
      "vpxor %%ymm3, %%ymm5, %%ymm5\n\t"
      "vpaddq %[w16], %%ymm1, %%ymm1\n\t"
      "vpxor %%ymm4, %%ymm5, %%ymm5\n\t"
      "vpaddq %[w7], %%ymm5, %%ymm5\n\t"
      "vpaddq %%ymm5, %%ymm1, %%ymm1\n\t"
      "vmovdqa %%ymm1, %[w16]\n\t"
      "vpaddq %[k], %%ymm1, %%ymm1\n\t"
      "vmovdqa %%ymm1, %[kw]"
      : [w16] "+m"(ring[i]), [kw] "=m"(table[t])
      : [w15] "m"(ring[(i + 1) % 16]), [w7] "m"(ring[(i + 9) % 16]), [w2] "m"(ring[(i + 14) % 16]),
        [k] "m"(kBroadcastK[4 * t]), [rotate_byte] "m"(kRotateByte)
      : "xmm0", "xmm1", "xmm2", "xmm3", "xmm4", "xmm5");
}

// One round without moving the working words: the caller rotates the roles, the new e landing in
// the variable that held d and the new a in the one that held h. bc is b ^ c on entry and is used
// up; ab receives a ^ b, the next round's b ^ c, so that Maj = ((a ^ b) & (b ^ c)) ^ b takes three
// operations. kw points at the block's K[0] + W[0], offset selects K[t] + W[t]. Twenty-two
// operations and two copies, which the rename stage removes.
template <int offset>
[[gnu::always_inline]] inline void round(std::uint64_t a, std::uint64_t b, std::uint64_t& d, std::uint64_t e,
                                         std::uint64_t f, std::uint64_t g, std::uint64_t& h, std::uint64_t& bc,
                                         std::uint64_t& ab, const std::uint64_t* kw, const Table& table) {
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
      : [a] "r"(a), [b] "r"(b), [e] "r"(e), [f] "r"(f), [g] "r"(g), [kw] "r"(kw), [offset] "i"(offset),
        "m"(table)
      : "cc");
}

// Four rounds from round t, in the roles the caller passes.
template <int t>
[[gnu::always_inline]] inline void four_rounds(std::uint64_t& a, std::uint64_t& b, std::uint64_t& c, std::uint64_t& d,
                                               std::uint64_t& e, std::uint64_t& f, std::uint64_t& g, std::uint64_t& h,
                                               std::uint64_t& x, const std::uint64_t* kw, const Table& table) {
  std::uint64_t y;
  constexpr int row = 8 * static_cast<int>(kLanes);
  round<row * (t + 0)>(a, b, d, e, f, g, h, x, y, kw, table);
  round<row * (t + 1)>(h, a, c, d, e, f, g, y, x, kw, table);
  round<row * (t + 2)>(g, h, b, c, d, e, f, x, y, kw, table);
  round<row * (t + 3)>(f, g, a, b, c, d, e, y, x, kw, table);
}

// Rounds 4q..4q+3 of block `lane` of the current group, then (for q < 16) one of this block's
// share of the next group's schedule steps, 16 + 16 lane + q: one step per four rounds over the
// first sixty-four spreads the vector work evenly beside the rounds. The working words live in
// eight plain variables (an array of them ends up on the stack, reloaded after every step); the
// roles turn by four with every call.
template <int lane, int q>
[[gnu::always_inline]] inline void quarter(std::uint64_t& a, std::uint64_t& b, std::uint64_t& c, std::uint64_t& d,
                                           std::uint64_t& e, std::uint64_t& f, std::uint64_t& g, std::uint64_t& h,
                                           std::uint64_t& x, const std::uint64_t* kw, const Table& now, Ring& ring,
                                           Table& next) {
  if constexpr (q % 2 == 0)
    four_rounds<4 * q>(a, b, c, d, e, f, g, h, x, kw, now);
  else
    four_rounds<4 * q>(e, f, g, h, a, b, c, d, x, kw, now);
  if constexpr (q < 16) step<16 + 16 * lane + q>(ring, next);
}

struct Words {
  std::uint64_t a, b, c, d, e, f, g, h;
};

template <int lane, int... q>
[[gnu::always_inline]] inline void block(std::uint64_t (&chain)[8], Words& v, const Table& now, Ring& ring,
                                         Table& next, std::integer_sequence<int, q...>) {
  std::uint64_t a = v.a, b = v.b, c = v.c, d = v.d, e = v.e, f = v.f, g = v.g, h = v.h;
  const std::uint64_t* kw = &now[0][lane];
  std::uint64_t x = b ^ c;
  (quarter<lane, q>(a, b, c, d, e, f, g, h, x, kw, now, ring, next), ...);
  v.a = chain[0] += a;
  v.b = chain[1] += b;
  v.c = chain[2] += c;
  v.d = chain[3] += d;
  v.e = chain[4] += e;
  v.f = chain[5] += f;
  v.g = chain[6] += g;
  v.h = chain[7] += h;
}

template <int lane>
[[gnu::always_inline]] inline void block(std::uint64_t (&chain)[8], Words& v, const Table& now, Ring& ring,
                                         Table& next) {
  block<lane>(chain, v, now, ring, next, std::make_integer_sequence<int, 20>{});
}

// A group of n blocks (1 to 4); spare lanes repeat its last block.
[[gnu::always_inline]] inline void lane_blocks(const std::uint8_t* group, std::size_t n,
                                               const std::uint8_t* (&block)[kLanes]) {
  for (std::size_t lane = 0; lane < kLanes; ++lane) block[lane] = group + 128 * (lane < n ? lane : n - 1);
}

// The rounds of the n blocks whose table is `now`, with the next group's (at `blocks`, rest
// blocks of it, possibly none) schedule built into `next` beside them. When there is no next
// group the steps run over the current blocks once more and their results are never read, so
// every block takes the same code. The steps for lanes past n are left out: a short group is the
// last one.
[[gnu::always_inline]] inline void group(std::uint64_t (&chain)[8], Words& v, const Table& now,
                                         std::size_t n, Ring& ring, Table& next, const std::uint8_t* blocks,
                                         std::size_t rest) {
  const std::uint8_t* block_at[kLanes];
  if (rest > 0) lane_blocks(blocks, rest < kLanes ? rest : kLanes, block_at);
  else lane_blocks(blocks - 128 * n, n, block_at);
  load(ring, next, block_at);
  block<0>(chain, v, now, ring, next);
  if (n < 2) return;
  block<1>(chain, v, now, ring, next);
  if (n < 3) return;
  block<2>(chain, v, now, ring, next);
  if (n < 4) return;
  block<3>(chain, v, now, ring, next);
}

[[gnu::always_inline]] inline void compress(std::uint64_t (&chain)[8], const std::uint8_t* blocks, std::size_t count) {
  if (count == 0) return;
  alignas(64) Table table[2];
  alignas(32) Ring ring;

  std::size_t n = count < kLanes ? count : kLanes;
  const std::uint8_t* block_at[kLanes];
  lane_blocks(blocks, n, block_at);
  load(ring, table[0], block_at);
  [&]<int... i>(std::integer_sequence<int, i...>) {
    (step<16 + i>(ring, table[0]), ...);
  }(std::make_integer_sequence<int, 64>{});

  Words v{chain[0], chain[1], chain[2], chain[3], chain[4], chain[5], chain[6], chain[7]};
  // Unrolled by two, so that each table's place is a constant.
  for (;;) {
    blocks += 128 * n;
    count -= n;
    group(chain, v, table[0], n, ring, table[1], blocks, count);
    if (count == 0) break;
    n = count < kLanes ? count : kLanes;
    blocks += 128 * n;
    count -= n;
    group(chain, v, table[1], n, ring, table[0], blocks, count);
    if (count == 0) break;
    n = count < kLanes ? count : kLanes;
  }
}

}  // namespace

[[gnu::target("avx2,bmi2")]] void sha512_avx2(SHA512State& state, const std::uint8_t* blocks, std::size_t count) {
  compress(state.Chain, blocks, count);
}

#pragma GCC pop_options
