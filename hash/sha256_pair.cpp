// SHA256 and SHA224 of one message together (FIPS 180-4): the portable pair kernel and the feeds
// that drive a pair kernel over two records.
#include "hash/block_frame.h"
#include "hash/cpu.h"
#include "hash/kernels.h"
#include "hash/pair_blocks.h"
#include "hash/sha256.h"

void sha256_pair_portable(SHA256State& first, SHA256State& second, const std::uint8_t* blocks, std::size_t count) {
  sha256_portable(first, blocks, count);
  sha256_portable(second, blocks, count);
}

void SHA256PairFeed(SHA256State& first, SHA256State& second, const void* data, std::uint16_t count) {
  SHA256PairFeedLong(first, second, data, count);
}

void SHA256PairFeedLong(SHA256State& first, SHA256State& second, const void* data, std::int32_t count) {
  if (count <= 0) return;
  if (!SameMessageSoFar(first, second)) {
    SHA256FeedLong(first, data, count);
    SHA256FeedLong(second, data, count);
    return;
  }
  AddBitCount64(first.BitCount, count);
  AddBitCount64(second.BitCount, count);
  FeedPairBlocks<64>(first, second, data, count, active_pair_kernels().sha256.run);
}
