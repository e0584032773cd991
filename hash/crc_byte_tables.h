// The byte tables of the three CRCs, each generated once at compile time from the rule that
// defines it, for the modules' portable kernels and the slicing kernels built on them:
// CRC16 CRC-16/XMODEM (poly 0x1021, refin false), CRC32 CRC-32/ISO-HDLC (poly 0x04C11DB7,
// refin true, so over the reversed 0xEDB88320), CRC64 the ECMA-182 polynomial 0x42F0E1EBA9EA3693
// (refin false). Entry i is what byte i leaves in a zero register.
#pragma once

#include <array>
#include <cstdint>

// Byte i placed at the top of the register and shifted out most significant bit first, XOR-ing
// the polynomial whenever a 1 leaves bit 15.
consteval std::array<std::uint16_t, 256> make_crc16_byte_table() {
  std::array<std::uint16_t, 256> table{};
  for (std::uint32_t i = 0; i < 256; ++i) {
    std::uint32_t entry = i << 8;
    for (int step = 0; step < 8; ++step)
      entry = (entry & 0x8000u) ? ((entry << 1) & 0xFFFFu) ^ 0x1021u : (entry << 1) & 0xFFFFu;
    table[i] = static_cast<std::uint16_t>(entry);
  }
  return table;
}

// Eight reflected shift steps of i, XOR-ing the reversed polynomial when a 1 falls out.
consteval std::array<std::uint32_t, 256> make_crc32_byte_table() {
  std::array<std::uint32_t, 256> table{};
  for (std::uint32_t i = 0; i < 256; ++i) {
    std::uint32_t entry = i;
    for (int step = 0; step < 8; ++step) entry = (entry & 1) ? (entry >> 1) ^ 0xEDB88320u : entry >> 1;
    table[i] = entry;
  }
  return table;
}

// Byte i placed at the top of the 64-bit register and shifted out most significant bit first,
// XOR-ing the polynomial whenever a 1 leaves bit 63.
consteval std::array<std::uint64_t, 256> make_crc64_byte_table() {
  std::array<std::uint64_t, 256> table{};
  for (std::uint64_t i = 0; i < 256; ++i) {
    std::uint64_t entry = i << 56;
    for (int step = 0; step < 8; ++step) entry = (entry >> 63) ? (entry << 1) ^ 0x42F0E1EBA9EA3693u : entry << 1;
    table[i] = entry;
  }
  return table;
}

inline constexpr std::array<std::uint16_t, 256> crc16_byte_table = make_crc16_byte_table();
inline constexpr std::array<std::uint32_t, 256> crc32_byte_table = make_crc32_byte_table();
inline constexpr std::array<std::uint64_t, 256> crc64_byte_table = make_crc64_byte_table();

static_assert(crc16_byte_table[0] == 0 && crc16_byte_table[1] == 0x1021u && crc16_byte_table[2] == 0x2042u &&
              crc16_byte_table[255] == 0x1EF0u);
static_assert(crc32_byte_table[0] == 0 && crc32_byte_table[1] == 0x77073096u && crc32_byte_table[128] == 0xEDB88320u &&
              crc32_byte_table[255] == 0x2D02EF8Du);
static_assert(crc64_byte_table[0] == 0 && crc64_byte_table[1] == 0x42F0E1EBA9EA3693u &&
              crc64_byte_table[2] == 0x85E1C3D753D46D26u);
