// SHA1 block kernel in plain C++ for any CPU: the SHA-1 compression of FIPS 180-4 with its eighty
// rounds unrolled and the message schedule computed inside them.
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <utility>

#include "hash/kernels.h"
#include "hash/sha1.h"

namespace {

[[gnu::always_inline]] inline std::uint32_t load_big_endian(const std::uint8_t* p) {
  std::uint32_t v;
  std::memcpy(&v, p, sizeof v);
  if constexpr (std::endian::native == std::endian::little) v = __builtin_bswap32(v);
  return v;
}

// W[t] for round t. The schedule only ever looks sixteen words back, so a ring of sixteen words
// indexed by t mod 16 holds it, and each word is made just before its round needs it: the loads
// and XORs then fill the gaps in the rounds' dependency chain instead of running in a pass of
// their own.
template <int t>
[[gnu::always_inline]] inline std::uint32_t schedule(std::uint32_t (&w)[16], const std::uint8_t* block) {
  if constexpr (t < 16) {
    w[t] = load_big_endian(block + 4 * t);
  } else {
    w[t & 15] = std::rotl(w[(t - 3) & 15] ^ w[(t - 8) & 15] ^ w[(t - 14) & 15] ^ w[t & 15], 1);
  }
  return w[t & 15];
}

// One round (T = ROTL5(a) + f_t(b, c, d) + e + K_t + W_t) without moving the five words: T lands
// in the variable that held e, which is the next round's a, and ROTL30(b) is rotated in place.
// The round functions take their cheap forms: Ch as ((c ^ d) & b) ^ d, and Maj as the sum
// (b & c) + ((b ^ c) & d) (the two terms never share a set bit), whose halves are added to e one by
// one so neither waits for the other.
template <int t>
[[gnu::always_inline]] inline void round(std::uint32_t a, std::uint32_t& b, std::uint32_t c, std::uint32_t d,
                                         std::uint32_t& e, std::uint32_t (&w)[16], const std::uint8_t* block) {
  e += schedule<t>(w, block);
  if constexpr (t < 20) {
    e += 0x5A827999u + (((c ^ d) & b) ^ d);
  } else if constexpr (t < 40) {
    e += 0x6ED9EBA1u + (b ^ c ^ d);
  } else if constexpr (t < 60) {
    e += 0x8F1BBCDCu + (b & c);
    e += (b ^ c) & d;
  } else {
    e += 0xCA62C1D6u + (b ^ c ^ d);
  }
  e += std::rotl(a, 5);
  b = std::rotl(b, 30);
}

// Five rounds from round t: afterwards every variable is back in its first role.
template <int t>
[[gnu::always_inline]] inline void five_rounds(std::uint32_t (&v)[5], std::uint32_t (&w)[16], const std::uint8_t* block) {
  round<t + 0>(v[0], v[1], v[2], v[3], v[4], w, block);
  round<t + 1>(v[4], v[0], v[1], v[2], v[3], w, block);
  round<t + 2>(v[3], v[4], v[0], v[1], v[2], w, block);
  round<t + 3>(v[2], v[3], v[4], v[0], v[1], w, block);
  round<t + 4>(v[1], v[2], v[3], v[4], v[0], w, block);
}

template <int... group>
[[gnu::always_inline]] inline void eighty_rounds(std::uint32_t (&v)[5], std::uint32_t (&w)[16], const std::uint8_t* block,
                                                 std::integer_sequence<int, group...>) {
  (five_rounds<5 * group>(v, w, block), ...);
}

}  // namespace

// Unlike the portable kernel it reads each block where it lies instead of copying it through
// Buffer, and keeps the chaining value in locals from the first block to the last.
void sha1_scalar(SHA1State& state, const std::uint8_t* blocks, std::size_t count) {
  std::uint32_t h0 = state.Chain[0], h1 = state.Chain[1], h2 = state.Chain[2], h3 = state.Chain[3],
                h4 = state.Chain[4];
  for (; count > 0; --count, blocks += 64) {
    std::uint32_t v[5] = {h0, h1, h2, h3, h4};
    std::uint32_t w[16];
    eighty_rounds(v, w, blocks, std::make_integer_sequence<int, 16>{});
    h0 += v[0];
    h1 += v[1];
    h2 += v[2];
    h3 += v[3];
    h4 += v[4];
  }
  state.Chain[0] = h0;
  state.Chain[1] = h1;
  state.Chain[2] = h2;
  state.Chain[3] = h3;
  state.Chain[4] = h4;
}
