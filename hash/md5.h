// MD5: the MD5 message digest of RFC 1321.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

struct MD5State {
  std::uint32_t Chain[4];     // A, B, C, D
  std::uint32_t BitCount[2];  // message length in bits: high word, then low word
  std::uint8_t Buffer[64];    // the incomplete block
  std::int32_t Index;         // bytes held in Buffer, 0 to 63 between calls
};
static_assert(sizeof(MD5State) == 92);
static_assert(offsetof(MD5State, BitCount) == 16 && offsetof(MD5State, Buffer) == 24 &&
              offsetof(MD5State, Index) == 88);

using MD5Hash = std::array<std::uint8_t, 16>;

void MD5Start(MD5State& state);
void MD5Feed(MD5State& state, const void* data, std::uint16_t count);
void MD5FeedLong(MD5State& state, const void* data, std::int32_t count);
void MD5Finish(MD5State& state, MD5Hash& digest);
