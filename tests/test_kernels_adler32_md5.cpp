// The Adler32 (RFC 1950) and MD5 (RFC 1321) kernels at the edges that the generic kernel test does
// not reach: the vector kernels' chunk edges with the sums at their largest, the vector widths and
// hand-offs to narrower kernels, any starting value, no read outside the message, and an MD5
// kernel that touches only Chain.
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "hash/cpu.h"
#include "hash/md5.h"
#include "tests/support/bytes.h"
#include "tests/support/kernel_params.h"
#include "tests/support/seed.h"

namespace {

using namespace test_support;

std::uint32_t portable_adler32(std::uint32_t value, const std::uint8_t* data, std::size_t count) {
  adler32_portable(value, data, count);
  return value;
}

// Both sums at 65520, the largest reduced value: every unreduced sum then starts at its worst.
constexpr std::uint32_t largest_sums = 65520u << 16 | 65520u;
static_assert(largest_sums == 0xFFF0FFF0u);

// The vector kernels reduce once per chunk of 138056 vectors (of 32 bytes for AVX2, 64 for AVX-512),
// the most that keeps their 32-bit weighted lanes from overflowing on bytes of 255.
constexpr std::size_t chunk_lengths[] = {138056 * 32, 138056 * 64};

class Adler32KernelEdges : public ::testing::TestWithParam<Kernel<Adler32Kernel>> {
 protected:
  void SetUp() override {
    if (!GetParam().usable(cpu_features())) GTEST_SKIP() << GetParam().name << " needs CPU features this machine lacks";
  }
  std::uint32_t run(std::uint32_t value, const std::uint8_t* data, std::size_t count) const {
    GetParam().run(value, data, count);
    return value;
  }
};

// All-0xFF bytes drive every lane to its bound; all-0x00 bytes keep s1 fixed while s2 still grows
// by s1 per byte. One or two chunks and the bytes around each edge, from the largest sums.
TEST_P(Adler32KernelEdges, ChunkEdgesFromLargestSums) {
  for (std::size_t chunk : chunk_lengths) {
    for (std::uint8_t fill : {std::uint8_t{0xFF}, std::uint8_t{0x00}}) {
      const Bytes message = repeated(fill, 2 * chunk + 65);
      for (std::size_t length : {chunk - 1, chunk, chunk + 1, chunk + 31, chunk + 32, chunk + 33, chunk + 64,
                                 2 * chunk, 2 * chunk + 65}) {
        EXPECT_EQ(run(largest_sums, message.data(), length), portable_adler32(largest_sums, message.data(), length))
            << "fill " << int{fill} << ", length " << length;
      }
    }
  }
}

// Around the vector widths and the main loops' turns, where the kernels hand their tails on.
TEST_P(Adler32KernelEdges, VectorWidthsFromLargestSums) {
  const Bytes ff = repeated(0xFF, 1024 + 64);
  const Bytes zero = repeated(0x00, 1024 + 64);
  for (const Bytes* message : {&ff, &zero}) {
    for (std::size_t width : {32, 64, 128, 256, 512, 1024}) {
      for (std::size_t length : {width - 1, width, width + 1, width + 31, width + 63}) {
        EXPECT_EQ(run(largest_sums, message->data(), length), portable_adler32(largest_sums, message->data(), length))
            << "fill " << int{message->front()} << ", length " << length;
      }
    }
  }
}

// Any reduced value may be where a feed resumes, not only the start value 1.
TEST_P(Adler32KernelEdges, RandomStartingValuesAndLengths) {
  const std::uint64_t seed = test_seed();
  std::mt19937_64 random(seed);
  const Bytes message = pattern(20000, 3);
  for (int i = 0; i < 200; ++i) {
    const auto s1 = static_cast<std::uint32_t>(random() % 65521);
    const auto s2 = static_cast<std::uint32_t>(random() % 65521);
    const std::uint32_t start = s2 << 16 | s1;
    const std::size_t offset = random() % 64;
    const std::size_t length = random() % (message.size() - offset);
    ASSERT_EQ(run(start, message.data() + offset, length), portable_adler32(start, message.data() + offset, length))
        << "start " << start << ", offset " << offset << ", length " << length << ", " << seed_note(seed);
  }
}

// The short paths read whole vectors with masks and the tails as vectors that end with the
// message: a kernel that reads one byte before the message or past its end faults here, as it
// would on a buffer at the edge of a mapping. The message lies right after and right before a
// page that may not be read.
TEST_P(Adler32KernelEdges, ReadsNothingOutsideTheMessage) {
  const auto page = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
  void* mapping = mmap(nullptr, 3 * page, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  ASSERT_NE(mapping, MAP_FAILED);
  auto* base = static_cast<std::uint8_t*>(mapping);
  ASSERT_EQ(mprotect(base, page, PROT_NONE), 0);
  ASSERT_EQ(mprotect(base + 2 * page, page, PROT_NONE), 0);
  std::uint8_t* const readable = base + page;
  const Bytes bytes = pattern(page, 5);
  std::memcpy(readable, bytes.data(), page);
  std::vector<std::size_t> lengths;
  for (std::size_t length = 1; length <= 320; ++length) lengths.push_back(length);
  for (std::size_t length : {511, 512, 513, 1000, 4095}) lengths.push_back(length);
  for (std::size_t length : lengths) {
    if (length > page) continue;
    for (const std::uint8_t* start : {readable, readable + page - length}) {
      EXPECT_EQ(run(largest_sums, start, length), portable_adler32(largest_sums, start, length))
          << "length " << length << (start == readable ? " after" : " before") << " the unreadable page";
    }
  }
  munmap(mapping, 3 * page);
}

INSTANTIATE_TEST_SUITE_P(Accelerated, Adler32KernelEdges, ::testing::ValuesIn(accelerated(all_kernels().adler32)),
                         kernel_name<Adler32Kernel>);

class MD5KernelEdges : public ::testing::TestWithParam<Kernel<MD5Kernel>> {
 protected:
  void SetUp() override {
    if (!GetParam().usable(cpu_features())) GTEST_SKIP() << GetParam().name << " needs CPU features this machine lacks";
  }
};

// A record whose every byte is set, so that a write outside Chain shows.
MD5State filled_record() {
  MD5State state;
  std::memset(&state, 0xA5, sizeof state);
  MD5Start(state);
  state.BitCount[0] = 0x01234567u;
  state.BitCount[1] = 0x89ABCDEFu;
  std::memset(state.Buffer, 0x5A, sizeof state.Buffer);
  state.Index = 17;
  return state;
}

TEST_P(MD5KernelEdges, ManyBlocksInOneCallTouchOnlyChain) {
  const Bytes message = pattern(64 * 40 + 1, 5);
  for (std::size_t blocks : {std::size_t{0}, std::size_t{1}, std::size_t{2}, std::size_t{40}}) {
    MD5State ours = filled_record();
    MD5State reference = filled_record();
    GetParam().run(ours, message.data() + 1, blocks);  // unaligned blocks
    md5_portable(reference, message.data() + 1, blocks);
    EXPECT_EQ(0, std::memcmp(&ours, &reference, sizeof ours)) << blocks << " blocks";
  }
}

// Blocks of all ones and all zeros make the most and the fewest carries in the additions.
TEST_P(MD5KernelEdges, ExtremeBlocks) {
  for (std::uint8_t fill : {std::uint8_t{0xFF}, std::uint8_t{0x00}}) {
    const Bytes message = repeated(fill, 64 * 8);
    MD5State ours = filled_record();
    MD5State reference = filled_record();
    GetParam().run(ours, message.data(), 8);
    md5_portable(reference, message.data(), 8);
    EXPECT_EQ(0, std::memcmp(ours.Chain, reference.Chain, sizeof ours.Chain)) << "fill " << int{fill};
  }
}

INSTANTIATE_TEST_SUITE_P(Accelerated, MD5KernelEdges, ::testing::ValuesIn(accelerated(all_kernels().md5)),
                         kernel_name<MD5Kernel>);

}  // namespace
