// CRC16 (CRC-16/XMODEM): known answers, 16-bit feeds, and a bit-at-a-time model of the division.
#include <gtest/gtest.h>

#include <cstring>
#include <random>

#include "hash/crc16.h"
#include "tests/support/algorithms.h"
#include "tests/support/crc_models.h"
#include "tests/support/seed.h"

namespace {

using namespace test_support;

// Checks the CRC16 routines against fixed answers and against crc16_bitwise, a separate
// computation of the same value. A value goes through Start, then one or more feeds, then Finish;
// crc16_of does so with a single FeedLong, and its result is what the 16-bit and random tests
// compare with. Start must come first, as the value is declared without an initial one.
std::uint16_t crc16_of(const Bytes& message) {
  std::uint16_t value;
  CRC16Start(value);
  CRC16FeedLong(value, message.data(), static_cast<std::int32_t>(message.size()));
  CRC16Finish(value);
  return value;
}

struct KnownAnswer16 {
  Bytes message;
  std::uint16_t expected;
};

TEST(CRC16, KnownAnswers) {
  const KnownAnswer16 cases[] = {
      {text(""), 0x0000},
      {text("a"), 0x7C87},
      {text("abc"), 0x9DD6},
      {text("message digest"), 0x9BA6},
      {text("123456789"), 0x31C3},
      {repeated(0xFF, 61440), 0xF688},
      {repeated(0xFF, 100000), 0x77D7},
  };
  for (const auto& [message, expected] : cases) {
    EXPECT_EQ(crc16_of(message), expected) << "length " << message.size();
    // A 16-bit count ends at 65535: the 61440-byte block is fed here too, while 100000 would be
    // cut to 34464 by the cast, so that case is left to the long feed.
    if (message.size() <= 0xFFFF) {
      // The report's path: one 16-bit feed of the whole block.
      std::uint16_t value;
      CRC16Start(value);
      CRC16Feed(value, message.data(), static_cast<std::uint16_t>(message.size()));
      CRC16Finish(value);
      EXPECT_EQ(value, expected) << "one Feed, length " << message.size();
    }
  }
}

TEST(CRC16, ValueIsHeldLeastSignificantByteFirst) {
  const std::uint16_t value = crc16_of(text("123456789"));
  std::uint8_t held[2];
  std::memcpy(held, &value, 2);
  EXPECT_EQ(Bytes(held, held + 2), (Bytes{0xC3, 0x31}));
}

TEST(CRC16, SixteenBitFeedsMatchOneLongFeed) {
  const Bytes ff = repeated(0xFF, 100000);
  std::uint16_t value;
  CRC16Start(value);
  CRC16Feed(value, ff.data(), 61440);
  // Carries on from the value the first feed left, with no Start between them; 61440 + 38560 makes
  // up the 100000 bytes.
  CRC16Feed(value, ff.data() + 61440, 38560);
  CRC16Finish(value);
  EXPECT_EQ(value, 0x77D7);
  EXPECT_EQ(value, crc16_of(ff));

  // The 16-bit count is unsigned: 65535 means 65535 bytes.
  const Bytes message = pattern(65535);
  // Without this Start the new message would be added to the 0x77D7 still held from the one
  // before.
  CRC16Start(value);
  CRC16Feed(value, message.data(), 65535);
  CRC16Finish(value);
  EXPECT_EQ(value, crc16_of(message));
  EXPECT_EQ(value, crc16_bitwise(message));
}

TEST(CRC16, CountZeroAndFinishChangeNothing) {
  const std::uint8_t byte = 0x5A;
  // Not zero, so that a feed or a Finish that reset the value to its start would show.
  std::uint16_t value = 0xBEEF;
  CRC16Feed(value, nullptr, 0);
  CRC16FeedLong(value, nullptr, 0);
  CRC16FeedLong(value, &byte, 0);
  // The long feed's count is signed, and a negative one has to feed nothing, just as 0 does.
  CRC16FeedLong(value, &byte, -1);
  EXPECT_EQ(value, 0xBEEF);
  CRC16Finish(value);
  EXPECT_EQ(value, 0xBEEF);
}

// From a start of 0 the value of the one-byte message i is table entry i, so this checks the
// whole table.
TEST(CRC16, EverySingleByteMatchesTheBitwiseModel) {
  for (int i = 0; i < 256; ++i) {
    const Bytes message{static_cast<std::uint8_t>(i)};
    EXPECT_EQ(crc16_of(message), crc16_bitwise(message)) << "byte " << i;
  }
}

TEST(CRC16, RandomMessagesMatchTheBitwiseModel) {
  const std::uint64_t seed = test_seed();
  SCOPED_TRACE(seed_note(seed));
  std::mt19937_64 random(seed);
  std::uniform_int_distribution<std::size_t> length(0, 5000);
  std::uniform_int_distribution<int> byte(0, 255);
  for (int round = 0; round < 200; ++round) {
    Bytes message(length(random));
    for (auto& b : message) b = static_cast<std::uint8_t>(byte(random));
    std::vector<std::size_t> pieces;
    std::uniform_int_distribution<std::size_t> piece(0, message.size());
    // Each piece is at most a quarter of the message, so the four together never pass its end: for
    // 5000 bytes, at most 4 * 1250. A piece may be 0, which tries empty feeds as well.
    for (int p = 0; p < 4; ++p) pieces.push_back(piece(random) / 4);
    const std::uint16_t expected = crc16_bitwise(message);
    ASSERT_EQ(crc16_of(message), expected) << "round " << round << ", length " << message.size();
    ASSERT_EQ(value_in_pieces<CRC16Algorithm>(message, pieces), big_endian(expected, 2))
        << "round " << round << ", length " << message.size();
  }
}

}  // namespace
