// The CRC16 (XMODEM), CRC32 (ISO-HDLC) and CRC64 (ECMA-182) kernels at what the generic kernel test
// does not reach: every length 0..2048 at many alignments from any starting register, against the
// portable byte loop, so that every hand-off between folding, slicing and the byte loop is crossed;
// and the folding constants derived at compile time, against x^k mod P one bit at a time and
// against the portable kernels themselves.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "hash/cpu.h"
#include "hash/crc64.h"
#include "hash/x86/crc_fold.h"
#include "tests/support/bytes.h"
#include "tests/support/kernel_params.h"
#include "tests/support/seed.h"

namespace {

using namespace test_support;
using namespace crc_fold;

// --- The constants -------------------------------------------------------------------------------

// x^0 .. x^last mod G, each from the one before by a single shift, written out here on its own so
// that it does not lean on the derivation it checks.
std::vector<std::uint64_t> powers_of_x(std::uint64_t g, unsigned last) {
  std::vector<std::uint64_t> powers{1};
  for (unsigned k = 1; k <= last; ++k) {
    const std::uint64_t previous = powers.back();
    powers.push_back((previous << 1) ^ (previous >> 63 ? g : 0));
  }
  return powers;
}

// floor(x^128 / G) - x^64 by schoolbook division of the 129-bit dividend, one bit at a time.
std::uint64_t barrett_by_division(std::uint64_t g) {
  // The dividend as three words, word 2 holding x^128; the divisor x^64 + g aligned to each bit.
  std::uint64_t dividend[3] = {0, 0, 1};
  std::uint64_t quotient = 0;
  for (int shift = 64; shift >= 0; --shift) {
    const int top = 64 + shift;  // the degree this step removes
    if ((dividend[top / 64] >> (top % 64)) & 1) {
      if (shift < 64) quotient |= std::uint64_t{1} << shift;
      dividend[top / 64] ^= std::uint64_t{1} << (top % 64);
      // g * x^shift
      dividend[shift / 64] ^= shift % 64 == 0 ? g : g << (shift % 64);
      if (shift % 64 != 0) dividend[shift / 64 + 1] ^= g >> (64 - shift % 64);
    }
  }
  EXPECT_EQ(dividend[1], 0u) << "the remainder must have degree below 64";
  EXPECT_EQ(dividend[2], 0u);
  return quotient;
}

struct Generator {
  const char* name;
  std::uint64_t g;
};

const Generator generators[] = {
    {"crc16", crc16_generator},
    {"crc32", crc32_generator},
    {"crc64", crc64_generator},
};

// Beyond the longest fold distance in use and the 64 bits more that its pair needs.
constexpr unsigned longest_power = 512 * vpclmul_registers + 128;

TEST(CRCFoldConstants, PowersOfXMatchOneShiftAtATime) {
  for (const Generator& gen : generators) {
    const std::vector<std::uint64_t> expected = powers_of_x(gen.g, longest_power);
    for (unsigned k = 0; k <= longest_power; ++k)
      ASSERT_EQ(x_pow_mod(k, gen.g), expected[k]) << gen.name << " k " << k;
  }
}

TEST(CRCFoldConstants, PowersOfXMatchThePortableKernelsOnZeroBytes) {
  // A register holding x^0 fed with m zero bytes holds x^(8m) mod P: the module's own table-driven
  // loop computes the same powers by another route.
  const Bytes zeros(longest_power / 8, 0);
  for (std::size_t m = 0; m <= zeros.size(); ++m) {
    CRC64Value crc64{1, 0};
    crc64_portable(crc64, zeros.data(), m);
    EXPECT_EQ(crc64_number(crc64), x_pow_mod(static_cast<unsigned>(8 * m), crc64_generator))
        << "crc64 m " << m;

    std::uint16_t crc16 = 1;
    crc16_portable(crc16, zeros.data(), m);
    EXPECT_EQ(std::uint64_t{crc16} << 48, x_pow_mod(static_cast<unsigned>(8 * m + 48), crc16_generator))
        << "crc16 m " << m;

    // Reflected: x^0 is the register's top bit, and the reversed 64-bit register keeps CRC32's in its low half.
    std::uint32_t crc32 = 0x80000000u;
    crc32_portable(crc32, zeros.data(), m);
    EXPECT_EQ(std::uint64_t{crc32}, reverse_bits(x_pow_mod(static_cast<unsigned>(8 * m + 32), crc32_generator)))
        << "crc32 m " << m;
  }
}

TEST(CRCFoldConstants, FoldPairsAreThePowersForEachDistance) {
  const unsigned distances[] = {128, 256, 384, 512, 1024, 128 * pclmul_lanes, 256 * vpclmul256_registers,
                              512 * vpclmul_registers};
  for (const Generator& gen : generators) {
    const std::vector<std::uint64_t> x = powers_of_x(gen.g, longest_power);
    for (unsigned d : distances) {
      const FoldPair msb = fold_pair(d, gen.g, false);
      EXPECT_EQ(msb.qword0, x[d]) << gen.name << " distance " << d;
      EXPECT_EQ(msb.qword1, x[d + 64]) << gen.name << " distance " << d;
      const FoldPair reflected = fold_pair(d, gen.g, true);
      EXPECT_EQ(reflected.qword0, reverse_bits(x[d + 63])) << gen.name << " distance " << d;
      EXPECT_EQ(reflected.qword1, reverse_bits(x[d - 1])) << gen.name << " distance " << d;
    }
  }
}

TEST(CRCFoldConstants, BarrettQuotientMatchesSchoolbookDivision) {
  for (const Generator& gen : generators) {
    const std::uint64_t mu = barrett_by_division(gen.g);
    EXPECT_EQ(barrett_quotient(gen.g), mu) << gen.name;
    const Reduction msb = reduction(gen.g, false);
    EXPECT_EQ(msb.quotient, mu) << gen.name;
    EXPECT_EQ(msb.fold, powers_of_x(gen.g, 128)[128]) << gen.name;
    const Reduction reflected = reduction(gen.g, true);
    EXPECT_EQ(reflected.quotient, reverse_bits(std::uint64_t{1} << 63 | mu >> 1)) << gen.name;
    EXPECT_EQ(reflected.fold, reverse_bits(powers_of_x(gen.g, 127)[127])) << gen.name;
  }
}

// --- The kernels ---------------------------------------------------------------------------------

constexpr std::size_t longest_length = 2048;
// Every start within a 16-byte block, and a few that straddle the 32- and 64-byte lines.
constexpr std::size_t alignments[] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 31, 33, 63};

// For each length and alignment: a message of exactly that length at that offset from an allocated
// start, so that a read past its end leaves the allocation (AddressSanitizer sees it), fed from a
// random register into the kernel and into the portable byte loop.
template <class Value, class Function>
void every_length_against_portable(const Kernel<Function>& kernel, Function portable,
                                   Value (*random_value)(std::mt19937_64&), bool (*same)(const Value&, const Value&)) {
  if (!kernel.usable(cpu_features())) GTEST_SKIP() << kernel.name << " needs CPU features this machine lacks";
  const std::uint64_t seed = test_seed();
  std::mt19937_64 random(seed);
  const Bytes source = pattern(longest_length + 64, 11);
  for (std::size_t alignment : alignments) {
    for (std::size_t length = 0; length <= longest_length; ++length) {
      Bytes buffer(alignment + length);
      std::copy_n(source.begin(), length, buffer.begin() + static_cast<std::ptrdiff_t>(alignment));
      const std::uint8_t* message = buffer.data() + alignment;
      const Value start = random_value(random);
      Value ours = start;
      Value reference = start;
      kernel.run(ours, message, length);
      portable(reference, message, length);
      ASSERT_TRUE(same(ours, reference)) << kernel.name << " length " << length << " alignment " << alignment << ", "
                                         << seed_note(seed);
    }
  }
}

std::uint16_t random16(std::mt19937_64& r) { return static_cast<std::uint16_t>(r()); }
std::uint32_t random32(std::mt19937_64& r) { return static_cast<std::uint32_t>(r()); }
CRC64Value random64(std::mt19937_64& r) { return crc64_value(r()); }
template <class T>
bool same_number(const T& a, const T& b) {
  return a == b;
}
bool same_crc64(const CRC64Value& a, const CRC64Value& b) { return crc64_number(a) == crc64_number(b); }

class CRC16KernelLengths : public ::testing::TestWithParam<Kernel<CRC16Kernel>> {};
class CRC32KernelLengths : public ::testing::TestWithParam<Kernel<CRC32Kernel>> {};
class CRC64KernelLengths : public ::testing::TestWithParam<Kernel<CRC64Kernel>> {};

TEST_P(CRC16KernelLengths, EveryLengthAndAlignmentMatchesTheByteLoop) {
  every_length_against_portable<std::uint16_t, CRC16Kernel>(GetParam(), crc16_portable, random16, same_number);
}
TEST_P(CRC32KernelLengths, EveryLengthAndAlignmentMatchesTheByteLoop) {
  every_length_against_portable<std::uint32_t, CRC32Kernel>(GetParam(), crc32_portable, random32, same_number);
}
TEST_P(CRC64KernelLengths, EveryLengthAndAlignmentMatchesTheByteLoop) {
  every_length_against_portable<CRC64Value, CRC64Kernel>(GetParam(), crc64_portable, random64, same_crc64);
}

INSTANTIATE_TEST_SUITE_P(Kernels, CRC16KernelLengths, ::testing::ValuesIn(accelerated(all_kernels().crc16)),
                         kernel_name<CRC16Kernel>);
INSTANTIATE_TEST_SUITE_P(Kernels, CRC32KernelLengths, ::testing::ValuesIn(accelerated(all_kernels().crc32)),
                         kernel_name<CRC32Kernel>);
INSTANTIATE_TEST_SUITE_P(Kernels, CRC64KernelLengths, ::testing::ValuesIn(accelerated(all_kernels().crc64)),
                         kernel_name<CRC64Kernel>);

template <class Function>
std::vector<std::string> names(std::span<const Kernel<Function>> table) {
  std::vector<std::string> out;
  for (const Kernel<Function>& k : table) out.emplace_back(k.name);
  return out;
}

// The dispatcher takes the last usable row, so the order is what makes the strongest kernel run.
TEST(CRCKernelTables, ListTheKernelsWeakestToStrongest) {
  const KernelTables& t = all_kernels();
  // The x86-64 kernels exist only where the build made them.
  const std::vector<std::string> expected =
      QUORVEL_X86_64 ? std::vector<std::string>{"portable", "slice16", "pclmul", "vpclmul256", "vpclmul"}
                     : std::vector<std::string>{"portable", "slice16"};
  EXPECT_EQ(names(t.crc16), expected);
  EXPECT_EQ(names(t.crc32), expected);
  EXPECT_EQ(names(t.crc64), expected);
}

}  // namespace
