// SHA256 pair kernel with the x86 SHA extensions (SHA-NI): the SHA-256 compression of FIPS 180-4
// for two records over the same blocks (SHA-224 and SHA-256 of one message), the two round chains
// taking turns on the SHA unit over one message schedule (see sha256_pair_shani.h).
#include <immintrin.h>

#include "hash/kernels.h"
#include "hash/sha256.h"

#pragma GCC push_options
#pragma GCC target("sha,sse4.1,ssse3")
#include "hash/x86/sha256_pair_shani.h"

namespace {

// sigma0 of W[t-15..t-12] added to W[t-16..t-13] by sha256msg1, as the single kernel does.
struct ShaMsg1 {
  [[gnu::always_inline]] static inline __m128i msg1(__m128i older, __m128i newer) {
    return _mm_sha256msg1_epu32(older, newer);
  }
};

}  // namespace

[[gnu::target("sha,sse4.1,ssse3")]] void sha256_pair_shani(SHA256State& first, SHA256State& second,
                                                           const std::uint8_t* blocks, std::size_t count) {
  sha256_pair::compress_pair<ShaMsg1>(first, second, blocks, count);
}

#pragma GCC pop_options
