// SHA512 and SHA384: the SHA-512 and SHA-384 message digests of FIPS 180-4, over one record.
#pragma once

#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>

// Each chaining word is the memory image of a little-endian 64-bit integer (low half first).
static_assert(std::endian::native == std::endian::little);

// Nothing in the record tells SHA-512 from SHA-384: the start and the finish do.
struct SHA512State {
  std::uint64_t Chain[8];     // H0 to H7
  std::uint32_t BitCount[4];  // message length in bits, 128 bits, least significant word first
  std::uint8_t Buffer[128];   // the incomplete block
  std::int32_t Index;         // bytes held in Buffer, 0 to 127 between calls
};
// 212 bytes of fields; the 64-bit words round the record up to 216.
static_assert(sizeof(SHA512State) == 216);
static_assert(offsetof(SHA512State, BitCount) == 64 && offsetof(SHA512State, Buffer) == 80 &&
              offsetof(SHA512State, Index) == 208);

using SHA512Hash = std::array<std::uint8_t, 64>;
using SHA384Hash = std::array<std::uint8_t, 48>;

void SHA512Start(SHA512State& state);
void SHA512Feed(SHA512State& state, const void* data, std::uint16_t count);
void SHA512FeedLong(SHA512State& state, const void* data, std::int32_t count);
void SHA512Finish(SHA512State& state, SHA512Hash& digest);

void SHA384Start(SHA512State& state);
void SHA384Feed(SHA512State& state, const void* data, std::uint16_t count);
inline void SHA384FeedLong(SHA512State& state, const void* data, std::int32_t count) {
  SHA512FeedLong(state, data, count);
}
void SHA384Finish(SHA512State& state, SHA384Hash& digest);

// SHA-384 and SHA-512 of one message together: feeds the same bytes to both records, the way
// SHA512Feed (or SHA384Feed) on each would, so that SHA384Finish and SHA512Finish then give each
// value exactly as alone. Fast where both records have been fed the same bytes so far (any two
// records started with SHA384Start or SHA512Start and then only fed through these calls): each
// block is then compressed into both chains by one pair kernel, over one message schedule.
// Records that differ, or one record passed twice, are fed one after the other, as two single
// calls would.
void SHA512PairFeed(SHA512State& first, SHA512State& second, const void* data, std::uint16_t count);
void SHA512PairFeedLong(SHA512State& first, SHA512State& second, const void* data, std::int32_t count);
