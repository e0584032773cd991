// Bit-at-a-time models of the CRC16 and CRC64 divisions, the definitions that the table-driven
// modules and every fast kernel must agree with; no table, no split into 32-bit halves.
#pragma once

#include <cstdint>

#include "tests/support/bytes.h"

namespace test_support {

// CRC-16/XMODEM: the register starts at 0, bytes enter most significant bit first, no final XOR.
inline std::uint16_t crc16_bitwise(const Bytes& message) {
  std::uint16_t reg = 0x0000;
  for (std::uint8_t byte : message) {
    for (int bit = 7; bit >= 0; --bit) {
      const bool top = ((reg >> 15) & 1) != ((byte >> bit) & 1);
      reg = static_cast<std::uint16_t>(reg << 1);
      if (top) reg ^= 0x1021;
    }
  }
  return reg;
}

// The ECMA-182 polynomial on one 64-bit register, all ones in and out, most significant bit first.
inline std::uint64_t crc64_bitwise(const Bytes& message) {
  std::uint64_t reg = ~std::uint64_t{0};
  for (std::uint8_t byte : message) {
    for (int bit = 7; bit >= 0; --bit) {
      const bool top = ((reg >> 63) & 1) != ((byte >> bit) & 1u);
      reg <<= 1;
      if (top) reg ^= 0x42F0E1EBA9EA3693u;
    }
  }
  return ~reg;
}

}  // namespace test_support
