// CRC16 slicing-by-16 kernel: CRC-16/XMODEM (width 16, poly 0x1021, init 0x0000, refin false,
// refout false, xorout 0x0000), sixteen table lookups per 16 bytes.
#include <array>
#include <cstddef>
#include <cstdint>

#include "hash/crc_byte_tables.h"
#include "hash/kernels.h"

namespace {

using Table = std::array<std::uint16_t, 256>;

// Slicing (Kounavis and Berry, Intel): tables[k][i] is the register that byte i followed by k zero
// bytes leaves behind when fed into a zero register (8 KiB in all).
consteval std::array<Table, 16> make_slice_tables() {
  std::array<Table, 16> tables{};
  tables[0] = crc16_byte_table;
  for (std::size_t k = 1; k < 16; ++k)
    for (std::size_t i = 0; i < 256; ++i)
      tables[k][i] = static_cast<std::uint16_t>(((tables[k - 1][i] << 8) & 0xFFFFu) ^ tables[0][tables[k - 1][i] >> 8]);
  return tables;
}

constexpr std::array<Table, 16> tables = make_slice_tables();
static_assert(tables[0][1] == 0x1021u && tables[0][2] == 0x2042u && tables[0][255] == 0x1EF0u);
// Spot values from a bit-at-a-time model: 0x01 then one zero byte, 0x5A then fifteen.
static_assert(tables[1][0x01] == 0x3331u && tables[15][0x5A] == 0xFECEu);

}  // namespace

void crc16_slice16(std::uint16_t& value, const std::uint8_t* data, std::size_t count) {
  std::uint32_t crc = value;
  for (; count >= 16; data += 16, count -= 16) {
    // The fourteen lookups that do not wait for the register go first; only the last two lie on
    // the chain from one block to the next.
    const std::uint32_t rest = tables[13][data[2]] ^ tables[12][data[3]] ^ tables[11][data[4]] ^ tables[10][data[5]] ^
                               tables[9][data[6]] ^ tables[8][data[7]] ^ tables[7][data[8]] ^ tables[6][data[9]] ^
                               tables[5][data[10]] ^ tables[4][data[11]] ^ tables[3][data[12]] ^ tables[2][data[13]] ^
                               tables[1][data[14]] ^ tables[0][data[15]];
    crc = rest ^ (tables[15][data[0] ^ (crc >> 8)] ^ tables[14][data[1] ^ (crc & 0xFF)]);
  }
  for (; count > 0; ++data, --count) crc = ((crc << 8) & 0xFFFFu) ^ tables[0][(crc >> 8) ^ *data];
  value = static_cast<std::uint16_t>(crc);
}
