// SHA256 block kernel in plain C++ for any CPU: the SHA-256 compression of FIPS 180-4, which
// SHA-224 shares, with its sixty-four rounds unrolled and the message schedule computed inside them.
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <utility>

#include "hash/kernels.h"
#include "hash/sha256.h"
#include "hash/sha2_round_constants.h"

namespace {

// The four sigma functions with their rotations nested, ROTR(ROTR(x, m) ^ x, n) being
// ROTR(x, m + n) ^ ROTR(x, n): one copy of x fewer per rotation, and without BMI2's rorx a round
// is bound by the number of instructions rather than by the depth of its dependency chains.
[[gnu::always_inline]] inline std::uint32_t big_sigma0(std::uint32_t x) {  // ROTR2 ^ ROTR13 ^ ROTR22
  return std::rotr(std::rotr(std::rotr(x, 9) ^ x, 11) ^ x, 2);
}
[[gnu::always_inline]] inline std::uint32_t big_sigma1(std::uint32_t x) {  // ROTR6 ^ ROTR11 ^ ROTR25
  return std::rotr(std::rotr(std::rotr(x, 14) ^ x, 5) ^ x, 6);
}
[[gnu::always_inline]] inline std::uint32_t small_sigma0(std::uint32_t x) {  // ROTR7 ^ ROTR18 ^ SHR3
  return std::rotr(std::rotr(x, 11) ^ x, 7) ^ (x >> 3);
}
[[gnu::always_inline]] inline std::uint32_t small_sigma1(std::uint32_t x) {  // ROTR17 ^ ROTR19 ^ SHR10
  return std::rotr(std::rotr(x, 2) ^ x, 17) ^ (x >> 10);
}

[[gnu::always_inline]] inline std::uint32_t load_big_endian(const std::uint8_t* p) {
  std::uint32_t v;
  std::memcpy(&v, p, sizeof v);
  if constexpr (std::endian::native == std::endian::little) v = __builtin_bswap32(v);
  return v;
}

// Keeps the optimiser from regrouping a sum through this value: the order of the additions in a
// round is what keeps its dependency chains short, and left to itself the compiler adds the late
// operands first.
[[gnu::always_inline]] inline std::uint32_t settled(std::uint32_t x) {
  __asm__("" : "+r"(x));
  return x;
}

// K[t] + W[t] for round t. The schedule only ever looks sixteen words back, so a ring of sixteen
// words indexed by t mod 16 holds it, and each word is made just before its round needs it, its
// work filling the gaps in the rounds' dependency chains.
template <int t>
[[gnu::always_inline]] inline std::uint32_t schedule(std::uint32_t (&w)[16], const std::uint8_t* block) {
  if constexpr (t < 16) {
    w[t] = load_big_endian(block + 4 * t);
  } else {
    w[t & 15] += small_sigma1(w[(t - 2) & 15]) + w[(t - 7) & 15] + small_sigma0(w[(t - 15) & 15]);
  }
  return w[t & 15] + kSHA256RoundConstants[t];
}

// One round without moving the working words: the caller rotates the roles it passes in, the new
// e landing in the variable that held d and the new a in the one that held h. The additions run
// from the earliest-known operand to the latest: h + K + W is ready long before e, Ch(e, f, g)
// one step before Sigma1(e), so the path from e to the next e is Sigma1 and two additions.
// Maj is written as ((a ^ b) & (b ^ c)) ^ b, whose b ^ c is the previous round's a ^ b.
template <int t>
[[gnu::always_inline]] inline void round(std::uint32_t a, std::uint32_t b, std::uint32_t c, std::uint32_t& d,
                                         std::uint32_t e, std::uint32_t f, std::uint32_t g, std::uint32_t& h,
                                         std::uint32_t (&w)[16], const std::uint8_t* block) {
  const std::uint32_t t1 = settled(settled(h + schedule<t>(w, block)) + (((f ^ g) & e) ^ g)) + big_sigma1(e);
  d += t1;
  h = t1 + settled(big_sigma0(a) + (((a ^ b) & (b ^ c)) ^ b));
}

// Eight rounds from round t: afterwards every working word is back in its first role.
template <int t>
[[gnu::always_inline]] inline void eight_rounds(std::uint32_t (&v)[8], std::uint32_t (&w)[16], const std::uint8_t* block) {
  round<t + 0>(v[0], v[1], v[2], v[3], v[4], v[5], v[6], v[7], w, block);
  round<t + 1>(v[7], v[0], v[1], v[2], v[3], v[4], v[5], v[6], w, block);
  round<t + 2>(v[6], v[7], v[0], v[1], v[2], v[3], v[4], v[5], w, block);
  round<t + 3>(v[5], v[6], v[7], v[0], v[1], v[2], v[3], v[4], w, block);
  round<t + 4>(v[4], v[5], v[6], v[7], v[0], v[1], v[2], v[3], w, block);
  round<t + 5>(v[3], v[4], v[5], v[6], v[7], v[0], v[1], v[2], w, block);
  round<t + 6>(v[2], v[3], v[4], v[5], v[6], v[7], v[0], v[1], w, block);
  round<t + 7>(v[1], v[2], v[3], v[4], v[5], v[6], v[7], v[0], w, block);
}

template <int... group>
[[gnu::always_inline]] inline void sixty_four_rounds(std::uint32_t (&v)[8], std::uint32_t (&w)[16],
                                                     const std::uint8_t* block, std::integer_sequence<int, group...>) {
  (eight_rounds<8 * group>(v, w, block), ...);
}

}  // namespace

// Unlike the portable kernel it reads each block where it lies instead of copying it through
// Buffer, and keeps the chaining value in locals from the first block to the last.
void sha256_scalar(SHA256State& state, const std::uint8_t* blocks, std::size_t count) {
  std::uint32_t chain[8];
  std::memcpy(chain, state.Chain, sizeof chain);
  for (; count > 0; --count, blocks += 64) {
    std::uint32_t v[8];
    std::memcpy(v, chain, sizeof v);
    std::uint32_t w[16];
    sixty_four_rounds(v, w, blocks, std::make_integer_sequence<int, 8>{});
    for (int i = 0; i < 8; ++i) chain[i] += v[i];
  }
  std::memcpy(state.Chain, chain, sizeof chain);
}
