// SHA512 pair kernel in plain C++ for any CPU: the SHA-512 compression of FIPS 180-4 for two
// records over the same blocks (SHA-384 and SHA-512 of one message). Each block's schedule is
// computed once; the rounds of the two records then run eight at a time, one record's after the
// other's, so that the out-of-order core overlaps the two independent chains.
#include <cstring>

#include "hash/kernels.h"
#include "hash/sha512.h"
#include "hash/sha512_pair_rounds.h"

void sha512_pair_scalar(SHA512State& first, SHA512State& second, const std::uint8_t* blocks, std::size_t count) {
  std::uint64_t x[8];
  std::uint64_t y[8];
  std::memcpy(x, first.Chain, sizeof x);
  std::memcpy(y, second.Chain, sizeof y);
  for (; count > 0; --count, blocks += 128) {
    std::uint64_t kw[80];
    sha512_pair::schedule(kw, blocks);
    for (int t = 0; t < 80; t += 8) {
      sha512_rounds::eight_rounds(x, kw + t);
      sha512_rounds::eight_rounds(y, kw + t);
    }
    for (int i = 0; i < 8; ++i) {
      x[i] = first.Chain[i] += x[i];
      y[i] = second.Chain[i] += y[i];
    }
  }
}
