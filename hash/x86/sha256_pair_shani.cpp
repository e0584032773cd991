// SHA256 pair kernel with the x86 SHA extensions (SHA-NI): the SHA-256 compression of FIPS 180-4
// for two records over the same blocks (SHA-224 and SHA-256 of one message), the two round chains
// taking turns on the SHA unit over one message schedule (see sha256_pair_shani.h).
#include <immintrin.h>

#include "hash/kernels.h"
#include "hash/sha256.h"
#include "hash/x86/isa.h"

QUORVEL_TARGET_BEGIN(QUORVEL_ISA_SHA)
#include "hash/x86/sha256_pair_shani.h"

[[gnu::target(QUORVEL_ISA_SHA)]] void sha256_pair_shani(SHA256State& first, SHA256State& second,
                                                           const std::uint8_t* blocks, std::size_t count) {
  sha256_pair::compress_pair(first, second, blocks, count);
}

QUORVEL_TARGET_END
