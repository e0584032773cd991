// Whirl512 block kernel "table64": Whirlpool (ISO/IEC 10118-3) in portable C++ with eight 64-bit
// look-up tables, the key schedule and the cipher state side by side as eight 64-bit rows each.
#include <array>
#include <bit>
#include <cstdint>
#include <cstring>

#include "hash/kernels.h"
#include "hash/whirl512.h"
#include "hash/whirl512_constants.h"
#include "hash/whirl512_tables.h"

namespace {

using whirl512_constants::round_constants;
constexpr const auto& tables = whirl512_tables::rotated_row_tables;

// The 8 x 8 matrix as eight little-endian rows: byte k of row r is column k.
struct Matrix {
  std::uint64_t row[8];
};

// GCC 12 does not merge a byte-by-byte little-endian load into one move, so the word is copied
// whole and swapped only on a big-endian machine.
std::uint64_t from_little_endian(std::uint64_t word) {
  if constexpr (std::endian::native == std::endian::big) {
    std::uint64_t swapped = 0;
    for (int i = 0; i < 8; ++i, word >>= 8) swapped = swapped << 8 | (word & 0xFF);
    return swapped;
  }
  return word;
}

std::uint64_t load_le64(const std::uint8_t* p) {
  std::uint64_t word;
  std::memcpy(&word, p, 8);
  return from_little_endian(word);
}

void store_le64(std::uint8_t* p, std::uint64_t word) {
  word = from_little_endian(word);
  std::memcpy(p, &word, 8);
}

// Column k of input row i lands in output row (i + k) mod 8: the cyclical permutation. Walking
// each input row byte by byte takes one shift per two bytes, as the low two bytes of a register
// can be read directly.
template <int i>
[[gnu::always_inline]] inline void scatter_row(std::uint64_t x, Matrix& out) {
  out.row[i] ^= tables[0][x & 0xFF];
  out.row[(i + 1) & 7] ^= tables[1][(x >> 8) & 0xFF];
  x >>= 16;
  out.row[(i + 2) & 7] ^= tables[2][x & 0xFF];
  out.row[(i + 3) & 7] ^= tables[3][(x >> 8) & 0xFF];
  x >>= 16;
  out.row[(i + 4) & 7] ^= tables[4][x & 0xFF];
  out.row[(i + 5) & 7] ^= tables[5][(x >> 8) & 0xFF];
  x >>= 16;
  out.row[(i + 6) & 7] ^= tables[6][x & 0xFF];
  out.row[(i + 7) & 7] ^= tables[7][x >> 8];
}

// One round without the key: S-box, cyclical permutation and diffusion, with add XORed in.
[[gnu::always_inline]] inline Matrix round(const Matrix& in, const Matrix& add) {
  Matrix out = add;
  scatter_row<0>(in.row[0], out);
  scatter_row<1>(in.row[1], out);
  scatter_row<2>(in.row[2], out);
  scatter_row<3>(in.row[3], out);
  scatter_row<4>(in.row[4], out);
  scatter_row<5>(in.row[5], out);
  scatter_row<6>(in.row[6], out);
  scatter_row<7>(in.row[7], out);
  return out;
}

}  // namespace

void whirl512_table64(Whirl512State& state, const std::uint8_t* blocks, std::size_t count) {
  Matrix chain;
  for (int r = 0; r < 8; ++r) chain.row[r] = load_le64(state.Chain + 8 * r);
  for (; count > 0; --count, blocks += 64) {
    // Miyaguchi-Preneel: the cipher keyed by the chain encrypts the block; chain ^= block ^ result.
    Matrix block, key = chain, cipher;
    for (int r = 0; r < 8; ++r) {
      block.row[r] = load_le64(blocks + 8 * r);
      cipher.row[r] = chain.row[r] ^ block.row[r];
    }
    for (int i = 0; i < 10; ++i) {
      key = round(key, Matrix{{round_constants[i], 0, 0, 0, 0, 0, 0, 0}});
      cipher = round(cipher, key);
    }
    for (int r = 0; r < 8; ++r) chain.row[r] ^= cipher.row[r] ^ block.row[r];
  }
  for (int r = 0; r < 8; ++r) store_le64(state.Chain + 8 * r, chain.row[r]);
}
