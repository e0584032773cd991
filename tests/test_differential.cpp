// Seeded random differential tests against independent implementations: OpenSSL's libcrypto for
// the digests (Whirlpool through its legacy provider) and zlib for CRC32 and Adler32.
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <zlib.h>

#include <random>

#include "hash/cpu.h"
#include "tests/support/algorithms.h"
#include "tests/support/openssl_digest.h"
#include "tests/support/seed.h"

namespace {

using namespace test_support;

// Random messages of random lengths up to a few hundred KiB, fed to ours in random pieces.
template <class A, class Peer>
void compare_with_peer(Peer peer, int messages) {
  const std::uint64_t seed = test_seed();
  std::mt19937_64 random(seed);
  for (int i = 0; i < messages; ++i) {
    std::size_t length = random() % 4 == 0 ? random() % 300 : random() % (400 * 1024);
    Bytes message(length);
    for (auto& b : message) b = static_cast<std::uint8_t>(random());
    std::vector<std::size_t> pieces;
    for (std::size_t total = 0; total < length; total += pieces.back()) pieces.push_back(random() % 70000);
    const Bytes ours = value_in_pieces<A>(message, pieces);
    const Bytes theirs = peer(message);
    ASSERT_EQ(to_hex(ours), to_hex(theirs)) << A::name << ": message " << i << " of " << length << " bytes, " << seed_note(seed);
  }
}

template <class A>
void compare_with_openssl(const char* name) {
  EVP_MD* md = EVP_MD_fetch(nullptr, name, nullptr);
  ASSERT_NE(md, nullptr) << name;
  compare_with_peer<A>([md](const Bytes& m) { return openssl_digest(md, m); }, 60);
  EVP_MD_free(md);
}

TEST(Differential, DigestsAgainstOpenSSL) {
  compare_with_openssl<MD5Algorithm>("MD5");
  compare_with_openssl<SHA1Algorithm>("SHA1");
  compare_with_openssl<SHA224Algorithm>("SHA224");
  compare_with_openssl<SHA256Algorithm>("SHA256");
  compare_with_openssl<SHA384Algorithm>("SHA384");
  compare_with_openssl<SHA512Algorithm>("SHA512");
}

TEST(Differential, WhirlpoolAgainstOpenSSLLegacyProvider) {
  const OpenSSLWhirlpool whirlpool;
  if (!whirlpool.installed()) GTEST_SKIP() << OpenSSLWhirlpool::missing;
  ASSERT_NE(whirlpool.md(), nullptr);
  compare_with_openssl<Whirl512Algorithm>("WHIRLPOOL");
}

// Every message length up to 300 bytes, so every place the finish can find the buffer in: the
// 0x80 byte and the length in one block or in two (the edges 55/56 and 63/64 of the 64-byte
// blocks with an 8-byte length, 31/32 of Whirlpool's 32-byte length, 111/112 and 127/128 of
// SHA512's), reached with whole blocks compressed while feeding or not. Each message is fed whole
// and in two pieces, the first leaving a block started, with the portable and the chosen kernels.
template <class A>
void compare_every_short_length(const EVP_MD* md) {
  const Bytes source = pattern(300, 11);
  for (const KernelSet& kernels : {portable_kernels(), best_kernels()}) {
    set_active_kernels(kernels);
    for (std::size_t length = 0; length <= source.size(); ++length) {
      const Bytes message(source.begin(), source.begin() + static_cast<std::ptrdiff_t>(length));
      const Bytes theirs = openssl_digest(md, message);
      ASSERT_EQ(to_hex(value_of<A>(message)), to_hex(theirs)) << A::name << ", " << length << " bytes";
      ASSERT_EQ(to_hex(value_in_pieces<A>(message, {length / 3 + 1})), to_hex(theirs))
          << A::name << ", " << length << " bytes in two pieces";
    }
  }
  set_active_kernels(best_kernels());
}

TEST(Differential, DigestsAgainstOpenSSLAtEveryShortLength) {
  compare_every_short_length<MD5Algorithm>(EVP_md5());
  compare_every_short_length<SHA1Algorithm>(EVP_sha1());
  compare_every_short_length<SHA224Algorithm>(EVP_sha224());
  compare_every_short_length<SHA256Algorithm>(EVP_sha256());
  compare_every_short_length<SHA384Algorithm>(EVP_sha384());
  compare_every_short_length<SHA512Algorithm>(EVP_sha512());
}

TEST(Differential, WhirlpoolAgainstOpenSSLAtEveryShortLength) {
  const OpenSSLWhirlpool whirlpool;
  if (!whirlpool.installed()) GTEST_SKIP() << OpenSSLWhirlpool::missing;
  ASSERT_NE(whirlpool.md(), nullptr);
  compare_every_short_length<Whirl512Algorithm>(whirlpool.md());
}

TEST(Differential, ChecksumsAgainstZlib) {
  compare_with_peer<CRC32Algorithm>(
      [](const Bytes& m) {
        return big_endian(::crc32_z(::crc32_z(0, nullptr, 0), m.data(), m.size()), 4);
      },
      100);
  compare_with_peer<Adler32Algorithm>(
      [](const Bytes& m) { return big_endian(::adler32_z(::adler32_z(0, nullptr, 0), m.data(), m.size()), 4); }, 100);
}

}  // namespace
