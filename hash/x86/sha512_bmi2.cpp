// SHA512 block kernel with BMI2: the SHA-512 compression of FIPS 180-4, which SHA-384 shares, as
// the scalar kernel computes it, with every rotation a three-operand rorx that needs no copy first.
#include "hash/kernels.h"
#include "hash/sha512.h"
#include "hash/sha512_rounds.h"
#include "hash/x86/isa.h"

[[gnu::target(QUORVEL_ISA_BMI2)]] void sha512_bmi2(SHA512State& state, const std::uint8_t* blocks, std::size_t count) {
  sha512_rounds::compress_blocks(state.Chain, blocks, count);
}
