// SHA256 and SHA224 (FIPS 180-4): known answers, block edges, the record, the counter and the peer vectors.
#include <gtest/gtest.h>

#include <openssl/evp.h>

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <string>

#include "hash/block_frame.h"
#include "hash/kernels.h"
#include "hash/sha256.h"
#include "tests/support/algorithms.h"
#include "tests/support/openssl_digest.h"
#include "tests/support/vector_file.h"

namespace {

using namespace test_support;

// 56 letters, so the 0x80 byte and the 8-byte length bring it to 65 bytes, one more than a block
// holds.
const char* const message56 = "abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq";

// One message carries both digests because SHA224 and SHA256 share block size and padding, so each
// length tests the same edge in both. The digests are lowercase hex, compared as text with the
// output of to_hex.
struct KnownDigests {
  Bytes message;
  const char* sha224;
  const char* sha256;
};

// 55 bytes leave room for the length behind the 0x80 byte; 56 and 63 do not, so finishing
// compresses twice; 64 is compressed while feeding and finishing compresses a block of padding.
const KnownDigests known_digests[] = {
    {text(""), "d14a028c2a3a2bc9476102bb288234c415a2b01f828ea62ac5b3e42f",
     "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
    {text("abc"), "23097d223405d8228642a477bda255b32aadbce4bda0b3f7e36c9da7",
     "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
    {text(message56), "75388b16512776cc5dba5da1fd890150b0c6455cb4f58b1952522525",
     "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
    {repeated('a', 1000000), "20794655980c91d8bbb4c1ea97618a4bf03f42581948b2ee4ee7ad67",
     "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
    {repeated('a', 55), "fb0bd626a70c28541dfa781bb5cc4d7d7f56622a58f01a0b1ddd646f",
     "9f4390f8d30c2dd92ec9f095b65e2b9ae9b0a925a5258e241c9f1e910f734318"},
    {repeated('a', 56), "d40854fc9caf172067136f2e29e1380b14626bf6f0dd06779f820dcd",
     "b35439a4ac6f0948b6d6f9e3c6af0f5f590ce20f1bde7090ef7970686ec6738a"},
    {repeated('a', 63), "1d4e051f4d6fed2a63fd2421e65834cec00d64456553de3496ae8b1d",
     "7d3e74a05d7db15bce4ad9ec0658ea98e3f06eeecf16b4c6fff2da457ddc2f34"},
    {repeated('a', 64), "a88cd5cde6d6fe9136a4e58b49167461ea95d388ca2bdb7afdc3cbf4",
     "ffe054fe7ae0cb6dc65c3af9b61d5209f439851db43d0ba5997337df154668eb"},
};

// EXPECT_EQ lets the loop go on after a mismatch, and the printed length tells which row failed.
TEST(SHA256, KnownAnswersInOneCall) {
  for (const KnownDigests& row : known_digests) {
    EXPECT_EQ(to_hex(value_of<SHA256Algorithm>(row.message)), row.sha256) << row.message.size() << " bytes";
    EXPECT_EQ(to_hex(value_of<SHA224Algorithm>(row.message)), row.sha224) << row.message.size() << " bytes";
  }
}

// 1000000 is 16 reads of 61440 and one of 16960. Both sizes are multiples of 64, so each feed ends
// on a block edge and finishing has only padding left to compress.
TEST(SHA256, MillionLettersInReadBlocks) {
  const Bytes message = repeated('a', 1000000);
  EXPECT_EQ(to_hex(value_in_read_blocks<SHA256Algorithm>(message)),
            "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0");
  EXPECT_EQ(to_hex(value_in_read_blocks<SHA224Algorithm>(message)),
            "20794655980c91d8bbb4c1ea97618a4bf03f42581948b2ee4ee7ad67");
}

// Read as a signed 16-bit number, 65535 would be -1. The expected count is 65535 * 8 = 524280
// bits, which fits in the low word BitCount[1] and leaves BitCount[0] at zero. OpenSSL supplies
// the reference digests for the pattern.
TEST(SHA256, SixteenBitCountIsUnsigned) {
  const Bytes message = pattern(65535);
  SHA256State state;
  SHA256Start(state);
  SHA256Feed(state, message.data(), 65535);
  EXPECT_EQ(state.BitCount[0], 0u);
  EXPECT_EQ(state.BitCount[1], 65535u * 8);
  SHA256Hash digest;
  SHA256Finish(state, digest);
  EXPECT_EQ(Bytes(digest.begin(), digest.end()), openssl_digest(EVP_sha256(), message));

  // The record is reused straight after SHA256Finish, so SHA224Start has to replace the chain,
  // counter and index; anything left over would change the digest.
  SHA224Start(state);
  SHA224Feed(state, message.data(), 65535);
  SHA224Hash digest224;
  SHA224Finish(state, digest224);
  EXPECT_EQ(Bytes(digest224.begin(), digest224.end()), openssl_digest(EVP_sha224(), message));
}

TEST(SHA256, RecordAfterStartAndThreeBytes) {
  struct StartCase {
    void (*start)(SHA256State&);
    void (*feed)(SHA256State&, const void*, std::uint16_t);
    std::uint32_t first_chain_word;
  };
  const StartCase cases[] = {{SHA256Start, SHA256Feed, 0x6a09e667u}, {SHA224Start, SHA224Feed, 0xc1059ed8u}};
  for (const StartCase& c : cases) {
    SHA256State state;
    // Filling the record with 0xA5 first keeps zeros that happen to be in memory from hiding a
    // field that was never set.
    std::memset(&state, 0xA5, sizeof state);
    c.start(state);
    // The first chain word tells the two starts apart, as they share the SHA256State type.
    EXPECT_EQ(state.Chain[0], c.first_chain_word);
    c.feed(state, "abc", 3);
    EXPECT_EQ(state.BitCount[0], 0u);
    EXPECT_EQ(state.BitCount[1], 24u);
    EXPECT_EQ(state.Index, 3);
    EXPECT_EQ(Bytes(state.Buffer, state.Buffer + 4), (Bytes{'a', 'b', 'c', 0}));
    // The 64 - 3 = 61 bytes behind the message must be zero, not the 0xA5 fill.
    EXPECT_EQ(Bytes(state.Buffer + 3, state.Buffer + 64), Bytes(61, 0));
  }
}

// SHA224 outputs seven of the eight chain words. Writing the eighth as well would put 4 bytes into
// guard and change its 0xA5 fill.
TEST(SHA256, SHA224FinishWritesExactly28Bytes) {
  struct Guarded {
    SHA224Hash digest;
    std::uint8_t guard[8];
  };
  // With padding between the members, an overrun could land there and leave guard unchanged.
  static_assert(offsetof(Guarded, guard) == 28);
  Guarded out;
  std::memset(&out, 0xA5, sizeof out);
  SHA256State state;
  SHA224Start(state);
  SHA224Feed(state, "abc", 3);
  SHA224Finish(state, out.digest);
  EXPECT_EQ(to_hex(Bytes(out.digest.begin(), out.digest.end())),
            "23097d223405d8228642a477bda255b32aadbce4bda0b3f7e36c9da7");
  EXPECT_EQ(Bytes(out.guard, out.guard + 8), Bytes(8, 0xA5));
}

// The block kernel that faster kernels are checked against: whole blocks from anywhere, and from
// Buffer itself, give the chaining value of feeding the same bytes.
TEST(SHA256, PortableKernelMatchesTheFeed) {
  // 320 bytes are exactly five blocks, so the feed leaves no tail and its chain can be compared
  // with the kernel's.
  const Bytes message = pattern(5 * 64);
  SHA256State fed, direct, from_buffer;
  SHA256Start(fed);
  SHA256FeedLong(fed, message.data(), static_cast<std::int32_t>(message.size()));
  SHA256Start(direct);
  // The last argument counts blocks, not bytes.
  sha256_portable(direct, message.data(), 5);
  SHA256Start(from_buffer);
  for (int block = 0; block < 5; ++block) {
    std::memcpy(from_buffer.Buffer, message.data() + 64 * block, 64);
    // The input lies inside the record being updated, so the kernel must not overwrite Buffer
    // before it has read the block.
    sha256_portable(from_buffer, from_buffer.Buffer, 1);
  }
  EXPECT_EQ(std::memcmp(direct.Chain, fed.Chain, sizeof fed.Chain), 0);
  EXPECT_EQ(std::memcmp(from_buffer.Chain, fed.Chain, sizeof fed.Chain), 0);
}

// The minimum row count keeps a short or empty section from passing with little or nothing
// checked. ASSERT_GE returns from the function on failure, which is why this helper must return
// void.
template <class A>
void expect_peer_section(const std::string& section, std::size_t at_least) {
  const auto sections = read_vector_file("sha2_32.vec");
  const auto& rows = sections.at(section);
  ASSERT_GE(rows.size(), at_least);
  for (const KnownAnswer& row : rows) EXPECT_EQ(value_of<A>(row.in), row.out) << "line " << row.line;
}

TEST(SHA256, PeerVectorsSHA224) { expect_peer_section<SHA224Algorithm>("SHA-224", 3); }

// 300 is a lower bound, so rows can be added to the section without changing the test.
TEST(SHA256, PeerVectorsSHA256) { expect_peer_section<SHA256Algorithm>("SHA-256", 300); }

}  // namespace
