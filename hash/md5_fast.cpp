// MD5 fast scalar kernel: the MD5 compression function of RFC 1321, arranged for latency.
//
// One MD5 stream is a chain of 64 dependent steps, so its speed is the length of that chain: each
// step's new word waits for the previous one (b). Everything that does not need b (the message
// word, the constant, and the parts of F, G, H and I that only need c and d) is added into a
// before b arrives, so the chain per step is only the part of the function that reads b, one add,
// the rotation and the add of b:
//   F = d ^ (b & (c ^ d))            two operations after b
//   G = (b & d) + (c & ~d)           the two terms share no bit, so + may replace |; c & ~d is
//                                    added early and only b & d waits for b: one operation
//   H = b ^ (c ^ d)                  one operation after b
//   I = c ^ (b | ~d)                 two operations after b; ~d is ready early
// The constants are immediates, and the sixteen message words are read once per block.
#include <bit>
#include <cstdint>
#include <cstring>

#include "hash/kernels.h"
#include "hash/md5.h"

namespace {

// Little-endian loads: on a little-endian machine one unaligned mov, on any other a byte-wise load.
inline std::uint32_t load_word(const std::uint8_t* p) {
  if constexpr (std::endian::native == std::endian::little) {
    std::uint32_t v;
    std::memcpy(&v, p, 4);
    return v;
  } else {
    return std::uint32_t{p[0]} | std::uint32_t{p[1]} << 8 | std::uint32_t{p[2]} << 16 | std::uint32_t{p[3]} << 24;
  }
}

// Each step adds the early terms first and the term that waits for b last.
template <int s>
inline void step_f(std::uint32_t& a, std::uint32_t b, std::uint32_t c, std::uint32_t d, std::uint32_t xt) {
  a += xt;
  a += d ^ (b & (c ^ d));
  a = std::rotl(a, s) + b;
}

template <int s>
inline void step_g(std::uint32_t& a, std::uint32_t b, std::uint32_t c, std::uint32_t d, std::uint32_t xt) {
  a += xt + (c & ~d);
  a += b & d;
  a = std::rotl(a, s) + b;
}

template <int s>
inline void step_h(std::uint32_t& a, std::uint32_t b, std::uint32_t c, std::uint32_t d, std::uint32_t xt) {
  a += xt;
  a += b ^ (c ^ d);
  a = std::rotl(a, s) + b;
}

template <int s>
inline void step_i(std::uint32_t& a, std::uint32_t b, std::uint32_t c, std::uint32_t d, std::uint32_t xt) {
  a += xt;
  a += c ^ (b | ~d);
  a = std::rotl(a, s) + b;
}

}  // namespace

void md5_fast(MD5State& state, const std::uint8_t* blocks, std::size_t count) {
  std::uint32_t a = state.Chain[0], b = state.Chain[1], c = state.Chain[2], d = state.Chain[3];
  for (; count > 0; --count, blocks += 64) {
    std::uint32_t x[16];
    for (int k = 0; k < 16; ++k) x[k] = load_word(blocks + 4 * k);
    const std::uint32_t a0 = a, b0 = b, c0 = c, d0 = d;

    // Round 1: words in order; T[i] is the integer part of 2^32 * |sin i|.
    step_f<7>(a, b, c, d, x[0] + 0xD76AA478u);
    step_f<12>(d, a, b, c, x[1] + 0xE8C7B756u);
    step_f<17>(c, d, a, b, x[2] + 0x242070DBu);
    step_f<22>(b, c, d, a, x[3] + 0xC1BDCEEEu);
    step_f<7>(a, b, c, d, x[4] + 0xF57C0FAFu);
    step_f<12>(d, a, b, c, x[5] + 0x4787C62Au);
    step_f<17>(c, d, a, b, x[6] + 0xA8304613u);
    step_f<22>(b, c, d, a, x[7] + 0xFD469501u);
    step_f<7>(a, b, c, d, x[8] + 0x698098D8u);
    step_f<12>(d, a, b, c, x[9] + 0x8B44F7AFu);
    step_f<17>(c, d, a, b, x[10] + 0xFFFF5BB1u);
    step_f<22>(b, c, d, a, x[11] + 0x895CD7BEu);
    step_f<7>(a, b, c, d, x[12] + 0x6B901122u);
    step_f<12>(d, a, b, c, x[13] + 0xFD987193u);
    step_f<17>(c, d, a, b, x[14] + 0xA679438Eu);
    step_f<22>(b, c, d, a, x[15] + 0x49B40821u);

    // Round 2: word (1 + 5i) mod 16.
    step_g<5>(a, b, c, d, x[1] + 0xF61E2562u);
    step_g<9>(d, a, b, c, x[6] + 0xC040B340u);
    step_g<14>(c, d, a, b, x[11] + 0x265E5A51u);
    step_g<20>(b, c, d, a, x[0] + 0xE9B6C7AAu);
    step_g<5>(a, b, c, d, x[5] + 0xD62F105Du);
    step_g<9>(d, a, b, c, x[10] + 0x02441453u);
    step_g<14>(c, d, a, b, x[15] + 0xD8A1E681u);
    step_g<20>(b, c, d, a, x[4] + 0xE7D3FBC8u);
    step_g<5>(a, b, c, d, x[9] + 0x21E1CDE6u);
    step_g<9>(d, a, b, c, x[14] + 0xC33707D6u);
    step_g<14>(c, d, a, b, x[3] + 0xF4D50D87u);
    step_g<20>(b, c, d, a, x[8] + 0x455A14EDu);
    step_g<5>(a, b, c, d, x[13] + 0xA9E3E905u);
    step_g<9>(d, a, b, c, x[2] + 0xFCEFA3F8u);
    step_g<14>(c, d, a, b, x[7] + 0x676F02D9u);
    step_g<20>(b, c, d, a, x[12] + 0x8D2A4C8Au);

    // Round 3: word (5 + 3i) mod 16.
    step_h<4>(a, b, c, d, x[5] + 0xFFFA3942u);
    step_h<11>(d, a, b, c, x[8] + 0x8771F681u);
    step_h<16>(c, d, a, b, x[11] + 0x6D9D6122u);
    step_h<23>(b, c, d, a, x[14] + 0xFDE5380Cu);
    step_h<4>(a, b, c, d, x[1] + 0xA4BEEA44u);
    step_h<11>(d, a, b, c, x[4] + 0x4BDECFA9u);
    step_h<16>(c, d, a, b, x[7] + 0xF6BB4B60u);
    step_h<23>(b, c, d, a, x[10] + 0xBEBFBC70u);
    step_h<4>(a, b, c, d, x[13] + 0x289B7EC6u);
    step_h<11>(d, a, b, c, x[0] + 0xEAA127FAu);
    step_h<16>(c, d, a, b, x[3] + 0xD4EF3085u);
    step_h<23>(b, c, d, a, x[6] + 0x04881D05u);
    step_h<4>(a, b, c, d, x[9] + 0xD9D4D039u);
    step_h<11>(d, a, b, c, x[12] + 0xE6DB99E5u);
    step_h<16>(c, d, a, b, x[15] + 0x1FA27CF8u);
    step_h<23>(b, c, d, a, x[2] + 0xC4AC5665u);

    // Round 4: word 7i mod 16.
    step_i<6>(a, b, c, d, x[0] + 0xF4292244u);
    step_i<10>(d, a, b, c, x[7] + 0x432AFF97u);
    step_i<15>(c, d, a, b, x[14] + 0xAB9423A7u);
    step_i<21>(b, c, d, a, x[5] + 0xFC93A039u);
    step_i<6>(a, b, c, d, x[12] + 0x655B59C3u);
    step_i<10>(d, a, b, c, x[3] + 0x8F0CCC92u);
    step_i<15>(c, d, a, b, x[10] + 0xFFEFF47Du);
    step_i<21>(b, c, d, a, x[1] + 0x85845DD1u);
    step_i<6>(a, b, c, d, x[8] + 0x6FA87E4Fu);
    step_i<10>(d, a, b, c, x[15] + 0xFE2CE6E0u);
    step_i<15>(c, d, a, b, x[6] + 0xA3014314u);
    step_i<21>(b, c, d, a, x[13] + 0x4E0811A1u);
    step_i<6>(a, b, c, d, x[4] + 0xF7537E82u);
    step_i<10>(d, a, b, c, x[11] + 0xBD3AF235u);
    step_i<15>(c, d, a, b, x[2] + 0x2AD7D2BBu);
    step_i<21>(b, c, d, a, x[9] + 0xEB86D391u);

    a += a0;
    b += b0;
    c += c0;
    d += d0;
  }
  state.Chain[0] = a;
  state.Chain[1] = b;
  state.Chain[2] = c;
  state.Chain[3] = d;
}
