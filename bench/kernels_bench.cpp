// quorvel_bench: throughput of every kernel this CPU can run, beside the peer libraries (OpenSSL's
// libcrypto, ISA-L, zlib), as Google Benchmark rows named <algorithm>/<implementation>/<bytes>.
//
// Our rows are read from the kernel tables at run time, so a kernel added to a table appears here
// without a change to this file. Each of them runs through the module entry points (Start, one
// FeedLong over the whole message, Finish) with that one kernel forced by set_active_kernels: the
// figure is what the report gets, buffering and padding included, and it compares like with like
// against a peer's init/update/final. Before timing, every row computes the message once and is
// skipped with an error if its value differs from the portable kernel's, so a fast but wrong kernel
// or a peer computing another variant never shows up as a figure.
#include <benchmark/benchmark.h>

#include <array>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <span>
#include <string>
#include <string_view>
#include <utility>

#include "hash/adler32.h"
#include "hash/cpu.h"
#include "hash/crc16.h"
#include "hash/crc32.h"
#include "hash/crc64.h"
#include "hash/md5.h"
#include "hash/sha1.h"
#include "hash/sha256.h"
#include "hash/sha512.h"
#include "hash/whirl512.h"

#if QUORVEL_BENCH_OPENSSL
#include <openssl/evp.h>
#include <openssl/provider.h>
#endif
#if QUORVEL_BENCH_ZLIB
#include <zlib.h>
#endif
#if QUORVEL_BENCH_ISAL
#include <isa-l/crc.h>
#include <isa-l/crc64.h>
#include <isa-l/igzip_lib.h>
#endif

namespace {

// 64 B (one block), 4 KiB (a page), 61440 B (the report's read block), 1 MiB (the goal's size).
constexpr std::int64_t message_sizes[] = {64, 4096, 61440, 1048576};
constexpr std::size_t largest_message = 1048576;

// The messages: a prefix of one buffer of pseudo-random bytes (splitmix64), cache-line aligned, so
// no row gains from data that compresses or from a lucky start.
const std::uint8_t* message_bytes() {
  alignas(64) static std::array<std::uint8_t, largest_message> bytes = [] {
    std::array<std::uint8_t, largest_message> filled{};
    std::uint64_t seed = 0x5155'4f52'5645'4c00;  // "QUORVEL"
    for (std::size_t i = 0; i < filled.size(); i += 8) {
      std::uint64_t z = (seed += 0x9E3779B97F4A7C15);
      z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9;
      z = (z ^ (z >> 27)) * 0x94D049BB133111EB;
      z ^= z >> 31;
      std::memcpy(filled.data() + i, &z, 8);
    }
    return filled;
  }();
  return bytes.data();
}

// The value each implementation computes, in one form per algorithm, so ours and a peer's compare.
using Digest16 = std::array<std::uint8_t, 16>;
using Digest20 = std::array<std::uint8_t, 20>;
using Digest28 = std::array<std::uint8_t, 28>;
using Digest32 = std::array<std::uint8_t, 32>;
using Digest48 = std::array<std::uint8_t, 48>;
using Digest64 = std::array<std::uint8_t, 64>;

// Our whole-message computations through the module entry points. Lambdas, like the peers', so
// that the timed loop calls the entry points directly in both, not ours through a pointer.
constexpr auto crc16_ours = [](const std::uint8_t* data, std::size_t count) -> std::uint16_t {
  std::uint16_t value;
  CRC16Start(value);
  CRC16FeedLong(value, data, static_cast<std::int32_t>(count));
  CRC16Finish(value);
  return value;
};
constexpr auto crc32_ours = [](const std::uint8_t* data, std::size_t count) -> std::uint32_t {
  std::uint32_t value;
  CRC32Start(value);
  CRC32FeedLong(value, data, static_cast<std::int32_t>(count));
  CRC32Finish(value);
  return value;
};
constexpr auto crc64_ours = [](const std::uint8_t* data, std::size_t count) -> std::uint64_t {
  CRC64Value value;
  CRC64Start(value);
  CRC64FeedLong(value, data, static_cast<std::int32_t>(count));
  CRC64Finish(value);
  return crc64_number(value);
};
constexpr auto adler32_ours = [](const std::uint8_t* data, std::size_t count) -> std::uint32_t {
  std::uint32_t value;
  Adler32Start(value);
  Adler32FeedLong(value, data, static_cast<std::int32_t>(count));
  Adler32Finish(value);
  return value;
};
constexpr auto md5_ours = [](const std::uint8_t* data, std::size_t count) -> Digest16 {
  MD5State state;
  MD5Hash digest;
  MD5Start(state);
  MD5FeedLong(state, data, static_cast<std::int32_t>(count));
  MD5Finish(state, digest);
  return digest;
};
constexpr auto sha1_ours = [](const std::uint8_t* data, std::size_t count) -> Digest20 {
  SHA1State state;
  SHA1Hash digest;
  SHA1Start(state);
  SHA1FeedLong(state, data, static_cast<std::int32_t>(count));
  SHA1Finish(state, digest);
  return digest;
};
constexpr auto sha224_ours = [](const std::uint8_t* data, std::size_t count) -> Digest28 {
  SHA256State state;
  SHA224Hash digest;
  SHA224Start(state);
  SHA224FeedLong(state, data, static_cast<std::int32_t>(count));
  SHA224Finish(state, digest);
  return digest;
};
constexpr auto sha256_ours = [](const std::uint8_t* data, std::size_t count) -> Digest32 {
  SHA256State state;
  SHA256Hash digest;
  SHA256Start(state);
  SHA256FeedLong(state, data, static_cast<std::int32_t>(count));
  SHA256Finish(state, digest);
  return digest;
};
constexpr auto sha384_ours = [](const std::uint8_t* data, std::size_t count) -> Digest48 {
  SHA512State state;
  SHA384Hash digest;
  SHA384Start(state);
  SHA384FeedLong(state, data, static_cast<std::int32_t>(count));
  SHA384Finish(state, digest);
  return digest;
};
constexpr auto sha512_ours = [](const std::uint8_t* data, std::size_t count) -> Digest64 {
  SHA512State state;
  SHA512Hash digest;
  SHA512Start(state);
  SHA512FeedLong(state, data, static_cast<std::int32_t>(count));
  SHA512Finish(state, digest);
  return digest;
};
constexpr auto whirlpool_ours = [](const std::uint8_t* data, std::size_t count) -> Digest64 {
  Whirl512State state;
  Whirl512Hash digest;
  Whirl512Start(state);
  Whirl512FeedLong(state, data, static_cast<std::int32_t>(count));
  Whirl512Finish(state, digest);
  return digest;
};

// Both members of a family over one message, through the pair feed: what the report does when both
// are ticked. The value is both digests, the shorter first.
using Digest28And32 = std::pair<Digest28, Digest32>;
using Digest48And64 = std::pair<Digest48, Digest64>;
constexpr auto sha224_sha256_ours = [](const std::uint8_t* data, std::size_t count) -> Digest28And32 {
  SHA256State short_state;
  SHA256State long_state;
  Digest28And32 digests;
  SHA224Start(short_state);
  SHA256Start(long_state);
  SHA256PairFeedLong(short_state, long_state, data, static_cast<std::int32_t>(count));
  SHA224Finish(short_state, digests.first);
  SHA256Finish(long_state, digests.second);
  return digests;
};
constexpr auto sha384_sha512_ours = [](const std::uint8_t* data, std::size_t count) -> Digest48And64 {
  SHA512State short_state;
  SHA512State long_state;
  Digest48And64 digests;
  SHA384Start(short_state);
  SHA512Start(long_state);
  SHA512PairFeedLong(short_state, long_state, data, static_cast<std::int32_t>(count));
  SHA384Finish(short_state, digests.first);
  SHA512Finish(long_state, digests.second);
  return digests;
};

// A message length that ends mid-block and crosses many blocks, for the agreement check.
constexpr std::size_t check_length = largest_message - 13;

// The timed loop shared by every row: one whole message per iteration.
template <class Compute>
void time_messages(benchmark::State& state, const Compute& compute) {
  const auto count = static_cast<std::size_t>(state.range(0));
  const std::uint8_t* data = message_bytes();
  for (auto _ : state) {
    auto value = compute(data, count);
    benchmark::DoNotOptimize(value);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * state.range(0));
}

// The sizes become the last part of the name: sha256/shani/1048576.
void with_sizes(benchmark::internal::Benchmark* row) {
  for (const std::int64_t size : message_sizes) row->Arg(size);
}

template <class Compute>
auto with_kernels(const KernelSet& kernels, const Compute& compute, std::size_t count) {
  set_active_kernels(kernels);
  auto value = compute(message_bytes(), count);
  set_active_kernels(best_kernels());
  return value;
}

// One row per size for each kernel of the table that this CPU can run.
template <class Function, class Compute>
void register_kernels(const char* algorithm, std::span<const Kernel<Function>> table,
                      Kernel<Function> KernelSet::*slot, Compute compute) {
  for (const Kernel<Function>& kernel : table) {
    if (!kernel.usable(cpu_features())) continue;
    const std::string name = std::string(algorithm) + "/" + std::string(kernel.name);
    with_sizes(benchmark::RegisterBenchmark(name.c_str(), [kernel, slot, compute](benchmark::State& state) {
      KernelSet forced = best_kernels();
      forced.*slot = kernel;
      if (with_kernels(forced, compute, check_length) != with_kernels(portable_kernels(), compute, check_length)) {
        state.SkipWithError("the kernel's value differs from the portable kernel's");
        return;
      }
      set_active_kernels(forced);
      time_messages(state, compute);
      set_active_kernels(best_kernels());
    }));
  }
}

// The same with the pair kernels forced, the single kernels left at their best (the finish runs
// on them). The reference is all portable, single and pair kernels alike.
template <class Function, class Compute>
void register_pair_kernels(const char* algorithms, std::span<const Kernel<Function>> table,
                           Kernel<Function> PairKernelSet::*slot, Compute compute) {
  for (const Kernel<Function>& kernel : table) {
    if (!kernel.usable(cpu_features())) continue;
    const std::string name = std::string(algorithms) + "/" + std::string(kernel.name);
    with_sizes(benchmark::RegisterBenchmark(name.c_str(), [kernel, slot, compute](benchmark::State& state) {
      PairKernelSet forced = best_pair_kernels();
      forced.*slot = kernel;
      set_active_pair_kernels(forced);
      const auto value = with_kernels(best_kernels(), compute, check_length);
      set_active_pair_kernels(portable_pair_kernels());
      const auto reference = with_kernels(portable_kernels(), compute, check_length);
      if (value != reference) {
        set_active_pair_kernels(best_pair_kernels());
        state.SkipWithError("the pair kernel's values differ from the portable kernels'");
        return;
      }
      set_active_pair_kernels(forced);
      time_messages(state, compute);
      set_active_pair_kernels(best_pair_kernels());
    }));
  }
}

// One row per size for a peer. same_algorithm is false only for a speed reference that computes a
// different variant of the same kind of function (there is then nothing to agree on).
template <class Peer, class Ours>
void register_peer(const char* algorithm, const char* implementation, Peer peer, Ours ours, bool same_algorithm = true) {
  const std::string name = std::string(algorithm) + "/" + implementation;
  with_sizes(benchmark::RegisterBenchmark(name.c_str(), [peer, ours, same_algorithm](benchmark::State& state) {
    if (same_algorithm && peer(message_bytes(), check_length) != with_kernels(portable_kernels(), ours, check_length)) {
      state.SkipWithError("the peer's value differs from ours: it computes another variant");
      return;
    }
    if (!same_algorithm) state.SetLabel("a different polynomial: speed reference only");
    time_messages(state, peer);
  }));
}

#if QUORVEL_BENCH_OPENSSL
// A fetched digest and one context reused for every message, as a program hashing many files would.
struct OpenSSLDigest {
  EVP_MD* md = nullptr;
  EVP_MD_CTX* context = nullptr;
};

OpenSSLDigest fetch_digest(const char* name) {
  OpenSSLDigest digest;
  digest.md = EVP_MD_fetch(nullptr, name, nullptr);
  if (digest.md != nullptr) digest.context = EVP_MD_CTX_new();
  if (digest.context == nullptr) {
    EVP_MD_free(digest.md);
    digest.md = nullptr;
  }
  return digest;
}

template <class Value, class Ours>
void register_openssl(const char* algorithm, const char* openssl_name, Ours ours) {
  const OpenSSLDigest digest = fetch_digest(openssl_name);
  if (digest.md == nullptr) {
    std::fprintf(stderr, "quorvel_bench: OpenSSL has no %s here, no %s/openssl rows\n", openssl_name, algorithm);
    return;
  }
  // Fetched once for the whole run; the process ends with the benchmarks.
  register_peer(algorithm, "openssl", [digest](const std::uint8_t* data, std::size_t count) {
    Value value{};
    unsigned int length = 0;
    EVP_DigestInit_ex2(digest.context, digest.md, nullptr);
    EVP_DigestUpdate(digest.context, data, count);
    EVP_DigestFinal_ex(digest.context, value.data(), &length);
    return value;
  }, ours);
}

// Both members of a family, one after the other over the same message, with one reused context
// each: what a program without a fused kernel does when it computes the two.
template <class First, class Second, class Ours>
void register_openssl_pair(const char* algorithms, const char* first_name, const char* second_name, Ours ours) {
  const OpenSSLDigest first = fetch_digest(first_name);
  const OpenSSLDigest second = fetch_digest(second_name);
  if (first.md == nullptr || second.md == nullptr) {
    std::fprintf(stderr, "quorvel_bench: OpenSSL has no %s or %s here, no %s/openssl rows\n", first_name,
                 second_name, algorithms);
    return;
  }
  register_peer(algorithms, "openssl", [first, second](const std::uint8_t* data, std::size_t count) {
    std::pair<First, Second> value{};
    unsigned int length = 0;
    EVP_DigestInit_ex2(first.context, first.md, nullptr);
    EVP_DigestUpdate(first.context, data, count);
    EVP_DigestFinal_ex(first.context, value.first.data(), &length);
    EVP_DigestInit_ex2(second.context, second.md, nullptr);
    EVP_DigestUpdate(second.context, data, count);
    EVP_DigestFinal_ex(second.context, value.second.data(), &length);
    return value;
  }, ours);
}
#endif

// Each algorithm's rows together, ours first, so one run reads as a table of ratios.
void register_all() {
  const KernelTables& tables = all_kernels();
#if QUORVEL_BENCH_OPENSSL
  // Loading any provider by hand stops the default one from loading by itself, so load both.
  const bool have_default = OSSL_PROVIDER_load(nullptr, "default") != nullptr;
  const bool have_legacy = OSSL_PROVIDER_load(nullptr, "legacy") != nullptr;
  if (!have_default) std::fprintf(stderr, "quorvel_bench: OpenSSL's default provider did not load, no md5/sha* openssl rows\n");
  if (!have_legacy) std::fprintf(stderr, "quorvel_bench: OpenSSL's legacy provider did not load, no whirlpool/openssl rows\n");
#else
  std::fprintf(stderr, "quorvel_bench: built without OpenSSL, no openssl rows\n");
#endif
#if !QUORVEL_BENCH_ISAL
  std::fprintf(stderr, "quorvel_bench: built without ISA-L, no isal rows\n");
#endif
#if !QUORVEL_BENCH_ZLIB
  std::fprintf(stderr, "quorvel_bench: built without zlib, no zlib rows\n");
#endif

  register_kernels("crc16", tables.crc16, &KernelSet::crc16, crc16_ours);
#if QUORVEL_BENCH_ISAL
  // No library computes CRC-16/XMODEM; ISA-L's T10-DIF CRC is the same shape (16 bits, MSB first,
  // folded), so it shows what a folding kernel reaches.
  register_peer("crc16", "isal-t10dif", [](const std::uint8_t* data, std::size_t count) {
    return crc16_t10dif(0, data, count);
  }, crc16_ours, false);
#endif

  register_kernels("crc32", tables.crc32, &KernelSet::crc32, crc32_ours);
#if QUORVEL_BENCH_ISAL
  // ISA-L's seeds are complemented on the way in and out: a seed of 0 gives the standard CRCs.
  register_peer("crc32", "isal", [](const std::uint8_t* data, std::size_t count) {
    return crc32_gzip_refl(0, data, count);
  }, crc32_ours);
#endif
#if QUORVEL_BENCH_ZLIB
  register_peer("crc32", "zlib", [](const std::uint8_t* data, std::size_t count) {
    return static_cast<std::uint32_t>(crc32_z(0, data, count));
  }, crc32_ours);
#endif

  register_kernels("crc64", tables.crc64, &KernelSet::crc64, crc64_ours);
#if QUORVEL_BENCH_ISAL
  register_peer("crc64", "isal", [](const std::uint8_t* data, std::size_t count) {
    return static_cast<std::uint64_t>(crc64_ecma_norm(0, data, count));
  }, crc64_ours);
#endif

  register_kernels("adler32", tables.adler32, &KernelSet::adler32, adler32_ours);
#if QUORVEL_BENCH_ISAL
  register_peer("adler32", "isal", [](const std::uint8_t* data, std::size_t count) {
    return isal_adler32(1, data, count);
  }, adler32_ours);
#endif
#if QUORVEL_BENCH_ZLIB
  register_peer("adler32", "zlib", [](const std::uint8_t* data, std::size_t count) {
    return static_cast<std::uint32_t>(adler32_z(1, data, count));
  }, adler32_ours);
#endif

  register_kernels("md5", tables.md5, &KernelSet::md5, md5_ours);
#if QUORVEL_BENCH_OPENSSL
  if (have_default) register_openssl<Digest16>("md5", "MD5", md5_ours);
#endif
  register_kernels("sha1", tables.sha1, &KernelSet::sha1, sha1_ours);
#if QUORVEL_BENCH_OPENSSL
  if (have_default) register_openssl<Digest20>("sha1", "SHA1", sha1_ours);
#endif
  // SHA224 and SHA384 run on the kernels of SHA256 and SHA512.
  register_kernels("sha224", tables.sha256, &KernelSet::sha256, sha224_ours);
#if QUORVEL_BENCH_OPENSSL
  if (have_default) register_openssl<Digest28>("sha224", "SHA224", sha224_ours);
#endif
  register_kernels("sha256", tables.sha256, &KernelSet::sha256, sha256_ours);
#if QUORVEL_BENCH_OPENSSL
  if (have_default) register_openssl<Digest32>("sha256", "SHA256", sha256_ours);
#endif
  register_kernels("sha384", tables.sha512, &KernelSet::sha512, sha384_ours);
#if QUORVEL_BENCH_OPENSSL
  if (have_default) register_openssl<Digest48>("sha384", "SHA384", sha384_ours);
#endif
  register_kernels("sha512", tables.sha512, &KernelSet::sha512, sha512_ours);
#if QUORVEL_BENCH_OPENSSL
  if (have_default) register_openssl<Digest64>("sha512", "SHA512", sha512_ours);
#endif
  // Both members of a family at once: the pair kernels beside OpenSSL computing the two in turn.
  const PairKernelTables& pairs = all_pair_kernels();
  register_pair_kernels("sha224+sha256", pairs.sha256, &PairKernelSet::sha256, sha224_sha256_ours);
#if QUORVEL_BENCH_OPENSSL
  if (have_default) register_openssl_pair<Digest28, Digest32>("sha224+sha256", "SHA224", "SHA256", sha224_sha256_ours);
#endif
  register_pair_kernels("sha384+sha512", pairs.sha512, &PairKernelSet::sha512, sha384_sha512_ours);
#if QUORVEL_BENCH_OPENSSL
  if (have_default) register_openssl_pair<Digest48, Digest64>("sha384+sha512", "SHA384", "SHA512", sha384_sha512_ours);
#endif
  register_kernels("whirlpool", tables.whirl512, &KernelSet::whirl512, whirlpool_ours);
#if QUORVEL_BENCH_OPENSSL
  if (have_legacy) register_openssl<Digest64>("whirlpool", "WHIRLPOOL", whirlpool_ours);
#endif
}

std::string feature_names() {
  const CpuFeatures& f = cpu_features();
  const std::pair<const char*, bool> all[] = {
      {"ssse3", f.ssse3}, {"sse4.1", f.sse41},   {"pclmul", f.pclmul}, {"avx", f.avx},
      {"avx2", f.avx2},   {"bmi2", f.bmi2},      {"sha", f.sha},       {"avx512", f.avx512},
      {"avx512vbmi", f.avx512vbmi}, {"vpclmul", f.vpclmul}, {"gfni", f.gfni}, {"vaes", f.vaes}};
  std::string names;
  for (const auto& [name, present] : all) {
    if (!present) continue;
    if (!names.empty()) names += ' ';
    names += name;
  }
  return names;
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::AddCustomContext("cpu_features", feature_names());
  benchmark::AddCustomContext("best_kernels", active_kernel_names());
  register_all();
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
