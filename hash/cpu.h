// The one place that detects CPU features and picks a kernel per algorithm: each algorithm's table
// lists its kernels weakest to strongest, and the strongest one the CPU can run is chosen once.
#pragma once

#include <span>
#include <string>
#include <string_view>

#include "hash/kernels.h"

struct CpuFeatures {
  bool ssse3 = false;
  bool sse41 = false;
  bool pclmul = false;
  bool avx = false;  // and the OS saves the YMM state
  bool avx2 = false;
  bool bmi2 = false;
  bool sha = false;
  bool avx512 = false;  // F, BW, VL and DQ, and the OS saves the ZMM and mask state
  bool avx512vbmi = false;
  bool vpclmul = false;
  bool gfni = false;
  bool vaes = false;
};

// What this CPU and OS offer, read once with CPUID and XGETBV.
const CpuFeatures& cpu_features();

template <class Function>
struct Kernel {
  std::string_view name;
  Function run;
  bool (*usable)(const CpuFeatures&);
  // Nanoseconds per byte over a long input (1 MiB through the module entry points, measured with
  // bench/ on the machine that BENCHMARKS.md names). Only the proportions between kernels mean
  // anything: they let the lane planner weigh the kernels that actually run.
  double cost;
};

// All kernels of every algorithm, weakest to strongest, whether this CPU can run them or not.
struct KernelTables {
  std::span<const Kernel<CRC16Kernel>> crc16;
  std::span<const Kernel<CRC32Kernel>> crc32;
  std::span<const Kernel<CRC64Kernel>> crc64;
  std::span<const Kernel<Adler32Kernel>> adler32;
  std::span<const Kernel<MD5Kernel>> md5;
  std::span<const Kernel<SHA1Kernel>> sha1;
  std::span<const Kernel<SHA256Kernel>> sha256;
  std::span<const Kernel<SHA512Kernel>> sha512;
  std::span<const Kernel<Whirl512Kernel>> whirl512;
};
const KernelTables& all_kernels();

// One chosen kernel per algorithm (SHA224 runs on SHA256's, SHA384 on SHA512's).
struct KernelSet {
  Kernel<CRC16Kernel> crc16;
  Kernel<CRC32Kernel> crc32;
  Kernel<CRC64Kernel> crc64;
  Kernel<Adler32Kernel> adler32;
  Kernel<MD5Kernel> md5;
  Kernel<SHA1Kernel> sha1;
  Kernel<SHA256Kernel> sha256;
  Kernel<SHA512Kernel> sha512;
  Kernel<Whirl512Kernel> whirl512;
};

// For each algorithm the strongest kernel of its table that a CPU with these features can run.
KernelSet strongest_kernels(const CpuFeatures& features);
// strongest_kernels(cpu_features()).
KernelSet best_kernels();
KernelSet portable_kernels();

namespace cpu_detail {
// The strongest usable kernels, or the portable ones when the environment variable
// QUORVEL_KERNELS is "portable".
KernelSet initial_kernels();
// The one record of the kernels that run, made on first use whatever the order of static
// initialisation, and thread-safe as every function-local static. Inline, so that a module reaches
// it through a test of the initialisation guard rather than a call into another file.
inline KernelSet& active() {
  static KernelSet kernels = initial_kernels();
  return kernels;
}
}  // namespace cpu_detail

// The kernels the modules run: initially cpu_detail::initial_kernels().
inline const KernelSet& active_kernels() { return cpu_detail::active(); }
// Makes the modules run the given kernels from now on (tests; not while a computation runs).
void set_active_kernels(const KernelSet& kernels);
// "crc16=pclmul crc32=pclmul ... whirl512=avx2": the kernel of each algorithm in the set.
std::string kernel_names(const KernelSet& kernels);
// kernel_names(active_kernels()) and the pair kernels: the kernels that run, for --version and bug
// reports.
std::string active_kernel_names();

// Pair kernels (hash/kernels.h): SHA224 with SHA256 and SHA384 with SHA512 over one message, in
// tables of their own, weakest to strongest, picked the same way.
struct PairKernelTables {
  std::span<const Kernel<SHA256PairKernel>> sha256;
  std::span<const Kernel<SHA512PairKernel>> sha512;
};
const PairKernelTables& all_pair_kernels();

struct PairKernelSet {
  Kernel<SHA256PairKernel> sha256;
  Kernel<SHA512PairKernel> sha512;
};

// "sha224+sha256=shani sha384+sha512=avx512": the pair kernels in the set.
std::string pair_kernel_names(const PairKernelSet& pairs);
// The strongest pair kernels the given features can run, and those of this CPU.
PairKernelSet strongest_pair_kernels(const CpuFeatures& features);
PairKernelSet best_pair_kernels();
PairKernelSet portable_pair_kernels();

namespace cpu_detail {
// As initial_kernels(), for the pairs.
PairKernelSet initial_pair_kernels();
inline PairKernelSet& active_pairs() {
  static PairKernelSet kernels = initial_pair_kernels();
  return kernels;
}
}  // namespace cpu_detail

// The pair kernels that SHA256PairFeed and SHA512PairFeed run.
inline const PairKernelSet& active_pair_kernels() { return cpu_detail::active_pairs(); }
// Makes the pair feeds run the given kernels from now on (tests; not while a computation runs).
void set_active_pair_kernels(const PairKernelSet& kernels);
