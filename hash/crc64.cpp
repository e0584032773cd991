// CRC64: the ECMA-182 polynomial (width 64, poly 0x42F0E1EBA9EA3693, init all ones, refin false,
// refout false, xorout all ones), computed with 32-bit words only.
#include "hash/crc64.h"

#include "hash/cpu.h"
#include "hash/crc_byte_tables.h"

#include <array>

namespace {

struct CRC64Tables {
  std::array<std::uint32_t, 256> low;   // bits 0 to 31 of each entry
  std::array<std::uint32_t, 256> high;  // bits 32 to 63 of each entry
};

// The 64-bit byte table split into its two halves, so that the feed loop needs no 64-bit
// arithmetic.
consteval CRC64Tables make_crc64_tables() {
  CRC64Tables tables{};
  for (std::size_t i = 0; i < 256; ++i) {
    tables.low[i] = static_cast<std::uint32_t>(crc64_byte_table[i]);
    tables.high[i] = static_cast<std::uint32_t>(crc64_byte_table[i] >> 32);
  }
  return tables;
}

constexpr CRC64Tables crc64_tables = make_crc64_tables();
static_assert(crc64_tables.low[0] == 0 && crc64_tables.high[0] == 0);
static_assert(crc64_tables.low[1] == 0xA9EA3693u && crc64_tables.high[1] == 0x42F0E1EBu);
static_assert(crc64_tables.low[2] == 0x53D46D26u && crc64_tables.high[2] == 0x85E1C3D7u);

// Both the initial register and the final XOR.
constexpr CRC64Value all_ones{0xFFFFFFFFu, 0xFFFFFFFFu};

}  // namespace

void CRC64Start(CRC64Value& value) { value = all_ones; }

void CRC64Feed(CRC64Value& value, const void* data, std::uint16_t count) {
  CRC64FeedLong(value, data, count);
}

void CRC64FeedLong(CRC64Value& value, const void* data, std::int32_t count) {
  if (count > 0) active_kernels().crc64.run(value, static_cast<const std::uint8_t*>(data), static_cast<std::size_t>(count));
}

void crc64_portable(CRC64Value& value, const std::uint8_t* bytes, std::size_t count) {
  std::uint32_t low = value.Low;
  std::uint32_t high = value.High;
  for (std::size_t i = 0; i < count; ++i) {
    const std::uint32_t index = (high >> 24) ^ bytes[i];
    // The high word takes the top byte of the old low word, so it must be updated first.
    high = ((high << 8) | (low >> 24)) ^ crc64_tables.high[index];
    low = (low << 8) ^ crc64_tables.low[index];
  }
  value.Low = low;
  value.High = high;
}

void CRC64Finish(CRC64Value& value) {
  value.Low ^= all_ones.Low;
  value.High ^= all_ones.High;
}
