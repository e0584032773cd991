// Hexadecimal and Base64 text of byte sequences, and the upper-case flag.
#include <gtest/gtest.h>

#include "tests/support/bytes.h"
#include "util/mem_util.h"

namespace {

using test_support::Bytes;
using test_support::text;

// The flag is a global shared by all the tests here, so it goes back to lower case after each one,
// even one that leaves it true as the hex test does.
class MemUtil : public ::testing::Test {
 protected:
  void TearDown() override { HexInCaps = false; }
};

TEST_F(MemUtil, HexInBothCases) {
  struct Case {
    Bytes bytes;
    const char* lower;
    const char* upper;
  };
  const Case cases[] = {
      {{0x00, 0xAB, 0xFF}, "00abff", "00ABFF"},
      {text("abc"), "616263", "616263"},  // only letters change with the case
      {{0x0F}, "0f", "0F"},
      {{}, "", ""},
  };
  for (const Case& c : cases) {
    HexInCaps = false;
    EXPECT_EQ(HexOfBytes(c.bytes.data(), static_cast<std::int32_t>(c.bytes.size())), c.lower);
    HexInCaps = true;
    EXPECT_EQ(HexOfBytes(c.bytes.data(), static_cast<std::int32_t>(c.bytes.size())), c.upper);
  }
  HexInCaps = false;
  EXPECT_EQ(HexOfByte(0xC5), "c5");
  HexInCaps = true;
  EXPECT_EQ(HexOfByte(0xC5), "C5");
}

TEST_F(MemUtil, Base64IsRfc4648WhateverTheCase) {
  // The last row reaches the two non-alphanumeric digits: FB FF splits into 111110, 111111 and
  // 1111 padded to 111100, that is 62, 63 and 60, giving "+/8" and one "=".
  const std::pair<const char*, const char*> cases[] = {
      {"abc", "YWJj"}, {"ab", "YWI="}, {"a", "YQ=="}, {"abcd", "YWJjZA=="},
      {"", ""},        {"foobar", "Zm9vYmFy"}, {"\xFB\xFF", "+/8="},
  };
  // Base64 digits differ by case, so the flag must leave them alone.
  for (bool caps : {false, true}) {
    HexInCaps = caps;
    for (const auto& [in, out] : cases) {
      const Bytes bytes = text(in);
      EXPECT_EQ(Base64OfBytes(bytes.data(), static_cast<std::int32_t>(bytes.size())), out) << in;
    }
  }
}

TEST_F(MemUtil, NullOrNonPositiveCountGivesEmptyText) {
  const std::uint8_t bytes[] = {1, 2, 3};
  // The smallest 32-bit value is written as a subtraction because 2147483648 does not fit an int.
  for (std::int32_t count : {0, -1, -2147483647 - 1}) {
    EXPECT_EQ(HexOfBytes(bytes, count), "");
    EXPECT_EQ(Base64OfBytes(bytes, count), "");
  }
  // The count is positive, so only the null pointer can empty the text.
  EXPECT_EQ(HexOfBytes(nullptr, 3), "");
  EXPECT_EQ(Base64OfBytes(nullptr, 3), "");
}

}  // namespace
