// Tests of Whirl512 (Whirlpool, ISO/IEC 10118-3): known answers, OpenSSL as oracle, reuse of a
// finished record. The counter and the length field: test_length_fields.cpp.
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/provider.h>

#include <cstring>
#include <string>

#include "hash/whirl512.h"
#include "tests/support/algorithms.h"
#include "tests/support/vector_file.h"

namespace {

using namespace test_support;

Bytes whirlpool_of(const Bytes& message) { return value_of<Whirl512Algorithm>(message); }

bool all_zero(const Whirl512State& state) {
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(&state);
  for (std::size_t i = 0; i < sizeof state; ++i)
    if (bytes[i] != 0) return false;
  return true;
}

TEST(Whirl512, KnownAnswers) {
  const std::pair<Bytes, std::string> cases[] = {
      {text(""),
       "19fa61d75522a4669b44e39c1d2e1726c530232130d407f89afee0964997f7a73e83be698b288febcf88e3e03c4f0757ea8964e59b63"
       "d93708b138cc42a66eb3"},
      {text("a"),
       "8aca2602792aec6f11a67206531fb7d7f0dff59413145e6973c45001d0087b42d11bc645413aeff63a42391a39145a591a92200d5601"
       "95e53b478584fdae231a"},
      {text("abc"),
       "4e2448a4c6f486bb16b6562c73b4020bf3043e3a731bce721ae1b303d97e6d4c7181eebdb6c57e277d0e34957114cbd6c797fc9d95d8"
       "b582d225292076d4eef5"},
      // A million bytes: many whole blocks copied straight from the caller's data.
      {repeated('a', 1000000),
       "0c99005beb57eff50a7cf005560ddf5d29057fd86b20bfd62deca0f1ccea4af51fc15490eddc47af32bb2b66c34ff9ad8c6008ad677f"
       "77126953b226e4ed8b01"},
  };
  for (const auto& [message, expected] : cases) EXPECT_EQ(to_hex(whirlpool_of(message)), expected) << message.size();
}

// OpenSSL 3 keeps Whirlpool in its legacy provider; loading a provider explicitly stops the default
// one from loading by itself, so both are loaded.
class Whirl512AgainstOpenSSL : public ::testing::Test {
 protected:
  void SetUp() override {
    legacy_ = OSSL_PROVIDER_load(nullptr, "legacy");
    default_ = OSSL_PROVIDER_load(nullptr, "default");
    if (legacy_ != nullptr) md_ = EVP_MD_fetch(nullptr, "WHIRLPOOL", nullptr);
    if (md_ == nullptr) GTEST_SKIP() << "OpenSSL's legacy provider with WHIRLPOOL is not available";
  }
  void TearDown() override {
    EVP_MD_free(md_);
    if (legacy_ != nullptr) OSSL_PROVIDER_unload(legacy_);
    if (default_ != nullptr) OSSL_PROVIDER_unload(default_);
  }
  Bytes openssl_whirlpool(const Bytes& message) const {
    Bytes digest(64);
    unsigned int size = 0;
    EXPECT_EQ(EVP_Digest(message.data(), message.size(), digest.data(), &size, md_, nullptr), 1);
    EXPECT_EQ(size, 64u);
    return digest;
  }

 private:
  OSSL_PROVIDER* legacy_ = nullptr;
  OSSL_PROVIDER* default_ = nullptr;
  EVP_MD* md_ = nullptr;
};

// Up to 31 bytes left in the buffer, the 0x80 byte and the 32-byte length field share one block;
// from 32 bytes on, the length field needs a block of its own. The 95/96 pair puts the same edge
// behind one whole block.
TEST_F(Whirl512AgainstOpenSSL, PaddingBoundaries) {
  for (std::size_t length : {31u, 32u, 63u, 64u, 95u, 96u}) {
    const Bytes message = pattern(length, static_cast<std::uint32_t>(length));
    EXPECT_EQ(to_hex(whirlpool_of(message)), to_hex(openssl_whirlpool(message))) << length << " bytes";
  }
}

TEST(Whirl512, FinishedRecordDigestsTheNextMessage) {
  const Bytes first = pattern(100);  // leaves bytes in the buffer and a non-zero counter
  const Bytes second = text("abc");
  Whirl512State state;
  Whirl512Hash digest;
  Whirl512Start(state);
  Whirl512FeedLong(state, first.data(), static_cast<std::int32_t>(first.size()));
  Whirl512Finish(state, digest);
  EXPECT_EQ(to_hex(Bytes(digest.begin(), digest.end())), to_hex(whirlpool_of(first)));
  ASSERT_TRUE(all_zero(state));

  Whirl512FeedLong(state, second.data(), static_cast<std::int32_t>(second.size()));
  Whirl512Finish(state, digest);
  EXPECT_EQ(to_hex(Bytes(digest.begin(), digest.end())), to_hex(whirlpool_of(second)));
  EXPECT_TRUE(all_zero(state));
}

TEST(Whirl512, SixteenBitFeedsMatchOneLongFeed) {
  // The 16-bit count is unsigned: 65535 means 65535 bytes.
  const Bytes message = pattern(65535 + 61440);
  Whirl512State state;
  Whirl512Hash digest;
  Whirl512Start(state);
  Whirl512Feed(state, message.data(), 65535);
  Whirl512Feed(state, message.data() + 65535, 61440);
  Whirl512Finish(state, digest);
  EXPECT_EQ(to_hex(Bytes(digest.begin(), digest.end())), to_hex(whirlpool_of(message)));
}

TEST(Whirl512, PeerVectors) {
  const auto sections = read_vector_file("whirlpool.vec");
  const auto& rows = sections.at("Whirlpool");
  ASSERT_GE(rows.size(), 10u);
  for (const KnownAnswer& row : rows) EXPECT_EQ(to_hex(whirlpool_of(row.in)), to_hex(row.out)) << "line " << row.line;
}

}  // namespace
