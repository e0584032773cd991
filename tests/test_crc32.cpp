// CRC32 (CRC-32/ISO-HDLC): known answers, the peer vectors, and block splits.
#include <gtest/gtest.h>

#include <cstring>

#include "hash/crc32.h"
#include "tests/support/algorithms.h"
#include "tests/support/vector_file.h"

namespace {

using namespace test_support;

// Checks CRC32 against fixed answers and against the rows of a vector file. crc32_of takes a
// message through Start, one FeedLong and Finish, and the tests of 16-bit feeds and of byte order
// build on it; the vector rows go through value_of instead.
std::uint32_t crc32_of(const Bytes& message) {
  std::uint32_t value;
  CRC32Start(value);
  CRC32FeedLong(value, message.data(), static_cast<std::int32_t>(message.size()));
  CRC32Finish(value);
  return value;
}

TEST(CRC32, KnownAnswers) {
  const std::pair<Bytes, std::uint32_t> cases[] = {
      {text(""), 0x00000000u},
      {text("a"), 0xE8B7BE43u},
      {text("abc"), 0x352441C2u},
      {text("message digest"), 0x20159D7Fu},
      {text("123456789"), 0xCBF43926u},
      {repeated(0xFF, 61440), 0xE937222Bu},
      {repeated(0xFF, 100000), 0x68C6CEC4u},
  };
  for (const auto& [message, expected] : cases) EXPECT_EQ(crc32_of(message), expected) << message.size();
}

// Copies the value out as it lies in memory: 0xCBF43926 has to give 26 39 F4 CB, the reverse of
// how it is written.
TEST(CRC32, ValueIsHeldLeastSignificantByteFirst) {
  const std::uint32_t value = crc32_of(text("123456789"));
  std::uint8_t held[4];
  std::memcpy(held, &value, 4);
  EXPECT_EQ(Bytes(held, held + 4), (Bytes{0x26, 0x39, 0xF4, 0xCB}));
}

TEST(CRC32, SixteenBitFeedsMatchOneLongFeed) {
  const Bytes ff = repeated(0xFF, 100000);
  std::uint32_t value;
  CRC32Start(value);
  CRC32Feed(value, ff.data(), 61440);
  // The 100000 bytes pass what one 16-bit count can hold, so they come in two feeds, the second
  // starting from the value left by the first.
  CRC32Feed(value, ff.data() + 61440, 38560);
  CRC32Finish(value);
  EXPECT_EQ(value, 0x68C6CEC4u);

  // The 16-bit count is unsigned: 65535 means 65535 bytes.
  const Bytes message = pattern(65535);
  CRC32Start(value);
  CRC32Feed(value, message.data(), 65535);
  CRC32Finish(value);
  EXPECT_EQ(value, crc32_of(message));
}

TEST(CRC32, CountZeroChangesNothing) {
  // A value that is neither zero nor all ones, so that any reset shows.
  std::uint32_t value = 0x12345678u;
  CRC32Feed(value, nullptr, 0);
  CRC32FeedLong(value, nullptr, 0);
  EXPECT_EQ(value, 0x12345678u);
}

TEST(CRC32, PeerVectors) {
  const auto sections = read_vector_file("crc32.vec");
  const auto& rows = sections.at("CRC32");
  // The loop below would pass over an empty section without checking anything, so too few rows
  // fail the test here.
  ASSERT_GT(rows.size(), 10u);
  for (const KnownAnswer& row : rows) EXPECT_EQ(value_of<CRC32Algorithm>(row.in), row.out) << "line " << row.line;
}

}  // namespace
