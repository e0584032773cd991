// Whirl512 kernel constants: the Whirlpool S-box, diffusion matrix and round constants of
// ISO/IEC 10118-3, and the forms the fast kernels use them in, all derived at compile time.
#pragma once

#include <array>
#include <cstdint>

namespace whirl512_constants {

// The S-box as the standard builds it: the high and low nibbles go through the mini-boxes E and
// E^-1, meet in the box R, and leave through E and E^-1 again.
inline constexpr std::uint8_t mini_box_e[16] = {0x1, 0xB, 0x9, 0xC, 0xD, 0x6, 0xF, 0x3,
                                                0xE, 0x8, 0x7, 0x4, 0xA, 0x2, 0x5, 0x0};
inline constexpr std::uint8_t mini_box_r[16] = {0x7, 0xC, 0xB, 0xD, 0xE, 0x4, 0x9, 0xF,
                                                0x6, 0x3, 0x8, 0xA, 0x2, 0x5, 0x1, 0x0};

consteval std::array<std::uint8_t, 256> make_sbox() {
  std::uint8_t e_inverse[16]{};
  for (std::uint8_t i = 0; i < 16; ++i) e_inverse[mini_box_e[i]] = i;
  std::array<std::uint8_t, 256> box{};
  for (int x = 0; x < 256; ++x) {
    const std::uint8_t high = mini_box_e[x >> 4];
    const std::uint8_t low = e_inverse[x & 15];
    const std::uint8_t middle = mini_box_r[high ^ low];
    box[x] = static_cast<std::uint8_t>(mini_box_e[high ^ middle] << 4 | e_inverse[low ^ middle]);
  }
  return box;
}

// 64-byte aligned so that a vector kernel can load it as four whole registers.
alignas(64) inline constexpr std::array<std::uint8_t, 256> sbox = make_sbox();
static_assert(sbox[0x00] == 0x18 && sbox[0x01] == 0x23 && sbox[0x02] == 0xC6 && sbox[0x03] == 0xE8);
static_assert(sbox[0x10] == 0x60 && sbox[0x4F] == 0x33 && sbox[0xFF] == 0x86);

// Product in GF(2^8) with the reduction polynomial x^8 + x^4 + x^3 + x^2 + 1 (0x11D).
constexpr std::uint8_t gf_multiply(std::uint8_t a, std::uint8_t b) {
  std::uint8_t product = 0;
  for (; b != 0; b >>= 1) {
    if (b & 1) product ^= a;
    a = static_cast<std::uint8_t>((a & 0x80) ? (a << 1) ^ 0x1D : a << 1);
  }
  return product;
}
static_assert(gf_multiply(0x80, 2) == 0x1D && gf_multiply(0x18, 4) == 0x60 && gf_multiply(0x18, 9) == 0xD8);

// Row 0 of the circulant diffusion matrix: output column j of a row is the sum over d of
// circulant_row[d] times input column (j - d) mod 8.
inline constexpr std::uint8_t circulant_row[8] = {1, 1, 4, 1, 8, 5, 2, 9};

// RCr is S[8(r - 1)] to S[8(r - 1) + 7], XORed into row 0 of the round key; as a little-endian
// 64-bit word it is added to row 0 held in a register.
consteval std::array<std::uint64_t, 10> make_round_constants() {
  std::array<std::uint64_t, 10> constants{};
  for (int r = 0; r < 10; ++r)
    for (int i = 7; i >= 0; --i) constants[r] = constants[r] << 8 | sbox[8 * r + i];
  return constants;
}
inline constexpr std::array<std::uint64_t, 10> round_constants = make_round_constants();
static_assert(round_constants[0] == 0x4F01B887E8C62318u);  // RC1: bytes 18 23 C6 E8 87 B8 01 4F
static_assert((round_constants[9] & 0xFF) == 0xCA && round_constants[9] >> 56 == 0x33);

// Entry x: the row c(x) = S[x] times circulant_row, byte d at bits 8d, as a little-endian word.
// An input byte x in column k adds c(x) rotated k bytes towards the row's end to its output row.
consteval std::array<std::uint64_t, 256> make_row_table() {
  std::array<std::uint64_t, 256> table{};
  for (int x = 0; x < 256; ++x)
    for (int d = 7; d >= 0; --d) table[x] = table[x] << 8 | gf_multiply(sbox[x], circulant_row[d]);
  return table;
}
inline constexpr std::array<std::uint64_t, 256> row_table = make_row_table();
static_assert(row_table[0] == 0xD83078C018601818u);  // c(0): bytes 18 18 60 18 C0 78 30 D8
static_assert(row_table[1] == 0x2646AF05238C2323u);

// The 8 x 8 bit matrix that GF2P8AFFINEQB applies to each byte (result bit i is the parity of
// matrix byte 7 - i AND the input byte) for "multiply by factor modulo 0x11D": column j of the
// map is factor times x^j, so matrix byte 7 - i gathers bit i of every column.
consteval std::uint64_t multiply_matrix(std::uint8_t factor) {
  std::uint64_t matrix = 0;
  for (int i = 0; i < 8; ++i) {
    std::uint64_t row = 0;
    for (int j = 0; j < 8; ++j) row |= std::uint64_t{(gf_multiply(factor, static_cast<std::uint8_t>(1 << j)) >> i) & 1u} << j;
    matrix |= row << (8 * (7 - i));
  }
  return matrix;
}
static_assert(multiply_matrix(1) == 0x0102040810204080u);  // the identity
// Times 2: bit i comes from bit i - 1, and bit 7 folds back into bits 0, 2, 3 and 4 (0x1D).
static_assert(multiply_matrix(2) == 0x8001828488102040u);

// The cyclical permutation as a byte gather over the 64-byte matrix: output byte 8r + k (row r,
// column k) is input byte 8((r - k) mod 8) + k, column k moved down by k rows.
consteval std::array<std::uint8_t, 64> make_cyclic_permutation() {
  std::array<std::uint8_t, 64> index{};
  for (int r = 0; r < 8; ++r)
    for (int k = 0; k < 8; ++k) index[8 * r + k] = static_cast<std::uint8_t>(8 * ((r - k + 8) % 8) + k);
  return index;
}
alignas(64) inline constexpr std::array<std::uint8_t, 64> cyclic_permutation = make_cyclic_permutation();
static_assert(cyclic_permutation[0] == 0 && cyclic_permutation[1] == 57 && cyclic_permutation[7] == 15);
static_assert(cyclic_permutation[8] == 8 && cyclic_permutation[9] == 1 && cyclic_permutation[63] == 7);

}  // namespace whirl512_constants
