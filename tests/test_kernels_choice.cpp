// Kernel choice: the kernel each algorithm gets on CPUs of known feature sets, asked of
// strongest_kernels() with those sets made up here, so that a wrong CPU test in a table row or a
// dispatcher that skips a row shows on any machine, whatever its own CPU has.
#include <gtest/gtest.h>

#include <cmath>
#include <span>
#include <string>

#include "hash/cpu.h"

namespace {

// Compares kernel choices, written out as strings of names, with the strings expected for a list
// of invented CPUs, then checks the kernel tables that the choice draws on and the set active in
// this process. Single kernels and pair kernels are chosen by separate functions from separate
// tables, so the tests ask for both. The expectations depend on whether the build has the x86-64
// kernels, while the feature sets passed in do not depend on the machine; only the checks of the
// best and active sets read cpu_features().
struct Choice {
  const char* cpu;
  // A flag that a row does not name keeps its default, so each row lists just the features its CPU
  // has.
  CpuFeatures features;
  const char* kernels;  // kernel_names() of the choice on x86-64
  const char* pairs;    // pair_kernel_names() of the choice on x86-64
};

// Each set as such a CPU reports it (CpuFeatures::avx512 is F, BW, VL and DQ together).
const Choice choices[] = {
    {"none", {}, "crc16=slice16 crc32=slice16 crc64=slice16 adler32=portable md5=fast sha1=scalar sha256=scalar "
                 "sha512=scalar whirl512=table64", "sha224+sha256=portable sha384+sha512=scalar"},
    {"SSE4.1 and PCLMULQDQ (Westmere)",
     {.ssse3 = true, .sse41 = true, .pclmul = true},
     "crc16=pclmul crc32=pclmul crc64=pclmul adler32=portable md5=fast sha1=scalar sha256=scalar sha512=scalar "
     "whirl512=table64", "sha224+sha256=portable sha384+sha512=scalar"},
    {"SHA-NI without AVX2 (Goldmont)",
     {.ssse3 = true, .sse41 = true, .pclmul = true, .sha = true},
     "crc16=pclmul crc32=pclmul crc64=pclmul adler32=portable md5=fast sha1=shani sha256=shani sha512=scalar "
     "whirl512=table64", "sha224+sha256=shani sha384+sha512=scalar"},
    {"AVX2 without BMI2",
     {.ssse3 = true, .sse41 = true, .pclmul = true, .avx = true, .avx2 = true},
     "crc16=pclmul crc32=pclmul crc64=pclmul adler32=avx2 md5=fast sha1=scalar sha256=scalar sha512=scalar "
     "whirl512=avx2", "sha224+sha256=portable sha384+sha512=scalar"},
    {"plain AVX2 (Haswell)",
     {.ssse3 = true, .sse41 = true, .pclmul = true, .avx = true, .avx2 = true, .bmi2 = true},
     "crc16=pclmul crc32=pclmul crc64=pclmul adler32=avx2 md5=fast sha1=scalar sha256=scalar sha512=avx2 "
     "whirl512=avx2", "sha224+sha256=portable sha384+sha512=avx2"},
    {"AVX-512 without VPCLMULQDQ (Skylake-X)",
     {.ssse3 = true, .sse41 = true, .pclmul = true, .avx = true, .avx2 = true, .bmi2 = true, .avx512 = true},
     "crc16=pclmul crc32=pclmul crc64=pclmul adler32=avx512 md5=fast sha1=scalar sha256=scalar sha512=avx2 "
     "whirl512=avx2", "sha224+sha256=portable sha384+sha512=avx512"},
    {"AVX-512 VBMI without GFNI (Cannon Lake)",
     {.ssse3 = true, .sse41 = true, .pclmul = true, .avx = true, .avx2 = true, .bmi2 = true, .sha = true,
      .avx512 = true, .avx512vbmi = true},
     "crc16=pclmul crc32=pclmul crc64=pclmul adler32=avx512 md5=fast sha1=shani sha256=shani sha512=avx2 "
     "whirl512=avx2", "sha224+sha256=shani sha384+sha512=avx512"},
    {"VPCLMULQDQ without AVX-512 (Zen 3)",
     {.ssse3 = true, .sse41 = true, .pclmul = true, .avx = true, .avx2 = true, .bmi2 = true, .sha = true,
      .vpclmul = true, .vaes = true},
     "crc16=vpclmul256 crc32=vpclmul256 crc64=vpclmul256 adler32=avx2 md5=fast sha1=shani sha256=shani "
     "sha512=avx2 whirl512=avx2", "sha224+sha256=shani sha384+sha512=avx2"},
    {"everything (Zen 4)",
     {.ssse3 = true, .sse41 = true, .pclmul = true, .avx = true, .avx2 = true, .bmi2 = true, .sha = true,
      .avx512 = true, .avx512vbmi = true, .vpclmul = true, .gfni = true, .vaes = true},
     "crc16=vpclmul crc32=vpclmul crc64=vpclmul adler32=avx512 md5=fast sha1=shani sha256=shani sha512=avx2 "
     "whirl512=avx512", "sha224+sha256=shani sha384+sha512=avx512"},
};

// Without the x86-64 kernels every CPU gets the strongest C++ kernels.
constexpr const char* cpp_kernels =
    "crc16=slice16 crc32=slice16 crc64=slice16 adler32=portable md5=fast sha1=scalar sha256=scalar sha512=scalar "
    "whirl512=table64";
// This and cpp_kernels hold the same text as the "none" row above, so a change to the name or rank
// of a C++ kernel has to be made in both places.
constexpr const char* cpp_pairs = "sha224+sha256=portable sha384+sha512=scalar";

TEST(KernelChoice, StrongestKernelOfEachKnownFeatureSet) {
  // Neighbouring rows often differ by few flags, which ties a failure to one condition: adding
  // bmi2 to the AVX2 row moves sha512 and the sha384+sha512 pair from scalar to avx2 and leaves
  // the rest alone.
  for (const Choice& c : choices) {
    // The whole string is compared, so the order of the algorithms and the spacing count as well
    // as the names. QUORVEL_X86_64 is used as a value here and must expand to one in either build.
    EXPECT_EQ(kernel_names(strongest_kernels(c.features)), QUORVEL_X86_64 ? c.kernels : cpp_kernels) << c.cpu;
    EXPECT_EQ(pair_kernel_names(strongest_pair_kernels(c.features)), QUORVEL_X86_64 ? c.pairs : cpp_pairs) << c.cpu;
  }
}

TEST(KernelChoice, BestIsTheStrongestForThisCPUAndPortableIsPortable) {
  EXPECT_EQ(kernel_names(best_kernels()), kernel_names(strongest_kernels(cpu_features())));
  // Portable is not the same as the strongest C++ choice: cpp_kernels has slice16, fast, scalar
  // and table64 where this set has the portable row.
  EXPECT_EQ(kernel_names(portable_kernels()),
            "crc16=portable crc32=portable crc64=portable adler32=portable md5=portable sha1=portable "
            "sha256=portable sha512=portable whirl512=portable");
}

// The Function type is deduced from the span, so one helper serves tables of different kernel
// signatures.
template <class Function>
void expect_table_sound(const char* algorithm, std::span<const Kernel<Function>> table) {
  // A failed ASSERT returns from this helper only: front() is then not reached on an empty table,
  // and the caller goes on to the next family.
  ASSERT_FALSE(table.empty()) << algorithm;
  EXPECT_EQ(table.front().name, "portable") << algorithm;
  EXPECT_TRUE(table.front().usable(CpuFeatures{})) << algorithm << ": the portable kernel must run everywhere";
  for (const Kernel<Function>& k : table) {
    // Infinity would pass the comparison with 0 alone, so isfinite is needed too; zero, negative
    // and NaN costs fail as well.
    EXPECT_TRUE(std::isfinite(k.cost) && k.cost > 0) << algorithm << "/" << k.name << " has no cost";
    EXPECT_NE(k.run, nullptr) << algorithm << "/" << k.name;
  }
}

TEST(KernelChoice, EveryTableStartsPortableAndEveryRowHasACost) {
  // Every family of the lists, so that a new one is checked without a line here.
#define QUORVEL_EXPECT_SOUND(family, Function, label) expect_table_sound(label, t.family);
  {
    // The macro body names its table set t, so each block declares its own t, and the one macro
    // serves both the single and the pair lists.
    const KernelTables& t = all_kernels();
    QUORVEL_KERNEL_FAMILIES(QUORVEL_EXPECT_SOUND)
  }
  {
    const PairKernelTables& t = all_pair_kernels();
    QUORVEL_PAIR_KERNEL_FAMILIES(QUORVEL_EXPECT_SOUND)
  }
#undef QUORVEL_EXPECT_SOUND
}

TEST(KernelChoice, ActiveKernelsAreUsableHereAndNamed) {
  // No set is installed here; the test takes whichever is active when it runs and asks each
  // kernel's own CPU test about this machine.
  const KernelSet& k = active_kernels();
  const CpuFeatures& f = cpu_features();
#define QUORVEL_EXPECT_USABLE(family, Function, label) EXPECT_TRUE(k.family.usable(f)) << label;
  QUORVEL_KERNEL_FAMILIES(QUORVEL_EXPECT_USABLE)
  const PairKernelSet& pairs = active_pair_kernels();
// The pair kernels sit in a set of their own, so they need a second macro that reads pairs instead
// of k.
#define QUORVEL_EXPECT_PAIR_USABLE(family, Function, label) EXPECT_TRUE(pairs.family.usable(f)) << label;
  QUORVEL_PAIR_KERNEL_FAMILIES(QUORVEL_EXPECT_PAIR_USABLE)
#undef QUORVEL_EXPECT_USABLE
#undef QUORVEL_EXPECT_PAIR_USABLE
  EXPECT_EQ(active_kernel_names(), kernel_names(k) + " " + pair_kernel_names(active_pair_kernels()));
}

}  // namespace
