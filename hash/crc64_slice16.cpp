// CRC64 slicing-by-16 kernel: the ECMA-182 polynomial (width 64, poly 0x42F0E1EBA9EA3693, init all
// ones, refin false, refout false, xorout all ones), sixteen table lookups per 16 bytes.
#include <array>
#include <cstddef>
#include <cstdint>

#include "hash/crc64.h"
#include "hash/crc_byte_tables.h"
#include "hash/kernels.h"

namespace {

using Table = std::array<std::uint64_t, 256>;

// Slicing (Kounavis and Berry, "A Systematic Approach to Building High Performance Software-based
// CRC Generators", Intel): tables[k][i] is the register that byte i followed by k zero bytes leaves
// behind when fed into a zero register. Sixteen tables of 64-bit entries fill 32 KiB, but they let
// half of each block's lookups run ahead of the register, which eight tables cannot.
consteval std::array<Table, 16> make_slice_tables() {
  std::array<Table, 16> tables{};
  tables[0] = crc64_byte_table;
  for (std::size_t k = 1; k < 16; ++k)
    for (std::size_t i = 0; i < 256; ++i)
      tables[k][i] = (tables[k - 1][i] << 8) ^ tables[0][tables[k - 1][i] >> 56];
  return tables;
}

constexpr std::array<Table, 16> tables = make_slice_tables();
static_assert(tables[0][1] == 0x42F0E1EBA9EA3693u && tables[0][2] == 0x85E1C3D753D46D26u);
// Spot values from a bit-at-a-time model: 0x01 then one zero byte, 0x5A then seven, 0xC3 then fifteen.
static_assert(tables[1][0x01] == 0xAF052A6B538EDF09u && tables[7][0x5A] == 0xE1E6EC421E5B3E78u);
static_assert(tables[15][0xC3] == 0x11E6A045A44EF549u);

// Big-endian whatever the host: the first byte meets the top of the register.
inline std::uint64_t load_be64(const std::uint8_t* p) {
  std::uint64_t v = 0;
  for (int i = 0; i < 8; ++i) v = v << 8 | p[i];
  return v;
}

inline std::uint64_t lookup(const std::array<Table, 16>& t, std::size_t first, std::uint64_t w) {
  return t[first][w >> 56] ^ t[first - 1][(w >> 48) & 0xFF] ^ t[first - 2][(w >> 40) & 0xFF] ^
         t[first - 3][(w >> 32) & 0xFF] ^ t[first - 4][(w >> 24) & 0xFF] ^ t[first - 5][(w >> 16) & 0xFF] ^
         t[first - 6][(w >> 8) & 0xFF] ^ t[first - 7][w & 0xFF];
}

}  // namespace

void crc64_slice16(CRC64Value& value, const std::uint8_t* data, std::size_t count) {
  std::uint64_t crc = crc64_number(value);
  for (; count >= 16; data += 16, count -= 16) {
    // The second word's lookups do not wait for the register; only the first word's lie on the
    // chain from one block to the next.
    const std::uint64_t rest = lookup(tables, 7, load_be64(data + 8));
    crc = rest ^ lookup(tables, 15, load_be64(data) ^ crc);
  }
  for (; count > 0; ++data, --count) crc = (crc << 8) ^ tables[0][(crc >> 56) ^ *data];
  value = crc64_value(crc);
}
