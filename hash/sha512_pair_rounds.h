// The SHA-512 message schedule of FIPS 180-4 (6.4.2) computed once for the two records of a pair
// kernel: the eighty words of K[t] + W[t] of one block. Built for the instruction set of the file
// that includes it, as hash/sha512_rounds.h, whose functions it uses.
#pragma once

#include <cstddef>
#include <cstdint>

#include "hash/sha2_round_constants.h"
#include "hash/sha512_rounds.h"

namespace sha512_pair {
namespace {

[[gnu::always_inline]] inline void schedule(std::uint64_t (&kw)[80], const std::uint8_t* block) {
  std::uint64_t w[80];
  for (std::size_t t = 0; t < 16; ++t) {
    w[t] = sha512_rounds::load_big_endian(block + 8 * t);
    kw[t] = w[t] + kSHA512RoundConstants[t];
  }
  for (std::size_t t = 16; t < 80; ++t) {
    w[t] = sha512_rounds::small_sigma1(w[t - 2]) + w[t - 7] + sha512_rounds::small_sigma0(w[t - 15]) + w[t - 16];
    kw[t] = w[t] + kSHA512RoundConstants[t];
  }
}

}  // namespace
}  // namespace sha512_pair
