// Shared machinery of the block hashes: the message-length counters, the buffering of a message
// into whole blocks, the padding of its last block or two, and the wipe of finished records.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>

// Adds count * 8 to a 64-bit bit counter held high word first (MD5, SHA1, SHA256). The product
// is below 2^34 and is added to the counter as one 64-bit number, so no bit of it is lost; a carry
// out of the high word is dropped (the counter runs modulo 2^64, as the standards want).
inline void AddBitCount64(std::uint32_t (&bits)[2], std::int32_t count) {
  if (count <= 0) return;
  const std::uint64_t total = ((std::uint64_t{bits[0]} << 32) | bits[1]) +
                              (std::uint64_t{static_cast<std::uint32_t>(count)} << 3);
  bits[0] = static_cast<std::uint32_t>(total >> 32);
  bits[1] = static_cast<std::uint32_t>(total);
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

// Writes a 64-bit value big-endian, as the length fields want it: one byte swap and one store
// (GCC 12 does not find the swap in a store of eight shifted bytes here).
inline void StoreBigEndian64(std::uint8_t* out, std::uint64_t value) {
  if constexpr (std::endian::native == std::endian::little) value = __builtin_bswap64(value);
  std::memcpy(out, &value, sizeof value);
}

// Zeroes a record (or a copy of message bytes) whose last use this is. The empty asm statements
// tell the compiler that the zeroed bytes may be read afterwards, so the stores are not removed as
// dead (the barrier of the Linux kernel's memzero_explicit). Sixteen bytes a store, inline: a call
// to explicit_bzero costs as much as the stores, and a memset of a constant size may become a
// rep stos, slow to start for a record this small.
inline void WipeBytes(void* data, std::size_t size) {
  auto* bytes = static_cast<std::uint8_t*>(data);
  std::size_t at = 0;
  constexpr std::uint64_t zero[2] = {0, 0};
#pragma GCC unroll 16
  for (; at + 16 <= size; at += 16) {
    std::memcpy(bytes + at, zero, 16);
    __asm__ __volatile__("" : : "r"(bytes) : "memory");
  }
  for (; at < size; ++at) bytes[at] = 0;
  __asm__ __volatile__("" : : "r"(bytes) : "memory");
}

// Appends count (> 0) bytes to a record's message. Bytes that complete a started block in Buffer
// are copied there and that block is compressed; then all whole blocks that follow go to the
// kernel in one call where they lie in the caller's data (a kernel that reads only from Buffer
// copies each one in); the tail is copied to Buffer to wait for the next call or the finish.
// Buffer is written only after the kernel has run, since a kernel may leave its last block there.
template <std::int32_t BlockSize, class State, class BlockKernel>
void FeedBlocks(State& state, const void* data, std::int32_t count, BlockKernel kernel) {
  const auto* bytes = static_cast<const std::uint8_t*>(data);
  const std::int32_t index = state.Index;
  if (index != 0) {
    const std::int32_t room = BlockSize - index;
    if (count < room) {
      std::memcpy(state.Buffer + index, bytes, static_cast<std::size_t>(count));
      state.Index = index + count;
      return;
    }
    std::memcpy(state.Buffer + index, bytes, static_cast<std::size_t>(room));
    kernel(state, state.Buffer, 1);
    bytes += room;
    count -= room;
  }
  if (count >= BlockSize) {
    const auto blocks = static_cast<std::size_t>(count / BlockSize);
    kernel(state, bytes, blocks);
    bytes += blocks * BlockSize;
    count %= BlockSize;
  }
  if (count != 0) std::memcpy(state.Buffer, bytes, static_cast<std::size_t>(count));
  state.Index = count;
}

// Pads the message whose last Index bytes wait in Buffer and compresses what that makes, one
// block or two, in one kernel call: a 0x80 byte, zeros, and at the end of the last block a
// length field of LengthSize bytes, all of which put_length(field) writes. Where the field fits
// behind the 0x80 byte the block is built in Buffer itself; otherwise both blocks are built in a
// local array, which is wiped after use (the caller wipes the record).
template <std::int32_t BlockSize, std::int32_t LengthSize, class State, class BlockKernel, class PutLength>
void FinishBlocks(State& state, BlockKernel kernel, PutLength put_length) {
  static_assert(sizeof(State::Buffer) == BlockSize && LengthSize < BlockSize);
  const std::int32_t index = state.Index;
  if (index < BlockSize - LengthSize) {
    state.Buffer[index] = 0x80;
    std::memset(state.Buffer + index + 1, 0, static_cast<std::size_t>(BlockSize - LengthSize - 1 - index));
    put_length(state.Buffer + (BlockSize - LengthSize));
    kernel(state, state.Buffer, 1);
  } else {
    alignas(64) std::uint8_t last[2 * BlockSize];
    std::memcpy(last, state.Buffer, BlockSize);
    last[index] = 0x80;
    std::memset(last + index + 1, 0, static_cast<std::size_t>(2 * BlockSize - LengthSize - 1 - index));
    put_length(last + (2 * BlockSize - LengthSize));
    kernel(state, last, 2);
    WipeBytes(last, sizeof last);
  }
}
