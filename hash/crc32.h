// CRC32: CRC-32/ISO-HDLC (width 32, poly 0x04C11DB7, init 0xFFFFFFFF, refin true, refout true,
// xorout 0xFFFFFFFF), the CRC of zip, gzip and Ethernet.
#pragma once

#include <cstdint>

void CRC32Start(std::uint32_t& value);
void CRC32Feed(std::uint32_t& value, const void* data, std::uint16_t count);
void CRC32FeedLong(std::uint32_t& value, const void* data, std::int32_t count);
void CRC32Finish(std::uint32_t& value);
