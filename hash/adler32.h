// Adler32: the Adler-32 check sum of RFC 1950 (s2 * 65536 + s1, both modulo 65521).
#pragma once

#include <cstdint>

// The value is the check sum at every moment; Finish leaves it unchanged.
void Adler32Start(std::uint32_t& value);
void Adler32Feed(std::uint32_t& value, const void* data, std::uint16_t count);
void Adler32FeedLong(std::uint32_t& value, const void* data, std::int32_t count);
void Adler32Finish(std::uint32_t& value);
