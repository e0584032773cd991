// SHA512 and SHA384: the SHA-512 and SHA-384 hash computations and padding of FIPS 180-4.
#include "hash/sha512.h"

#include <bit>
#include <cstring>

#include "hash/block_frame.h"
#include "hash/cpu.h"

namespace {

// FIPS 180-4, 4.2.3: the first 64 bits of the fractional parts of the cube roots of the first
// eighty primes.
constexpr std::uint64_t K[80] = {
    0x428a2f98d728ae22, 0x7137449123ef65cd, 0xb5c0fbcfec4d3b2f, 0xe9b5dba58189dbbc, 0x3956c25bf348b538,
    0x59f111f1b605d019, 0x923f82a4af194f9b, 0xab1c5ed5da6d8118, 0xd807aa98a3030242, 0x12835b0145706fbe,
    0x243185be4ee4b28c, 0x550c7dc3d5ffb4e2, 0x72be5d74f27b896f, 0x80deb1fe3b1696b1, 0x9bdc06a725c71235,
    0xc19bf174cf692694, 0xe49b69c19ef14ad2, 0xefbe4786384f25e3, 0x0fc19dc68b8cd5b5, 0x240ca1cc77ac9c65,
    0x2de92c6f592b0275, 0x4a7484aa6ea6e483, 0x5cb0a9dcbd41fbd4, 0x76f988da831153b5, 0x983e5152ee66dfab,
    0xa831c66d2db43210, 0xb00327c898fb213f, 0xbf597fc7beef0ee4, 0xc6e00bf33da88fc2, 0xd5a79147930aa725,
    0x06ca6351e003826f, 0x142929670a0e6e70, 0x27b70a8546d22ffc, 0x2e1b21385c26c926, 0x4d2c6dfc5ac42aed,
    0x53380d139d95b3df, 0x650a73548baf63de, 0x766a0abb3c77b2a8, 0x81c2c92e47edaee6, 0x92722c851482353b,
    0xa2bfe8a14cf10364, 0xa81a664bbc423001, 0xc24b8b70d0f89791, 0xc76c51a30654be30, 0xd192e819d6ef5218,
    0xd69906245565a910, 0xf40e35855771202a, 0x106aa07032bbd1b8, 0x19a4c116b8d2d0c8, 0x1e376c085141ab53,
    0x2748774cdf8eeb99, 0x34b0bcb5e19b48a8, 0x391c0cb3c5c95a63, 0x4ed8aa4ae3418acb, 0x5b9cca4f7763e373,
    0x682e6ff3d6b2b8a3, 0x748f82ee5defb2fc, 0x78a5636f43172f60, 0x84c87814a1f0ab72, 0x8cc702081a6439ec,
    0x90befffa23631e28, 0xa4506cebde82bde9, 0xbef9a3f7b2c67915, 0xc67178f2e372532b, 0xca273eceea26619c,
    0xd186b8c721c0c207, 0xeada7dd6cde0eb1e, 0xf57d4f7fee6ed178, 0x06f067aa72176fba, 0x0a637dc5a2c898a6,
    0x113f9804bef90dae, 0x1b710b35131c471b, 0x28db77f523047d84, 0x32caab7b40c72493, 0x3c9ebe0a15c9bebc,
    0x431d67c49c100d4c, 0x4cc5d4becb3e42b6, 0x597f299cfc657e2a, 0x5fcb6fab3ad6faec, 0x6c44198c4a475817,
};

// FIPS 180-4, 5.3.5: the first 64 bits of the fractional parts of the square roots of the first
// eight primes.
constexpr std::uint64_t sha512_initial[8] = {
    0x6a09e667f3bcc908, 0xbb67ae8584caa73b, 0x3c6ef372fe94f82b, 0xa54ff53a5f1d36f1,
    0x510e527fade682d1, 0x9b05688c2b3e6c1f, 0x1f83d9abfb41bd6b, 0x5be0cd19137e2179,
};

// FIPS 180-4, 5.3.4: the first 64 bits of the fractional parts of the square roots of the ninth
// to sixteenth primes.
constexpr std::uint64_t sha384_initial[8] = {
    0xcbbb9d5dc1059ed8, 0x629a292a367cd507, 0x9159015a3070dd17, 0x152fecd8f70e5939,
    0x67332667ffc00b31, 0x8eb44a8768581511, 0xdb0c2e0d64f98fa7, 0x47b5481dbefa4fa4,
};

// Start copies an initial value over Chain as one block, so both must have Chain's layout.
static_assert(sizeof(sha512_initial) == sizeof(SHA512State::Chain));
static_assert(sizeof(sha384_initial) == sizeof(SHA512State::Chain));

std::uint64_t load_big_endian(const std::uint8_t* p) {
  std::uint64_t v = 0;
  for (int i = 0; i < 8; ++i) v = v << 8 | p[i];
  return v;
}

void store_big_endian(std::uint8_t* p, std::uint64_t v) {
  for (int i = 7; i >= 0; --i, v >>= 8) p[i] = static_cast<std::uint8_t>(v);
}

std::uint64_t small_sigma0(std::uint64_t x) { return std::rotr(x, 1) ^ std::rotr(x, 8) ^ (x >> 7); }
std::uint64_t small_sigma1(std::uint64_t x) { return std::rotr(x, 19) ^ std::rotr(x, 61) ^ (x >> 6); }
std::uint64_t big_sigma0(std::uint64_t x) { return std::rotr(x, 28) ^ std::rotr(x, 34) ^ std::rotr(x, 39); }
std::uint64_t big_sigma1(std::uint64_t x) { return std::rotr(x, 14) ^ std::rotr(x, 18) ^ std::rotr(x, 41); }
// Same values as the standard's (e & f) ^ (~e & g) and (a & b) ^ (a & c) ^ (b & c), fewer operations.
std::uint64_t choose(std::uint64_t e, std::uint64_t f, std::uint64_t g) { return ((f ^ g) & e) ^ g; }
std::uint64_t majority(std::uint64_t a, std::uint64_t b, std::uint64_t c) { return ((a | b) & c) | (a & b); }

// One round. Instead of moving all eight words down, the caller rotates the roles it passes in:
// the new e lands where d was and the new a where h was.
void compress_round(std::uint64_t a, std::uint64_t b, std::uint64_t c, std::uint64_t& d, std::uint64_t e,
                    std::uint64_t f, std::uint64_t g, std::uint64_t& h, std::uint64_t k, std::uint64_t w) {
  const std::uint64_t t1 = h + big_sigma1(e) + choose(e, f, g) + k + w;
  const std::uint64_t t2 = big_sigma0(a) + majority(a, b, c);
  d += t1;
  h = t1 + t2;
}

// Reads its block from Buffer only, so that a faster kernel can take its place over the record.
void SHA512Compress(SHA512State& state) {
  std::uint64_t w[80];
  for (int t = 0; t < 16; ++t) w[t] = load_big_endian(state.Buffer + 8 * t);
  for (int t = 16; t < 80; ++t) w[t] = small_sigma1(w[t - 2]) + w[t - 7] + small_sigma0(w[t - 15]) + w[t - 16];

  std::uint64_t a = state.Chain[0], b = state.Chain[1], c = state.Chain[2], d = state.Chain[3];
  std::uint64_t e = state.Chain[4], f = state.Chain[5], g = state.Chain[6], h = state.Chain[7];
  // After eight rounds every word is back in its first role.
  for (int t = 0; t < 80; t += 8) {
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

// count * 8 needs up to 34 bits; the 128-bit counter takes it whole and wraps modulo 2^128.
void SHA512AddBitCount(SHA512State& state, std::int32_t count) { AddBitCount128(state.BitCount, count); }

void start_with(SHA512State& state, const std::uint64_t (&initial)[8]) {
  std::memset(&state, 0, sizeof state);
  std::memcpy(state.Chain, initial, sizeof state.Chain);
}

// Pads and compresses the last block or two, writes the digest's words of Chain (all eight for
// SHA-512, the first six for SHA-384, so nothing past the caller's 48 bytes is written) and wipes
// the record. The 16-byte length ends the last block; from 112 bytes left on, the 0x80 byte takes
// a place that it needs and it moves to a block of its own.
template <std::size_t DigestSize>
void finish_into(SHA512State& state, std::array<std::uint8_t, DigestSize>& digest) {
  static_assert(DigestSize % 8 == 0 && DigestSize <= sizeof state.Chain);
  FinishBlocks<128, 16>(state, active_kernels().sha512.run, [&state](std::uint8_t* length) {
    // The counter is held least significant word first; the standard wants the 128-bit length
    // big-endian, so the words go out in reverse.
    store_big_endian(length, std::uint64_t{state.BitCount[3]} << 32 | state.BitCount[2]);
    store_big_endian(length + 8, std::uint64_t{state.BitCount[1]} << 32 | state.BitCount[0]);
  });
  for (std::size_t i = 0; i < DigestSize / 8; ++i) store_big_endian(digest.data() + 8 * i, state.Chain[i]);
  WipeBytes(&state, sizeof state);
}

}  // namespace

// The portable block kernel: count whole blocks into Chain, each passed through Buffer as the
// compression wants it (memmove, since the blocks may be Buffer itself). Buffer keeps the last one.
void sha512_portable(SHA512State& state, const std::uint8_t* blocks, std::size_t count) {
  for (; count > 0; --count, blocks += 128) {
    std::memmove(state.Buffer, blocks, 128);
    SHA512Compress(state);
  }
}

void SHA512Start(SHA512State& state) { start_with(state, sha512_initial); }

void SHA384Start(SHA512State& state) { start_with(state, sha384_initial); }

void SHA512Feed(SHA512State& state, const void* data, std::uint16_t count) { SHA512FeedLong(state, data, count); }

void SHA384Feed(SHA512State& state, const void* data, std::uint16_t count) { SHA512FeedLong(state, data, count); }

void SHA512FeedLong(SHA512State& state, const void* data, std::int32_t count) {
  if (count <= 0) return;
  SHA512AddBitCount(state, count);
  FeedBlocks<128>(state, data, count, active_kernels().sha512.run);
}

void SHA512Finish(SHA512State& state, SHA512Hash& digest) { finish_into(state, digest); }

void SHA384Finish(SHA512State& state, SHA384Hash& digest) { finish_into(state, digest); }
