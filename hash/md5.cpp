// MD5: the portable MD5 message digest of RFC 1321.
#include "hash/md5.h"

#include <bit>
#include <cstring>

#include "hash/block_frame.h"
#include "hash/cpu.h"

namespace {

// A, B, C, D of RFC 1321, laid out like Chain so that a start copies them as one block.
constexpr std::uint32_t md5_initial_chain[4] = {0x67452301u, 0xEFCDAB89u, 0x98BADCFEu, 0x10325476u};
static_assert(sizeof(md5_initial_chain) == sizeof(MD5State::Chain));

// The additive constants T[1] to T[64] of RFC 1321 (the integer part of 2^32 * |sin i|), held as
// the standard prints them; md5_t[0] is T[1].
constexpr std::uint32_t md5_t[64] = {
    0xD76AA478u, 0xE8C7B756u, 0x242070DBu, 0xC1BDCEEEu, 0xF57C0FAFu, 0x4787C62Au, 0xA8304613u, 0xFD469501u,
    0x698098D8u, 0x8B44F7AFu, 0xFFFF5BB1u, 0x895CD7BEu, 0x6B901122u, 0xFD987193u, 0xA679438Eu, 0x49B40821u,
    0xF61E2562u, 0xC040B340u, 0x265E5A51u, 0xE9B6C7AAu, 0xD62F105Du, 0x02441453u, 0xD8A1E681u, 0xE7D3FBC8u,
    0x21E1CDE6u, 0xC33707D6u, 0xF4D50D87u, 0x455A14EDu, 0xA9E3E905u, 0xFCEFA3F8u, 0x676F02D9u, 0x8D2A4C8Au,
    0xFFFA3942u, 0x8771F681u, 0x6D9D6122u, 0xFDE5380Cu, 0xA4BEEA44u, 0x4BDECFA9u, 0xF6BB4B60u, 0xBEBFBC70u,
    0x289B7EC6u, 0xEAA127FAu, 0xD4EF3085u, 0x04881D05u, 0xD9D4D039u, 0xE6DB99E5u, 0x1FA27CF8u, 0xC4AC5665u,
    0xF4292244u, 0x432AFF97u, 0xAB9423A7u, 0xFC93A039u, 0x655B59C3u, 0x8F0CCC92u, 0xFFEFF47Du, 0x85845DD1u,
    0x6FA87E4Fu, 0xFE2CE6E0u, 0xA3014314u, 0x4E0811A1u, 0xF7537E82u, 0xBD3AF235u, 0x2AD7D2BBu, 0xEB86D391u,
};
static_assert(md5_t[0] == 0xD76AA478u);   // T[1]
static_assert(md5_t[16] == 0xF61E2562u);  // T[17], the first of the second round
static_assert(md5_t[32] == 0xFFFA3942u);  // T[33], the first of the third round
static_assert(md5_t[48] == 0xF4292244u);  // T[49], the first of the fourth round
static_assert(md5_t[63] == 0xEB86D391u);  // T[64]

// Byte by byte, so the result does not depend on the machine's byte order or on alignment.
std::uint32_t load_little_endian(const std::uint8_t* p) {
  return std::uint32_t{p[0]} | std::uint32_t{p[1]} << 8 | std::uint32_t{p[2]} << 16 | std::uint32_t{p[3]} << 24;
}

void store_little_endian(std::uint8_t* p, std::uint32_t v) {
  p[0] = static_cast<std::uint8_t>(v);
  p[1] = static_cast<std::uint8_t>(v >> 8);
  p[2] = static_cast<std::uint8_t>(v >> 16);
  p[3] = static_cast<std::uint8_t>(v >> 24);
}

// The four auxiliary functions of RFC 1321.
constexpr std::uint32_t F(std::uint32_t x, std::uint32_t y, std::uint32_t z) { return (x & y) | (~x & z); }
constexpr std::uint32_t G(std::uint32_t x, std::uint32_t y, std::uint32_t z) { return (x & z) | (y & ~z); }
constexpr std::uint32_t H(std::uint32_t x, std::uint32_t y, std::uint32_t z) { return x ^ y ^ z; }
constexpr std::uint32_t I(std::uint32_t x, std::uint32_t y, std::uint32_t z) { return y ^ (x | ~z); }

// One step: a = b + ((a + f(b, c, d) + X[k] + T[i]) <<< s).
template <std::uint32_t (*f)(std::uint32_t, std::uint32_t, std::uint32_t)>
inline void step(std::uint32_t& a, std::uint32_t b, std::uint32_t c, std::uint32_t d, std::uint32_t x, int s,
                 std::uint32_t t) {
  a = b + std::rotl(a + f(b, c, d) + x + t, s);
}

// One 64-byte block into Chain. The block may lie in Buffer or anywhere in the caller's data.
void MD5Compress(MD5State& state, const std::uint8_t* block) {
  std::uint32_t X[16];
  for (int k = 0; k < 16; ++k) X[k] = load_little_endian(block + 4 * k);

  std::uint32_t a = state.Chain[0], b = state.Chain[1], c = state.Chain[2], d = state.Chain[3];

  // Round 1: words in order.
  step<F>(a, b, c, d, X[0], 7, md5_t[0]);
  step<F>(d, a, b, c, X[1], 12, md5_t[1]);
  step<F>(c, d, a, b, X[2], 17, md5_t[2]);
  step<F>(b, c, d, a, X[3], 22, md5_t[3]);
  step<F>(a, b, c, d, X[4], 7, md5_t[4]);
  step<F>(d, a, b, c, X[5], 12, md5_t[5]);
  step<F>(c, d, a, b, X[6], 17, md5_t[6]);
  step<F>(b, c, d, a, X[7], 22, md5_t[7]);
  step<F>(a, b, c, d, X[8], 7, md5_t[8]);
  step<F>(d, a, b, c, X[9], 12, md5_t[9]);
  step<F>(c, d, a, b, X[10], 17, md5_t[10]);
  step<F>(b, c, d, a, X[11], 22, md5_t[11]);
  step<F>(a, b, c, d, X[12], 7, md5_t[12]);
  step<F>(d, a, b, c, X[13], 12, md5_t[13]);
  step<F>(c, d, a, b, X[14], 17, md5_t[14]);
  step<F>(b, c, d, a, X[15], 22, md5_t[15]);

  // Round 2: word (1 + 5i) mod 16.
  step<G>(a, b, c, d, X[1], 5, md5_t[16]);
  step<G>(d, a, b, c, X[6], 9, md5_t[17]);
  step<G>(c, d, a, b, X[11], 14, md5_t[18]);
  step<G>(b, c, d, a, X[0], 20, md5_t[19]);
  step<G>(a, b, c, d, X[5], 5, md5_t[20]);
  step<G>(d, a, b, c, X[10], 9, md5_t[21]);
  step<G>(c, d, a, b, X[15], 14, md5_t[22]);
  step<G>(b, c, d, a, X[4], 20, md5_t[23]);
  step<G>(a, b, c, d, X[9], 5, md5_t[24]);
  step<G>(d, a, b, c, X[14], 9, md5_t[25]);
  step<G>(c, d, a, b, X[3], 14, md5_t[26]);
  step<G>(b, c, d, a, X[8], 20, md5_t[27]);
  step<G>(a, b, c, d, X[13], 5, md5_t[28]);
  step<G>(d, a, b, c, X[2], 9, md5_t[29]);
  step<G>(c, d, a, b, X[7], 14, md5_t[30]);
  step<G>(b, c, d, a, X[12], 20, md5_t[31]);

  // Round 3: word (5 + 3i) mod 16.
  step<H>(a, b, c, d, X[5], 4, md5_t[32]);
  step<H>(d, a, b, c, X[8], 11, md5_t[33]);
  step<H>(c, d, a, b, X[11], 16, md5_t[34]);
  step<H>(b, c, d, a, X[14], 23, md5_t[35]);
  step<H>(a, b, c, d, X[1], 4, md5_t[36]);
  step<H>(d, a, b, c, X[4], 11, md5_t[37]);
  step<H>(c, d, a, b, X[7], 16, md5_t[38]);
  step<H>(b, c, d, a, X[10], 23, md5_t[39]);
  step<H>(a, b, c, d, X[13], 4, md5_t[40]);
  step<H>(d, a, b, c, X[0], 11, md5_t[41]);
  step<H>(c, d, a, b, X[3], 16, md5_t[42]);
  step<H>(b, c, d, a, X[6], 23, md5_t[43]);
  step<H>(a, b, c, d, X[9], 4, md5_t[44]);
  step<H>(d, a, b, c, X[12], 11, md5_t[45]);
  step<H>(c, d, a, b, X[15], 16, md5_t[46]);
  step<H>(b, c, d, a, X[2], 23, md5_t[47]);

  // Round 4: word 7i mod 16.
  step<I>(a, b, c, d, X[0], 6, md5_t[48]);
  step<I>(d, a, b, c, X[7], 10, md5_t[49]);
  step<I>(c, d, a, b, X[14], 15, md5_t[50]);
  step<I>(b, c, d, a, X[5], 21, md5_t[51]);
  step<I>(a, b, c, d, X[12], 6, md5_t[52]);
  step<I>(d, a, b, c, X[3], 10, md5_t[53]);
  step<I>(c, d, a, b, X[10], 15, md5_t[54]);
  step<I>(b, c, d, a, X[1], 21, md5_t[55]);
  step<I>(a, b, c, d, X[8], 6, md5_t[56]);
  step<I>(d, a, b, c, X[15], 10, md5_t[57]);
  step<I>(c, d, a, b, X[6], 15, md5_t[58]);
  step<I>(b, c, d, a, X[13], 21, md5_t[59]);
  step<I>(a, b, c, d, X[4], 6, md5_t[60]);
  step<I>(d, a, b, c, X[11], 10, md5_t[61]);
  step<I>(c, d, a, b, X[2], 15, md5_t[62]);
  step<I>(b, c, d, a, X[9], 21, md5_t[63]);

  state.Chain[0] += a;
  state.Chain[1] += b;
  state.Chain[2] += c;
  state.Chain[3] += d;
}

}  // namespace

void MD5Start(MD5State& state) {
  std::memset(&state, 0, sizeof state);
  std::memcpy(state.Chain, md5_initial_chain, sizeof state.Chain);
}

void md5_portable(MD5State& state, const std::uint8_t* blocks, std::size_t count) {
  for (; count > 0; --count, blocks += 64) MD5Compress(state, blocks);
}

void MD5Feed(MD5State& state, const void* data, std::uint16_t count) { MD5FeedLong(state, data, count); }

void MD5FeedLong(MD5State& state, const void* data, std::int32_t count) {
  if (count <= 0) return;
  // The whole length is counted before any byte is taken; the order does not change the digest.
  AddBitCount64(state.BitCount, count);

  FeedBlocks<64>(state, data, count, active_kernels().md5.run);
}

void MD5Finish(MD5State& state, MD5Hash& digest) {
  // The 8-byte length, low word first and each word little-endian, ends the last block; from 56
  // bytes left on, the 0x80 byte takes a place that it needs and it moves to a block of its own.
  FinishBlocks<64, 8>(state, active_kernels().md5.run, [&state](std::uint8_t* length) {
    store_little_endian(length, state.BitCount[1]);
    store_little_endian(length + 4, state.BitCount[0]);
  });

  for (int i = 0; i < 4; ++i) store_little_endian(digest.data() + 4 * i, state.Chain[i]);
  WipeBytes(&state, sizeof state);
}
