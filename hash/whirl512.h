// Whirl512: the Whirlpool message digest of ISO/IEC 10118-3 (512 bits).
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

struct Whirl512State {
  std::uint8_t Chain[64];     // 8 x 8 byte matrix, row by row
  std::uint32_t BitCount[4];  // message length in bits, 128 bits, least significant word first
  std::uint8_t Buffer[64];    // the incomplete block
  std::int32_t Index;         // bytes held in Buffer, 0 to 63 between calls
};
static_assert(sizeof(Whirl512State) == 148);
static_assert(offsetof(Whirl512State, BitCount) == 64 && offsetof(Whirl512State, Buffer) == 80 &&
              offsetof(Whirl512State, Index) == 144);

using Whirl512Hash = std::array<std::uint8_t, 64>;

void Whirl512Start(Whirl512State& state);
void Whirl512Feed(Whirl512State& state, const void* data, std::uint16_t count);
void Whirl512FeedLong(Whirl512State& state, const void* data, std::int32_t count);
void Whirl512Finish(Whirl512State& state, Whirl512Hash& digest);
