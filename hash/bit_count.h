// Shared machinery of the block hashes: the message-length counters, the buffering of a message
// into whole blocks, and the wipe of finished records.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

// Adds count * 8 to a 64-bit bit counter held high word first (MD5, SHA1, SHA256). A count below
// 0x20000000 makes a product that fits in 32 bits and is added once; a larger count is added eight
// times, so no bit of the product is lost. A carry out of the high word is dropped.
inline void AddBitCount64(std::uint32_t (&bits)[2], std::int32_t count) {
  if (count <= 0) return;
  const int times = count <= 0x1FFFFFFF ? 1 : 8;
  const std::uint32_t addend = times == 1 ? static_cast<std::uint32_t>(count) << 3
                                          : static_cast<std::uint32_t>(count);
  for (int i = 0; i < times; ++i) {
    bits[1] += addend;
    if (bits[1] < addend) ++bits[0];
  }
}

// Adds count * 8 to a 128-bit bit counter held least significant word first (SHA512, Whirlpool):
// the exact product (below 2^34) goes into word 0 and its carry ripples upwards.
inline void AddBitCount128(std::uint32_t (&bits)[4], std::int32_t count) {
  if (count <= 0) return;
  const std::uint64_t sum = std::uint64_t{bits[0]} + (std::uint64_t{static_cast<std::uint32_t>(count)} << 3);
  bits[0] = static_cast<std::uint32_t>(sum);
  std::uint32_t carry = static_cast<std::uint32_t>(sum >> 32);
  for (int i = 1; i < 4 && carry != 0; ++i) {
    const std::uint64_t word = std::uint64_t{bits[i]} + carry;
    bits[i] = static_cast<std::uint32_t>(word);
    carry = static_cast<std::uint32_t>(word >> 32);
  }
}

// Appends count bytes to a record's message: the bytes that complete Buffer are stored one at a
// time and that block is compressed; then the whole blocks that follow go to the kernel where
// they lie in the caller's data (a kernel that reads only from Buffer copies each one in), and
// the tail waits in Buffer for the next call.
template <std::int32_t BlockSize, class State, class BlockKernel>
void FeedBlocks(State& state, const void* data, std::int32_t count, BlockKernel kernel) {
  const auto* bytes = static_cast<const std::uint8_t*>(data);
  while (count > 0) {
    state.Buffer[state.Index++] = *bytes++;
    --count;
    if (state.Index == BlockSize) {
      state.Index = 0;
      kernel(state, state.Buffer, 1);
      if (count >= BlockSize) {
        const auto blocks = static_cast<std::size_t>(count / BlockSize);
        kernel(state, bytes, blocks);
        bytes += blocks * BlockSize;
        count -= static_cast<std::int32_t>(blocks * BlockSize);
      }
    }
  }
}

// Zeroes a record whose last use this is; explicit_bzero is not removed by the optimiser as a
// dead store the way a plain memset may be.
inline void WipeBytes(void* data, std::size_t size) { explicit_bzero(data, size); }
