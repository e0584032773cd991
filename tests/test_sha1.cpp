// SHA1 (FIPS 180-4): known answers, the peer vectors, and the record's buffering and bit counter.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>

#include "hash/cpu.h"
#include "hash/sha1.h"
#include "tests/support/algorithms.h"
#include "tests/support/vector_file.h"

namespace {

using namespace test_support;

struct KnownDigest {
  Bytes message;
  const char* digest;
};

std::string sha1_hex(const Bytes& message) { return to_hex(value_of<SHA1Algorithm>(message)); }

TEST(SHA1, KnownAnswers) {
  const KnownDigest cases[] = {
      {text(""), "da39a3ee5e6b4b0d3255bfef95601890afd80709"},
      {text("a"), "86f7e437faa5a7fce15d1ddcb9eaeaea377667b8"},
      {text("abc"), "a9993e364706816aba3e25717850c26c9cd0d89d"},
      {text("message digest"), "c12252ceda8be8994d5fa0290a47231c1d16aae3"},
      {text("123456789"), "f7c3bc1d808e04732adf679965ccc34ca7ae3441"},
      // 56 bytes: finishing compresses two blocks.
      {text("abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq"), "84983e441c3bd26ebaae4aa1f95129e5e54670f1"},
      // 55: the 0x80 byte and the length fit in the last block; 56: the length needs a second one;
      // 63: 0x80 is the last byte of the block, no zeros behind it; 64: the block is compressed
      // while feeding and finishing adds a block of its own.
      {repeated('a', 55), "c1c8bbdc22796e28c0e15163d20899b65621d65a"},
      {repeated('a', 56), "c2db330f6083854c99d4b5bfb6e8f29f201be699"},
      {repeated('a', 63), "03f09f5b158a7a8cdad920bddc29b81c18a551f5"},
      {repeated('a', 64), "0098ba824b5c16427bd7a1122a5a442a25ec644d"},
      {repeated('a', 1000000), "34aa973cd4c4daa4f61eeb2bdbad27316534016f"},
  };
  for (const auto& [message, digest] : cases) EXPECT_EQ(sha1_hex(message), digest) << message.size() << " bytes";
}

// The report's path: a million bytes in 16-bit feeds of 61440, the last one short.
TEST(SHA1, MillionBytesInReadBlocks) {
  EXPECT_EQ(to_hex(value_in_read_blocks<SHA1Algorithm>(repeated('a', 1000000))),
            "34aa973cd4c4daa4f61eeb2bdbad27316534016f");
}

TEST(SHA1, SixteenBitCountIsUnsigned) {
  const Bytes message = pattern(65535);
  SHA1State state;
  SHA1Start(state);
  SHA1Feed(state, message.data(), 65535);
  EXPECT_EQ(state.BitCount[0], 0u);
  EXPECT_EQ(state.BitCount[1], 65535u * 8);
  EXPECT_EQ(state.Index, 65535 % 64);
  SHA1Hash digest;
  SHA1Finish(state, digest);
  EXPECT_EQ(Bytes(digest.begin(), digest.end()), value_of<SHA1Algorithm>(message));
}

TEST(SHA1, RecordAfterThreeBytes) {
  SHA1State state;
  SHA1Start(state);
  SHA1Feed(state, "abc", 3);
  EXPECT_EQ(state.BitCount[0], 0u);
  EXPECT_EQ(state.BitCount[1], 24u);
  EXPECT_EQ(state.Index, 3);
  EXPECT_EQ(std::memcmp(state.Buffer, "abc", 3), 0);
  // No block is complete yet, so the chain is still the initial hash value.
  const std::uint32_t initial[5] = {0x67452301u, 0xEFCDAB89u, 0x98BADCFEu, 0x10325476u, 0xC3D2E1F0u};
  EXPECT_EQ(std::memcmp(state.Chain, initial, sizeof initial), 0);
}

// In the portable kernel every whole block passes through Buffer: after 3 blocks and 10 bytes in
// one call, Buffer holds the tail followed by the rest of the third block. (Fast kernels read the
// blocks where they lie, so this looks at the portable one.)
TEST(SHA1, WholeBlocksPassThroughTheBuffer) {
  const KernelSet chosen = active_kernels();
  set_active_kernels(portable_kernels());
  const Bytes message = pattern(3 * 64 + 10);
  SHA1State state;
  SHA1Start(state);
  SHA1FeedLong(state, message.data(), static_cast<std::int32_t>(message.size()));
  ASSERT_EQ(state.Index, 10);
  EXPECT_EQ(Bytes(state.Buffer, state.Buffer + 10), Bytes(message.begin() + 192, message.end()));
  EXPECT_EQ(Bytes(state.Buffer + 10, state.Buffer + 64), Bytes(message.begin() + 138, message.begin() + 192));
  set_active_kernels(chosen);
}

TEST(SHA1, PeerVectors) {
  const auto sections = read_vector_file("sha1.vec");
  const auto& rows = sections.at("SHA-1");
  ASSERT_GT(rows.size(), 10u);
  for (const KnownAnswer& row : rows) EXPECT_EQ(value_of<SHA1Algorithm>(row.in), row.out) << "line " << row.line;
}

}  // namespace
