// Adler32 (RFC 1950): known answers, the peer vectors, the chunk bound of the deferred reductions,
// and a random differential test against zlib.
#include <gtest/gtest.h>
#include <zlib.h>

#include <cstring>
#include <random>

#include "hash/adler32.h"
#include "tests/support/algorithms.h"
#include "tests/support/seed.h"
#include "tests/support/vector_file.h"

namespace {

using namespace test_support;

std::uint32_t adler32_of(const Bytes& message, std::uint32_t start = 1) {
  std::uint32_t value = start;
  Adler32FeedLong(value, message.data(), static_cast<std::int32_t>(message.size()));
  Adler32Finish(value);
  return value;
}

std::uint32_t zlib_adler32(const Bytes& message, std::uint32_t start = 1) {
  return static_cast<std::uint32_t>(adler32(start, message.data(), static_cast<uInt>(message.size())));
}

struct KnownAnswer32 {
  Bytes message;
  std::uint32_t expected;
};

TEST(Adler32, KnownAnswers) {
  const KnownAnswer32 cases[] = {
      {text(""), 0x00000001u},
      {text("a"), 0x00620062u},
      {text("abc"), 0x024D0127u},
      {text("message digest"), 0x29750586u},
      {text("123456789"), 0x091E01DEu},
      {repeated(0xFF, 3854), 0x3C26FFC5u},  // exactly one chunk
      {repeated(0xFF, 3855), 0x3CF900D3u},  // one chunk and one byte
      {repeated(0xFF, 61440), 0xCA071E02u},
      {repeated(0xFF, 100000), 0x149A302Cu},
  };
  for (const auto& [message, expected] : cases) {
    std::uint32_t value;
    Adler32Start(value);
    EXPECT_EQ(adler32_of(message, value), expected) << "length " << message.size();
    if (message.size() <= 0xFFFF) {
      // The report's path: one 16-bit feed of the whole block.
      Adler32Start(value);
      Adler32Feed(value, message.data(), static_cast<std::uint16_t>(message.size()));
      Adler32Finish(value);
      EXPECT_EQ(value, expected) << "one Feed, length " << message.size();
    }
  }
}

TEST(Adler32, ValueIsHeldLeastSignificantByteFirst) {
  std::uint32_t value;
  std::uint8_t held[4];
  Adler32Start(value);
  Adler32Finish(value);
  std::memcpy(held, &value, 4);
  EXPECT_EQ(Bytes(held, held + 4), (Bytes{0x01, 0x00, 0x00, 0x00}));

  value = adler32_of(text("123456789"));
  std::memcpy(held, &value, 4);
  EXPECT_EQ(Bytes(held, held + 4), (Bytes{0xDE, 0x01, 0x1E, 0x09}));
}

TEST(Adler32, SixteenBitFeedsMatchOneLongFeed) {
  const Bytes ff = repeated(0xFF, 100000);
  std::uint32_t value;
  Adler32Start(value);
  Adler32Feed(value, ff.data(), 61440);
  Adler32Feed(value, ff.data() + 61440, 38560);
  Adler32Finish(value);
  EXPECT_EQ(value, 0x149A302Cu);
  EXPECT_EQ(value, adler32_of(ff));

  // The 16-bit count is unsigned: 65535 means 65535 bytes.
  const Bytes message = pattern(65535);
  Adler32Start(value);
  Adler32Feed(value, message.data(), 65535);
  Adler32Finish(value);
  EXPECT_EQ(value, adler32_of(message));
  EXPECT_EQ(value, zlib_adler32(message));
}

TEST(Adler32, CountZeroOrLessAndFinishChangeNothing) {
  const std::uint8_t byte = 0x5A;
  std::uint32_t value = 0x12345678u;
  Adler32Feed(value, nullptr, 0);
  Adler32FeedLong(value, nullptr, 0);
  Adler32FeedLong(value, &byte, 0);
  Adler32FeedLong(value, &byte, -1);
  Adler32FeedLong(value, &byte, INT32_MIN);
  EXPECT_EQ(value, 0x12345678u);
  Adler32Finish(value);
  EXPECT_EQ(value, 0x12345678u);
}

TEST(Adler32, PeerVectors) {
  const auto sections = read_vector_file("adler32.vec");
  const auto& rows = sections.at("Adler32");
  ASSERT_GT(rows.size(), 10u);
  for (const KnownAnswer& row : rows) EXPECT_EQ(value_of<Adler32Algorithm>(row.in), row.out) << "line " << row.line;
}

// All-0xFF input is the worst case for the unreduced sums; lengths on both sides of every chunk
// edge must still agree with zlib (and, under UBSan, never overflow the signed sums).
TEST(Adler32, AllOnesAcrossChunkEdgesMatchZlib) {
  constexpr std::size_t chunk = 3854;
  for (std::size_t chunks = 1; chunks <= 17; ++chunks) {
    for (std::size_t length : {chunks * chunk - 1, chunks * chunk, chunks * chunk + 1}) {
      const Bytes ff = repeated(0xFF, length);
      EXPECT_EQ(adler32_of(ff), zlib_adler32(ff)) << "length " << length;
    }
  }
}

// The bound itself: both sums at their largest reduced value, 65520, then a full chunk of 0xFF
// drives s2 to its maximum, 2,146,868,775.
TEST(Adler32, FullChunkFromLargestSumsMatchesZlib) {
  const std::uint32_t largest = 65520u << 16 | 65520u;
  for (std::size_t length : {std::size_t{3853}, std::size_t{3854}, std::size_t{3855}, std::size_t{2 * 3854}}) {
    const Bytes ff = repeated(0xFF, length);
    EXPECT_EQ(adler32_of(ff, largest), zlib_adler32(ff, largest)) << "length " << length;
  }
}

TEST(Adler32, RandomMessagesInRandomPiecesMatchZlib) {
  const std::uint64_t seed = test_seed();
  SCOPED_TRACE(seed_note(seed));
  std::mt19937_64 random(seed);
  std::uniform_int_distribution<std::size_t> length(0, 400 * 1024);
  for (int round = 0; round < 40; ++round) {
    // Some messages lean to high bytes, so that the sums grow fast.
    const int low = round % 2 == 0 ? 0 : 200;
    std::uniform_int_distribution<int> message_byte(low, 255);
    Bytes message(length(random));
    for (auto& b : message) b = static_cast<std::uint8_t>(message_byte(random));
    std::vector<std::size_t> pieces;
    std::uniform_int_distribution<std::size_t> piece(0, 3 * 3854);
    for (std::size_t fed = 0; fed < message.size(); fed += pieces.back()) pieces.push_back(piece(random));
    const Bytes expected = big_endian(zlib_adler32(message), 4);
    ASSERT_EQ(value_of<Adler32Algorithm>(message), expected) << "round " << round << ", length " << message.size();
    ASSERT_EQ(value_in_pieces<Adler32Algorithm>(message, pieces), expected)
        << "round " << round << ", length " << message.size() << ", " << pieces.size() << " pieces";
  }
}

}  // namespace
