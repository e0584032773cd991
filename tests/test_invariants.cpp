// Invariants every algorithm module keeps: pieces of any size give the one-feed value, input needs
// no alignment, a count of 0 changes nothing, the 16-bit feed is unsigned, and hash records are
// all zero after finishing.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>

#include "tests/support/algorithms.h"
#include "tests/support/seed.h"

namespace {

using namespace test_support;

// Drives each listed algorithm through start, feed or feed16, and finish on a State, then compares
// the outcome with value_of for the same bytes or looks at the record's raw memory. Messages come
// from pattern(); only the first test draws random numbers, for lengths and piece sizes, and it
// puts their seed in the failure trace. The second suite covers the hash algorithms alone.
template <class A>
class AlgorithmInvariants : public ::testing::Test {};

using AllAlgorithms = ::testing::Types<CRC16Algorithm, CRC32Algorithm, Adler32Algorithm, CRC64Algorithm, MD5Algorithm,
                                       SHA1Algorithm, SHA224Algorithm, SHA256Algorithm, SHA384Algorithm,
                                       SHA512Algorithm, Whirl512Algorithm>;

// GoogleTest passes the type's position in the list; returning A::name instead makes a failure
// show the algorithm rather than a number.
struct AlgorithmNames {
  template <class A>
  static std::string GetName(int) {
    return A::name;
  }
};
TYPED_TEST_SUITE(AlgorithmInvariants, AllAlgorithms, AlgorithmNames);

TYPED_TEST(AlgorithmInvariants, PiecesOfAnySizeGiveTheOneFeedValue) {
  using A = TypeParam;
  const std::uint64_t seed = test_seed();
  SCOPED_TRACE(seed_note(seed));
  std::mt19937_64 random(seed);
  // Piece sizes around the 64- and 128-byte block edges, empty pieces, and several blocks at once.
  const std::size_t edges[] = {0, 1, 2, 55, 56, 63, 64, 65, 111, 112, 127, 128, 129, 191, 192, 255, 256, 1000, 3854, 3855};
  for (int round = 0; round < 40; ++round) {
    const Bytes message = pattern(random() % 5000, static_cast<std::uint32_t>(round));
    std::vector<std::size_t> sizes;
    // The sizes may add up to more than the message: for 100 bytes, 64 and then 65 end the loop at
    // 129. An empty piece leaves total unchanged, so the loop draws again, and an empty message
    // gets no sizes at all.
    for (std::size_t total = 0; total < message.size();) {
      const std::size_t size = (random() & 1) ? edges[random() % std::size(edges)] : random() % 300;
      sizes.push_back(size);
      total += size;
    }
    ASSERT_EQ(value_in_pieces<A>(message, sizes), value_of<A>(message)) << "round " << round << ", " << message.size() << " bytes";
  }
}

TYPED_TEST(AlgorithmInvariants, UnalignedInputGivesTheSameValue) {
  using A = TypeParam;
  const Bytes message = pattern(1000);
  const Bytes expected = value_of<A>(message);
  std::vector<std::uint8_t> room(message.size() + 64);
  for (std::size_t offset = 1; offset < 16; ++offset) {
    std::copy(message.begin(), message.end(), room.begin() + static_cast<std::ptrdiff_t>(offset));
    typename A::State s;
    A::start(s);
    A::feed(s, room.data() + offset, static_cast<std::int32_t>(message.size()));
    EXPECT_EQ(A::finish(s), expected) << "offset " << offset;
  }
}

TYPED_TEST(AlgorithmInvariants, CountZeroChangesNothing) {
  using A = TypeParam;
  const Bytes message = pattern(100);
  typename A::State s, before;
  A::start(s);
  A::feed(s, message.data(), 37);
  // A byte copy takes padding along, which an assignment need not do, so the memcmp below cannot
  // fail over padding alone. The 37 bytes already fed leave the block algorithms with a
  // part-filled buffer.
  std::memcpy(&before, &s, sizeof s);
  A::feed(s, message.data(), 0);
  A::feed16(s, message.data(), 0);
  EXPECT_EQ(std::memcmp(&before, &s, sizeof s), 0);
}

TYPED_TEST(AlgorithmInvariants, SixteenBitCountIsUnsigned) {
  using A = TypeParam;
  const Bytes message = pattern(65535);
  typename A::State s;
  A::start(s);
  // 65535 is 0xFFFF, which a signed 16-bit count would read as -1.
  A::feed16(s, message.data(), 65535);
  EXPECT_EQ(A::finish(s), value_of<A>(message));
}

template <class A>
class HashRecordWipe : public ::testing::Test {};
using HashAlgorithms = ::testing::Types<MD5Algorithm, SHA1Algorithm, SHA224Algorithm, SHA256Algorithm, SHA384Algorithm,
                                        SHA512Algorithm, Whirl512Algorithm>;
TYPED_TEST_SUITE(HashRecordWipe, HashAlgorithms, AlgorithmNames);

TYPED_TEST(HashRecordWipe, RecordIsAllZeroAfterFinish) {
  using A = TypeParam;
  const Bytes message = pattern(300);
  typename A::State s;
  A::start(s);
  A::feed(s, message.data(), static_cast<std::int32_t>(message.size()));
  // The value is dropped because only the record matters here. 300 bytes leave 44 over after whole
  // blocks of 64 or of 128.
  A::finish(s);
  const std::vector<std::uint8_t> zero(sizeof s, 0);
  EXPECT_EQ(std::memcmp(&s, zero.data(), sizeof s), 0);
}

}  // namespace
