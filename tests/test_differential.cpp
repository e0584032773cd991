// Seeded random differential tests against independent implementations: OpenSSL's libcrypto for
// the digests (Whirlpool through its legacy provider) and zlib for CRC32 and Adler32.
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/provider.h>
#include <zlib.h>

#include <random>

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
  OSSL_PROVIDER* legacy = OSSL_PROVIDER_load(nullptr, "legacy");
  OSSL_PROVIDER* fallback = OSSL_PROVIDER_load(nullptr, "default");
  if (legacy == nullptr) GTEST_SKIP() << "OpenSSL's legacy provider is not installed";
  compare_with_openssl<Whirl512Algorithm>("WHIRLPOOL");
  OSSL_PROVIDER_unload(legacy);
  OSSL_PROVIDER_unload(fallback);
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
