// Carry-less multiplication folding constants for CRC16/XMODEM, CRC-32/ISO-HDLC and CRC-64/ECMA-182,
// derived at compile time from each generator polynomial (the method of Gopal et al., "Fast CRC
// Computation for Generic Polynomials Using PCLMULQDQ Instruction", Intel, 2009).
#pragma once

#include <cstdint>

namespace crc_fold {

// Every CRC here runs on one 64-bit engine. A generator G has degree exactly 64 and is stored
// without its x^64 term (bit i is the coefficient of x^i). A CRC of width n < 64 with polynomial P
// runs on G = P * x^(64 - n): since (A * x^(64-n)) mod (P * x^(64-n)) = (A mod P) * x^(64-n), every
// fold and the final Barrett step stay exact, and the n-bit register simply sits in the top bits of
// the 64-bit one (MSB-first CRCs) or in the low bits of the bit-reversed one (reflected CRCs).
constexpr std::uint64_t widened_generator(std::uint64_t poly, int width) { return poly << (64 - width); }

constexpr std::uint64_t crc16_generator = widened_generator(0x1021u, 16);
constexpr std::uint64_t crc32_generator = widened_generator(0x04C11DB7u, 32);
constexpr std::uint64_t crc64_generator = 0x42F0E1EBA9EA3693u;

// Lanes of the SSE main loop: eight independent accumulators cover the latency of PCLMULQDQ.
constexpr unsigned pclmul_lanes = 8;
// Registers of the AVX-512 main loop, each four 128-bit lanes.
constexpr unsigned vpclmul_registers = 4;
// Registers of the 256-bit VPCLMULQDQ main loop (AVX2 CPUs that have it), each two 128-bit lanes.
constexpr unsigned vpclmul256_registers = 8;

// a * x mod G.
constexpr std::uint64_t times_x(std::uint64_t a, std::uint64_t g) { return (a << 1) ^ ((a >> 63) != 0 ? g : 0); }

// x^k mod G one shift at a time: the plain definition that the faster derivation is checked against.
constexpr std::uint64_t x_pow_mod_bitwise(unsigned k, std::uint64_t g) {
  std::uint64_t r = 1;
  for (unsigned i = 0; i < k; ++i) r = times_x(r, g);
  return r;
}

// a * b mod G, Horner's rule over the bits of b.
constexpr std::uint64_t mul_mod(std::uint64_t a, std::uint64_t b, std::uint64_t g) {
  std::uint64_t r = 0;
  for (int i = 63; i >= 0; --i) {
    r = times_x(r, g);
    if ((b >> i) & 1) r ^= a;
  }
  return r;
}

// x^k mod G by square and multiply.
constexpr std::uint64_t x_pow_mod(unsigned k, std::uint64_t g) {
  std::uint64_t r = 1;
  for (int i = 31; i >= 0; --i) {
    r = mul_mod(r, r, g);
    if ((k >> i) & 1) r = times_x(r, g);
  }
  return r;
}

// floor(x^128 / G) without its x^64 term, the Barrett constant. Long division, one quotient bit per
// step: a quotient bit is 1 exactly when the partial remainder overflows into x^64.
constexpr std::uint64_t barrett_quotient(std::uint64_t g) {
  std::uint64_t remainder = std::uint64_t{1} << 63;  // x^128's leading 1, 63 places down: no quotient yet
  std::uint64_t quotient = 0;
  for (int j = 64; j >= 0; --j) {
    const std::uint64_t bit = remainder >> 63;
    remainder = times_x(remainder, g);
    if (j < 64) quotient |= bit << j;
  }
  return quotient;
}

struct Product {
  std::uint64_t low;
  std::uint64_t high;
};

// The 127-bit carry-less product of two 64-bit polynomials, the compile-time twin of PCLMULQDQ.
constexpr Product clmul(std::uint64_t a, std::uint64_t b) {
  Product p{0, 0};
  for (int i = 0; i < 64; ++i) {
    if ((b >> i) & 1) {
      p.low ^= a << i;
      if (i != 0) p.high ^= a >> (64 - i);
    }
  }
  return p;
}

constexpr std::uint64_t reverse_bits(std::uint64_t v) {
  std::uint64_t r = 0;
  for (int i = 0; i < 64; ++i) r |= ((v >> i) & 1) << (63 - i);
  return r;
}

// The two multipliers, in the accumulator's qword order (qword 0, qword 1), that carry a 128-bit
// accumulator `distance` bits further along the message: A = H * x^64 + L becomes, up to a multiple
// of G, H * (x^(distance+64) mod G) + L * (x^distance mod G), a product of at most 127 bits.
// MSB-first: the byte-swapped accumulator holds L in qword 0 and H in qword 1, bit i being x^i.
// Reflected: H sits in qword 0 and L in qword 1, every bit reversed; a carry-less product of two
// reversed operands comes out reversed and one place too low (it is that of a * b * x), so the
// reflected multipliers are taken one power of x lower.
struct FoldPair {
  std::uint64_t qword0;
  std::uint64_t qword1;
};

constexpr FoldPair fold_pair(unsigned distance, std::uint64_t g, bool reflected) {
  if (!reflected) return {x_pow_mod(distance, g), x_pow_mod(distance + 64, g)};
  return {reverse_bits(x_pow_mod(distance + 63, g)), reverse_bits(x_pow_mod(distance - 1, g))};
}

// The final step from a 128-bit accumulator A to the register R = A * x^64 mod G:
// first H * x^128 is replaced by H * (x^128 mod G) (multiplier `fold`), leaving T = Th * x^64 + Tl;
// then Barrett: q = floor(Th * floor(x^128 / G) / x^64) (multiplier `quotient`), and
// R = Tl + (q * G mod x^64) (multiplier `generator`).
// MSB-first: `quotient` is floor(x^128 / G) - x^64 (q = Th + the high half of Th * quotient) and
// `generator` is G - x^64. Reflected: both are reversed 65-bit values with the lowest coefficient
// dropped (bit i holds the coefficient of x^(64-i)), which absorbs the one-place shift of reversed
// products; the dropped coefficient of floor(x^128 / G) cannot reach the quotient, and that of G,
// when 1, adds q itself back (`generator_is_odd`).
struct Reduction {
  std::uint64_t fold;
  std::uint64_t quotient;
  std::uint64_t generator;
  bool generator_is_odd;
};

constexpr Reduction reduction(std::uint64_t g, bool reflected) {
  const std::uint64_t top = std::uint64_t{1} << 63;
  const std::uint64_t mu = barrett_quotient(g);
  if (!reflected) return {x_pow_mod(128, g), mu, g, (g & 1) != 0};
  return {reverse_bits(x_pow_mod(127, g)), reverse_bits(top | mu >> 1), reverse_bits(top | g >> 1), (g & 1) != 0};
}

// floor(x^128 / G) * G = x^128 + (x^128 mod G): with mu = x^64 + m and G = x^64 + g that means
// m + g + (the high half of m * g) = 0 and the low half of m * g = x^128 mod G.
constexpr bool barrett_is_exact(std::uint64_t g) {
  const std::uint64_t m = barrett_quotient(g);
  const Product p = clmul(m, g);
  return (m ^ g ^ p.high) == 0 && p.low == x_pow_mod_bitwise(128, g);
}

static_assert(barrett_is_exact(crc16_generator));
static_assert(barrett_is_exact(crc32_generator));
static_assert(barrett_is_exact(crc64_generator));
static_assert(x_pow_mod(4160, crc64_generator) == x_pow_mod_bitwise(4160, crc64_generator));
static_assert(x_pow_mod(2111, crc32_generator) == x_pow_mod_bitwise(2111, crc32_generator));
static_assert(x_pow_mod(1087, crc16_generator) == x_pow_mod_bitwise(1087, crc16_generator));
// The widened generators keep the narrow CRC in their top bits: x^k mod G = x^(64-n) * (x^(k-64+n) mod P).
static_assert(x_pow_mod(64, crc16_generator) == 0x1021ull << 48);
static_assert(x_pow_mod(64, crc32_generator) == 0x04C11DB7ull << 32);
static_assert((x_pow_mod(1000, crc16_generator) & 0xFFFFFFFFFFFFu) == 0);
static_assert((x_pow_mod(1000, crc32_generator) & 0xFFFFFFFFu) == 0);
// x^32 mod P for the reflected CRC32: the byte-loop table entry 128 (0xEDB88320) is the reflected
// polynomial, i.e. reverse(x^32 mod P) in the low 32 bits of the reversed 64-bit register.
static_assert(reverse_bits(x_pow_mod(64, crc32_generator)) == 0xEDB88320u);

}  // namespace crc_fold
