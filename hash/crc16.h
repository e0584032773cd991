// CRC16: CRC-16/XMODEM (width 16, poly 0x1021, init 0x0000, refin false, refout false, xorout 0x0000).
#pragma once

#include <cstdint>

// The value is the CRC at every moment; Finish leaves it unchanged.
void CRC16Start(std::uint16_t& value);
void CRC16Feed(std::uint16_t& value, const void* data, std::uint16_t count);
void CRC16FeedLong(std::uint16_t& value, const void* data, std::int32_t count);
void CRC16Finish(std::uint16_t& value);
