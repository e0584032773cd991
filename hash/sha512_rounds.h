// The SHA-512 round and message-schedule functions of FIPS 180-4 (4.1.3, 6.4.2) as the fast SHA512
// kernels use them: written once and inlined into each kernel, so that the instruction set of the
// kernel decides the instructions (rorx with BMI2, a plain ror without). A kernel file may include
// this header under its own QUORVEL_TARGET_BEGIN; everything here has internal linkage, so no
// copy built for one instruction set can stand in for another at link time.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <utility>

#include "hash/sha2_round_constants.h"

namespace sha512_rounds {
namespace {

[[gnu::always_inline]] inline std::uint64_t big_sigma0(std::uint64_t x) {
  return std::rotr(x, 28) ^ std::rotr(x, 34) ^ std::rotr(x, 39);
}
[[gnu::always_inline]] inline std::uint64_t big_sigma1(std::uint64_t x) {
  return std::rotr(x, 14) ^ std::rotr(x, 18) ^ std::rotr(x, 41);
}
[[gnu::always_inline]] inline std::uint64_t small_sigma0(std::uint64_t x) {
  return std::rotr(x, 1) ^ std::rotr(x, 8) ^ (x >> 7);
}
[[gnu::always_inline]] inline std::uint64_t small_sigma1(std::uint64_t x) {
  return std::rotr(x, 19) ^ std::rotr(x, 61) ^ (x >> 6);
}

[[gnu::always_inline]] inline std::uint64_t load_big_endian(const std::uint8_t* p) {
  std::uint64_t v;
  std::memcpy(&v, p, sizeof v);
  if constexpr (std::endian::native == std::endian::little) v = __builtin_bswap64(v);
  return v;
}

// Keeps the optimiser from regrouping a sum through this value: the order of the additions below
// is what keeps the dependency chains short, and left to itself the compiler adds the late
// operands first.
[[gnu::always_inline]] inline std::uint64_t settled(std::uint64_t x) {
  __asm__("" : "+r"(x));
  return x;
}

// One round without moving the working words: the caller rotates the roles it passes in, the new
// e landing in the variable that held d and the new a in the one that held h. kw is K[t] + W[t].
// The additions run from the earliest-known operand to the latest: h + kw is ready long before e,
// Ch(e, f, g) one step before Sigma1(e), so the path from e to the next e is Sigma1 and two
// additions, and the one from a to the next a Sigma0 and two. Maj is written as
// ((a ^ b) & (b ^ c)) ^ b: the next round's b ^ c is this round's a ^ b, computed once for both.
[[gnu::always_inline]] inline void round(std::uint64_t a, std::uint64_t b, std::uint64_t c, std::uint64_t& d,
                                         std::uint64_t e, std::uint64_t f, std::uint64_t g, std::uint64_t& h,
                                         std::uint64_t kw) {
  const std::uint64_t t1 = settled(settled(h + kw) + (((f ^ g) & e) ^ g)) + big_sigma1(e);
  d += t1;
  h = t1 + settled(big_sigma0(a) + (((a ^ b) & (b ^ c)) ^ b));
}

// Eight rounds starting at round t, kw[stride * i] being K[t + i] + W[t + i]: afterwards every
// working word is back in its first role.
template <int stride = 1>
[[gnu::always_inline]] inline void eight_rounds(std::uint64_t (&v)[8], const std::uint64_t* kw) {
  std::uint64_t& a = v[0];
  std::uint64_t& b = v[1];
  std::uint64_t& c = v[2];
  std::uint64_t& d = v[3];
  std::uint64_t& e = v[4];
  std::uint64_t& f = v[5];
  std::uint64_t& g = v[6];
  std::uint64_t& h = v[7];
  round(a, b, c, d, e, f, g, h, kw[0]);
  round(h, a, b, c, d, e, f, g, kw[1 * stride]);
  round(g, h, a, b, c, d, e, f, kw[2 * stride]);
  round(f, g, h, a, b, c, d, e, kw[3 * stride]);
  round(e, f, g, h, a, b, c, d, kw[4 * stride]);
  round(d, e, f, g, h, a, b, c, kw[5 * stride]);
  round(c, d, e, f, g, h, a, b, kw[6 * stride]);
  round(b, c, d, e, f, g, h, a, kw[7 * stride]);
}

// Whole blocks into chain, scalar: the eighty words of K[t] + W[t] first (a separate pass keeps
// the rounds free of schedule work and schedules better than computing the words on the fly),
// then the rounds, unrolled.
[[gnu::always_inline]] inline void compress_blocks(std::uint64_t (&chain)[8], const std::uint8_t* blocks,
                                                   std::size_t count) {
  std::uint64_t v[8];
  std::memcpy(v, chain, sizeof v);
  for (; count > 0; --count, blocks += 128) {
    std::uint64_t w[80];
    std::uint64_t kw[80];
    for (std::size_t t = 0; t < 16; ++t) {
      w[t] = load_big_endian(blocks + 8 * t);
      kw[t] = w[t] + kSHA512RoundConstants[t];
    }
    for (std::size_t t = 16; t < 80; ++t) {
      w[t] = small_sigma1(w[t - 2]) + w[t - 7] + small_sigma0(w[t - 15]) + w[t - 16];
      kw[t] = w[t] + kSHA512RoundConstants[t];
    }
#pragma GCC unroll 10
    for (int t = 0; t < 80; t += 8) eight_rounds(v, kw + t);
    for (int i = 0; i < 8; ++i) v[i] = chain[i] += v[i];
  }
}

// The schedule steps that ride on the eight rounds number `slot` (0..7) of block `lane` of a
// group: the next group's sixty-four steps spread evenly over the group's blocks, 64 / kLanes per
// block, in order. Step t must be step<t % 16>, the window element it replaces.
template <class Schedule, int slot>
[[gnu::always_inline]] inline void slot_steps(typename Schedule::Window& w, std::uint64_t (*table)[Schedule::kLanes],
                                              std::size_t lane) {
  constexpr int per_block = 64 / static_cast<int>(Schedule::kLanes);
  const int first = 16 + per_block * static_cast<int>(lane);
  if constexpr (per_block == 16) {
    Schedule::template step<2 * slot>(w, table, first + 2 * slot);
    Schedule::template step<2 * slot + 1>(w, table, first + 2 * slot + 1);
  } else {
    static_assert(per_block == 8);
    // Odd blocks start half-way through the window.
    if (lane & 1)
      Schedule::template step<8 + slot>(w, table, first + slot);
    else
      Schedule::template step<slot>(w, table, first + slot);
  }
}

template <class Schedule, int... i>
[[gnu::always_inline]] inline void sixteen_steps(typename Schedule::Window& w, std::uint64_t (*table)[Schedule::kLanes],
                                                 int first, std::integer_sequence<int, i...>) {
  (Schedule::template step<i>(w, table, first + i), ...);
}

// Whole blocks into chain with the message schedule of several blocks computed side by side by a
// vector kernel, one block per lane. The table of K[t] + W[t] for the next group of
// Schedule::kLanes blocks is built while the rounds of the current group run: each block's
// rounds carry an even share of the next group's sixty-four schedule steps, a few after each of
// its first eight groups of eight rounds, so that the vector units work beside the scalar rounds
// instead of before them. The sixteen most recent words stay in vector registers
// (Schedule::Window), each step replacing the oldest, so one body of code serves every block.
// Two tables take turns.
//
// Schedule provides kLanes (4 or 8), Window, load(w, table, block) (the first sixteen words of
// the blocks at block[0..kLanes-1] into w and table rows 0..15) and step<t % 16>(w, table, t)
// (W[t] from w into w and table row t).
template <class Schedule>
[[gnu::always_inline]] inline void compress_blocks_scheduled(std::uint64_t (&chain)[8], const std::uint8_t* blocks,
                                                             std::size_t count) {
  constexpr std::size_t lanes = Schedule::kLanes;
  if (count == 0) return;
  alignas(64) std::uint64_t table[2][80][lanes];
  typename Schedule::Window w;

  // A group of n blocks; spare lanes repeat its last block. After the last group there is
  // nothing left to schedule, and the steps run over that group once more (their results are
  // never read), so that every block takes the same code.
  auto lane_blocks = [](const std::uint8_t* group, std::size_t n, const std::uint8_t* (&block)[lanes]) {
    for (std::size_t lane = 0; lane < lanes; ++lane) block[lane] = group + 128 * (lane < n ? lane : n - 1);
  };
  const std::uint8_t* block[lanes];
  std::size_t n = count < lanes ? count : lanes;
  lane_blocks(blocks, n, block);
  Schedule::load(w, table[0], block);
  for (int first = 16; first < 80; first += 16)
    sixteen_steps<Schedule>(w, table[0], first, std::make_integer_sequence<int, 16>{});

  std::uint64_t v[8];
  std::memcpy(v, chain, sizeof v);
  for (int current = 0;; current ^= 1) {
    const std::size_t rest = count - n;
    const std::size_t next_n = rest < lanes ? rest : lanes;
    if (rest > 0) lane_blocks(blocks + 128 * n, next_n, block);
    std::uint64_t (*const next)[lanes] = table[current ^ 1];
    Schedule::load(w, next, block);
    for (std::size_t lane = 0; lane < n; ++lane) {
      const std::uint64_t* kw = &table[current][0][lane];
      eight_rounds<lanes>(v, kw + lanes * 0);
      slot_steps<Schedule, 0>(w, next, lane);
      eight_rounds<lanes>(v, kw + lanes * 8);
      slot_steps<Schedule, 1>(w, next, lane);
      eight_rounds<lanes>(v, kw + lanes * 16);
      slot_steps<Schedule, 2>(w, next, lane);
      eight_rounds<lanes>(v, kw + lanes * 24);
      slot_steps<Schedule, 3>(w, next, lane);
      eight_rounds<lanes>(v, kw + lanes * 32);
      slot_steps<Schedule, 4>(w, next, lane);
      eight_rounds<lanes>(v, kw + lanes * 40);
      slot_steps<Schedule, 5>(w, next, lane);
      eight_rounds<lanes>(v, kw + lanes * 48);
      slot_steps<Schedule, 6>(w, next, lane);
      eight_rounds<lanes>(v, kw + lanes * 56);
      slot_steps<Schedule, 7>(w, next, lane);
      eight_rounds<lanes>(v, kw + lanes * 64);
      eight_rounds<lanes>(v, kw + lanes * 72);
      for (int i = 0; i < 8; ++i) v[i] = chain[i] += v[i];
    }
    // Only the last group can be short, so a group that has a successor had a block for every step.
    if (rest == 0) break;
    blocks += 128 * n;
    count = rest;
    n = next_n;
  }
}

}  // namespace
}  // namespace sha512_rounds
