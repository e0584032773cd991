// The SHA-256 and SHA-512 round constants of FIPS 180-4 (4.2.2, 4.2.3), derived at compile time
// for the fast kernels from the rule that defines them: the fractional parts of the cube roots of
// the first primes.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace sha2_constants {

// Fixed-width unsigned numbers of 32-bit limbs, least significant first: wide enough for
// p * 2^192 (p < 512) and for the cube of a 67-bit root, and nothing more.
constexpr std::size_t kLimbs = 7;
using Wide = std::array<std::uint32_t, kLimbs>;

constexpr Wide multiply(const Wide& x, const Wide& y) {
  std::size_t y_used = kLimbs;
  while (y_used > 0 && y[y_used - 1] == 0) --y_used;
  Wide product{};
  for (std::size_t i = 0; i < kLimbs; ++i) {
    if (x[i] == 0) continue;
    std::uint64_t carry = 0;
    for (std::size_t j = 0; i + j < kLimbs && (j < y_used || carry != 0); ++j) {
      const std::uint64_t sum = std::uint64_t{x[i]} * (j < y_used ? y[j] : 0) + product[i + j] + carry;
      product[i + j] = static_cast<std::uint32_t>(sum);
      carry = sum >> 32;
    }
  }
  return product;
}

constexpr bool not_greater(const Wide& x, const Wide& y) {
  for (std::size_t i = kLimbs; i-- > 0;)
    if (x[i] != y[i]) return x[i] < y[i];
  return true;
}

constexpr Wide cube(const Wide& x) { return multiply(multiply(x, x), x); }

constexpr Wide plus(Wide x, std::uint64_t addend) {
  for (std::size_t i = 0; i < kLimbs && addend != 0; ++i) {
    const std::uint64_t sum = x[i] + (addend & 0xFFFFFFFFu);
    x[i] = static_cast<std::uint32_t>(sum);
    addend = (addend >> 32) + (sum >> 32);
  }
  return x;
}

constexpr Wide minus(Wide x, std::uint32_t subtrahend) {
  std::uint64_t borrow = subtrahend;
  for (std::size_t i = 0; i < kLimbs && borrow != 0; ++i) {
    const std::uint64_t limb = x[i];
    x[i] = static_cast<std::uint32_t>(limb - borrow);
    borrow = limb < borrow ? 1 : 0;
  }
  return x;
}

// floor(cbrt(p) * 2^64) taken modulo 2^64, that is the exact integer cube root of p * 2^192.
// A long double Newton iteration lands within a few units of the last place; the exact root is
// then searched bit by bit in a window of 2^9 below that guess plus a margin, and proved by
// root^3 <= p * 2^192 < (root + 1)^3 (a guess outside the window fails the compilation).
constexpr std::uint64_t cube_root_fraction64(std::uint32_t p) {
  long double x = 4.0L;
  for (int i = 0; i < 100; ++i) {
    const long double next = x - (x * x * x - p) / (3.0L * x * x);
    if (next == x) break;
    x = next;
  }
  const auto whole = static_cast<std::uint32_t>(x);
  const long double fraction = (x - whole) * 18446744073709551616.0L;  // * 2^64
  Wide guess{};
  guess[2] = whole;
  guess = plus(guess, fraction >= 18446744073709551615.0L ? ~std::uint64_t{0} : static_cast<std::uint64_t>(fraction));

  constexpr std::uint32_t window_bits = 9;
  Wide target{};
  target[6] = p;  // p * 2^192
  Wide root = minus(guess, std::uint32_t{1} << (window_bits - 1));
  if (!not_greater(cube(root), target)) throw "cube root guess too high";
  for (int bit = window_bits - 1; bit >= 0; --bit) {
    const Wide trial = plus(root, std::uint64_t{1} << bit);
    if (not_greater(cube(trial), target)) root = trial;
  }
  if (not_greater(cube(plus(root, 1)), target)) throw "cube root guess too low";
  return std::uint64_t{root[1]} << 32 | root[0];
}

constexpr bool is_prime(std::uint32_t n) {
  if (n < 2) return false;
  for (std::uint32_t d = 2; d * d <= n; ++d)
    if (n % d == 0) return false;
  return true;
}

constexpr std::array<std::uint64_t, 80> derive_k512() {
  std::array<std::uint64_t, 80> k{};
  std::uint32_t n = 1;
  for (std::uint64_t& word : k) {
    do ++n;
    while (!is_prime(n));
    word = cube_root_fraction64(n);
  }
  return k;
}

}  // namespace sha2_constants

// SHA-512's K0 to K79: the first 64 bits of the fractional parts of the cube roots of the first
// eighty primes.
inline constexpr std::array<std::uint64_t, 80> kSHA512RoundConstants = sha2_constants::derive_k512();

// SHA-256's K0 to K63 are the first 32 bits of the same fractions, so the top halves of SHA-512's.
inline constexpr std::array<std::uint32_t, 64> kSHA256RoundConstants = [] {
  std::array<std::uint32_t, 64> k{};
  for (std::size_t t = 0; t < k.size(); ++t) k[t] = static_cast<std::uint32_t>(kSHA512RoundConstants[t] >> 32);
  return k;
}();

// Spot values from the standard's tables.
static_assert(kSHA512RoundConstants[0] == 0x428a2f98d728ae22);
static_assert(kSHA512RoundConstants[1] == 0x7137449123ef65cd);
static_assert(kSHA512RoundConstants[40] == 0xa2bfe8a14cf10364);
static_assert(kSHA512RoundConstants[63] == 0xc67178f2e372532b);
static_assert(kSHA512RoundConstants[79] == 0x6c44198c4a475817);
static_assert(kSHA256RoundConstants[0] == 0x428a2f98);
static_assert(kSHA256RoundConstants[31] == 0x14292967);
static_assert(kSHA256RoundConstants[63] == 0xc67178f2);
