// CRC32: CRC-32/ISO-HDLC, one table lookup per byte over the reflected polynomial 0xEDB88320.
#include "hash/crc32.h"

#include "hash/cpu.h"
#include "hash/crc_byte_tables.h"

// Starting from all ones makes leading zero bytes change the register.
void CRC32Start(std::uint32_t& value) { value = 0xFFFFFFFFu; }

void CRC32Feed(std::uint32_t& value, const void* data, std::uint16_t count) {
  CRC32FeedLong(value, data, count);
}

void CRC32FeedLong(std::uint32_t& value, const void* data, std::int32_t count) {
  // The test also keeps a negative count from turning into a huge size_t.
  if (count > 0) active_kernels().crc32.run(value, static_cast<const std::uint8_t*>(data), static_cast<std::size_t>(count));
}

void crc32_portable(std::uint32_t& value, const std::uint8_t* bytes, std::size_t count) {
  std::uint32_t crc = value;
  // Right after Start, byte 0x00 picks entry 0xFF: 0x00FFFFFF ^ 0x2D02EF8D = 0x2DFD1072.
  for (std::size_t i = 0; i < count; ++i) crc = (crc >> 8) ^ crc32_byte_table[(crc ^ bytes[i]) & 0xFF];
  value = crc;
}

// Call once, after the last feed: a second call would undo the inversion.
void CRC32Finish(std::uint32_t& value) { value ^= 0xFFFFFFFFu; }
