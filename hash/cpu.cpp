// CPU feature detection (CPUID, XGETBV) and the kernel tables, each filled weakest to strongest.
#include "hash/cpu.h"

#include <cstdlib>
#include <cstring>

#if defined(__x86_64__) || defined(__i386__)
#include <cpuid.h>
#endif

namespace {

CpuFeatures detect_cpu_features() {
  CpuFeatures f;
#if defined(__x86_64__) || defined(__i386__)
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

// The accelerated kernels under hash/x86/ exist on x86-64 only; elsewhere every table holds its
// portable C++ kernels alone.
#if defined(__x86_64__)
#define QUORVEL_X86_KERNELS 1
#else
#define QUORVEL_X86_KERNELS 0
#endif

bool always(const CpuFeatures&) { return true; }

#if QUORVEL_X86_KERNELS
// CRC folding: PCLMULQDQ with PSHUFB (SSSE3) and PEXTRQ (SSE4.1); the 256-bit and AVX-512 kernels
// hand short inputs on to the narrow ones, so they need both.
bool clmul_folding(const CpuFeatures& f) { return f.pclmul && f.sse41 && f.ssse3; }
bool ymm_clmul_folding(const CpuFeatures& f) { return f.vpclmul && f.avx2 && clmul_folding(f); }
bool wide_clmul_folding(const CpuFeatures& f) { return f.avx512 && ymm_clmul_folding(f); }
#endif

// Each table: weakest to strongest.
constexpr Kernel<CRC16Kernel> crc16_table[] = {
    {"portable", crc16_portable, always},
    {"slice16", crc16_slice16, always},
#if QUORVEL_X86_KERNELS
    {"pclmul", crc16_pclmul, clmul_folding},
    {"vpclmul256", crc16_vpclmul256, ymm_clmul_folding},
    {"vpclmul", crc16_vpclmul, wide_clmul_folding},
#endif
};
constexpr Kernel<CRC32Kernel> crc32_table[] = {
    {"portable", crc32_portable, always},
    {"slice16", crc32_slice16, always},
#if QUORVEL_X86_KERNELS
    {"pclmul", crc32_pclmul, clmul_folding},
    {"vpclmul256", crc32_vpclmul256, ymm_clmul_folding},
    {"vpclmul", crc32_vpclmul, wide_clmul_folding},
#endif
};
constexpr Kernel<CRC64Kernel> crc64_table[] = {
    {"portable", crc64_portable, always},
    {"slice16", crc64_slice16, always},
#if QUORVEL_X86_KERNELS
    {"pclmul", crc64_pclmul, clmul_folding},
    {"vpclmul256", crc64_vpclmul256, ymm_clmul_folding},
    {"vpclmul", crc64_vpclmul, wide_clmul_folding},
#endif
};
constexpr Kernel<Adler32Kernel> adler32_table[] = {
    {"portable", adler32_portable, always},
#if QUORVEL_X86_KERNELS
    {"avx2", adler32_avx2, [](const CpuFeatures& f) { return f.avx2; }},
    {"avx512", adler32_avx512, [](const CpuFeatures& f) { return f.avx512 && f.avx2; }},
#endif
};
constexpr Kernel<MD5Kernel> md5_table[] = {
    {"portable", md5_portable, always},
    {"fast", md5_fast, always},
};
constexpr Kernel<SHA1Kernel> sha1_table[] = {
    {"portable", sha1_portable, always},
    {"scalar", sha1_scalar, always},
#if QUORVEL_X86_KERNELS
    {"shani", sha1_shani, [](const CpuFeatures& f) { return f.sha && f.sse41 && f.ssse3; }},
#endif
};
constexpr Kernel<SHA256Kernel> sha256_table[] = {
    {"portable", sha256_portable, always},
    {"scalar", sha256_scalar, always},
#if QUORVEL_X86_KERNELS
    {"shani", sha256_shani, [](const CpuFeatures& f) { return f.sha && f.sse41 && f.ssse3; }},
#endif
};
constexpr Kernel<SHA512Kernel> sha512_table[] = {
    {"portable", sha512_portable, always},
    {"scalar", sha512_scalar, always},
#if QUORVEL_X86_KERNELS
    {"bmi2", sha512_bmi2, [](const CpuFeatures& f) { return f.bmi2; }},
    // The AVX-512 kernel ranks below the AVX2 one: on every CPU with AVX-512 measured so far (Zen 4,
    // Zen 5) the AVX2 kernel is level with it or ahead (BENCHMARKS.md).
    {"avx512", sha512_avx512, [](const CpuFeatures& f) { return f.avx512 && f.avx2 && f.bmi2; }},
    {"avx2", sha512_avx2, [](const CpuFeatures& f) { return f.avx2 && f.bmi2; }},
#endif
};
constexpr Kernel<Whirl512Kernel> whirl512_table[] = {
    {"portable", whirl512_portable, always},
    {"table64", whirl512_table64, always},
#if QUORVEL_X86_KERNELS
    // The key schedule on the integer units, the cipher state in 128-bit registers: PSHUFB (SSSE3),
    // PBLENDW and PBLENDVB (SSE4.1), VPBLENDD (AVX2).
    {"avx2", whirl512_avx2, [](const CpuFeatures& f) { return f.avx2 && f.sse41 && f.ssse3; }},
    {"avx512", whirl512_avx512, [](const CpuFeatures& f) { return f.avx512 && f.avx512vbmi && f.gfni; }},
#endif
};

// The pair kernels, weakest to strongest. The SHA-NI pair needs what the single SHA-NI kernel
// needs; the SHA512 vector pairs hold the two round chains in the lanes of one register and take
// the schedule words from BMI2 scalar code beside them.
constexpr Kernel<SHA256PairKernel> sha256_pair_table[] = {
    {"portable", sha256_pair_portable, always},
#if QUORVEL_X86_KERNELS
    {"shani", sha256_pair_shani, [](const CpuFeatures& f) { return f.sha && f.sse41 && f.ssse3; }},
#endif
};
constexpr Kernel<SHA512PairKernel> sha512_pair_table[] = {
    {"portable", sha512_pair_portable, always},
    {"scalar", sha512_pair_scalar, always},
#if QUORVEL_X86_KERNELS
    {"avx2", sha512_pair_avx2, [](const CpuFeatures& f) { return f.avx2 && f.bmi2; }},
    {"avx512", sha512_pair_avx512, [](const CpuFeatures& f) { return f.avx512 && f.bmi2; }},
#endif
};

template <class Function, std::size_t N>
Kernel<Function> strongest(const Kernel<Function> (&table)[N]) {
  const CpuFeatures& features = cpu_features();
  for (std::size_t i = N; i-- > 1;)
    if (table[i].usable(features)) return table[i];
  return table[0];
}

}  // namespace

KernelSet cpu_detail::initial_kernels() {
  const char* choice = std::getenv("QUORVEL_KERNELS");
  return choice != nullptr && std::strcmp(choice, "portable") == 0 ? portable_kernels() : best_kernels();
}

const CpuFeatures& cpu_features() {
  static const CpuFeatures features = detect_cpu_features();
  return features;
}

const KernelTables& all_kernels() {
  static const KernelTables tables{crc16_table, crc32_table, crc64_table, adler32_table, md5_table,
                                   sha1_table,  sha256_table, sha512_table, whirl512_table};
  return tables;
}

KernelSet best_kernels() {
  return {strongest(crc16_table), strongest(crc32_table),  strongest(crc64_table),
          strongest(adler32_table), strongest(md5_table),  strongest(sha1_table),
          strongest(sha256_table), strongest(sha512_table), strongest(whirl512_table)};
}

KernelSet portable_kernels() {
  return {crc16_table[0], crc32_table[0],  crc64_table[0],  adler32_table[0], md5_table[0],
          sha1_table[0],  sha256_table[0], sha512_table[0], whirl512_table[0]};
}

void set_active_kernels(const KernelSet& kernels) { cpu_detail::active() = kernels; }

std::string active_kernel_names() {
  const KernelSet& k = active_kernels();
  std::string names;
  auto add = [&names](std::string_view algorithm, std::string_view kernel) {
    if (!names.empty()) names += ' ';
    names += algorithm;
    names += '=';
    names += kernel;
  };
  add("crc16", k.crc16.name);
  add("crc32", k.crc32.name);
  add("crc64", k.crc64.name);
  add("adler32", k.adler32.name);
  add("md5", k.md5.name);
  add("sha1", k.sha1.name);
  add("sha256", k.sha256.name);
  add("sha512", k.sha512.name);
  add("whirl512", k.whirl512.name);
  return names;
}

PairKernelSet cpu_detail::initial_pair_kernels() {
  const char* choice = std::getenv("QUORVEL_KERNELS");
  return choice != nullptr && std::strcmp(choice, "portable") == 0 ? portable_pair_kernels() : best_pair_kernels();
}

const PairKernelTables& all_pair_kernels() {
  static const PairKernelTables tables{sha256_pair_table, sha512_pair_table};
  return tables;
}

PairKernelSet best_pair_kernels() { return {strongest(sha256_pair_table), strongest(sha512_pair_table)}; }

PairKernelSet portable_pair_kernels() { return {sha256_pair_table[0], sha512_pair_table[0]}; }

void set_active_pair_kernels(const PairKernelSet& kernels) { cpu_detail::active_pairs() = kernels; }
