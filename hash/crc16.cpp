// CRC16: CRC-16/XMODEM (width 16, poly 0x1021, init 0x0000, refin false, refout false, xorout 0x0000).
#include "hash/crc16.h"

#include "hash/cpu.h"
#include "hash/crc_byte_tables.h"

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
    crc = ((crc << 8) & 0xFFFFu) ^ crc16_byte_table[index];
  }
  value = static_cast<std::uint16_t>(crc);
}

// No final step: the running value already is the CRC.
void CRC16Finish(std::uint16_t& value) { (void)value; }
