// SHA1: the portable SHA-1 message digest of FIPS 180-4.
#include "hash/sha1.h"

#include <bit>
#include <cstring>

#include "hash/block_frame.h"
#include "hash/cpu.h"

namespace {

// H(0) of the standard, laid out like Chain so that a start copies it as one block of 20 bytes.
constexpr std::uint32_t sha1_initial_chain[5] = {0x67452301u, 0xEFCDAB89u, 0x98BADCFEu, 0x10325476u, 0xC3D2E1F0u};
static_assert(sizeof(sha1_initial_chain) == sizeof(SHA1State::Chain));

// The round constants K of the standard, one per group of twenty rounds.
constexpr std::uint32_t K0 = 0x5A827999u;   // rounds 0 to 19
constexpr std::uint32_t K20 = 0x6ED9EBA1u;  // rounds 20 to 39
constexpr std::uint32_t K40 = 0x8F1BBCDCu;  // rounds 40 to 59
constexpr std::uint32_t K60 = 0xCA62C1D6u;  // rounds 60 to 79

// Byte by byte, so the result does not depend on the machine's byte order.
std::uint32_t load_big_endian(const std::uint8_t* p) {
  return std::uint32_t{p[0]} << 24 | std::uint32_t{p[1]} << 16 | std::uint32_t{p[2]} << 8 | std::uint32_t{p[3]};
}

void store_big_endian(std::uint8_t* p, std::uint32_t v) {
  p[0] = static_cast<std::uint8_t>(v >> 24);
  p[1] = static_cast<std::uint8_t>(v >> 16);
  p[2] = static_cast<std::uint8_t>(v >> 8);
  p[3] = static_cast<std::uint8_t>(v);
}

// The round functions. Ch and Maj are written in forms with one operation fewer than the
// standard's (x AND y) XOR (NOT x AND z) and (x AND y) XOR (x AND z) XOR (y AND z); the values agree.
constexpr std::uint32_t choose(std::uint32_t b, std::uint32_t c, std::uint32_t d) { return ((c ^ d) & b) ^ d; }
constexpr std::uint32_t parity(std::uint32_t b, std::uint32_t c, std::uint32_t d) { return b ^ c ^ d; }
constexpr std::uint32_t majority(std::uint32_t b, std::uint32_t c, std::uint32_t d) { return (b & c) | ((b | c) & d); }

using RoundFunction = std::uint32_t (*)(std::uint32_t, std::uint32_t, std::uint32_t);

// One round of the standard (T = ROTL5(a) + f(b, c, d) + e + K + W; e = d; d = c; c = ROTL30(b);
// b = a; a = T) without moving the five words: T lands in the variable that held e, which becomes
// the next a, and ROTL30(b) is rotated in place. The caller shifts the roles by one per round.
template <RoundFunction f>
inline void sha1_round(std::uint32_t a, std::uint32_t& b, std::uint32_t c, std::uint32_t d, std::uint32_t& e,
                       std::uint32_t k, std::uint32_t w) {
  e += std::rotl(a, 5) + f(b, c, d) + k + w;
  b = std::rotl(b, 30);
}

// Five rounds: after them every variable is back in its first role.
template <RoundFunction f>
inline void sha1_five_rounds(std::uint32_t& a, std::uint32_t& b, std::uint32_t& c, std::uint32_t& d,
                             std::uint32_t& e, std::uint32_t k, const std::uint32_t* w) {
  sha1_round<f>(a, b, c, d, e, k, w[0]);
  sha1_round<f>(e, a, b, c, d, k, w[1]);
  sha1_round<f>(d, e, a, b, c, k, w[2]);
  sha1_round<f>(c, d, e, a, b, k, w[3]);
  sha1_round<f>(b, c, d, e, a, k, w[4]);
}

// The 64 bytes of Buffer into Chain.
void SHA1Compress(SHA1State& state) {
  // The whole schedule first, so the rounds below read it like the standard's Wt.
  std::uint32_t W[80];
  for (int t = 0; t < 16; ++t) W[t] = load_big_endian(state.Buffer + 4 * t);
  for (int t = 16; t < 80; ++t) W[t] = std::rotl(W[t - 3] ^ W[t - 8] ^ W[t - 14] ^ W[t - 16], 1);

  std::uint32_t a = state.Chain[0], b = state.Chain[1], c = state.Chain[2], d = state.Chain[3], e = state.Chain[4];

  sha1_five_rounds<choose>(a, b, c, d, e, K0, W + 0);
  sha1_five_rounds<choose>(a, b, c, d, e, K0, W + 5);
  sha1_five_rounds<choose>(a, b, c, d, e, K0, W + 10);
  sha1_five_rounds<choose>(a, b, c, d, e, K0, W + 15);

  sha1_five_rounds<parity>(a, b, c, d, e, K20, W + 20);
  sha1_five_rounds<parity>(a, b, c, d, e, K20, W + 25);
  sha1_five_rounds<parity>(a, b, c, d, e, K20, W + 30);
  sha1_five_rounds<parity>(a, b, c, d, e, K20, W + 35);

  sha1_five_rounds<majority>(a, b, c, d, e, K40, W + 40);
  sha1_five_rounds<majority>(a, b, c, d, e, K40, W + 45);
  sha1_five_rounds<majority>(a, b, c, d, e, K40, W + 50);
  sha1_five_rounds<majority>(a, b, c, d, e, K40, W + 55);

  sha1_five_rounds<parity>(a, b, c, d, e, K60, W + 60);
  sha1_five_rounds<parity>(a, b, c, d, e, K60, W + 65);
  sha1_five_rounds<parity>(a, b, c, d, e, K60, W + 70);
  sha1_five_rounds<parity>(a, b, c, d, e, K60, W + 75);

  state.Chain[0] += a;
  state.Chain[1] += b;
  state.Chain[2] += c;
  state.Chain[3] += d;
  state.Chain[4] += e;
}

}  // namespace

void SHA1Start(SHA1State& state) {
  std::memset(&state, 0, sizeof state);
  std::memcpy(state.Chain, sha1_initial_chain, sizeof state.Chain);
}

void sha1_portable(SHA1State& state, const std::uint8_t* blocks, std::size_t count) {
  // The compression reads its block from the record only, so each block is copied in first.
  for (; count > 0; --count, blocks += 64) {
    if (blocks != state.Buffer) std::memcpy(state.Buffer, blocks, 64);
    SHA1Compress(state);
  }
}

void SHA1Feed(SHA1State& state, const void* data, std::uint16_t count) { SHA1FeedLong(state, data, count); }

void SHA1FeedLong(SHA1State& state, const void* data, std::int32_t count) {
  if (count <= 0) return;
  // The whole length is counted before any byte is taken; the order does not change the digest.
  AddBitCount64(state.BitCount, count);

  FeedBlocks<64>(state, data, count, active_kernels().sha1.run);
}

void SHA1Finish(SHA1State& state, SHA1Hash& digest) {
  // The 8-byte length, big-endian, ends the last block; from 56 bytes left on, the 0x80 byte takes
  // a place that it needs and it moves to a block of its own.
  FinishBlocks<64, 8>(state, active_kernels().sha1.run, [&state](std::uint8_t* length) {
    StoreBigEndian64(length, std::uint64_t{state.BitCount[0]} << 32 | state.BitCount[1]);
  });

  for (int i = 0; i < 5; ++i) store_big_endian(digest.data() + 4 * i, state.Chain[i]);
  WipeBytes(&state, sizeof state);
}
