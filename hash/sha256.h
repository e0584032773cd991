// SHA256 and SHA224: the SHA-256 and SHA-224 message digests of FIPS 180-4, over one record.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

// Nothing in the record tells SHA-256 from SHA-224: the start and the finish do.
struct SHA256State {
  std::uint32_t Chain[8];     // H0 to H7
  std::uint32_t BitCount[2];  // message length in bits: high word, then low word
  std::uint8_t Buffer[64];    // the incomplete block
  std::int32_t Index;         // bytes held in Buffer, 0 to 63 between calls
};
static_assert(sizeof(SHA256State) == 108);
static_assert(offsetof(SHA256State, BitCount) == 32 && offsetof(SHA256State, Buffer) == 40 &&
              offsetof(SHA256State, Index) == 104);

using SHA256Hash = std::array<std::uint8_t, 32>;
using SHA224Hash = std::array<std::uint8_t, 28>;

void SHA256Start(SHA256State& state);
void SHA256Feed(SHA256State& state, const void* data, std::uint16_t count);
void SHA256FeedLong(SHA256State& state, const void* data, std::int32_t count);
void SHA256Finish(SHA256State& state, SHA256Hash& digest);

void SHA224Start(SHA256State& state);
void SHA224Feed(SHA256State& state, const void* data, std::uint16_t count);
inline void SHA224FeedLong(SHA256State& state, const void* data, std::int32_t count) {
  SHA256FeedLong(state, data, count);
}
void SHA224Finish(SHA256State& state, SHA224Hash& digest);

// SHA-224 and SHA-256 of one message together: feeds the same bytes to both records, the way
// SHA256Feed (or SHA224Feed) on each would, so that SHA224Finish and SHA256Finish then give each
// value exactly as alone. Fast where both records have been fed the same bytes so far (any two
// records started with SHA224Start or SHA256Start and then only fed through these calls): each
// block is then compressed into both chains by one pair kernel, over one message schedule.
// Records that differ, or one record passed twice, are fed one after the other, as two single
// calls would.
void SHA256PairFeed(SHA256State& first, SHA256State& second, const void* data, std::uint16_t count);
void SHA256PairFeedLong(SHA256State& first, SHA256State& second, const void* data, std::int32_t count);
