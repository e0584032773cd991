// Adler32 AVX-512 kernel: the Adler-32 check sum of RFC 1950, 64 bytes per vector step.
//
// Technique: for a run of n bytes b[0..n) the sums grow by
//   s1 += sum b[p]            s2 += n * s1 + sum (n - p) * b[p].
// With p = 64 j + q (vector j, byte q) the weight n - p is 64 * (vectors after j) plus 64 - q.
// vpsadbw gives eight byte sums per vector (s1), and a running sum of those taken before each
// vector gives the first part. For the second part both 32-byte halves use the weights 32..1 of
// vpmaddubsw (then vpmaddwd with ones into 32-bit lanes), so that two vectors' words can be added
// before widening; the first half's missing 32 per byte is 32 times the sum of its bytes, which
// the low four vpsadbw lanes already hold. The modulo is taken once per chunk.
//
// The bytes after the last whole vector are one more vector, a masked load (the bytes past the
// end read as zeros and never fault), so no tail goes to a narrower kernel: a run padded with e
// zero bytes at its end gives each real byte e more weight than it has, which comes off as e times
// the run's byte sum. Short runs (up to four vectors), where the fixed cost of a call is most of
// the time, take a path of their own: the weights 64..1 in one step and a single horizontal sum
// for both sums.
#include <immintrin.h>

#include <array>
#include <cstdint>

#include "hash/kernels.h"
#include "hash/x86/isa.h"

namespace {

constexpr std::uint64_t modulus = 65521;  // the largest prime below 65536
constexpr std::size_t vector_bytes = 64;
constexpr std::size_t loop_bytes = 4 * vector_bytes;  // four vectors per turn of the main loop

// vpmaddubsw weights: byte q of each 32-byte half counts 32 - q times.
constexpr auto weights = [] {
  std::array<std::int8_t, vector_bytes> w{};
  for (std::size_t q = 0; q < vector_bytes; ++q) w[q] = static_cast<std::int8_t>(32 - q % 32);
  return w;
}();
static_assert(weights[0] == 32 && weights[31] == 1 && weights[32] == 32 && weights[63] == 1);

// The byte sums and their running sums sit in the 64-bit lanes of vpsadbw and cannot overflow in
// any chunk that fits in memory. The weighted sums sit in 32-bit lanes: a lane of vpmaddwd covers
// four bytes of one half, at most 255 * (32 + 31 + 30 + 29) = 31110 per vector (and two vectors
// whose vpmaddubsw words are added first stay below 32767 per word: 2 * 255 * (32 + 31) = 32130).
// So the chunk may hold as many vectors as keep 31110 per vector within 2^32 - 1: 138057; rounded
// down to whole turns of the main loop.
constexpr std::uint64_t worst_lane_per_vector = 255 * (32 + 31 + 30 + 29);
constexpr std::uint64_t worst_lane(std::size_t bytes) { return bytes / vector_bytes * worst_lane_per_vector; }
constexpr std::size_t chunk_length = 138056 * vector_bytes;
static_assert(worst_lane_per_vector == 31110 && 2 * 255 * (32 + 31) <= 32767);
static_assert(chunk_length % loop_bytes == 0);
static_assert(worst_lane(chunk_length) <= 0xFFFFFFFFu && worst_lane(chunk_length + loop_bytes) > 0xFFFFFFFFu);

// Once per chunk, so plain stores and scalar adds serve; they also keep clear of the intrinsics
// that GCC 12 builds on an uninitialised register.
[[gnu::target(QUORVEL_ISA_AVX512BW)]] inline std::uint64_t sum_64bit_lanes(__m512i v, int lanes = 8) {
  std::uint64_t lane[8];
  _mm512_storeu_si512(lane, v);
  std::uint64_t sum = 0;
  for (int i = 0; i < lanes; ++i) sum += lane[i];
  return sum;
}

[[gnu::target(QUORVEL_ISA_AVX512BW)]] inline std::uint64_t sum_32bit_lanes(__m512i v) {
  std::uint32_t lane[16];
  _mm512_storeu_si512(lane, v);
  std::uint64_t sum = 0;
  for (std::uint32_t x : lane) sum += x;
  return sum;
}

// vpmaddubsw weights of the short path: byte q counts 64 - q times (at most 255 * (64 + 63) per
// word, within 32767).
constexpr auto whole_vector_weights = [] {
  std::array<std::int8_t, vector_bytes> w{};
  for (std::size_t q = 0; q < vector_bytes; ++q) w[q] = static_cast<std::int8_t>(vector_bytes - q);
  return w;
}();
static_assert(whole_vector_weights[0] == 64 && whole_vector_weights[63] == 1 && 255 * (64 + 63) <= 32767);

constexpr std::size_t short_run_bytes = 4 * vector_bytes;

// The check sum value over count bytes, 0 < count <= short_run_bytes. For vectors j < m
// (m = ceil(count / 64)) taken as whole ones, the weight of byte (j, q) is
// 64 (m - 1 - j) + (64 - q) - e with e = 64 m - count, and the bytes past the end are zero, so
// sum (count - p) b[p] = 64 * sum_j (m - 1 - j) B_j + sum_j W_j - e * sum_j B_j, where B_j is
// vector j's byte sum and W_j its 64..1-weighted sum. The lanes stay far below 2^31. Whole vectors
// are plain loads, so only a partial last one waits for its mask. Not inlined: the long path's
// registers would otherwise be saved on every call.
[[gnu::target(QUORVEL_ISA_AVX512BW), gnu::noinline]] void adler32_short_run(std::uint32_t& value, const std::uint8_t* data,
                                                                            std::size_t count) {
  const std::uint64_t s1 = value & 0xFFFFu;
  const std::uint64_t s2 = value >> 16;
  const __m512i w = _mm512_loadu_si512(whole_vector_weights.data());
  const __m512i ones = _mm512_set1_epi16(1);
  const __m512i zero = _mm512_setzero_si512();
  __m512i byte_sums = zero, prefix_sums = zero, weighted = zero;
  const std::size_t whole = count / vector_bytes, rest = count % vector_bytes;
  const std::size_t vectors = whole + (rest > 0 ? 1 : 0);
  for (std::size_t j = 0; j < vectors; ++j) {
    const __m512i a = j < whole ? _mm512_loadu_si512(data + vector_bytes * j)
                                : _mm512_maskz_loadu_epi8((__mmask64{1} << rest) - 1, data + vector_bytes * whole);
    prefix_sums = _mm512_add_epi64(prefix_sums, byte_sums);
    byte_sums = _mm512_add_epi64(byte_sums, _mm512_sad_epu8(a, zero));
    weighted = _mm512_add_epi32(weighted, _mm512_madd_epi16(_mm512_maddubs_epi16(a, w), ones));
  }
  // 64 * prefix + weighted, in 64-bit lanes, beside the byte sums: one horizontal sum for both.
  // The zero-masking forms with an all-ones mask compile to the plain instructions; the plain
  // intrinsics start from an undefined register that GCC 12 warns about.
  const __m512i weighted_pairs =
      _mm512_add_epi64(_mm512_maskz_srli_epi64(0xFF, weighted, 32), _mm512_maskz_mov_epi32(0x5555, weighted));
  const __m512i second = _mm512_add_epi64(_mm512_maskz_slli_epi64(0xFF, prefix_sums, 6), weighted_pairs);
  const __m512i both = _mm512_add_epi64(_mm512_maskz_unpacklo_epi64(0xFF, second, byte_sums),
                                        _mm512_maskz_unpackhi_epi64(0xFF, second, byte_sums));
  const __m256i quarter =
      _mm256_add_epi64(_mm512_maskz_extracti64x4_epi64(0xFF, both, 0), _mm512_maskz_extracti64x4_epi64(0xFF, both, 1));
  const __m128i sums = _mm_add_epi64(_mm256_castsi256_si128(quarter), _mm256_extracti128_si256(quarter, 1));
  const auto weighted_sum = static_cast<std::uint64_t>(_mm_cvtsi128_si64(sums));
  const auto byte_sum = static_cast<std::uint64_t>(_mm_extract_epi64(sums, 1));
  const std::uint64_t empty = rest > 0 ? vector_bytes - rest : 0;
  const std::uint64_t new_s2 = (s2 + count * s1 + weighted_sum - empty * byte_sum) % modulus;
  value = static_cast<std::uint32_t>(new_s2 << 16 | (s1 + byte_sum) % modulus);
}

}  // namespace

[[gnu::target(QUORVEL_ISA_AVX512BW)]] void adler32_avx512(std::uint32_t& value, const std::uint8_t* data,
                                                           std::size_t count) {
  // Below 16 bytes the byte loop is as quick as any vector step.
  if (count < 16) return adler32_portable(value, data, count);
  if (count <= short_run_bytes) return adler32_short_run(value, data, count);
  std::uint64_t s1 = value & 0xFFFFu;
  std::uint64_t s2 = value >> 16;
  const __m512i w = _mm512_loadu_si512(weights.data());
  const __m512i ones = _mm512_set1_epi16(1);
  const __m512i zero = _mm512_setzero_si512();

  while (count >= vector_bytes) {
    const std::size_t n = (count < chunk_length ? count : chunk_length) / vector_bytes * vector_bytes;
    const std::uint8_t* const end = data + n;
    __m512i byte_sums = zero;    // s1 lanes: the sum of the bytes so far
    __m512i prefix_sums = zero;  // byte_sums as it stood before each vector: weight 64 per vector after it
    __m512i weighted = zero;     // weights 32..1 within each half

    for (; end - data >= static_cast<std::ptrdiff_t>(loop_bytes); data += loop_bytes) {
      const __m512i a = _mm512_loadu_si512(data);
      const __m512i b = _mm512_loadu_si512(data + 64);
      const __m512i c = _mm512_loadu_si512(data + 128);
      const __m512i d = _mm512_loadu_si512(data + 192);
      prefix_sums = _mm512_add_epi64(prefix_sums, byte_sums);
      byte_sums = _mm512_add_epi64(byte_sums, _mm512_sad_epu8(a, zero));
      prefix_sums = _mm512_add_epi64(prefix_sums, byte_sums);
      byte_sums = _mm512_add_epi64(byte_sums, _mm512_sad_epu8(b, zero));
      prefix_sums = _mm512_add_epi64(prefix_sums, byte_sums);
      byte_sums = _mm512_add_epi64(byte_sums, _mm512_sad_epu8(c, zero));
      prefix_sums = _mm512_add_epi64(prefix_sums, byte_sums);
      byte_sums = _mm512_add_epi64(byte_sums, _mm512_sad_epu8(d, zero));
      const __m512i ab = _mm512_add_epi16(_mm512_maddubs_epi16(a, w), _mm512_maddubs_epi16(b, w));
      const __m512i cd = _mm512_add_epi16(_mm512_maddubs_epi16(c, w), _mm512_maddubs_epi16(d, w));
      weighted = _mm512_add_epi32(weighted, _mm512_madd_epi16(ab, ones));
      weighted = _mm512_add_epi32(weighted, _mm512_madd_epi16(cd, ones));
    }
    // The last chunk takes the rest of the message too: fewer bytes than a vector, as a masked
    // load whose missing bytes read as zeros. The chunk is then counted as `empty` bytes longer
    // than it is, which adds `empty` to the weight of each of its bytes; the sum of its bytes
    // times `empty` comes off again. It still has at most chunk_length / 64 vectors.
    const std::size_t rest = count < chunk_length ? count - n : 0;
    for (; data != end; data += vector_bytes) {
      const __m512i a = _mm512_loadu_si512(data);
      prefix_sums = _mm512_add_epi64(prefix_sums, byte_sums);
      byte_sums = _mm512_add_epi64(byte_sums, _mm512_sad_epu8(a, zero));
      weighted = _mm512_add_epi32(weighted, _mm512_madd_epi16(_mm512_maddubs_epi16(a, w), ones));
    }
    if (rest > 0) {
      const __m512i a = _mm512_maskz_loadu_epi8((__mmask64{1} << rest) - 1, data);
      prefix_sums = _mm512_add_epi64(prefix_sums, byte_sums);
      byte_sums = _mm512_add_epi64(byte_sums, _mm512_sad_epu8(a, zero));
      weighted = _mm512_add_epi32(weighted, _mm512_madd_epi16(_mm512_maddubs_epi16(a, w), ones));
      data += rest;
    }
    const std::uint64_t empty = rest > 0 ? vector_bytes - rest : 0;

    // The first half of every vector: 32 more per byte, from the low four lanes of the byte sums.
    const std::uint64_t first_halves = sum_64bit_lanes(byte_sums, 4);
    const std::uint64_t byte_sum = sum_64bit_lanes(byte_sums);
    s2 = (s2 + (n + rest) * s1 + vector_bytes * sum_64bit_lanes(prefix_sums) + 32 * first_halves +
          sum_32bit_lanes(weighted) - empty * byte_sum) %
         modulus;
    s1 = (s1 + byte_sum) % modulus;
    count -= n + rest;
  }

  value = static_cast<std::uint32_t>(s2 << 16 | s1);
  // Fewer bytes than a vector after a whole chunk.
  if (count > 0) adler32_short_run(value, data, count);
}
