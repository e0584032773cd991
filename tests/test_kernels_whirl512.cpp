// Tests of the Whirl512 fast kernels (Whirlpool, ISO/IEC 10118-3) beyond the generic kernel test:
// their compile-time constants against plain definitions for every byte value, the block kernel
// contract when called directly (only Chain changes, a count of 0 does nothing), and each kernel
// against OpenSSL's Whirlpool on random messages.
#include <gtest/gtest.h>

#include <bit>
#include <cstddef>
#include <cstring>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "hash/cpu.h"
#include "hash/whirl512.h"
#include "hash/whirl512_constants.h"
#include "tests/support/algorithms.h"
#include "tests/support/kernel_params.h"
#include "tests/support/openssl_digest.h"
#include "tests/support/seed.h"

namespace {

using namespace whirl512_constants;
using test_support::accelerated;
using test_support::kernel_name;
using test_support::seed_note;
using test_support::test_seed;

// Long multiplication of the two polynomials, then reduction from the top by
// x^8 + x^4 + x^3 + x^2 + 1: written apart from the kernels' own shift-and-add form.
std::uint8_t field_product(std::uint8_t a, std::uint8_t b) {
  unsigned product = 0;
  for (int i = 0; i < 8; ++i)
    if (b >> i & 1) product ^= unsigned{a} << i;
  for (int bit = 14; bit >= 8; --bit)
    if (product >> bit & 1) product ^= 0x11Du << (bit - 8);
  return static_cast<std::uint8_t>(product);
}

// What GF2P8AFFINEQB (with a zero constant) does to one byte: bit i of the result is the parity
// of matrix byte 7 - i AND x.
std::uint8_t affine_map(std::uint64_t matrix, std::uint8_t x) {
  std::uint8_t result = 0;
  for (int i = 0; i < 8; ++i) {
    const auto row = static_cast<std::uint8_t>(matrix >> (8 * (7 - i)));
    result |= static_cast<std::uint8_t>((std::popcount(static_cast<std::uint8_t>(row & x)) & 1) << i);
  }
  return result;
}

TEST(Whirl512KernelConstants, AffineMatricesMultiplyModulo11D) {
  constexpr std::pair<std::uint8_t, std::uint64_t> factors[] = {
      {1, multiply_matrix(1)}, {2, multiply_matrix(2)}, {4, multiply_matrix(4)},
      {5, multiply_matrix(5)}, {8, multiply_matrix(8)}, {9, multiply_matrix(9)},
  };
  for (const auto& [factor, matrix] : factors)
    for (int x = 0; x < 256; ++x)
      ASSERT_EQ(affine_map(matrix, static_cast<std::uint8_t>(x)), field_product(static_cast<std::uint8_t>(x), factor))
          << "factor " << int{factor} << ", x " << x;
}

TEST(Whirl512KernelConstants, RowTableIsTheSboxTimesTheCirculantRow) {
  const std::uint8_t circulant[8] = {1, 1, 4, 1, 8, 5, 2, 9};
  for (int x = 0; x < 256; ++x)
    for (int d = 0; d < 8; ++d)
      ASSERT_EQ(static_cast<std::uint8_t>(row_table[x] >> (8 * d)), field_product(sbox[x], circulant[d]))
          << "entry " << x << ", byte " << d;
}

TEST(Whirl512KernelConstants, SboxIsAPermutationAndFeedsTheRoundConstants) {
  bool seen[256] = {};
  for (int x = 0; x < 256; ++x) seen[sbox[x]] = true;
  for (int y = 0; y < 256; ++y) EXPECT_TRUE(seen[y]) << y;
  // RC1 of the standard, and every RCr as eight consecutive S-box entries in row order.
  EXPECT_EQ(round_constants[0], 0x4F01B887E8C62318u);
  for (int r = 0; r < 10; ++r)
    for (int i = 0; i < 8; ++i)
      EXPECT_EQ(static_cast<std::uint8_t>(round_constants[r] >> (8 * i)), sbox[8 * r + i]) << "RC" << r + 1;
}

TEST(Whirl512KernelConstants, CyclicPermutationMovesColumnKDownByKRows) {
  std::uint8_t in[64], out[64];
  for (int i = 0; i < 64; ++i) in[i] = static_cast<std::uint8_t>(i);
  for (int i = 0; i < 64; ++i) out[i] = in[cyclic_permutation[i]];
  for (int k = 0; k < 8; ++k)
    for (int r = 0; r < 8; ++r) EXPECT_EQ(out[8 * ((r + k) % 8) + k], in[8 * r + k]) << "row " << r << ", column " << k;
}

// A record with every field set to something recognisable, so that any stray write shows.
Whirl512State filled_record(std::mt19937_64& random) {
  Whirl512State state;
  auto* bytes = reinterpret_cast<std::uint8_t*>(&state);
  for (std::size_t i = 0; i < sizeof state; ++i) bytes[i] = static_cast<std::uint8_t>(random());
  state.Index = 37;
  return state;
}

class Whirl512KernelContract : public ::testing::TestWithParam<Kernel<Whirl512Kernel>> {
 protected:
  void SetUp() override {
    if (!GetParam().usable(cpu_features())) GTEST_SKIP() << GetParam().name << " needs CPU features this machine lacks";
  }
};

// The portable kernel passes every block through Buffer, as the module has always done; the fast
// ones read the blocks where they lie and write nothing but Chain.
TEST_P(Whirl512KernelContract, ChangesOnlyTheChainAndAgreesWithThePortableKernel) {
  const std::uint64_t seed = test_seed();
  std::mt19937_64 random(seed);
  std::vector<std::uint8_t> data(64 * 40 + 1);
  for (auto& b : data) b = static_cast<std::uint8_t>(random());
  for (const std::size_t count : {std::size_t{0}, std::size_t{1}, std::size_t{2}, std::size_t{3}, std::size_t{40}}) {
    const Whirl512State before = filled_record(random);
    Whirl512State ours = before, reference = before;
    GetParam().run(ours, data.data() + 1, count);
    whirl512_portable(reference, data.data() + 1, count);
    EXPECT_EQ(std::memcmp(ours.Chain, reference.Chain, 64), 0) << count << " blocks, " << seed_note(seed);
    EXPECT_EQ(std::memcmp(&ours.BitCount, &before.BitCount, sizeof ours - offsetof(Whirl512State, BitCount)), 0)
        << count << " blocks";
    if (count == 0) {
      EXPECT_EQ(std::memcmp(ours.Chain, before.Chain, 64), 0);
    }
  }
  // The feed entry points hand the record's own Buffer to the kernel.
  const Whirl512State before = filled_record(random);
  Whirl512State ours = before, reference = before;
  GetParam().run(ours, ours.Buffer, 1);
  whirl512_portable(reference, reference.Buffer, 1);
  EXPECT_EQ(std::memcmp(&ours, &reference, sizeof ours), 0) << "block in Buffer, " << seed_note(seed);
}

// Each kernel forced in turn, not only the one the dispatch picks: random messages of random
// lengths (a few blocks to a few hundred, so every kernel runs many blocks in one call and the
// chain carries over from call to call), fed in random pieces, against OpenSSL's Whirlpool.
TEST_P(Whirl512KernelContract, AgreesWithOpenSSLOnRandomMessages) {
  const test_support::OpenSSLWhirlpool whirlpool;
  if (!whirlpool.installed()) GTEST_SKIP() << test_support::OpenSSLWhirlpool::missing;
  ASSERT_NE(whirlpool.md(), nullptr);
  const KernelSet before = active_kernels();
  KernelSet set = before;
  set.whirl512 = GetParam();
  set_active_kernels(set);
  const std::uint64_t seed = test_seed();
  std::mt19937_64 random(seed);
  for (int i = 0; i < 40; ++i) {
    test_support::Bytes message(random() % 4 == 0 ? random() % 200 : random() % 20000);
    for (auto& b : message) b = static_cast<std::uint8_t>(random());
    std::vector<std::size_t> pieces;
    for (std::size_t total = 0; total < message.size(); total += pieces.back()) pieces.push_back(random() % 5000);
    EXPECT_EQ(test_support::to_hex(test_support::value_in_pieces<test_support::Whirl512Algorithm>(message, pieces)),
              test_support::to_hex(test_support::openssl_digest(whirlpool.md(), message)))
        << GetParam().name << ", message " << i << " of " << message.size() << " bytes, " << seed_note(seed);
  }
  set_active_kernels(before);
}

INSTANTIATE_TEST_SUITE_P(Whirl512Kernels, Whirl512KernelContract, ::testing::ValuesIn(accelerated(all_kernels().whirl512)),
                         kernel_name<Whirl512Kernel>);

}  // namespace
