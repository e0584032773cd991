// CRC64: the ECMA-182 polynomial (width 64, poly 0x42F0E1EBA9EA3693, init all ones, refin false,
// refout false, xorout all ones), computed on 32-bit halves.
#pragma once

#include <cstddef>
#include <cstdint>

// The 64-bit register as two halves, low word first: in memory the number least significant byte
// first, which the report relies on.
struct CRC64Value {
  std::uint32_t Low;
  std::uint32_t High;
};
static_assert(sizeof(CRC64Value) == 8);
static_assert(offsetof(CRC64Value, Low) == 0 && offsetof(CRC64Value, High) == 4);

// The value as the 64-bit number it holds, High the upper half, and back: for the kernels that
// work on one 64-bit register, and for tests and tools that compare numbers.
constexpr std::uint64_t crc64_number(const CRC64Value& value) { return std::uint64_t{value.High} << 32 | value.Low; }
constexpr CRC64Value crc64_value(std::uint64_t number) {
  return {static_cast<std::uint32_t>(number), static_cast<std::uint32_t>(number >> 32)};
}
static_assert(crc64_number(crc64_value(0x62EC59E3F1A4F00Au)) == 0x62EC59E3F1A4F00Au);
static_assert(crc64_value(0x62EC59E3F1A4F00Au).Low == 0xF1A4F00Au);

void CRC64Start(CRC64Value& value);
void CRC64Feed(CRC64Value& value, const void* data, std::uint16_t count);
void CRC64FeedLong(CRC64Value& value, const void* data, std::int32_t count);
void CRC64Finish(CRC64Value& value);
