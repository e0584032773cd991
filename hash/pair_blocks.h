// The buffering of one message into whole blocks for two records at once (SHA-224 with SHA-256,
// SHA-384 with SHA-512), so that a pair kernel compresses each block for both.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "hash/block_frame.h"

// True where the two records have been fed the same message so far, as far as the record shows:
// distinct records with the same bit count and the same bytes waiting in Buffer. Only then may one
// pair kernel call stand for a kernel call on each.
template <class State>
bool SameMessageSoFar(const State& first, const State& second) {
  return &first != &second && first.Index == second.Index &&
         std::memcmp(first.BitCount, second.BitCount, sizeof first.BitCount) == 0 &&
         std::memcmp(first.Buffer, second.Buffer, static_cast<std::size_t>(first.Index)) == 0;
}

// Appends count (> 0) bytes to both records' messages, whose bit counts the caller has already
// advanced: FeedBlocks (hash/block_frame.h) over the first record, each block compressed into both
// chains by one pair kernel call, and then the bytes left waiting in the first record's Buffer
// copied to the second's (the pair kernel leaves Buffer alone or, as the portable one does, leaves
// the last block there, which the copy replaces).
template <std::int32_t BlockSize, class State, class PairKernel>
void FeedPairBlocks(State& first, State& second, const void* data, std::int32_t count, PairKernel kernel) {
  FeedBlocks<BlockSize>(first, data, count, [&second, kernel](State& state, const std::uint8_t* blocks,
                                                              std::size_t n) { kernel(state, second, blocks, n); });
  std::memcpy(second.Buffer, first.Buffer, static_cast<std::size_t>(first.Index));
  second.Index = first.Index;
}
