// Mem_Util: bytes as hexadecimal text (case chosen by HexInCaps) or as Base64 (RFC 4648, section 4).
#pragma once

#include <atomic>
#include <cstdint>
#include <string>

// True: hexadecimal letters are upper case. False at start-up; the report sets it from "Upcase"
// before it writes hexadecimal lines. Atomic so that reports running side by side may set it.
extern std::atomic<bool> HexInCaps;

std::string HexOfByte(std::uint8_t value);
// Empty for a null address or a count of 0 or less.
std::string HexOfBytes(const void* data, std::int32_t count);
// The same with the case given, for callers that format on several threads with their own choice.
std::string HexOfBytes(const void* data, std::int32_t count, bool caps);
std::string Base64OfBytes(const void* data, std::int32_t count);
