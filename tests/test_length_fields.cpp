// The bit counters and length fields of the block hashes, one table for all seven: a counter
// preset in the record goes up by 8 per byte with every carry and wraps at its width, and the
// digest of a record whose counter was preset equals OpenSSL's from a context preset to the same
// counter, so the length field's place, byte order and word order come from an independent
// implementation. Counters this large would otherwise take gigabytes of input.
// OpenSSL's low-level contexts are deprecated but are the only way to preset its counter; they
// serve as the oracle only.
#define OPENSSL_SUPPRESS_DEPRECATED
#include <gtest/gtest.h>
#include <openssl/md5.h>
#include <openssl/sha.h>
#include <openssl/whrlpool.h>

#include <cstdio>
#include <functional>
#include <string>
#include <utility>

#include "tests/support/algorithms.h"

namespace {

using namespace test_support;

// A counter in bits, up to 128 of them.
struct Counter {
  std::uint64_t low, high;
};

// The record's counter fields: 64 bits high word first (MD5, SHA1, SHA256), or 128 bits least
// significant word first (SHA512, Whirl512).
void set_counter(std::uint32_t (&bits)[2], Counter c) {
  bits[0] = static_cast<std::uint32_t>(c.low >> 32);
  bits[1] = static_cast<std::uint32_t>(c.low);
}
Counter get_counter(const std::uint32_t (&bits)[2]) { return {std::uint64_t{bits[0]} << 32 | bits[1], 0}; }
void set_counter(std::uint32_t (&bits)[4], Counter c) {
  const std::uint64_t words[2] = {c.low, c.high};
  for (int i = 0; i < 4; ++i) bits[i] = static_cast<std::uint32_t>(words[i / 2] >> (32 * (i % 2)));
}
Counter get_counter(const std::uint32_t (&bits)[4]) {
  return {std::uint64_t{bits[1]} << 32 | bits[0], std::uint64_t{bits[3]} << 32 | bits[2]};
}

// Feeds the message into a record whose counter starts at `preset`; gives the counter after it
// and the digest.
template <class A>
std::pair<Counter, Bytes> ours(Counter preset, const Bytes& message) {
  typename A::State s;
  A::start(s);
  set_counter(s.BitCount, preset);
  A::feed(s, message.data(), static_cast<std::int32_t>(message.size()));
  const Counter after = get_counter(s.BitCount);
  return {after, A::finish(s)};
}

// OpenSSL's digest of the message from a context whose counter starts at `preset`. Its MD5 and
// SHA-1/SHA-2 contexts count in Nl and Nh (32-bit words, or 64-bit ones for SHA-512).
template <class Context, auto Init, auto Update, auto Final, std::size_t Size>
Bytes openssl_preset(Counter preset, const Bytes& message) {
  Context context;
  Init(&context);
  if constexpr (sizeof context.Nl == 8) {
    context.Nl = preset.low;
    context.Nh = preset.high;
  } else {
    context.Nl = static_cast<std::uint32_t>(preset.low);
    context.Nh = static_cast<std::uint32_t>(preset.low >> 32);
  }
  Update(&context, message.data(), message.size());
  Bytes digest(Size);
  Final(digest.data(), &context);
  return digest;
}

// Whirlpool's context counts 256 bits in size_t pieces, least significant first.
Bytes openssl_whirlpool_preset(Counter preset, const Bytes& message) {
  WHIRLPOOL_CTX context;
  WHIRLPOOL_Init(&context);
  std::uint8_t little_endian[32] = {};
  for (int i = 0; i < 16; ++i)
    little_endian[i] = static_cast<std::uint8_t>((i < 8 ? preset.low : preset.high) >> (8 * (i % 8)));
  for (std::size_t piece = 0; piece < 32 / sizeof(std::size_t); ++piece) {
    std::size_t value = 0;
    for (std::size_t b = sizeof(std::size_t); b-- > 0;)
      value = value << 8 | little_endian[piece * sizeof(std::size_t) + b];
    context.bitlen[piece] = value;
  }
  WHIRLPOOL_Update(&context, message.data(), message.size());
  Bytes digest(64);
  WHIRLPOOL_Final(digest.data(), &context);
  return digest;
}

struct Hash {
  const char* name;
  int counter_bits;
  std::size_t block;
  std::function<std::pair<Counter, Bytes>(Counter, const Bytes&)> ours;
  std::function<Bytes(Counter, const Bytes&)> openssl;
  bool openssl_counts_further;  // its counter is wider than the record's (Whirlpool: 256 bits)
};

const Hash hashes[] = {
    {"MD5", 64, 64, ours<MD5Algorithm>, openssl_preset<MD5_CTX, MD5_Init, MD5_Update, MD5_Final, 16>, false},
    {"SHA1", 64, 64, ours<SHA1Algorithm>, openssl_preset<SHA_CTX, SHA1_Init, SHA1_Update, SHA1_Final, 20>, false},
    {"SHA224", 64, 64, ours<SHA224Algorithm>,
     openssl_preset<SHA256_CTX, SHA224_Init, SHA224_Update, SHA224_Final, 28>, false},
    {"SHA256", 64, 64, ours<SHA256Algorithm>,
     openssl_preset<SHA256_CTX, SHA256_Init, SHA256_Update, SHA256_Final, 32>, false},
    {"SHA384", 128, 128, ours<SHA384Algorithm>,
     openssl_preset<SHA512_CTX, SHA384_Init, SHA384_Update, SHA384_Final, 48>, false},
    {"SHA512", 128, 128, ours<SHA512Algorithm>,
     openssl_preset<SHA512_CTX, SHA512_Init, SHA512_Update, SHA512_Final, 64>, false},
    {"Whirl512", 128, 64, ours<Whirl512Algorithm>, openssl_whirlpool_preset, true},
};

// Presets that set each word of the counter, carry out of each word and wrap at the top; the
// 64-bit counters see only the low half.
const Counter presets[] = {
    {0x0000000100000000u, 0},
    {0x0123456789ABCDE8u, 0},
    {0x00000000FFFFFFF8u, 0},
    {0xFFFFFFFFFFFFFFF8u, 0},
    {0, 1},
    {0x0000000000000008u, 0x0000000100000000u},
    {0xFFFFFFFFFFFFFFF8u, 0x00000000FFFFFFFFu},
    {0x89ABCDEF01234560u, 0xFEDCBA9876543210u},
    {0xFFFFFFFFFFFFFFF8u, 0xFFFFFFFFFFFFFFFFu},
};

// preset + 8 * bytes, modulo 2^bits.
Counter advanced(Counter c, std::size_t bytes, int bits) {
  const std::uint64_t add = 8 * std::uint64_t{bytes};
  Counter sum{c.low + add, c.high + (c.low + add < c.low ? 1 : 0)};
  if (bits == 64) sum.high = 0;
  return sum;
}

std::string hex(Counter c) {
  char text[40];
  std::snprintf(text, sizeof text, "%016llx%016llx", static_cast<unsigned long long>(c.high),
                static_cast<unsigned long long>(c.low));
  return text;
}

TEST(LengthFields, CounterAddsEightBitsPerByteWithCarriesAndWraps) {
  for (const Hash& h : hashes) {
    for (Counter preset : presets) {
      if (h.counter_bits == 64) preset.high = 0;
      for (std::size_t bytes : {std::size_t{1}, std::size_t{5}, h.block + 3}) {
        const auto [after, digest] = h.ours(preset, pattern(bytes));
        EXPECT_EQ(hex(after), hex(advanced(preset, bytes, h.counter_bits)))
            << h.name << " from " << hex(preset) << " after " << bytes << " bytes";
      }
    }
  }
}

// 5 bytes leave room for the length in the last block, block - 4 do not (the padding takes a
// second block), block + 6 finish after a whole block compressed while feeding.
TEST(LengthFields, DigestWithPresetCounterMatchesOpenSSL) {
  for (const Hash& h : hashes) {
    for (Counter preset : presets) {
      if (h.counter_bits == 64) preset.high = 0;
      for (std::size_t bytes : {std::size_t{5}, h.block - 4, h.block + 6}) {
        // A counter that wraps at the record's width has gone on in a wider one.
        const Counter after = advanced(preset, bytes, h.counter_bits);
        const bool wrapped = after.high < preset.high || (after.high == preset.high && after.low < preset.low);
        if (wrapped && h.openssl_counts_further) continue;
        const Bytes message = pattern(bytes, static_cast<std::uint32_t>(preset.low >> 32) + 3);
        EXPECT_EQ(to_hex(h.ours(preset, message).second), to_hex(h.openssl(preset, message)))
            << h.name << " from " << hex(preset) << ", " << bytes << " bytes";
      }
    }
  }
}

}  // namespace
