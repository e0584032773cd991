// SHA512 and SHA384 of one message together (FIPS 180-4): the portable pair kernel and the feeds
// that drive a pair kernel over two records.
#include "hash/block_frame.h"
#include "hash/cpu.h"
#include "hash/kernels.h"
#include "hash/pair_blocks.h"
#include "hash/sha512.h"

void sha512_pair_portable(SHA512State& first, SHA512State& second, const std::uint8_t* blocks, std::size_t count) {
  sha512_portable(first, blocks, count);
  sha512_portable(second, blocks, count);
}

void SHA512PairFeed(SHA512State& first, SHA512State& second, const void* data, std::uint16_t count) {
  SHA512PairFeedLong(first, second, data, count);
}

void SHA512PairFeedLong(SHA512State& first, SHA512State& second, const void* data, std::int32_t count) {
  if (count <= 0) return;
  if (!SameMessageSoFar(first, second)) {
    SHA512FeedLong(first, data, count);
    SHA512FeedLong(second, data, count);
    return;
  }
  AddBitCount128(first.BitCount, count);
  AddBitCount128(second.BitCount, count);
  FeedPairBlocks<128>(first, second, data, count, active_pair_kernels().sha512.run);
}
