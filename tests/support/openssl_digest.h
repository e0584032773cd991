// OpenSSL's libcrypto as an independent oracle for the digests in the tests.
#pragma once

#include <gtest/gtest.h>
#include <openssl/evp.h>

#include "tests/support/bytes.h"

namespace test_support {

inline Bytes openssl_digest(const EVP_MD* md, const Bytes& message) {
  Bytes out(EVP_MAX_MD_SIZE);
  unsigned int size = 0;
  EXPECT_EQ(EVP_Digest(message.data(), message.size(), out.data(), &size, md, nullptr), 1);
  out.resize(size);
  return out;
}

}  // namespace test_support
