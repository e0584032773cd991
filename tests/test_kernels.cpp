// Every kernel of every algorithm that this CPU can run, through the module entry points: known
// answers for every kernel, and for every kernel but the portable one a comparison with the
// portable kernel over every short length at unaligned starts, random lengths and split points,
// and the 16-bit count edge. A kernel the CPU lacks is skipped, not passed.
#include <gtest/gtest.h>

#include <cctype>
#include <functional>
#include <random>
#include <string>

#include "hash/cpu.h"
#include "tests/support/algorithms.h"
#include "tests/support/crc_models.h"
#include "tests/support/random_messages.h"
#include "tests/support/seed.h"
#include "tests/support/vector_file.h"

namespace {

using namespace test_support;

// Known answers from a peer's test suite (tests/data/vectors), one section of one file.
std::vector<KnownAnswer> peer_vectors(const std::string& file, const std::string& section) {
  return read_vector_file(file).at(section);
}

// CRC16 and CRC64 have no peer vector file: the published check value of "123456789" (the CRC
// catalogue's), then messages around the block and register sizes that the kernels work in, with
// the values of the bit-at-a-time models, which share nothing with the kernels.
template <class Model>
std::vector<KnownAnswer> model_vectors(Bytes check_value, Model model, int width) {
  std::vector<KnownAnswer> rows{{text("123456789"), std::move(check_value)}};
  for (std::size_t length : {0, 1, 2, 3, 15, 16, 17, 31, 32, 33, 63, 64, 65, 127, 128, 129, 255, 256, 257, 511,
                             512, 513, 1000, 4096, 4103})
    rows.push_back({pattern(length, static_cast<std::uint32_t>(length) + 11), {}});
  for (std::size_t i = 1; i < rows.size(); ++i) rows[i].out = big_endian(model(rows[i].in), width);
  return rows;
}

// One algorithm face that a kernel serves (SHA256's kernel serves SHA224 too, SHA512's SHA384).
struct Probe {
  std::string name;
  std::function<Bytes(const Bytes&, const std::vector<std::size_t>&)> in_pieces;
  std::function<Bytes(const std::uint8_t*, std::uint16_t)> feed16;
  std::vector<KnownAnswer> vectors;
};

template <class A>
Probe probe(std::vector<KnownAnswer> vectors) {
  return {A::name, [](const Bytes& m, const std::vector<std::size_t>& sizes) { return value_in_pieces<A>(m, sizes); },
          [](const std::uint8_t* p, std::uint16_t n) {
            typename A::State s;
            A::start(s);
            A::feed16(s, p, n);
            return A::finish(s);
          },
          std::move(vectors)};
}

struct KernelCase {
  std::string algorithm;
  std::string kernel;
  bool usable;
  std::function<void(KernelSet&)> install;
  std::vector<Probe> probes;
};

void PrintTo(const KernelCase& c, std::ostream* out) { *out << c.algorithm << "/" << c.kernel; }

// Every row of the table from `first` on; row 0 is the portable kernel.
template <class Function>
void add_cases(std::vector<KernelCase>& cases, const char* algorithm, std::span<const Kernel<Function>> table,
               Kernel<Function> KernelSet::*slot, const std::vector<Probe>& probes, std::size_t first) {
  for (const Kernel<Function>& kernel : table.subspan(first))
    cases.push_back({algorithm, std::string(kernel.name), kernel.usable(cpu_features()),
                     [kernel, slot](KernelSet& set) { set.*slot = kernel; }, probes});
}

// The kernels of every table from `first` on, each with the probes of the algorithms it serves.
std::vector<KernelCase> kernel_cases(std::size_t first) {
  const KernelTables& t = all_kernels();
  std::vector<KernelCase> cases;
  add_cases(cases, "crc16", t.crc16, &KernelSet::crc16,
            {probe<CRC16Algorithm>(model_vectors(from_hex("31C3"), crc16_bitwise, 2))}, first);
  add_cases(cases, "crc32", t.crc32, &KernelSet::crc32, {probe<CRC32Algorithm>(peer_vectors("crc32.vec", "CRC32"))},
            first);
  add_cases(cases, "crc64", t.crc64, &KernelSet::crc64,
            {probe<CRC64Algorithm>(model_vectors(from_hex("62EC59E3F1A4F00A"), crc64_bitwise, 8))}, first);
  add_cases(cases, "adler32", t.adler32, &KernelSet::adler32,
            {probe<Adler32Algorithm>(peer_vectors("adler32.vec", "Adler32"))}, first);
  add_cases(cases, "md5", t.md5, &KernelSet::md5, {probe<MD5Algorithm>(peer_vectors("md5.vec", "MD5"))}, first);
  add_cases(cases, "sha1", t.sha1, &KernelSet::sha1, {probe<SHA1Algorithm>(peer_vectors("sha1.vec", "SHA-1"))},
            first);
  add_cases(cases, "sha256", t.sha256, &KernelSet::sha256,
            {probe<SHA256Algorithm>(peer_vectors("sha2_32.vec", "SHA-256")),
             probe<SHA224Algorithm>(peer_vectors("sha2_32.vec", "SHA-224"))},
            first);
  add_cases(cases, "sha512", t.sha512, &KernelSet::sha512,
            {probe<SHA512Algorithm>(peer_vectors("sha2_64.vec", "SHA-512")),
             probe<SHA384Algorithm>(peer_vectors("sha2_64.vec", "SHA-384"))},
            first);
  add_cases(cases, "whirl512", t.whirl512, &KernelSet::whirl512,
            {probe<Whirl512Algorithm>(peer_vectors("whirlpool.vec", "Whirlpool"))}, first);
  return cases;
}

// The known answers, through every kernel, the portable one included.
class KernelPeerVectors : public ::testing::TestWithParam<KernelCase> {
 protected:
  void SetUp() override {
    if (!GetParam().usable) GTEST_SKIP() << GetParam().kernel << " needs CPU features this machine lacks";
  }
  void TearDown() override { set_active_kernels(best_kernels()); }
};

TEST_P(KernelPeerVectors, KnownAnswers) {
  KernelSet set = portable_kernels();
  GetParam().install(set);
  set_active_kernels(set);
  for (const Probe& p : GetParam().probes) {
    ASSERT_FALSE(p.vectors.empty()) << p.name;
    for (const KnownAnswer& row : p.vectors) {
      const std::string where = row.line != 0 ? "line " + std::to_string(row.line) : "length " + std::to_string(row.in.size());
      EXPECT_EQ(to_hex(p.in_pieces(row.in, {})), to_hex(row.out)) << p.name << " " << where;
    }
  }
}

// Every kernel but the portable one against the portable one.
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

INSTANTIATE_TEST_SUITE_P(AllKernels, KernelPeerVectors, ::testing::ValuesIn(kernel_cases(0)), case_name);
INSTANTIATE_TEST_SUITE_P(FastKernels, KernelAgainstPortable, ::testing::ValuesIn(kernel_cases(1)), case_name);

}  // namespace
