// CRC32 slicing-by-16 kernel: CRC-32/ISO-HDLC (width 32, poly 0x04C11DB7 reflected as 0xEDB88320,
// init 0xFFFFFFFF, refin true, refout true, xorout 0xFFFFFFFF), sixteen table lookups per 16 bytes.
#include <array>
#include <cstddef>
#include <cstdint>

#include "hash/crc_byte_tables.h"
#include "hash/kernels.h"

namespace {

using Table = std::array<std::uint32_t, 256>;

// Slicing (Kounavis and Berry, "A Systematic Approach to Building High Performance Software-based
// CRC Generators", Intel): tables[k][i] is the register that byte i followed by k zero bytes leaves
// behind when fed into a zero register, so the sixteen bytes of a block can be looked up side by
// side instead of one after the other.
consteval std::array<Table, 16> make_slice_tables() {
  std::array<Table, 16> tables{};
  tables[0] = crc32_byte_table;
  for (std::size_t k = 1; k < 16; ++k)
    for (std::size_t i = 0; i < 256; ++i)
      tables[k][i] = (tables[k - 1][i] >> 8) ^ tables[0][tables[k - 1][i] & 0xFF];
  return tables;
}

constexpr std::array<Table, 16> tables = make_slice_tables();
static_assert(tables[0][1] == 0x77073096u && tables[0][128] == 0xEDB88320u && tables[0][255] == 0x2D02EF8Du);
// Spot values from a bit-at-a-time model: 0x80 then one zero byte, 0x5A then fifteen.
static_assert(tables[1][0x80] == 0x3B83984Bu && tables[15][0x5A] == 0x3CEA7248u);

// Little-endian whatever the host, assembled from bytes (compilers turn this into one load).
inline std::uint32_t load_le32(const std::uint8_t* p) {
  return std::uint32_t{p[0]} | std::uint32_t{p[1]} << 8 | std::uint32_t{p[2]} << 16 | std::uint32_t{p[3]} << 24;
}

}  // namespace

void crc32_slice16(std::uint32_t& value, const std::uint8_t* data, std::size_t count) {
  std::uint32_t crc = value;
  for (; count >= 16; data += 16, count -= 16) {
    const std::uint32_t w0 = load_le32(data) ^ crc;
    const std::uint32_t w1 = load_le32(data + 4);
    const std::uint32_t w2 = load_le32(data + 8);
    const std::uint32_t w3 = load_le32(data + 12);
    // The twelve lookups that do not wait for the register go first; only the last four (and one
    // XOR level) lie on the chain from one block to the next.
    const std::uint32_t rest =
        tables[11][w1 & 0xFF] ^ tables[10][(w1 >> 8) & 0xFF] ^ tables[9][(w1 >> 16) & 0xFF] ^ tables[8][w1 >> 24] ^
        tables[7][w2 & 0xFF] ^ tables[6][(w2 >> 8) & 0xFF] ^ tables[5][(w2 >> 16) & 0xFF] ^ tables[4][w2 >> 24] ^
        tables[3][w3 & 0xFF] ^ tables[2][(w3 >> 8) & 0xFF] ^ tables[1][(w3 >> 16) & 0xFF] ^ tables[0][w3 >> 24];
    const std::uint32_t low = tables[15][w0 & 0xFF] ^ tables[14][(w0 >> 8) & 0xFF];
    const std::uint32_t high = tables[13][(w0 >> 16) & 0xFF] ^ tables[12][w0 >> 24];
    crc = rest ^ (low ^ high);
  }
  for (; count > 0; ++data, --count) crc = (crc >> 8) ^ tables[0][(crc ^ *data) & 0xFF];
  value = crc;
}
