// MD5 (RFC 1321): known answers, the peer vectors, the record's buffering and bit counter, and the
// 64-bit bit-counter helper shared by MD5, SHA1 and SHA256.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>

#include "hash/block_frame.h"
#include "hash/md5.h"
#include "tests/support/algorithms.h"
#include "tests/support/vector_file.h"

namespace {

using namespace test_support;

struct KnownDigest {
  Bytes message;
  const char* digest;
};

std::string md5_hex(const Bytes& message) { return to_hex(value_of<MD5Algorithm>(message)); }

TEST(MD5, KnownAnswers) {
  const KnownDigest cases[] = {
      {text(""), "d41d8cd98f00b204e9800998ecf8427e"},
      {text("a"), "0cc175b9c0f1b6a831c399e269772661"},
      {text("abc"), "900150983cd24fb0d6963f7d28e17f72"},
      {text("message digest"), "f96b697d7cb7938d525a2f31aaf161d0"},
      {text("123456789"), "25f9e794323b453885f5181f1b624d0b"},
      // 55: the 0x80 byte and the length fit in the last block; 56 and 63: they need a second one;
      // 64: the block is compressed while feeding and finishing adds a block of its own.
      {repeated('a', 55), "ef1772b6dff9a122358552954ad0df65"},
      {repeated('a', 56), "3b0c8ac703f828b04c6c197006d17218"},
      {repeated('a', 63), "b06521f39153d618550606be297466d5"},
      {repeated('a', 64), "014842d480b571495a4a0363793f7367"},
      {repeated('a', 1000000), "7707d6ae4e027c70eea2a935c2296f21"},
  };
  for (const auto& [message, digest] : cases) EXPECT_EQ(md5_hex(message), digest) << message.size() << " bytes";
}

// The report's path: a million bytes in 16-bit feeds of 61440, the last one short.
TEST(MD5, MillionBytesInReadBlocks) {
  EXPECT_EQ(to_hex(value_in_read_blocks<MD5Algorithm>(repeated('a', 1000000))), "7707d6ae4e027c70eea2a935c2296f21");
}

// 63 fills all but one byte of the buffer; 64 then completes it with one byte and buffers the
// other 63; 130 completes it again and leaves two whole blocks to be compressed in place.
TEST(MD5, PiecesAcrossBlockEdgesMatchOneFeed) {
  const Bytes message = pattern(257);
  EXPECT_EQ(value_in_pieces<MD5Algorithm>(message, {63, 64, 130}), value_of<MD5Algorithm>(message));
}

TEST(MD5, SixteenBitCountIsUnsigned) {
  const Bytes message = pattern(65535);
  MD5State state;
  MD5Start(state);
  MD5Feed(state, message.data(), 65535);
  EXPECT_EQ(state.BitCount[0], 0u);
  EXPECT_EQ(state.BitCount[1], 65535u * 8);
  EXPECT_EQ(state.Index, 65535 % 64);
  MD5Hash digest;
  MD5Finish(state, digest);
  EXPECT_EQ(Bytes(digest.begin(), digest.end()), value_of<MD5Algorithm>(message));
}

TEST(MD5, RecordAfterThreeBytes) {
  MD5State state;
  MD5Start(state);
  MD5Feed(state, "abc", 3);
  EXPECT_EQ(state.BitCount[0], 0u);
  EXPECT_EQ(state.BitCount[1], 24u);
  EXPECT_EQ(state.Index, 3);
  EXPECT_EQ(std::memcmp(state.Buffer, "abc", 3), 0);
  // No block is complete yet, so the chaining words are still the initial ones.
  const std::uint32_t initial[4] = {0x67452301u, 0xEFCDAB89u, 0x98BADCFEu, 0x10325476u};
  EXPECT_EQ(std::memcmp(state.Chain, initial, sizeof initial), 0);
}

// Whole blocks are compressed where they lie, so they never pass through Buffer: after 3 blocks
// and 10 bytes in one call, Buffer holds the tail and beyond it still the zeros of the start. A
// block that a started one completes is the only one built in Buffer: 20 bytes, then 3 blocks.
TEST(MD5, WholeBlocksAreNotCopiedIntoTheBuffer) {
  const Bytes message = pattern(3 * 64 + 30);
  MD5State state;
  MD5Start(state);
  MD5FeedLong(state, message.data(), 3 * 64 + 10);
  ASSERT_EQ(state.Index, 10);
  EXPECT_EQ(Bytes(state.Buffer, state.Buffer + 10), Bytes(message.begin() + 192, message.begin() + 202));
  EXPECT_EQ(Bytes(state.Buffer + 10, state.Buffer + 64), Bytes(54, 0));

  MD5Start(state);
  MD5FeedLong(state, message.data(), 20);
  MD5FeedLong(state, message.data() + 20, 3 * 64 + 10);
  ASSERT_EQ(state.Index, 30);
  EXPECT_EQ(Bytes(state.Buffer, state.Buffer + 30), Bytes(message.begin() + 192, message.end()));
  EXPECT_EQ(Bytes(state.Buffer + 30, state.Buffer + 64), Bytes(message.begin() + 30, message.begin() + 64));
}

TEST(MD5, PeerVectors) {
  const auto sections = read_vector_file("md5.vec");
  const auto& rows = sections.at("MD5");
  ASSERT_GT(rows.size(), 10u);
  for (const KnownAnswer& row : rows) EXPECT_EQ(value_of<MD5Algorithm>(row.in), row.out) << "line " << row.line;
}

// The helper behind the MD5, SHA1 and SHA256 counters, at the edge where count * 8 stops fitting
// in 32 bits.
TEST(AddBitCount64, AddsEightTimesTheCountWithoutLosingBits) {
  struct Row {
    std::uint32_t high, low;
    std::int32_t count;
    std::uint32_t expected_high, expected_low;
  };
  const Row rows[] = {
      // 0x1FFFFFFF * 8 = 0xFFFFFFF8 still fits and is added in one addition.
      {0x00000000u, 0x00000000u, 0x1FFFFFFF, 0x00000000u, 0xFFFFFFF8u},
      {0x00000000u, 0x00000008u, 0x1FFFFFFF, 0x00000001u, 0x00000000u},
      // 0x20000000 * 8 = 2^32: the low word keeps its value, the high word grows by 1.
      {0x00000000u, 0x00000000u, 0x20000000, 0x00000001u, 0x00000000u},
      {0x00000005u, 0x12345678u, 0x20000000, 0x00000006u, 0x12345678u},
      // The largest count: 0x7FFFFFFF * 8 = 0x3_FFFFFFF8.
      {0x00000000u, 0x00000000u, 0x7FFFFFFF, 0x00000003u, 0xFFFFFFF8u},
      {0xFFFFFFFFu, 0x00000008u, 0x7FFFFFFF, 0x00000003u, 0x00000000u},
      // Nothing for a count of 0 or less.
      {0x00000001u, 0x00000002u, 0, 0x00000001u, 0x00000002u},
      {0x00000001u, 0x00000002u, -1, 0x00000001u, 0x00000002u},
  };
  for (const Row& row : rows) {
    std::uint32_t bits[2] = {row.high, row.low};
    AddBitCount64(bits, row.count);
    EXPECT_EQ(bits[0], row.expected_high) << std::hex << row.high << ":" << row.low << " + 8 * " << row.count;
    EXPECT_EQ(bits[1], row.expected_low) << std::hex << row.high << ":" << row.low << " + 8 * " << row.count;
  }
}

}  // namespace
