// Whirl512: the Whirlpool message digest of ISO/IEC 10118-3, portable, over eight 32-bit tables.
#include "hash/whirl512.h"

#include <array>
#include <cstring>

#include "hash/block_frame.h"
#include "hash/cpu.h"
#include "hash/whirl512_constants.h"

namespace {

// The S-box (from its mini-boxes), the products in GF(2^8) and the circulant row are shared with
// the fast kernels.
using whirl512_constants::circulant_row;
using whirl512_constants::gf_multiply;
using whirl512_constants::sbox;

// Table j, entry x: bytes (0 - j) to (3 - j) mod 8 of c(x) = S·(1, 1, 4, 1, 8, 5, 2, 9), lowest
// first, i.e. one half of the row c(x) rotated j bytes towards its end. Tables j and j + 4 together
// are that whole rotated row, which is what one input byte in column j adds to an output row.
consteval std::array<std::array<std::uint32_t, 256>, 8> make_tables() {
  std::array<std::array<std::uint32_t, 256>, 8> tables{};
  for (int x = 0; x < 256; ++x) {
    std::uint8_t c[8]{};
    for (int i = 0; i < 8; ++i) c[i] = gf_multiply(sbox[x], circulant_row[i]);
    for (int j = 0; j < 8; ++j) {
      std::uint32_t word = 0;
      for (int i = 3; i >= 0; --i) word = word << 8 | c[(i - j + 8) % 8];
      tables[j][x] = word;
    }
  }
  return tables;
}

constexpr std::array<std::array<std::uint32_t, 256>, 8> tables = make_tables();
static_assert(tables[0][0] == 0x18601818u);  // bytes 18 18 60 18
static_assert(tables[4][0] == 0xD83078C0u);  // bytes C0 78 30 D8
static_assert(tables[1][0] == 0x601818D8u);  // c(0) rotated by one: D8 18 18 60
static_assert(tables[5][0] == 0x3078C018u);  //                     18 C0 78 30
static_assert(tables[0][1] == 0x238C2323u && tables[4][1] == 0x2646AF05u);

// RCr is S[8(r - 1)] to S[8(r - 1) + 7]; only row 0 of the round-constant matrix is non-zero.
consteval std::array<std::uint8_t, 80> make_round_constants() {
  std::array<std::uint8_t, 80> constants{};
  for (int i = 0; i < 80; ++i) constants[i] = sbox[i];
  return constants;
}

constexpr std::array<std::uint8_t, 80> round_constants = make_round_constants();
static_assert(round_constants[0] == 0x18 && round_constants[1] == 0x23 && round_constants[2] == 0xC6 &&
              round_constants[3] == 0xE8 && round_constants[4] == 0x87 && round_constants[5] == 0xB8 &&
              round_constants[6] == 0x01 && round_constants[7] == 0x4F);
static_assert(round_constants[72] == 0xCA && round_constants[79] == 0x33);  // RC10

void store_le32(std::uint8_t* out, std::uint32_t word) {
  out[0] = static_cast<std::uint8_t>(word);
  out[1] = static_cast<std::uint8_t>(word >> 8);
  out[2] = static_cast<std::uint8_t>(word >> 16);
  out[3] = static_cast<std::uint8_t>(word >> 24);
}

// Output row r: the byte in column k comes from row (r - k) mod 8, which is the cyclical
// permutation; its table entry carries the S-box and the diffusion matrix.
inline void round_row(const std::uint8_t* in, std::uint8_t* out, int r) {
  const std::uint8_t b0 = in[8 * ((r + 8) & 7) + 0];
  const std::uint8_t b1 = in[8 * ((r + 7) & 7) + 1];
  const std::uint8_t b2 = in[8 * ((r + 6) & 7) + 2];
  const std::uint8_t b3 = in[8 * ((r + 5) & 7) + 3];
  const std::uint8_t b4 = in[8 * ((r + 4) & 7) + 4];
  const std::uint8_t b5 = in[8 * ((r + 3) & 7) + 5];
  const std::uint8_t b6 = in[8 * ((r + 2) & 7) + 6];
  const std::uint8_t b7 = in[8 * ((r + 1) & 7) + 7];
  store_le32(out + 8 * r, tables[0][b0] ^ tables[1][b1] ^ tables[2][b2] ^ tables[3][b3] ^
                              tables[4][b4] ^ tables[5][b5] ^ tables[6][b6] ^ tables[7][b7]);
  store_le32(out + 8 * r + 4, tables[4][b0] ^ tables[5][b1] ^ tables[6][b2] ^ tables[7][b3] ^
                                  tables[0][b4] ^ tables[1][b5] ^ tables[2][b6] ^ tables[3][b7]);
}

// One round of the block cipher without its key addition: S-box, cyclical permutation and linear
// diffusion. in and out must not overlap, since every output row reads all eight input rows.
void Whirl512Round(const std::uint8_t (&in)[64], std::uint8_t (&out)[64]) {
  round_row(in, out, 0);
  round_row(in, out, 1);
  round_row(in, out, 2);
  round_row(in, out, 3);
  round_row(in, out, 4);
  round_row(in, out, 5);
  round_row(in, out, 6);
  round_row(in, out, 7);
}

void add_round_constant(std::uint8_t (&key)[64], int round) {
  for (int i = 0; i < 8; ++i) key[i] ^= round_constants[8 * (round - 1) + i];
}

void xor_into(std::uint8_t (&target)[64], const std::uint8_t (&a)[64], const std::uint8_t (&b)[64]) {
  for (int i = 0; i < 64; ++i) target[i] = a[i] ^ b[i];
}

// Miyaguchi-Preneel over the ten-round cipher keyed by Chain. Two rounds per pass let the three
// areas swap roles (key, cipher state, scratch) instead of being copied back after every round:
// each pass ends with the key in x and the cipher state in y again.
void Whirl512Compress(Whirl512State& state) {
  std::uint8_t x[64], y[64], z[64];
  std::memcpy(x, state.Chain, 64);
  xor_into(y, state.Chain, state.Buffer);
  for (int pass = 0; pass < 5; ++pass) {
    Whirl512Round(x, z);
    add_round_constant(z, 2 * pass + 1);
    Whirl512Round(y, x);
    xor_into(y, z, x);
    Whirl512Round(z, x);
    add_round_constant(x, 2 * pass + 2);
    Whirl512Round(y, z);
    xor_into(y, x, z);
  }
  for (int i = 0; i < 64; ++i) state.Chain[i] ^= y[i] ^ state.Buffer[i];
}

void Whirl512AddBitCount(Whirl512State& state, std::int32_t count) { AddBitCount128(state.BitCount, count); }

}  // namespace

void whirl512_portable(Whirl512State& state, const std::uint8_t* blocks, std::size_t count) {
  // The compression reads its block only from the record, so each block is copied in first.
  for (; count > 0; --count, blocks += 64) {
    if (blocks != state.Buffer) std::memcpy(state.Buffer, blocks, 64);
    Whirl512Compress(state);
  }
}

void Whirl512Start(Whirl512State& state) { std::memset(&state, 0, sizeof state); }

void Whirl512Feed(Whirl512State& state, const void* data, std::uint16_t count) {
  Whirl512FeedLong(state, data, count);
}

void Whirl512FeedLong(Whirl512State& state, const void* data, std::int32_t count) {
  if (count <= 0) return;
  Whirl512AddBitCount(state, count);
  FeedBlocks<64>(state, data, count, active_kernels().whirl512.run);
}

void Whirl512Finish(Whirl512State& state, Whirl512Hash& digest) {
  // The 32-byte length field ends the last block; from 32 bytes left on, the 0x80 byte takes a
  // place that it needs and it moves to a block of its own.
  FinishBlocks<64, 32>(state, active_kernels().whirl512.run, [&state](std::uint8_t* length) {
    // The top half of the 256-bit length is always 0 with a 128-bit counter.
    std::memset(length, 0, 16);
    StoreBigEndian64(length + 16, std::uint64_t{state.BitCount[3]} << 32 | state.BitCount[2]);
    StoreBigEndian64(length + 24, std::uint64_t{state.BitCount[1]} << 32 | state.BitCount[0]);
  });
  std::memcpy(digest.data(), state.Chain, 64);
  WipeBytes(&state, sizeof state);
}
