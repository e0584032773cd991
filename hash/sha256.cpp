// SHA256 and SHA224: the SHA-256 and SHA-224 hash computations and padding of FIPS 180-4.
#include "hash/sha256.h"

#include <bit>
#include <cstring>

#include "hash/block_frame.h"
#include "hash/cpu.h"

namespace {

// FIPS 180-4, 4.2.2: the first 32 bits of the fractional parts of the cube roots of the first
// sixty-four primes.
constexpr std::uint32_t K[64] = {
    0x428a2f98, 0x71374491, 0xb5c0fbcf, 0xe9b5dba5, 0x3956c25b, 0x59f111f1, 0x923f82a4, 0xab1c5ed5,
    0xd807aa98, 0x12835b01, 0x243185be, 0x550c7dc3, 0x72be5d74, 0x80deb1fe, 0x9bdc06a7, 0xc19bf174,
    0xe49b69c1, 0xefbe4786, 0x0fc19dc6, 0x240ca1cc, 0x2de92c6f, 0x4a7484aa, 0x5cb0a9dc, 0x76f988da,
    0x983e5152, 0xa831c66d, 0xb00327c8, 0xbf597fc7, 0xc6e00bf3, 0xd5a79147, 0x06ca6351, 0x14292967,
    0x27b70a85, 0x2e1b2138, 0x4d2c6dfc, 0x53380d13, 0x650a7354, 0x766a0abb, 0x81c2c92e, 0x92722c85,
    0xa2bfe8a1, 0xa81a664b, 0xc24b8b70, 0xc76c51a3, 0xd192e819, 0xd6990624, 0xf40e3585, 0x106aa070,
    0x19a4c116, 0x1e376c08, 0x2748774c, 0x34b0bcb5, 0x391c0cb3, 0x4ed8aa4a, 0x5b9cca4f, 0x682e6ff3,
    0x748f82ee, 0x78a5636f, 0x84c87814, 0x8cc70208, 0x90befffa, 0xa4506ceb, 0xbef9a3f7, 0xc67178f2,
};

// FIPS 180-4, 5.3.3: the first 32 bits of the fractional parts of the square roots of the first
// eight primes.
constexpr std::uint32_t sha256_initial[8] = {
    0x6a09e667, 0xbb67ae85, 0x3c6ef372, 0xa54ff53a, 0x510e527f, 0x9b05688c, 0x1f83d9ab, 0x5be0cd19,
};

// FIPS 180-4, 5.3.2: the second 32 bits of the fractional parts of the square roots of the ninth
// to sixteenth primes.
constexpr std::uint32_t sha224_initial[8] = {
    0xc1059ed8, 0x367cd507, 0x3070dd17, 0xf70e5939, 0xffc00b31, 0x68581511, 0x64f98fa7, 0xbefa4fa4,
};

// Start copies an initial value over Chain as one block, so both must have Chain's layout.
static_assert(sizeof(sha256_initial) == sizeof(SHA256State::Chain));
static_assert(sizeof(sha224_initial) == sizeof(SHA256State::Chain));

std::uint32_t load_big_endian(const std::uint8_t* p) {
  return std::uint32_t{p[0]} << 24 | std::uint32_t{p[1]} << 16 | std::uint32_t{p[2]} << 8 | p[3];
}

void store_big_endian(std::uint8_t* p, std::uint32_t v) {
  p[0] = static_cast<std::uint8_t>(v >> 24);
  p[1] = static_cast<std::uint8_t>(v >> 16);
  p[2] = static_cast<std::uint8_t>(v >> 8);
  p[3] = static_cast<std::uint8_t>(v);
}

std::uint32_t small_sigma0(std::uint32_t x) { return std::rotr(x, 7) ^ std::rotr(x, 18) ^ (x >> 3); }
std::uint32_t small_sigma1(std::uint32_t x) { return std::rotr(x, 17) ^ std::rotr(x, 19) ^ (x >> 10); }
std::uint32_t big_sigma0(std::uint32_t x) { return std::rotr(x, 2) ^ std::rotr(x, 13) ^ std::rotr(x, 22); }
std::uint32_t big_sigma1(std::uint32_t x) { return std::rotr(x, 6) ^ std::rotr(x, 11) ^ std::rotr(x, 25); }
// Same values as the standard's (e & f) ^ (~e & g) and (a & b) ^ (a & c) ^ (b & c), fewer operations.
std::uint32_t choose(std::uint32_t e, std::uint32_t f, std::uint32_t g) { return ((f ^ g) & e) ^ g; }
std::uint32_t majority(std::uint32_t a, std::uint32_t b, std::uint32_t c) { return ((a | b) & c) | (a & b); }

// One round. Instead of moving all eight words down, the caller rotates the roles it passes in:
// the new e lands where d was and the new a where h was.
void compress_round(std::uint32_t a, std::uint32_t b, std::uint32_t c, std::uint32_t& d, std::uint32_t e,
                    std::uint32_t f, std::uint32_t g, std::uint32_t& h, std::uint32_t k, std::uint32_t w) {
  const std::uint32_t t1 = h + big_sigma1(e) + choose(e, f, g) + k + w;
  const std::uint32_t t2 = big_sigma0(a) + majority(a, b, c);
  d += t1;
  h = t1 + t2;
}

// Reads its block from Buffer only, so that a faster kernel can take its place over the record.
void SHA256Compress(SHA256State& state) {
  std::uint32_t w[64];
  for (int t = 0; t < 16; ++t) w[t] = load_big_endian(state.Buffer + 4 * t);
  for (int t = 16; t < 64; ++t) w[t] = small_sigma1(w[t - 2]) + w[t - 7] + small_sigma0(w[t - 15]) + w[t - 16];

  std::uint32_t a = state.Chain[0], b = state.Chain[1], c = state.Chain[2], d = state.Chain[3];
  std::uint32_t e = state.Chain[4], f = state.Chain[5], g = state.Chain[6], h = state.Chain[7];
  // After eight rounds every word is back in its first role.
  for (int t = 0; t < 64; t += 8) {
    compress_round(a, b, c, d, e, f, g, h, K[t + 0], w[t + 0]);
    compress_round(h, a, b, c, d, e, f, g, K[t + 1], w[t + 1]);
    compress_round(g, h, a, b, c, d, e, f, K[t + 2], w[t + 2]);
    compress_round(f, g, h, a, b, c, d, e, K[t + 3], w[t + 3]);
    compress_round(e, f, g, h, a, b, c, d, K[t + 4], w[t + 4]);
    compress_round(d, e, f, g, h, a, b, c, K[t + 5], w[t + 5]);
    compress_round(c, d, e, f, g, h, a, b, K[t + 6], w[t + 6]);
    compress_round(b, c, d, e, f, g, h, a, K[t + 7], w[t + 7]);
  }
  state.Chain[0] += a;
  state.Chain[1] += b;
  state.Chain[2] += c;
  state.Chain[3] += d;
  state.Chain[4] += e;
  state.Chain[5] += f;
  state.Chain[6] += g;
  state.Chain[7] += h;
}

void start_with(SHA256State& state, const std::uint32_t (&initial)[8]) {
  std::memset(&state, 0, sizeof state);
  std::memcpy(state.Chain, initial, sizeof state.Chain);
}

// Pads and compresses the last block or two, writes the digest's words of Chain (all eight for
// SHA-256, the first seven for SHA-224, so nothing past the caller's 28 bytes is written) and wipes
// the record. The 8-byte length, big-endian, ends the last block; from 56 bytes left on, the 0x80
// byte takes a place that it needs and it moves to a block of its own.
template <std::size_t DigestSize>
void finish_into(SHA256State& state, std::array<std::uint8_t, DigestSize>& digest) {
  static_assert(DigestSize % 4 == 0 && DigestSize <= sizeof state.Chain);
  FinishBlocks<64, 8>(state, active_kernels().sha256.run, [&state](std::uint8_t* length) {
    StoreBigEndian64(length, std::uint64_t{state.BitCount[0]} << 32 | state.BitCount[1]);
  });
  for (std::size_t i = 0; i < DigestSize / 4; ++i) store_big_endian(digest.data() + 4 * i, state.Chain[i]);
  WipeBytes(&state, sizeof state);
}

}  // namespace

// The portable block kernel: count whole blocks into Chain, each passed through Buffer as the
// compression wants it (memmove, since the blocks may be Buffer itself). Buffer keeps the last one.
void sha256_portable(SHA256State& state, const std::uint8_t* blocks, std::size_t count) {
  for (; count > 0; --count, blocks += 64) {
    std::memmove(state.Buffer, blocks, 64);
    SHA256Compress(state);
  }
}

void SHA256Start(SHA256State& state) { start_with(state, sha256_initial); }

void SHA224Start(SHA256State& state) { start_with(state, sha224_initial); }

void SHA256Feed(SHA256State& state, const void* data, std::uint16_t count) { SHA256FeedLong(state, data, count); }

void SHA224Feed(SHA256State& state, const void* data, std::uint16_t count) { SHA256FeedLong(state, data, count); }

void SHA256FeedLong(SHA256State& state, const void* data, std::int32_t count) {
  if (count <= 0) return;
  AddBitCount64(state.BitCount, count);
  FeedBlocks<64>(state, data, count, active_kernels().sha256.run);
}

void SHA256Finish(SHA256State& state, SHA256Hash& digest) { finish_into(state, digest); }

void SHA224Finish(SHA256State& state, SHA224Hash& digest) { finish_into(state, digest); }
