// OpenSSL's libcrypto as an independent oracle for the digests in the tests.
#pragma once

#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/provider.h>

#include "tests/support/bytes.h"

namespace test_support {

inline Bytes openssl_digest(const EVP_MD* md, const Bytes& message) {
  Bytes out(EVP_MAX_MD_SIZE);
  unsigned int size = 0;
  EXPECT_EQ(EVP_Digest(message.data(), message.size(), out.data(), &size, md, nullptr), 1);
  out.resize(size);
  return out;
}

// OpenSSL's Whirlpool, which lives in its legacy provider: loaded (with the default provider
// beside it, which loading another provider would otherwise turn off) for the life of the object.
// Where the legacy provider is not installed a test skips with `missing`; where it is, md() must
// not be null.
class OpenSSLWhirlpool {
 public:
  OpenSSLWhirlpool()
      : legacy_(OSSL_PROVIDER_load(nullptr, "legacy")),
        fallback_(OSSL_PROVIDER_load(nullptr, "default")),
        md_(legacy_ != nullptr ? EVP_MD_fetch(nullptr, "WHIRLPOOL", nullptr) : nullptr) {}
  ~OpenSSLWhirlpool() {
    EVP_MD_free(md_);
    if (legacy_ != nullptr) OSSL_PROVIDER_unload(legacy_);
    if (fallback_ != nullptr) OSSL_PROVIDER_unload(fallback_);
  }
  OpenSSLWhirlpool(const OpenSSLWhirlpool&) = delete;
  OpenSSLWhirlpool& operator=(const OpenSSLWhirlpool&) = delete;

  bool installed() const { return legacy_ != nullptr; }
  const EVP_MD* md() const { return md_; }
  static constexpr const char* missing = "OpenSSL's legacy provider, which has Whirlpool, is not installed";

 private:
  OSSL_PROVIDER* legacy_;
  OSSL_PROVIDER* fallback_;
  EVP_MD* md_;
};

}  // namespace test_support
