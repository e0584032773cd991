// Carry-less multiplication folding of short runs (fewer 16-byte blocks than the lanes of the main
// loop) for the PCLMULQDQ CRC kernels. The shared engine (crc_fold_simd.h) folds such a run one
// block at a time, each fold waiting for the one before; here every block but the last is carried
// straight to the last one with the multipliers of its own distance, so the products are
// independent of one another and only their XORs form a chain. The final reduction is the shared one.
#pragma once

#include <immintrin.h>

#include <array>
#include <cstddef>
#include <cstdint>

#include "hash/x86/crc_fold.h"
#include "hash/x86/crc_fold_simd.h"

namespace crc_fold {

// Below this the PCLMULQDQ kernels hand the message to slicing: under it the set-up and the final
// reduction cost more than slicing saves. Slicing takes a whole 16-byte block quickly but each
// byte past it one at a time, and from 20 bytes on folding, which takes a head shorter than a block
// as fast as a whole one, measured faster.
constexpr std::size_t fold_threshold = 20;

// The longest run fold_short takes: one block fewer than the shared engine's lanes take at once.
// (Longer runs measured no faster here than in the engine.)
constexpr std::size_t short_maximum = 16 * (pclmul_lanes - 1);

// Entry j: the multipliers that carry a block j blocks (128 * j bits) further along the message.
template <std::uint64_t G, bool Reflected>
inline constexpr auto short_multipliers = [] {
  std::array<FoldPair, pclmul_lanes> k{};
  for (unsigned j = 1; j < pclmul_lanes; ++j) k[j] = fold_pair(128 * j, G, Reflected);
  return k;
}();

// As fold_pclmul, for count (a multiple of 16) from 16 to short_maximum.
template <std::uint64_t G, bool Reflected>
[[gnu::target(QUORVEL_ISA_CLMUL)]] inline std::uint64_t fold_short(__m128i seed, const std::uint8_t* data,
                                                                  std::size_t count) {
  const std::size_t last = count / 16 - 1;
  const auto& k = short_multipliers<G, Reflected>;
  const __m128i first = _mm_xor_si128(load_block<Reflected>(data), seed);
  if (last == 0) return reduce<G, Reflected>(first);
  __m128i acc = fold_block(first, _mm_loadu_si128(reinterpret_cast<const __m128i*>(&k[last])),
                           load_block<Reflected>(data + 16 * last));
  for (std::size_t i = 1; i < last; ++i)
    acc = fold_block(load_block<Reflected>(data + 16 * i),
                     _mm_loadu_si128(reinterpret_cast<const __m128i*>(&k[last - i])), acc);
  return reduce<G, Reflected>(acc);
}

// PSHUFB masks that shift a block by a variable number of bytes n (0 to 16): the 16 bytes from
// offset 16 - n move every byte n places up, those from 16 + n move them n places down, and the
// 0x80 entries bring in zero bytes.
alignas(16) inline constexpr std::array<std::uint8_t, 48> byte_shift_masks = [] {
  std::array<std::uint8_t, 48> m{};
  for (std::size_t i = 0; i < m.size(); ++i) m[i] = i >= 16 && i < 32 ? static_cast<std::uint8_t>(i - 16) : 0x80;
  return m;
}();

[[gnu::target(QUORVEL_ISA_CLMUL)]] inline __m128i shift_bytes_up(__m128i v, std::size_t n) {
  return _mm_shuffle_epi8(v, _mm_loadu_si128(reinterpret_cast<const __m128i*>(byte_shift_masks.data() + 16 - n)));
}
[[gnu::target(QUORVEL_ISA_CLMUL)]] inline __m128i shift_bytes_down(__m128i v, std::size_t n) {
  return _mm_shuffle_epi8(v, _mm_loadu_si128(reinterpret_cast<const __m128i*>(byte_shift_masks.data() + 16 + n)));
}

// A message of 16 q + r bytes (q >= 1, 0 < r < 16) folds as 16 - r zero bytes and then the message,
// whole blocks from the start: the zero bytes leave the CRC as it is, provided the seed moves
// along with the message. Its first block, zeros and the first r bytes with the seed on them, is
// the usual first block (16 bytes of message with the seed) moved 16 - r places later; what the
// seed has beyond place 16 then falls into the second block, which is the message from byte r on.
// The first block is carried into the second at once, and the result is the seed of the 16 q bytes
// from data + r. Places run to lower bytes in the byte-swapped blocks of an MSB-first CRC, to
// higher bytes in those of a reflected one.
template <std::uint64_t G, bool Reflected>
[[gnu::target(QUORVEL_ISA_CLMUL)]] inline __m128i seed_after_head(__m128i seed, const std::uint8_t* data,
                                                                 std::size_t r) {
  const __m128i first = _mm_xor_si128(load_block<Reflected>(data), seed);
  __m128i head, spill;
  if constexpr (Reflected) {
    head = shift_bytes_up(first, 16 - r);
    spill = shift_bytes_down(seed, r);
  } else {
    head = shift_bytes_down(first, 16 - r);
    spill = shift_bytes_up(seed, r);
  }
  return fold_block(head, fold_multipliers<G, Reflected, 128>(), spill);
}

// Takes the head shorter than a block, if any, off a message of count bytes (at least 16): returns
// the seed of the whole blocks that follow and moves data and count past the head.
template <std::uint64_t G, bool Reflected>
[[gnu::target(QUORVEL_ISA_CLMUL)]] inline __m128i seed_after_any_head(__m128i seed, const std::uint8_t*& data,
                                                                     std::size_t& count) {
  const std::size_t head = count % 16;
  if (head == 0) return seed;
  seed = seed_after_head<G, Reflected>(seed, data, head);
  data += head;
  count -= head;
  return seed;
}

// Folds a message of count bytes (at least 16, any length) into the seed and returns the register:
// a head shorter than a block first (see seed_after_head), then the whole blocks, short runs by
// fold_short and longer ones by the shared engine.
template <std::uint64_t G, bool Reflected>
[[gnu::target(QUORVEL_ISA_CLMUL)]] inline std::uint64_t fold_message(__m128i seed, const std::uint8_t* data,
                                                                    std::size_t count) {
  seed = seed_after_any_head<G, Reflected>(seed, data, count);
  if (count <= short_maximum) return fold_short<G, Reflected>(seed, data, count);
  return fold_pclmul<G, Reflected>(seed, data, count);
}

// As fold_message, for count of at least vpclmul_short_minimum, with the AVX-512 engine: four blocks
// fold in one register and join straight into the reduction, without the main loop's set-up.
template <std::uint64_t G, bool Reflected>
[[gnu::target(QUORVEL_ISA_CLMUL_ZMM)]] inline std::uint64_t fold_message_vpclmul(__m128i seed,
                                                                                const std::uint8_t* data,
                                                                                std::size_t count) {
  seed = seed_after_any_head<G, Reflected>(seed, data, count);
  return fold_vpclmul<G, Reflected>(seed, data, count);
}

}  // namespace crc_fold
