// SHA512 and SHA384 (FIPS 180-4): known answers, block edges, the record, the 128-bit counter and the peer vectors.
#include <gtest/gtest.h>

#include <openssl/evp.h>

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <string>

#include "hash/block_frame.h"
#include "hash/kernels.h"
#include "hash/sha512.h"
#include "tests/support/algorithms.h"
#include "tests/support/openssl_digest.h"
#include "tests/support/vector_file.h"

namespace {

using namespace test_support;

// One row serves both algorithms: the message is hashed twice and each result is compared, as
// lowercase hexadecimal, with its own column of 96 or 128 digits.
struct KnownDigests {
  Bytes message;
  const char* sha384;
  const char* sha512;
};

// The 112-byte message leaves no room for the length behind the 0x80 byte, so finishing
// compresses twice.
const KnownDigests known_digests[] = {
    {text(""),
     "38b060a751ac96384cd9327eb1b1e36a21fdb71114be07434c0cc7bf63f6e1da274edebfe76f65fbd51ad2f14898b95b",
     "cf83e1357eefb8bdf1542850d66d8007d620e4050b5715dc83f4a921d36ce9ce"
     "47d0d13c5d85f2b0ff8318d2877eec2f63b931bd47417a81a538327af927da3e"},
    {text("abc"),
     "cb00753f45a35e8bb5a03d699ac65007272c32ab0eded1631a8b605a43ff5bed8086072ba1e7cc2358baeca134c825a7",
     "ddaf35a193617abacc417349ae20413112e6fa4e89a97ea20a9eeee64b55d39a"
     "2192992a274fc1a836ba3c23a3feebbd454d4423643ce80e2a9ac94fa54ca49f"},
    {text("abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq"),
     "3391fdddfc8dc7393707a65b1b4709397cf8b1d162af05abfe8f450de5f36bc6b0455a8520bc4e6f5fe95b1fe3c8452b",
     "204a8fc6dda82f0a0ced7beb8e08a41657c16ef468b228a8279be331a703c335"
     "96fd15c13b1b07f9aa1d3bea57789ca031ad85c7a71dd70354ec631238ca3445"},
    {text("abcdefghbcdefghicdefghijdefghijkefghijklfghijklmghijklmnhijklmnoijklmnopjklmnopqklmnopqrlmnopqrsmnopqrstnopqrstu"),
     "09330c33f71147e83d192fc782cd1b4753111b173b3b05d22fa08086e3b0f712fcc7c71a557e2db966c3e9fa91746039",
     "8e959b75dae313da8cf4f72814fc143f8f7779c6eb9f7fa17299aeadb6889018"
     "501d289e4900f7e4331b99dec4b5433ac7d329eeb6dd26545e96e55b874be909"},
    {repeated('a', 1000000),
     "9d0e1809716474cb086e834e310a4a1ced149e9c00f248527972cec5704c2a5b07b8b3dc38ecc4ebae97ddd87f3d8985",
     "e718483d0ce769644e2e42c7bc15b4638e1f98b13b2044285632a803afa973eb"
     "de0ff244877ea60a4cb0432ce577c31beb009c5c2c49aa2e4eadb217ad8cc09b"},
};

TEST(SHA512, KnownAnswersInOneCall) {
  for (const KnownDigests& row : known_digests) {
    EXPECT_EQ(to_hex(value_of<SHA512Algorithm>(row.message)), row.sha512) << row.message.size() << " bytes";
    EXPECT_EQ(to_hex(value_of<SHA384Algorithm>(row.message)), row.sha384) << row.message.size() << " bytes";
  }
}

// The expected digests are those of the last row of known_digests, so cutting the input into
// pieces must not change what one call gives.
TEST(SHA512, MillionLettersInReadBlocks) {
  const Bytes message = repeated('a', 1000000);
  EXPECT_EQ(to_hex(value_in_read_blocks<SHA512Algorithm>(message)),
            "e718483d0ce769644e2e42c7bc15b4638e1f98b13b2044285632a803afa973eb"
            "de0ff244877ea60a4cb0432ce577c31beb009c5c2c49aa2e4eadb217ad8cc09b");
  EXPECT_EQ(to_hex(value_in_read_blocks<SHA384Algorithm>(message)),
            "9d0e1809716474cb086e834e310a4a1ced149e9c00f248527972cec5704c2a5b07b8b3dc38ecc4ebae97ddd87f3d8985");
}

// Up to 111 bytes left at finish take one compression, 112 to 127 two; the lengths above 128
// reach the same edges after a block compressed while feeding.
TEST(SHA512, FinishingWithOneOrTwoBlocksLeft) {
  // At 111 bytes the 0x80 byte and the 16-byte length fill the block exactly, 111 + 1 + 16 = 128,
  // while 112 needs 129 and spills over. 239 and 240 are 128 + 111 and 128 + 112.
  for (std::size_t length : {110u, 111u, 112u, 113u, 127u, 128u, 239u, 240u}) {
    const Bytes message = repeated('a', length);
    EXPECT_EQ(value_of<SHA512Algorithm>(message), openssl_digest(EVP_sha512(), message)) << length << " bytes";
    EXPECT_EQ(value_of<SHA384Algorithm>(message), openssl_digest(EVP_sha384(), message)) << length << " bytes";
  }
}

TEST(SHA512, SixteenBitCountIsUnsigned) {
  // 65535 is the largest count a 16-bit feed can take; read as signed it would be -1. It equals
  // 511 * 128 + 127, so finishing starts with 127 bytes waiting.
  const Bytes message = pattern(65535);
  SHA512State state;
  SHA512Start(state);
  SHA512Feed(state, message.data(), 65535);
  // 65535 * 8 is 524280, which fits the lowest word, so nothing may carry into the next.
  EXPECT_EQ(state.BitCount[0], 65535u * 8);
  EXPECT_EQ(state.BitCount[1], 0u);
  SHA512Hash digest;
  SHA512Finish(state, digest);
  EXPECT_EQ(Bytes(digest.begin(), digest.end()), openssl_digest(EVP_sha512(), message));

  // The finished SHA512 record is started again as SHA384, so the start must reset whatever the
  // earlier run left behind.
  SHA384Start(state);
  SHA384Feed(state, message.data(), 65535);
  SHA384Hash digest384;
  SHA384Finish(state, digest384);
  EXPECT_EQ(Bytes(digest384.begin(), digest384.end()), openssl_digest(EVP_sha384(), message));
}

TEST(SHA512, RecordAfterStartAndThreeBytes) {
  // Both algorithms work on SHA512State, so the same checks run through pointers to their start
  // and feed functions.
  struct StartCase {
    void (*start)(SHA512State&);
    void (*feed)(SHA512State&, const void*, std::uint16_t);
    // The two starts load different chaining values, so the first word shows which one ran.
    std::uint64_t first_chain_word;
  };
  const StartCase cases[] = {{SHA512Start, SHA512Feed, 0x6a09e667f3bcc908u},
                             {SHA384Start, SHA384Feed, 0xcbbb9d5dc1059ed8u}};
  for (const StartCase& c : cases) {
    SHA512State state;
    // The 0xA5 fill exposes a field that neither start nor feed sets, which might otherwise pass
    // because the memory happened to be zero.
    std::memset(&state, 0xA5, sizeof state);
    c.start(state);
    EXPECT_EQ(state.Chain[0], c.first_chain_word);
    c.feed(state, "abc", 3);
    // Three bytes are 24 bits. Comparing bytes instead of words also pins the layout in memory,
    // least significant byte first.
    EXPECT_EQ(Bytes(reinterpret_cast<const std::uint8_t*>(state.BitCount),
                    reinterpret_cast<const std::uint8_t*>(state.BitCount) + 16),
              (Bytes{24, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}));
    EXPECT_EQ(state.Index, 3);
    EXPECT_EQ(Bytes(state.Buffer, state.Buffer + 3), text("abc"));
    // The other 128 - 3 = 125 bytes must have been cleared of the 0xA5 fill.
    EXPECT_EQ(Bytes(state.Buffer + 3, state.Buffer + 128), Bytes(125, 0));
  }
}

// Words run from least to most significant, so {0, 1, 0, 0} means 2^32 bits. The count is in bytes
// and adds eight times as many bits.
struct CounterCase {
  std::uint32_t before[4];
  std::int32_t count;
  std::uint32_t after[4];
};

// A failure prints the starting value from word 3 down to word 0, so that it reads as one number.
void expect_counter(const SHA512State& state, const CounterCase& c) {
  for (int word = 0; word < 4; ++word)
    EXPECT_EQ(state.BitCount[word], c.after[word]) << "word " << word << ", count " << c.count << ", from "
                                                   << c.before[3] << ":" << c.before[2] << ":" << c.before[1]
                                                   << ":" << c.before[0];
}

// Counts of 2^29 bytes or more make more than 32 bits of product; none of them may be lost.
// The counter is driven directly so as not to hash half a gigabyte.
TEST(SHA512, BitCounterTakesLargeCountsWhole) {
  // 0x7FFFFFFF bytes are 0x3FFFFFFF8 bits, hence {0xFFFFFFF8, 3}. In the fifth row 0x10 +
  // 0xFFFFFFF8 leaves 8 and carries 1, then 0xFFFFFFFD + 3 + 1 leaves 1 and carries into word 2.
  // In the last row the carry runs through the top word and is dropped, so the counter wraps
  // modulo 2^128.
  const CounterCase cases[] = {
      {{0, 0, 0, 0}, 0x1FFFFFFF, {0xFFFFFFF8u, 0, 0, 0}},
      {{0, 0, 0, 0}, 0x20000000, {0, 1, 0, 0}},
      {{0, 0, 0, 0}, 0x7FFFFFFF, {0xFFFFFFF8u, 3, 0, 0}},
      {{8, 0, 0, 0}, 0x7FFFFFFF, {0, 4, 0, 0}},
      {{0x10u, 0xFFFFFFFDu, 0, 0}, 0x7FFFFFFF, {8, 1, 1, 0}},
      {{0x10u, 0xFFFFFFFCu, 0xFFFFFFFFu, 0xFFFFFFFFu}, 0x7FFFFFFF, {8, 0, 0, 0}},
  };
  for (const CounterCase& c : cases) {
    SHA512State state;
    SHA512Start(state);
    // The preset goes in after the start, which would otherwise reset it.
    std::memcpy(state.BitCount, c.before, sizeof state.BitCount);
    AddBitCount128(state.BitCount, c.count);
    expect_counter(state, c);
  }
}

TEST(SHA512, SHA384FinishWritesExactly48Bytes) {
  // The guard lies directly behind the digest, so a finish that wrote the full 64 bytes of SHA512
  // would overwrite exactly these 16.
  struct Guarded {
    SHA384Hash digest;
    std::uint8_t guard[16];
  };
  // Padding between the members would take the overrun unnoticed, so its absence is checked at
  // compile time.
  static_assert(offsetof(Guarded, guard) == 48);
  Guarded out;
  std::memset(&out, 0xA5, sizeof out);
  SHA512State state;
  SHA384Start(state);
  SHA384Feed(state, "abc", 3);
  SHA384Finish(state, out.digest);
  EXPECT_EQ(to_hex(Bytes(out.digest.begin(), out.digest.end())),
            "cb00753f45a35e8bb5a03d699ac65007272c32ab0eded1631a8b605a43ff5bed8086072ba1e7cc2358baeca134c825a7");
  EXPECT_EQ(Bytes(out.guard, out.guard + 16), Bytes(16, 0xA5));
}

// The block kernel that faster kernels are checked against: whole blocks from anywhere, and from
// Buffer itself, give the chaining value of feeding the same bytes.
TEST(SHA512, PortableKernelMatchesTheFeed) {
  // Five whole blocks leave no partial block behind, so the chaining values can be compared
  // without finishing.
  const Bytes message = pattern(5 * 128);
  SHA512State fed, direct, from_buffer;
  SHA512Start(fed);
  SHA512FeedLong(fed, message.data(), static_cast<std::int32_t>(message.size()));
  SHA512Start(direct);
  sha512_portable(direct, message.data(), 5);
  SHA512Start(from_buffer);
  for (int block = 0; block < 5; ++block) {
    std::memcpy(from_buffer.Buffer, message.data() + 128 * block, 128);
    // Here the kernel reads its input from inside the record it updates, so it must not disturb
    // Buffer before it has read the block.
    sha512_portable(from_buffer, from_buffer.Buffer, 1);
  }
  EXPECT_EQ(std::memcmp(direct.Chain, fed.Chain, sizeof fed.Chain), 0);
  EXPECT_EQ(std::memcmp(from_buffer.Chain, fed.Chain, sizeof fed.Chain), 0);
}

template <class A>
void expect_peer_section(const std::string& section, std::size_t at_least) {
  const auto sections = read_vector_file("sha2_64.vec");
  const auto& rows = sections.at(section);
  // The minimum keeps a shortened or misread vector file from passing with few or no rows.
  // ASSERT_GE returns from this function, which therefore has to return void.
  ASSERT_GE(rows.size(), at_least);
  for (const KnownAnswer& row : rows) EXPECT_EQ(value_of<A>(row.in), row.out) << "line " << row.line;
}

// The truncated SHA-512/t sections of the same file are other algorithms and are not used.
TEST(SHA512, PeerVectorsSHA384) { expect_peer_section<SHA384Algorithm>("SHA-384", 7); }

TEST(SHA512, PeerVectorsSHA512) { expect_peer_section<SHA512Algorithm>("SHA-512", 100); }

}  // namespace
