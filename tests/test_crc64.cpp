// CRC64 (ECMA-182 polynomial, all ones in and out): known answers, 16-bit feeds, and a
// bit-at-a-time model of the division on a 64-bit register.
#include <gtest/gtest.h>

#include <cstring>
#include <random>

#include "hash/crc64.h"
#include "tests/support/algorithms.h"
#include "tests/support/crc_models.h"
#include "tests/support/seed.h"

namespace {

using namespace test_support;

// Checks CRC64, whose value is kept as two 32-bit halves, against fixed answers and against the
// bitwise model. crc64_of runs Start, one FeedLong and Finish, then has crc64_number join the
// halves into one 64-bit number that can be compared. Other tests read Low and High directly, to
// pin the start value, the layout in memory and what an empty feed leaves alone.
std::uint64_t crc64_of(const Bytes& message) {
  CRC64Value value;
  CRC64Start(value);
  CRC64FeedLong(value, message.data(), static_cast<std::int32_t>(message.size()));
  CRC64Finish(value);
  return crc64_number(value);
}

struct KnownAnswer64 {
  Bytes message;
  std::uint64_t expected;
};

TEST(CRC64, KnownAnswers) {
  const KnownAnswer64 cases[] = {
      {text(""), 0x0000000000000000u},
      {text("a"), 0xCE73F427ACC0A99Au},
      {text("abc"), 0x048B813AF9F49702u},
      {text("message digest"), 0x5273F9EA7A357BF4u},
      {text("123456789"), 0x62EC59E3F1A4F00Au},
      {repeated(0xFF, 61440), 0xF94EF54D73CD72BEu},
      {repeated(0xFF, 100000), 0x97876889734CEAA3u},
  };
  for (const auto& [message, expected] : cases) {
    EXPECT_EQ(crc64_of(message), expected) << "length " << message.size();
    // 0xFFFF is the largest count the 16-bit feed can be given, so the 100000-byte case is checked
    // by the long feed alone.
    if (message.size() <= 0xFFFF) {
      // The report's path: one 16-bit feed of the whole block.
      CRC64Value value;
      CRC64Start(value);
      CRC64Feed(value, message.data(), static_cast<std::uint16_t>(message.size()));
      CRC64Finish(value);
      EXPECT_EQ(crc64_number(value), expected) << "one Feed, length " << message.size();
    }
  }
}

TEST(CRC64, ValueIsHeldLowWordFirstLeastSignificantByteFirst) {
  CRC64Value value;
  CRC64Start(value);
  // The count of 9 leaves out the literal's closing NUL, which would change the value.
  CRC64FeedLong(value, "123456789", 9);
  CRC64Finish(value);
  EXPECT_EQ(value.Low, 0xF1A4F00Au);
  EXPECT_EQ(value.High, 0x62EC59E3u);
  std::uint8_t held[8];
  std::memcpy(held, &value, 8);
  // The number 0x62EC59E3F1A4F00A lies fully reversed in memory: Low's bytes 0A F0 A4 F1 come
  // first, then High's E3 59 EC 62.
  EXPECT_EQ(Bytes(held, held + 8), (Bytes{0x0A, 0xF0, 0xA4, 0xF1, 0xE3, 0x59, 0xEC, 0x62}));
}

TEST(CRC64, StartIsAllOnes) {
  // Begins from zeros, so that a Start that missed one of the halves would be seen.
  CRC64Value value{0, 0};
  CRC64Start(value);
  EXPECT_EQ(value.Low, 0xFFFFFFFFu);
  EXPECT_EQ(value.High, 0xFFFFFFFFu);
}

TEST(CRC64, SixteenBitFeedsMatchOneLongFeed) {
  const Bytes ff = repeated(0xFF, 100000);
  CRC64Value value;
  CRC64Start(value);
  CRC64Feed(value, ff.data(), 61440);
  CRC64Feed(value, ff.data() + 61440, 38560);
  CRC64Finish(value);
  EXPECT_EQ(crc64_number(value), 0x97876889734CEAA3u);
  EXPECT_EQ(crc64_number(value), crc64_of(ff));

  // The 16-bit count is unsigned: 65535 means 65535 bytes.
  const Bytes message = pattern(65535);
  // The value still holds the finished result of the 0xFF block; Start puts both halves back to
  // all ones before the next message.
  CRC64Start(value);
  CRC64Feed(value, message.data(), 65535);
  CRC64Finish(value);
  EXPECT_EQ(crc64_number(value), crc64_of(message));
  EXPECT_EQ(crc64_number(value), crc64_bitwise(message));
}

TEST(CRC64, CountZeroChangesNothing) {
  const std::uint8_t byte = 0x5A;
  // The halves differ from each other and from the all-ones start, so a swap, a reset or an
  // inversion of them would show.
  CRC64Value value{0x01234567u, 0x89ABCDEFu};
  CRC64Feed(value, nullptr, 0);
  CRC64FeedLong(value, nullptr, 0);
  CRC64FeedLong(value, &byte, 0);
  // A count of -1 must be taken as nothing to feed, not as a huge unsigned length, which would
  // read far past the single byte.
  CRC64FeedLong(value, &byte, -1);
  EXPECT_EQ(value.Low, 0x01234567u);
  EXPECT_EQ(value.High, 0x89ABCDEFu);
}

// From the all-ones start the one-byte message i looks up entry 0xFF XOR i, so the 256 of them
// reach every entry of both half tables.
TEST(CRC64, EverySingleByteMatchesTheBitwiseModel) {
  for (int i = 0; i < 256; ++i) {
    const Bytes message{static_cast<std::uint8_t>(i)};
    EXPECT_EQ(crc64_of(message), crc64_bitwise(message)) << "byte " << i;
  }
}

TEST(CRC64, RandomMessagesMatchTheBitwiseModel) {
  const std::uint64_t seed = test_seed();
  // Puts the seed's note beside any failure below, as the messages and their splits all follow
  // from that seed.
  SCOPED_TRACE(seed_note(seed));
  std::mt19937_64 random(seed);
  std::uniform_int_distribution<std::size_t> length(0, 5000);
  // Drawn as int and then narrowed, because the standard does not allow uniform_int_distribution
  // over a character type such as uint8_t.
  std::uniform_int_distribution<int> byte(0, 255);
  for (int round = 0; round < 200; ++round) {
    Bytes message(length(random));
    for (auto& b : message) b = static_cast<std::uint8_t>(byte(random));
    std::vector<std::size_t> pieces;
    std::uniform_int_distribution<std::size_t> piece(0, message.size());
    // Dividing by 4 keeps the sum of the four pieces within the message; for one shorter than 4
    // bytes they all come out as 0.
    for (int p = 0; p < 4; ++p) pieces.push_back(piece(random) / 4);
    const std::uint64_t expected = crc64_bitwise(message);
    ASSERT_EQ(crc64_of(message), expected) << "round " << round << ", length " << message.size();
    // The pieces' result is compared as eight bytes, most significant first, which is the opposite
    // of the order in which CRC64Value lies in memory.
    ASSERT_EQ(value_in_pieces<CRC64Algorithm>(message, pieces), big_endian(expected, 8))
        << "round " << round << ", length " << message.size();
  }
}

}  // namespace
