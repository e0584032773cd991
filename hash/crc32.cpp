// CRC32: CRC-32/ISO-HDLC, one table lookup per byte over the reflected polynomial 0xEDB88320.
#include "hash/crc32.h"

#include "hash/cpu.h"

#include <array>

namespace {

// Entry i: eight reflected shift steps of i, XOR-ing the reversed polynomial when a 1 falls out.
consteval std::array<std::uint32_t, 256> make_crc32_table() {
  std::array<std::uint32_t, 256> table{};
  for (std::uint32_t i = 0; i < 256; ++i) {
    std::uint32_t entry = i;
    for (int step = 0; step < 8; ++step) entry = (entry & 1) ? (entry >> 1) ^ 0xEDB88320u : entry >> 1;
    table[i] = entry;
  }
  return table;
}

constexpr std::array<std::uint32_t, 256> crc32_table = make_crc32_table();
static_assert(crc32_table[0] == 0);
static_assert(crc32_table[1] == 0x77073096u);
static_assert(crc32_table[128] == 0xEDB88320u);
static_assert(crc32_table[255] == 0x2D02EF8Du);

}  // namespace

void CRC32Start(std::uint32_t& value) { value = 0xFFFFFFFFu; }

void CRC32Feed(std::uint32_t& value, const void* data, std::uint16_t count) {
  CRC32FeedLong(value, data, count);
}

void CRC32FeedLong(std::uint32_t& value, const void* data, std::int32_t count) {
  if (count > 0) active_kernels().crc32.run(value, static_cast<const std::uint8_t*>(data), static_cast<std::size_t>(count));
}

void crc32_portable(std::uint32_t& value, const std::uint8_t* bytes, std::size_t count) {
  std::uint32_t crc = value;
  for (std::size_t i = 0; i < count; ++i) crc = (crc >> 8) ^ crc32_table[(crc ^ bytes[i]) & 0xFF];
  value = crc;
}

void CRC32Finish(std::uint32_t& value) { value ^= 0xFFFFFFFFu; }
