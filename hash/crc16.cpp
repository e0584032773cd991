// CRC16: CRC-16/XMODEM (width 16, poly 0x1021, init 0x0000, refin false, refout false, xorout 0x0000).
#include "hash/crc16.h"

#include "hash/cpu.h"

#include <array>

namespace {

// Entry i: the byte i placed at the top of the register and shifted out most significant bit first,
// XOR-ing the polynomial whenever a 1 leaves bit 15.
consteval std::array<std::uint16_t, 256> make_crc16_table() {
  std::array<std::uint16_t, 256> table{};
  for (std::uint32_t i = 0; i < 256; ++i) {
    std::uint32_t entry = i << 8;
    for (int step = 0; step < 8; ++step)
      entry = (entry & 0x8000u) ? ((entry << 1) & 0xFFFFu) ^ 0x1021u : (entry << 1) & 0xFFFFu;
    table[i] = static_cast<std::uint16_t>(entry);
  }
  return table;
}

constexpr std::array<std::uint16_t, 256> crc16_table = make_crc16_table();
static_assert(crc16_table[0] == 0);
static_assert(crc16_table[1] == 0x1021u);
static_assert(crc16_table[2] == 0x2042u);
static_assert(crc16_table[255] == 0x1EF0u);

}  // namespace

void CRC16Start(std::uint16_t& value) { value = 0; }

void CRC16Feed(std::uint16_t& value, const void* data, std::uint16_t count) {
  CRC16FeedLong(value, data, count);
}

void CRC16FeedLong(std::uint16_t& value, const void* data, std::int32_t count) {
  if (count > 0) active_kernels().crc16.run(value, static_cast<const std::uint8_t*>(data), static_cast<std::size_t>(count));
}

void crc16_portable(std::uint16_t& value, const std::uint8_t* bytes, std::size_t count) {
  // Work in 32 bits so the shift never reaches the sign bit after promotion; the mask keeps 16.
  std::uint32_t crc = value;
  for (std::size_t i = 0; i < count; ++i) {
    const std::uint32_t index = (crc >> 8) ^ bytes[i];
    crc = ((crc << 8) & 0xFFFFu) ^ crc16_table[index];
  }
  value = static_cast<std::uint16_t>(crc);
}

// No final step: the running value already is the CRC.
void CRC16Finish(std::uint16_t& value) { (void)value; }
