// The SHA1, SHA256 and SHA512 block kernels (FIPS 180-4) called directly, where the generic kernel
// test, which goes through the module entry points, does not look: any chaining value, every block
// count from 0 to 20 and a few beyond (the SHA512 vector kernels schedule groups of four or eight
// blocks and carry the next group's schedule inside the current group's rounds), input that ends
// exactly at the end of its allocation, calls that continue one another, and a record of which
// only Chain changes.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "hash/cpu.h"
#include "hash/sha1.h"
#include "hash/sha256.h"
#include "hash/sha512.h"
#include "tests/support/kernel_params.h"
#include "tests/support/block_records.h"
#include "tests/support/seed.h"

namespace {

using namespace test_support;

// count blocks of random bytes in an allocation of exactly that size, so that a read past the
// last block leaves the allocation (and AddressSanitizer reports it).
std::unique_ptr<std::uint8_t[]> random_blocks(std::mt19937_64& random, std::size_t size) {
  auto blocks = std::make_unique<std::uint8_t[]>(size == 0 ? 1 : size);
  for (std::size_t i = 0; i < size; ++i) blocks[i] = static_cast<std::uint8_t>(random());
  return blocks;
}

// Byte copies, padding included, so that comparing whole records compares every byte.
template <class State>
State copy_of(const State& state) {
  State copy;
  std::memcpy(&copy, &state, sizeof copy);
  return copy;
}

// SHA512's AVX2 kernel takes short calls a block at a time and only longer ones (33 blocks and
// more) in groups of four: every remainder modulo four and eight past that point, after one, two
// and many groups.
std::vector<std::size_t> sha512_long_counts() {
  std::vector<std::size_t> counts;
  for (std::size_t n = 31; n <= 43; ++n) counts.push_back(n);
  for (std::size_t n : {63, 65, 66, 129, 130, 131}) counts.push_back(n);
  return counts;
}

template <class State, class Function>
void check_against_portable(const Kernel<Function>& kernel, Function portable, std::size_t block_size,
                            const std::vector<std::size_t>& counts = block_counts()) {
  const std::uint64_t seed = test_seed();
  std::mt19937_64 random(seed);
  for (std::size_t count : counts) {
    const auto blocks = random_blocks(random, count * block_size);
    const State start = random_record<State>(random);

    State reference = copy_of(start);
    portable(reference, blocks.get(), count);

    State ours = copy_of(start);
    kernel.run(ours, blocks.get(), count);
    ASSERT_EQ(0, std::memcmp(ours.Chain, reference.Chain, sizeof ours.Chain))
        << kernel.name << ", " << count << " blocks, " << seed_note(seed);
    // Only Chain may change: the rest of the record is the caller's.
    State expected = copy_of(start);
    std::memcpy(expected.Chain, reference.Chain, sizeof expected.Chain);
    ASSERT_EQ(0, std::memcmp(&ours, &expected, sizeof ours)) << kernel.name << ", " << count << " blocks";

    // The same blocks in two calls, split anywhere, give the same Chain as one call.
    if (count >= 2) {
      const std::size_t first = 1 + random() % (count - 1);
      State split = copy_of(start);
      kernel.run(split, blocks.get(), first);
      kernel.run(split, blocks.get() + first * block_size, count - first);
      ASSERT_EQ(0, std::memcmp(split.Chain, reference.Chain, sizeof split.Chain))
          << kernel.name << ", " << count << " blocks split after " << first << ", " << seed_note(seed);
    }
  }
}

template <class Function>
class BlockKernel : public ::testing::TestWithParam<Kernel<Function>> {
 protected:
  void SetUp() override {
    if (!this->GetParam().usable(cpu_features()))
      GTEST_SKIP() << this->GetParam().name << " needs CPU features this machine lacks";
  }
};

using SHA1BlockKernel = BlockKernel<SHA1Kernel>;
using SHA256BlockKernel = BlockKernel<SHA256Kernel>;
using SHA512BlockKernel = BlockKernel<SHA512Kernel>;

TEST_P(SHA1BlockKernel, DirectCallsAgainstPortable) {
  check_against_portable<SHA1State>(GetParam(), SHA1Kernel{sha1_portable}, 64);
}
TEST_P(SHA256BlockKernel, DirectCallsAgainstPortable) {
  check_against_portable<SHA256State>(GetParam(), SHA256Kernel{sha256_portable}, 64);
}
TEST_P(SHA512BlockKernel, DirectCallsAgainstPortable) {
  check_against_portable<SHA512State>(GetParam(), SHA512Kernel{sha512_portable}, 128);
}
TEST_P(SHA512BlockKernel, LongCallsAgainstPortable) {
  check_against_portable<SHA512State>(GetParam(), SHA512Kernel{sha512_portable}, 128, sha512_long_counts());
}

INSTANTIATE_TEST_SUITE_P(Accelerated, SHA1BlockKernel, ::testing::ValuesIn(accelerated(all_kernels().sha1)),
                         kernel_name<SHA1Kernel>);
INSTANTIATE_TEST_SUITE_P(Accelerated, SHA256BlockKernel, ::testing::ValuesIn(accelerated(all_kernels().sha256)),
                         kernel_name<SHA256Kernel>);
INSTANTIATE_TEST_SUITE_P(Accelerated, SHA512BlockKernel, ::testing::ValuesIn(accelerated(all_kernels().sha512)),
                         kernel_name<SHA512Kernel>);

}  // namespace
