// Adler32 AVX2 kernel: the Adler-32 check sum of RFC 1950, 32 bytes per vector step.
//
// Technique: for a run of n bytes b[0..n) the sums grow by
//   s1 += sum b[p]            s2 += n * s1 + sum (n - p) * b[p],
// and with p = 32 j + q (vector j, byte q) the weight n - p splits into 32 * (vectors after j) plus
// (32 - q). vpsadbw gives the byte sum of each vector (s1), a running sum of those sums taken before
// each vector gives the first part of the weights, and vpmaddubsw with the weights 32..1 followed
// by vpmaddwd with ones gives the second part as 32-bit lanes. The modulo is taken once per chunk.
#include <immintrin.h>

#include <array>
#include <cstddef>
#include <cstdint>

#include "hash/kernels.h"
#include "hash/x86/isa.h"

namespace {

constexpr std::uint64_t modulus = 65521;  // the largest prime below 65536
constexpr std::size_t vector_bytes = 32;
constexpr std::size_t loop_bytes = 4 * vector_bytes;  // four vectors per turn of the main loop

// vpmaddubsw weights: byte q of a vector counts 32 - q times towards s2 within its own vector.
constexpr auto weights = [] {
  std::array<std::int8_t, vector_bytes> w{};
  for (std::size_t q = 0; q < vector_bytes; ++q) w[q] = static_cast<std::int8_t>(vector_bytes - q);
  return w;
}();
static_assert(weights[0] == 32 && weights[31] == 1);

// The byte sums and their running sums sit in the 64-bit lanes of vpsadbw and cannot overflow in
// any chunk that fits in memory. The weighted sums sit in 32-bit lanes: a lane of vpmaddwd covers
// four bytes, at most 255 * (32 + 31 + 30 + 29) = 31110 per vector (and two vectors whose
// vpmaddubsw words are added first stay below 32767 per word: 2 * 255 * (32 + 31) = 32130). So the
// chunk may hold as many vectors as keep 31110 per vector within 2^32 - 1: 138057; rounded down
// to whole turns of the main loop.
constexpr std::uint64_t worst_lane_per_vector = 255 * (32 + 31 + 30 + 29);
constexpr std::uint64_t worst_lane(std::size_t bytes) { return bytes / vector_bytes * worst_lane_per_vector; }
constexpr std::size_t chunk_length = 138056 * vector_bytes;
static_assert(worst_lane_per_vector == 31110 && 2 * 255 * (32 + 31) <= 32767);
static_assert(chunk_length % loop_bytes == 0);
static_assert(worst_lane(chunk_length) <= 0xFFFFFFFFu && worst_lane(chunk_length + loop_bytes) > 0xFFFFFFFFu);

[[gnu::target(QUORVEL_ISA_AVX2)]] inline std::uint64_t sum_64bit_lanes(__m256i v) {
  const __m128i x = _mm_add_epi64(_mm256_castsi256_si128(v), _mm256_extracti128_si256(v, 1));
  return static_cast<std::uint64_t>(_mm_cvtsi128_si64(x)) + static_cast<std::uint64_t>(_mm_extract_epi64(x, 1));
}

[[gnu::target(QUORVEL_ISA_AVX2)]] inline std::uint64_t sum_32bit_lanes(__m256i v) {
  const __m256i low = _mm256_and_si256(v, _mm256_set1_epi64x(0xFFFFFFFF));
  return sum_64bit_lanes(_mm256_add_epi64(low, _mm256_srli_epi64(v, 32)));
}

// 32 bytes from offset t keep the last t bytes of a vector (0xFF) and clear the others.
alignas(32) constexpr auto last_bytes_masks = [] {
  std::array<std::uint8_t, 2 * vector_bytes> m{};
  for (std::size_t i = vector_bytes; i < m.size(); ++i) m[i] = 0xFF;
  return m;
}();

// A tail of t (0 < t < 32) bytes after at least 32 - t others, as the last t bytes of a vector:
// the 32 bytes that end with the tail, the others cleared. The weights 32 - q of a vector's bytes q
// are then t - p for the tail's bytes p, the weights of a run of t bytes, so the tail takes the
// same vector steps as a whole vector.
[[gnu::target(QUORVEL_ISA_AVX2)]] inline __m256i tail_vector(const std::uint8_t* tail, std::size_t t) {
  const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(tail + t - vector_bytes));
  return _mm256_and_si256(v, _mm256_loadu_si256(reinterpret_cast<const __m256i*>(last_bytes_masks.data() + t)));
}

}  // namespace

[[gnu::target(QUORVEL_ISA_AVX2)]] void adler32_avx2(std::uint32_t& value, const std::uint8_t* data, std::size_t count) {
  // Fewer bytes than a vector: the byte loop.
  if (count < vector_bytes) return adler32_portable(value, data, count);
  std::uint64_t s1 = value & 0xFFFFu;
  std::uint64_t s2 = value >> 16;
  const __m256i w = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(weights.data()));
  const __m256i ones = _mm256_set1_epi16(1);
  const __m256i zero = _mm256_setzero_si256();

  while (count >= vector_bytes) {
    const std::size_t n = (count < chunk_length ? count : chunk_length) / vector_bytes * vector_bytes;
    const std::uint8_t* const end = data + n;
    __m256i byte_sums = zero;    // s1 lanes: the sum of the bytes so far
    __m256i prefix_sums = zero;  // byte_sums as it stood before each vector: weight 32 per vector after it
    __m256i weighted = zero;     // weights 32..1 within each vector

    for (; end - data >= static_cast<std::ptrdiff_t>(loop_bytes); data += loop_bytes) {
      const __m256i a = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(data));
      const __m256i b = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(data + 32));
      const __m256i c = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(data + 64));
      const __m256i d = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(data + 96));
      prefix_sums = _mm256_add_epi64(prefix_sums, byte_sums);
      byte_sums = _mm256_add_epi64(byte_sums, _mm256_sad_epu8(a, zero));
      prefix_sums = _mm256_add_epi64(prefix_sums, byte_sums);
      byte_sums = _mm256_add_epi64(byte_sums, _mm256_sad_epu8(b, zero));
      prefix_sums = _mm256_add_epi64(prefix_sums, byte_sums);
      byte_sums = _mm256_add_epi64(byte_sums, _mm256_sad_epu8(c, zero));
      prefix_sums = _mm256_add_epi64(prefix_sums, byte_sums);
      byte_sums = _mm256_add_epi64(byte_sums, _mm256_sad_epu8(d, zero));
      // Every vector has the same weights, so two vectors' words can be added before widening.
      const __m256i ab = _mm256_add_epi16(_mm256_maddubs_epi16(a, w), _mm256_maddubs_epi16(b, w));
      const __m256i cd = _mm256_add_epi16(_mm256_maddubs_epi16(c, w), _mm256_maddubs_epi16(d, w));
      weighted = _mm256_add_epi32(weighted, _mm256_madd_epi16(ab, ones));
      weighted = _mm256_add_epi32(weighted, _mm256_madd_epi16(cd, ones));
    }
    for (; data != end; data += vector_bytes) {
      const __m256i a = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(data));
      prefix_sums = _mm256_add_epi64(prefix_sums, byte_sums);
      byte_sums = _mm256_add_epi64(byte_sums, _mm256_sad_epu8(a, zero));
      weighted = _mm256_add_epi32(weighted, _mm256_madd_epi16(_mm256_maddubs_epi16(a, w), ones));
    }
    s2 = (s2 + n * s1 + vector_bytes * sum_64bit_lanes(prefix_sums) + sum_32bit_lanes(weighted)) % modulus;
    s1 = (s1 + sum_64bit_lanes(byte_sums)) % modulus;
    count -= n;
  }

  // Fewer bytes than a vector left, after at least a vector's worth: one more, partial vector, in
  // which a run of t bytes adds t * s1 plus its weighted sum to s2.
  if (count > 0) {
    const __m256i a = tail_vector(data, count);
    s2 = (s2 + count * s1 + sum_32bit_lanes(_mm256_madd_epi16(_mm256_maddubs_epi16(a, w), ones))) % modulus;
    s1 = (s1 + sum_64bit_lanes(_mm256_sad_epu8(a, zero))) % modulus;
  }

  value = static_cast<std::uint32_t>(s2 << 16 | s1);
}
