// CPU feature detection (CPUID, XGETBV) and the kernel tables, each filled weakest to strongest.
#include "hash/cpu.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string_view>

#if QUORVEL_X86_64
#include <cpuid.h>

#include "hash/x86/isa.h"
#endif

namespace {

CpuFeatures detect_cpu_features() {
  CpuFeatures f;
#if QUORVEL_X86_64
  unsigned eax, ebx, ecx, edx;
  if (!__get_cpuid(1, &eax, &ebx, &ecx, &edx)) return f;
  f.ssse3 = ecx & bit_SSSE3;
  f.sse41 = ecx & bit_SSE4_1;
  f.pclmul = ecx & bit_PCLMUL;
  const bool osxsave = ecx & bit_OSXSAVE;
  const bool cpu_avx = ecx & bit_AVX;
  // The vector registers are only usable where the OS saves them on a context switch.
  std::uint64_t xcr0 = 0;
  if (osxsave) {
    unsigned lo, hi;
    __asm__ volatile("xgetbv" : "=a"(lo), "=d"(hi) : "c"(0));
    xcr0 = (std::uint64_t{hi} << 32) | lo;
  }
  const bool os_ymm = (xcr0 & 0x6) == 0x6;
  const bool os_zmm = (xcr0 & 0xE6) == 0xE6;
  f.avx = cpu_avx && os_ymm;
  if (__get_cpuid_count(7, 0, &eax, &ebx, &ecx, &edx)) {
    f.avx2 = f.avx && (ebx & bit_AVX2);
    f.bmi2 = ebx & bit_BMI2;
    f.sha = ebx & bit_SHA;
    f.avx512 = os_zmm && (ebx & bit_AVX512F) && (ebx & bit_AVX512BW) && (ebx & bit_AVX512VL) && (ebx & bit_AVX512DQ);
    f.avx512vbmi = f.avx512 && (ecx & bit_AVX512VBMI);
    f.vpclmul = f.avx && (ecx & bit_VPCLMULQDQ);
    f.gfni = ecx & bit_GFNI;
    f.vaes = f.avx && (ecx & bit_VAES);
  }
#endif
  return f;
}

bool always(const CpuFeatures&) { return true; }

#if QUORVEL_X86_64
// The CPU test of each instruction-set combination in hash/x86/isa.h, derived from its target
// string: each option stands for the CpuFeatures it needs, the option's own and those GCC enables
// with it (-mavx2 takes in AVX, SSE4.1 and SSSE3; every AVX-512 option takes in AVX-512F and with
// it AVX2). CpuFeatures::avx512 stands for F, BW, VL and DQ together. An option missing here
// stops the build, so no kernel can be built for a feature that its row does not test.
namespace isa {

constexpr unsigned kSSSE3 = 1u << 0;
constexpr unsigned kSSE41 = 1u << 1;
constexpr unsigned kPCLMUL = 1u << 2;
constexpr unsigned kAVX = 1u << 3;
constexpr unsigned kAVX2 = 1u << 4;
constexpr unsigned kBMI2 = 1u << 5;
constexpr unsigned kSHA = 1u << 6;
constexpr unsigned kAVX512 = 1u << 7;
constexpr unsigned kAVX512VBMI = 1u << 8;
constexpr unsigned kVPCLMUL = 1u << 9;
constexpr unsigned kGFNI = 1u << 10;
constexpr unsigned kVAES = 1u << 11;
// An option that CpuFeatures does not detect.
constexpr unsigned kUnknown = 1u << 31;

consteval unsigned needs_of_option(std::string_view option) {
  constexpr unsigned sse41 = kSSE41 | kSSSE3;
  constexpr unsigned avx = kAVX | sse41;
  constexpr unsigned avx2 = kAVX2 | avx;
  constexpr unsigned avx512 = kAVX512 | avx2;
  if (option == "ssse3") return kSSSE3;
  if (option == "sse4.1") return sse41;
  if (option == "pclmul") return kPCLMUL;
  if (option == "avx") return avx;
  if (option == "avx2") return avx2;
  if (option == "bmi2") return kBMI2;
  if (option == "sha") return kSHA;
  if (option == "avx512f" || option == "avx512bw" || option == "avx512vl" || option == "avx512dq") return avx512;
  if (option == "avx512vbmi") return kAVX512VBMI | avx512;
  if (option == "vpclmulqdq") return kVPCLMUL;
  if (option == "gfni") return kGFNI;
  if (option == "vaes") return kVAES;
  return kUnknown;
}

// The features that a comma-separated target string needs.
consteval unsigned needs(std::string_view target) {
  unsigned all = 0;
  for (;;) {
    const std::size_t comma = target.find(',');
    all |= needs_of_option(target.substr(0, comma));
    if (comma == std::string_view::npos) return all;
    target.remove_prefix(comma + 1);
  }
}

static_assert(needs(QUORVEL_ISA_CLMUL) == (kPCLMUL | kSSE41 | kSSSE3));
static_assert(needs(QUORVEL_ISA_AVX2) == (kAVX2 | kAVX | kSSE41 | kSSSE3));
static_assert(needs(QUORVEL_ISA_AVX512BW) == (kAVX512 | needs(QUORVEL_ISA_AVX2)));
static_assert(needs(QUORVEL_ISA_CLMUL_ZMM) == (needs(QUORVEL_ISA_CLMUL_YMM) | kAVX512));

unsigned present(const CpuFeatures& f) {
  return (f.ssse3 ? kSSSE3 : 0) | (f.sse41 ? kSSE41 : 0) | (f.pclmul ? kPCLMUL : 0) | (f.avx ? kAVX : 0) |
         (f.avx2 ? kAVX2 : 0) | (f.bmi2 ? kBMI2 : 0) | (f.sha ? kSHA : 0) | (f.avx512 ? kAVX512 : 0) |
         (f.avx512vbmi ? kAVX512VBMI : 0) | (f.vpclmul ? kVPCLMUL : 0) | (f.gfni ? kGFNI : 0) | (f.vaes ? kVAES : 0);
}

// A target string's needs as a template argument, so that each combination's CPU test is a
// function of its own. The needs are worked out at compile time as the argument is made from the
// string literal: the argument holds the result, not the text (which Clang cannot read back).
struct Target {
  unsigned required;
  template <std::size_t N>
  consteval Target(const char (&text)[N]) : required(needs(std::string_view(text, N - 1))) {}
};

// The `usable` of a kernel row built for `target`.
template <Target target>
bool usable(const CpuFeatures& f) {
  static_assert(!(target.required & kUnknown), "a target option that CpuFeatures does not detect");
  return (present(f) & target.required) == target.required;
}

}  // namespace isa

using isa::usable;
#endif

// Each table: weakest to strongest. The accelerated kernels under hash/x86/ exist on x86-64 only
// (QUORVEL_X86_64, decided by the build); elsewhere every table holds its C++ kernels alone. Each
// x86 row tests the instruction sets that its kernel is built for (hash/x86/isa.h). The last
// column is the cost, in ns per byte at 1 MiB (BENCHMARKS.md, "Kernel costs").
constexpr Kernel<CRC16Kernel> crc16_table[] = {
    {"portable", crc16_portable, always, 2.95},
    {"slice16", crc16_slice16, always, 0.22},
#if QUORVEL_X86_64
    {"pclmul", crc16_pclmul, usable<QUORVEL_ISA_CLMUL>, 0.0839},
    {"vpclmul256", crc16_vpclmul256, usable<QUORVEL_ISA_CLMUL_YMM>, 0.0409},
    {"vpclmul", crc16_vpclmul, usable<QUORVEL_ISA_CLMUL_ZMM>, 0.0205},
#endif
};
constexpr Kernel<CRC32Kernel> crc32_table[] = {
    {"portable", crc32_portable, always, 2.49},
    {"slice16", crc32_slice16, always, 0.224},
#if QUORVEL_X86_64
    {"pclmul", crc32_pclmul, usable<QUORVEL_ISA_CLMUL>, 0.0856},
    {"vpclmul256", crc32_vpclmul256, usable<QUORVEL_ISA_CLMUL_YMM>, 0.0395},
    {"vpclmul", crc32_vpclmul, usable<QUORVEL_ISA_CLMUL_ZMM>, 0.0208},
#endif
};
constexpr Kernel<CRC64Kernel> crc64_table[] = {
    {"portable", crc64_portable, always, 2.88},
    {"slice16", crc64_slice16, always, 0.307},
#if QUORVEL_X86_64
    {"pclmul", crc64_pclmul, usable<QUORVEL_ISA_CLMUL>, 0.108},
    {"vpclmul256", crc64_vpclmul256, usable<QUORVEL_ISA_CLMUL_YMM>, 0.0402},
    {"vpclmul", crc64_vpclmul, usable<QUORVEL_ISA_CLMUL_ZMM>, 0.0197},
#endif
};
constexpr Kernel<Adler32Kernel> adler32_table[] = {
    {"portable", adler32_portable, always, 0.415},
#if QUORVEL_X86_64
    {"avx2", adler32_avx2, usable<QUORVEL_ISA_AVX2>, 0.0226},
    {"avx512", adler32_avx512, usable<QUORVEL_ISA_AVX512BW>, 0.0118},
#endif
};
constexpr Kernel<MD5Kernel> md5_table[] = {
    {"portable", md5_portable, always, 1.58},
    {"fast", md5_fast, always, 1.42},
};
constexpr Kernel<SHA1Kernel> sha1_table[] = {
    {"portable", sha1_portable, always, 4.79},
    {"scalar", sha1_scalar, always, 1.1},
#if QUORVEL_X86_64
    {"shani", sha1_shani, usable<QUORVEL_ISA_SHA>, 0.633},
#endif
};
constexpr Kernel<SHA256Kernel> sha256_table[] = {
    {"portable", sha256_portable, always, 4.61},
    {"scalar", sha256_scalar, always, 2.41},
#if QUORVEL_X86_64
    {"shani", sha256_shani, usable<QUORVEL_ISA_SHA>, 0.671},
#endif
};
constexpr Kernel<SHA512Kernel> sha512_table[] = {
    {"portable", sha512_portable, always, 2.44},
    {"scalar", sha512_scalar, always, 2.23},
#if QUORVEL_X86_64
    {"bmi2", sha512_bmi2, usable<QUORVEL_ISA_BMI2>, 2.22},
    // The AVX-512 kernel ranks below the AVX2 one: on every CPU with AVX-512 measured so far (Zen 4,
    // Zen 5) the AVX2 kernel is level with it or ahead (BENCHMARKS.md).
    {"avx512", sha512_avx512, usable<QUORVEL_ISA_AVX512BW_BMI2>, 1.18},
    {"avx2", sha512_avx2, usable<QUORVEL_ISA_AVX2_BMI2>, 1.1},
#endif
};
constexpr Kernel<Whirl512Kernel> whirl512_table[] = {
    {"portable", whirl512_portable, always, 8.31},
    {"table64", whirl512_table64, always, 3.87},
#if QUORVEL_X86_64
    {"avx2", whirl512_avx2, usable<QUORVEL_ISA_AVX2>, 3.68},
    {"avx512", whirl512_avx512, usable<QUORVEL_ISA_AVX512VBMI_GFNI>, 1.45},
#endif
};

// The pair kernels, weakest to strongest. The SHA-NI pair needs what the single SHA-NI kernel
// needs; the SHA512 vector pairs hold the two round chains in the lanes of one register and take
// the schedule words from BMI2 scalar code beside them. The costs are those of both values.
constexpr Kernel<SHA256PairKernel> sha256_pair_table[] = {
    {"portable", sha256_pair_portable, always, 7.1},
#if QUORVEL_X86_64
    {"shani", sha256_pair_shani, usable<QUORVEL_ISA_SHA>, 0.77},
#endif
};
constexpr Kernel<SHA512PairKernel> sha512_pair_table[] = {
    {"portable", sha512_pair_portable, always, 4.35},
    {"scalar", sha512_pair_scalar, always, 3.0},
#if QUORVEL_X86_64
    {"avx2", sha512_pair_avx2, usable<QUORVEL_ISA_AVX2_BMI2>, 2.86},
    {"avx512", sha512_pair_avx512, usable<QUORVEL_ISA_AVX512VL_BMI2>, 1.72},
#endif
};

// The last usable row; the first, the portable kernel, runs everywhere.
template <class Function>
Kernel<Function> strongest(std::span<const Kernel<Function>> table, const CpuFeatures& features) {
  for (std::size_t i = table.size(); i-- > 1;)
    if (table[i].usable(features)) return table[i];
  return table.front();
}

// The pieces of the functions below, one per family of QUORVEL_KERNEL_FAMILIES or
// QUORVEL_PAIR_KERNEL_FAMILIES: t is a table set, k a kernel set, f the features.
#define QUORVEL_TABLE_OF(family, Function, label) family##_table,
#define QUORVEL_PAIR_TABLE_OF(family, Function, label) family##_pair_table,
#define QUORVEL_STRONGEST_OF(family, Function, label) strongest(t.family, f),
#define QUORVEL_PORTABLE_OF(family, Function, label) t.family.front(),
#define QUORVEL_NAME_OF(family, Function, label) add_name(names, label, k.family.name);

// Appends "label=kernel", after a space unless names is empty.
void add_name(std::string& names, std::string_view label, std::string_view kernel) {
  if (!names.empty()) names += ' ';
  names += label;
  names += '=';
  names += kernel;
}

}  // namespace

namespace {

// QUORVEL_KERNELS=portable: every algorithm on its portable kernel, for comparisons and bug reports.
bool portable_asked() {
  const char* choice = std::getenv("QUORVEL_KERNELS");
  return choice != nullptr && std::strcmp(choice, "portable") == 0;
}

}  // namespace

KernelSet cpu_detail::initial_kernels() { return portable_asked() ? portable_kernels() : best_kernels(); }

const CpuFeatures& cpu_features() {
  static const CpuFeatures features = detect_cpu_features();
  return features;
}

const KernelTables& all_kernels() {
  static const KernelTables tables{QUORVEL_KERNEL_FAMILIES(QUORVEL_TABLE_OF)};
  return tables;
}

KernelSet strongest_kernels(const CpuFeatures& f) {
  const KernelTables& t = all_kernels();
  return {QUORVEL_KERNEL_FAMILIES(QUORVEL_STRONGEST_OF)};
}

KernelSet best_kernels() { return strongest_kernels(cpu_features()); }

KernelSet portable_kernels() {
  const KernelTables& t = all_kernels();
  return {QUORVEL_KERNEL_FAMILIES(QUORVEL_PORTABLE_OF)};
}

void set_active_kernels(const KernelSet& kernels) { cpu_detail::active() = kernels; }

std::string kernel_names(const KernelSet& k) {
  std::string names;
  QUORVEL_KERNEL_FAMILIES(QUORVEL_NAME_OF)
  return names;
}

std::string pair_kernel_names(const PairKernelSet& k) {
  std::string names;
  QUORVEL_PAIR_KERNEL_FAMILIES(QUORVEL_NAME_OF)
  return names;
}

std::string active_kernel_names() {
  return kernel_names(active_kernels()) + " " + pair_kernel_names(active_pair_kernels());
}

PairKernelSet cpu_detail::initial_pair_kernels() {
  return portable_asked() ? portable_pair_kernels() : best_pair_kernels();
}

const PairKernelTables& all_pair_kernels() {
  static const PairKernelTables tables{QUORVEL_PAIR_KERNEL_FAMILIES(QUORVEL_PAIR_TABLE_OF)};
  return tables;
}

PairKernelSet strongest_pair_kernels(const CpuFeatures& f) {
  const PairKernelTables& t = all_pair_kernels();
  return {QUORVEL_PAIR_KERNEL_FAMILIES(QUORVEL_STRONGEST_OF)};
}

PairKernelSet best_pair_kernels() { return strongest_pair_kernels(cpu_features()); }

PairKernelSet portable_pair_kernels() {
  const PairKernelTables& t = all_pair_kernels();
  return {QUORVEL_PAIR_KERNEL_FAMILIES(QUORVEL_PORTABLE_OF)};
}

void set_active_pair_kernels(const PairKernelSet& kernels) { cpu_detail::active_pairs() = kernels; }

#undef QUORVEL_TABLE_OF
#undef QUORVEL_PAIR_TABLE_OF
#undef QUORVEL_STRONGEST_OF
#undef QUORVEL_PORTABLE_OF
#undef QUORVEL_NAME_OF
