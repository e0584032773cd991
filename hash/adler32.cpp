// Adler32: the Adler-32 check sum of RFC 1950, with the modulo reductions deferred over chunks.
#include "hash/adler32.h"

#include "hash/cpu.h"

namespace {

constexpr std::int32_t modulus = 65521;  // the largest prime below 65536

// The most bytes that can be added between two reductions: starting from sums of at most 65520
// and adding bytes of 255, s2 after 3854 bytes is at most 2,146,868,775, inside the signed 32-bit
// range; one byte more could pass 2^31 - 1.
constexpr std::int32_t chunk_length = 3854;

constexpr std::int64_t worst_s2(std::int64_t n) { return 65520 + n * 65520 + 255 * n * (n + 1) / 2; }
static_assert(worst_s2(chunk_length) == 2146868775);
static_assert(worst_s2(chunk_length) <= 2147483647 && worst_s2(chunk_length + 1) > 2147483647);

}  // namespace

void Adler32Start(std::uint32_t& value) { value = 1; }

void Adler32Feed(std::uint32_t& value, const void* data, std::uint16_t count) {
  Adler32FeedLong(value, data, count);
}

void Adler32FeedLong(std::uint32_t& value, const void* data, std::int32_t count) {
  if (count > 0) active_kernels().adler32.run(value, static_cast<const std::uint8_t*>(data), static_cast<std::size_t>(count));
}

void adler32_portable(std::uint32_t& value, const std::uint8_t* bytes, std::size_t count) {
  std::int32_t s1 = static_cast<std::int32_t>(value & 0xFFFFu);
  std::int32_t s2 = static_cast<std::int32_t>(value >> 16);
  while (count > 0) {
    const auto n = static_cast<std::int32_t>(count >= std::size_t{chunk_length} ? chunk_length : count);
    for (std::int32_t i = 0; i < n; ++i) {
      s1 += bytes[i];
      s2 += s1;
    }
    s1 %= modulus;
    s2 %= modulus;
    bytes += n;
    count -= static_cast<std::size_t>(n);
  }
  value = static_cast<std::uint32_t>(s2) << 16 | static_cast<std::uint32_t>(s1);
}

// No final step: the running value already is the check sum.
void Adler32Finish(std::uint32_t& value) { (void)value; }
