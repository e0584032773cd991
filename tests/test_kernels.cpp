// Every kernel of every algorithm that this CPU can run, against the portable kernel, through the
// module entry points: peer vectors, every short length at unaligned starts, random lengths and
// split points, and the 16-bit count edge. A kernel the CPU lacks is skipped, not passed.
#include <gtest/gtest.h>

#include <cctype>
#include <functional>
#include <random>
#include <string>

#include "hash/cpu.h"
#include "tests/support/algorithms.h"
#include "tests/support/random_messages.h"
#include "tests/support/seed.h"
#include "tests/support/vector_file.h"

namespace {

using namespace test_support;

// One algorithm face that a kernel serves (SHA256's kernel serves SHA224 too, SHA512's SHA384).
struct Probe {
  std::string name;
  std::function<Bytes(const Bytes&, const std::vector<std::size_t>&)> in_pieces;
  std::function<Bytes(const std::uint8_t*, std::uint16_t)> feed16;
  std::string vector_file;
  std::string vector_section;
};

template <class A>
Probe probe(std::string file = "", std::string section = "") {
  return {A::name, [](const Bytes& m, const std::vector<std::size_t>& sizes) { return value_in_pieces<A>(m, sizes); },
          [](const std::uint8_t* p, std::uint16_t n) {
            typename A::State s;
            A::start(s);
            A::feed16(s, p, n);
            return A::finish(s);
          },
          file, section};
}

struct KernelCase {
  std::string algorithm;
  std::string kernel;
  bool usable;
  std::function<void(KernelSet&)> install;
  std::vector<Probe> probes;
};

template <class Function>
void add_cases(std::vector<KernelCase>& cases, const char* algorithm, std::span<const Kernel<Function>> table,
               Kernel<Function> KernelSet::*slot, std::vector<Probe> probes) {
  for (const Kernel<Function>& kernel : table)
    cases.push_back({algorithm, std::string(kernel.name), kernel.usable(cpu_features()),
                     [kernel, slot](KernelSet& set) { set.*slot = kernel; }, probes});
}

std::vector<KernelCase> kernel_cases() {
  const KernelTables& t = all_kernels();
  std::vector<KernelCase> cases;
  add_cases(cases, "crc16", t.crc16, &KernelSet::crc16, {probe<CRC16Algorithm>()});
  add_cases(cases, "crc32", t.crc32, &KernelSet::crc32, {probe<CRC32Algorithm>("crc32.vec", "CRC32")});
  add_cases(cases, "crc64", t.crc64, &KernelSet::crc64, {probe<CRC64Algorithm>()});
  add_cases(cases, "adler32", t.adler32, &KernelSet::adler32, {probe<Adler32Algorithm>("adler32.vec", "Adler32")});
  add_cases(cases, "md5", t.md5, &KernelSet::md5, {probe<MD5Algorithm>("md5.vec", "MD5")});
  add_cases(cases, "sha1", t.sha1, &KernelSet::sha1, {probe<SHA1Algorithm>("sha1.vec", "SHA-1")});
  add_cases(cases, "sha256", t.sha256, &KernelSet::sha256,
            {probe<SHA256Algorithm>("sha2_32.vec", "SHA-256"), probe<SHA224Algorithm>("sha2_32.vec", "SHA-224")});
  add_cases(cases, "sha512", t.sha512, &KernelSet::sha512,
            {probe<SHA512Algorithm>("sha2_64.vec", "SHA-512"), probe<SHA384Algorithm>("sha2_64.vec", "SHA-384")});
  add_cases(cases, "whirl512", t.whirl512, &KernelSet::whirl512,
            {probe<Whirl512Algorithm>("whirlpool.vec", "Whirlpool")});
  return cases;
}

class KernelAgainstPortable : public ::testing::TestWithParam<KernelCase> {
 protected:
  void SetUp() override {
    if (!GetParam().usable) GTEST_SKIP() << GetParam().kernel << " needs CPU features this machine lacks";
  }
  void TearDown() override { set_active_kernels(best_kernels()); }

  // Runs f once with only this kernel in place (the rest portable) and once all portable.
  template <class F>
  auto with_kernel_and_portable(F f) {
    KernelSet set = portable_kernels();
    GetParam().install(set);
    set_active_kernels(set);
    auto ours = f();
    set_active_kernels(portable_kernels());
    auto reference = f();
    return std::pair{ours, reference};
  }
};

TEST_P(KernelAgainstPortable, PeerVectors) {
  KernelSet set = portable_kernels();
  GetParam().install(set);
  set_active_kernels(set);
  for (const Probe& p : GetParam().probes) {
    if (p.vector_file.empty()) continue;
    const auto rows = read_vector_file(p.vector_file).at(p.vector_section);
    for (const KnownAnswer& row : rows) EXPECT_EQ(to_hex(p.in_pieces(row.in, {})), to_hex(row.out)) << p.name << " line " << row.line;
  }
}

TEST_P(KernelAgainstPortable, EveryShortLengthAtUnalignedStarts) {
  const Bytes source = pattern(1024 + 64, 7);
  for (const Probe& p : GetParam().probes) {
    auto [ours, reference] = with_kernel_and_portable([&] {
      std::vector<Bytes> values;
      for (std::size_t length = 0; length <= 1024; ++length) {
        const std::size_t offset = length % 61;
        const Bytes message(source.begin() + static_cast<std::ptrdiff_t>(offset),
                            source.begin() + static_cast<std::ptrdiff_t>(offset + length));
        values.push_back(p.in_pieces(message, {}));
      }
      return values;
    });
    for (std::size_t length = 0; length < ours.size(); ++length)
      ASSERT_EQ(to_hex(ours[length]), to_hex(reference[length])) << p.name << " length " << length;
  }
}

TEST_P(KernelAgainstPortable, RandomLengthsAndSplitPoints) {
  const std::uint64_t seed = test_seed();
  for (const Probe& p : GetParam().probes) {
    auto [ours, reference] = with_kernel_and_portable([&] {
      std::mt19937_64 random(seed);
      std::vector<Bytes> values;
      for (int i = 0; i < 24; ++i) {
        const Bytes message = random_message(random);
        values.push_back(p.in_pieces(message, random_piece_sizes(random, message.size())));
      }
      return values;
    });
    for (std::size_t i = 0; i < ours.size(); ++i)
      ASSERT_EQ(to_hex(ours[i]), to_hex(reference[i])) << p.name << " message " << i << ", " << seed_note(seed);
  }
}

TEST_P(KernelAgainstPortable, SixteenBitCountEdge) {
  const Bytes message = pattern(65535 + 3, 9);
  for (const Probe& p : GetParam().probes) {
    auto [ours, reference] = with_kernel_and_portable([&] { return p.feed16(message.data() + 3, 65535); });
    EXPECT_EQ(to_hex(ours), to_hex(reference)) << p.name;
  }
}

std::string case_name(const ::testing::TestParamInfo<KernelCase>& info) {
  std::string name = info.param.algorithm + "_" + info.param.kernel;
  for (char& c : name)
    if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
  return name;
}

INSTANTIATE_TEST_SUITE_P(AllKernels, KernelAgainstPortable, ::testing::ValuesIn(kernel_cases()), case_name);

TEST(KernelChoice, PortableIsFirstAndAlwaysUsableAndActiveIsUsable) {
  const KernelSet best = best_kernels();
  const KernelTables& t = all_kernels();
  EXPECT_EQ(t.crc32.front().name, "portable");
  EXPECT_EQ(t.whirl512.front().name, "portable");
  EXPECT_TRUE(best.crc32.usable(cpu_features()));
  EXPECT_TRUE(best.sha256.usable(cpu_features()));
  EXPECT_NE(active_kernel_names().find("crc32="), std::string::npos);
}

}  // namespace
