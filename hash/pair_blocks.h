// The buffering of one message into whole blocks for two records at once (SHA-224 with SHA-256,
// SHA-384 with SHA-512), so that a pair kernel compresses each block for both.
#pragma once

#include <cstdint>
#include <cstring>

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
// advanced: FeedBlocks (hash/bit_count.h) for two records that hold the same buffered bytes, each
// block compressed into both chains by one pair kernel call. A block completed in Buffer is read
// from the first record's Buffer; the pair kernel leaves Buffer alone or, as the portable one does,
// leaves the last block there in each record, so Buffer is written only after the kernel has run.
template <std::int32_t BlockSize, class State, class PairKernel>
void FeedPairBlocks(State& first, State& second, const void* data, std::int32_t count, PairKernel kernel) {
  const auto* bytes = static_cast<const std::uint8_t*>(data);
  const std::int32_t index = first.Index;
  if (index != 0) {
    const std::int32_t room = BlockSize - index;
    if (count < room) {
      std::memcpy(first.Buffer + index, bytes, static_cast<std::size_t>(count));
      std::memcpy(second.Buffer + index, bytes, static_cast<std::size_t>(count));
      first.Index = second.Index = index + count;
      return;
    }
    std::memcpy(first.Buffer + index, bytes, static_cast<std::size_t>(room));
    std::memcpy(second.Buffer + index, bytes, static_cast<std::size_t>(room));
    kernel(first, second, first.Buffer, 1);
    bytes += room;
    count -= room;
  }
  if (count >= BlockSize) {
    const auto blocks = static_cast<std::size_t>(count / BlockSize);
    kernel(first, second, bytes, blocks);
    bytes += blocks * BlockSize;
    count %= BlockSize;
  }
  if (count != 0) {
    std::memcpy(first.Buffer, bytes, static_cast<std::size_t>(count));
    std::memcpy(second.Buffer, bytes, static_cast<std::size_t>(count));
  }
  first.Index = second.Index = count;
}
