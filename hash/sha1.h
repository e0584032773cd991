// SHA1: the SHA-1 message digest of FIPS 180-4.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

struct SHA1State {
  std::uint32_t Chain[5];     // H0 to H4
  std::uint32_t BitCount[2];  // message length in bits: high word, then low word
  std::uint8_t Buffer[64];    // the incomplete block
  std::int32_t Index;         // bytes held in Buffer, 0 to 63 between calls
};
static_assert(sizeof(SHA1State) == 96);
static_assert(offsetof(SHA1State, BitCount) == 20 && offsetof(SHA1State, Buffer) == 28 &&
              offsetof(SHA1State, Index) == 92);

using SHA1Hash = std::array<std::uint8_t, 20>;

void SHA1Start(SHA1State& state);
void SHA1Feed(SHA1State& state, const void* data, std::uint16_t count);
void SHA1FeedLong(SHA1State& state, const void* data, std::int32_t count);
void SHA1Finish(SHA1State& state, SHA1Hash& digest);
