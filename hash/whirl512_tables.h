// The eight 64-bit look-up tables of the Whirl512 table kernels ("table64", and the key schedule of
// "avx2"), one copy for the program.
#pragma once

#include <array>
#include <cstdint>

#include "hash/whirl512_constants.h"

namespace whirl512_tables {

// Table k is the row table rotated k bytes towards the row's end: what an input byte in column k
// adds to its output row, S-box and diffusion matrix at once. Eight tables (16 KiB, within the L1
// cache) cost one load per byte instead of a load and a rotate.
consteval std::array<std::array<std::uint64_t, 256>, 8> make_rotated_row_tables() {
  using whirl512_constants::row_table;
  std::array<std::array<std::uint64_t, 256>, 8> tables{};
  for (int k = 0; k < 8; ++k)
    for (int x = 0; x < 256; ++x)
      tables[k][x] = k == 0 ? row_table[x] : row_table[x] << (8 * k) | row_table[x] >> (64 - 8 * k);
  return tables;
}
alignas(64) inline constexpr std::array<std::array<std::uint64_t, 256>, 8> rotated_row_tables = make_rotated_row_tables();
static_assert(rotated_row_tables[0][0] == 0xD83078C018601818u && rotated_row_tables[1][0] == 0x3078C018601818D8u);
static_assert(rotated_row_tables[4][0] == 0x18601818D83078C0u && rotated_row_tables[7][1] == 0x232646AF05238C23u);

}  // namespace whirl512_tables
