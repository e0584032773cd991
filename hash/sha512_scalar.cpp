// SHA512 block kernel in plain C++ for any CPU: the SHA-512 compression of FIPS 180-4, which
// SHA-384 shares, with the rounds unrolled and their additions ordered for short dependency chains.
#include "hash/kernels.h"
#include "hash/sha512.h"
#include "hash/sha512_rounds.h"

// Unlike the portable kernel it reads each block where it lies instead of copying it through
// Buffer, and takes K[t] + W[t] from one table built before the rounds (a separate pass measured
// faster than computing the schedule inside the rounds).
void sha512_scalar(SHA512State& state, const std::uint8_t* blocks, std::size_t count) {
  sha512_rounds::compress_blocks(state.Chain, blocks, count);
}
