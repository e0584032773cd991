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

// The kernel families, each written once: X(family, Function, label) gives the member that names
// the family in KernelTables and KernelSet (and its table in cpu.cpp, family_table), the type of
// its kernels and its name in kernel_names(). A new algorithm's kernels are one line here and
// their table in cpu.cpp.
#define QUORVEL_KERNEL_FAMILIES(X)     \
  X(crc16, CRC16Kernel, "crc16")       \
  X(crc32, CRC32Kernel, "crc32")       \
  X(crc64, CRC64Kernel, "crc64")       \
  X(adler32, Adler32Kernel, "adler32") \
  X(md5, MD5Kernel, "md5")             \
  X(sha1, SHA1Kernel, "sha1")          \
  X(sha256, SHA256Kernel, "sha256")    \
  X(sha512, SHA512Kernel, "sha512")    \
  X(whirl512, Whirl512Kernel, "whirl512")

// The pair kernel families, the same way (tables family_pair_table in cpu.cpp): SHA224 with SHA256
// and SHA384 with SHA512 over one message.
#define QUORVEL_PAIR_KERNEL_FAMILIES(X)        \
  X(sha256, SHA256PairKernel, "sha224+sha256") \
  X(sha512, SHA512PairKernel, "sha384+sha512")

#define QUORVEL_KERNEL_TABLE_MEMBER(family, Function, label) std::span<const Kernel<Function>> family;
#define QUORVEL_KERNEL_SET_MEMBER(family, Function, label) Kernel<Function> family;

// All kernels of every algorithm, weakest to strongest, whether this CPU can run them or not.
struct KernelTables {
  QUORVEL_KERNEL_FAMILIES(QUORVEL_KERNEL_TABLE_MEMBER)
};
const KernelTables& all_kernels();

// One chosen kernel per algorithm (SHA224 runs on SHA256's, SHA384 on SHA512's).
struct KernelSet {
  QUORVEL_KERNEL_FAMILIES(QUORVEL_KERNEL_SET_MEMBER)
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
  QUORVEL_PAIR_KERNEL_FAMILIES(QUORVEL_KERNEL_TABLE_MEMBER)
};
const PairKernelTables& all_pair_kernels();

struct PairKernelSet {
  QUORVEL_PAIR_KERNEL_FAMILIES(QUORVEL_KERNEL_SET_MEMBER)
};

#undef QUORVEL_KERNEL_TABLE_MEMBER
#undef QUORVEL_KERNEL_SET_MEMBER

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
