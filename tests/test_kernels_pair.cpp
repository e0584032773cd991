// The pair kernels (SHA224 with SHA256, SHA384 with SHA512 over one message) and the pair feeds that
// drive them: every pair kernel this CPU can run, through SHA256PairFeed and SHA512PairFeed, against
// the portable single kernels and OpenSSL (peer vectors, every short length at unaligned starts,
// random lengths and split points, the 16-bit count edge), called directly over random records,
// and the feeds' handling of records that were not fed the same bytes. A kernel the CPU lacks is
// skipped, not passed.
#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <cstring>
#include <functional>
#include <memory>
#include <ostream>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "hash/cpu.h"
#include "hash/sha256.h"
#include "hash/sha512.h"
#include "tests/support/algorithms.h"
#include "tests/support/openssl_digest.h"
#include "tests/support/random_messages.h"
#include "tests/support/block_records.h"
#include "tests/support/seed.h"
#include "tests/support/vector_file.h"

namespace {

using namespace test_support;

// The two values of one message, the shorter member first.
using PairValue = std::pair<Bytes, Bytes>;

// One family: its members as test_support adapters, its pair feed and its peers.
template <class Short, class Long, class State, auto PairFeedLong, auto PairFeed16>
struct Family {
  using ShortAlgorithm = Short;
  using LongAlgorithm = Long;
  using Record = State;

  static void start(State& short_state, State& long_state) {
    Short::start(short_state);
    Long::start(long_state);
  }
  static PairValue finish(State& short_state, State& long_state) {
    return {Short::finish(short_state), Long::finish(long_state)};
  }
  // The message fed in pieces of the given sizes (the last piece takes what is left).
  static PairValue in_pieces(const Bytes& message, const std::vector<std::size_t>& sizes) {
    State short_state;
    State long_state;
    start(short_state, long_state);
    std::size_t at = 0;
    for (std::size_t size : sizes) {
      if (at + size > message.size()) size = message.size() - at;
      PairFeedLong(short_state, long_state, message.data() + at, static_cast<std::int32_t>(size));
      at += size;
    }
    PairFeedLong(short_state, long_state, message.data() + at, static_cast<std::int32_t>(message.size() - at));
    return finish(short_state, long_state);
  }
  static PairValue feed16(const std::uint8_t* data, std::uint16_t count) {
    State short_state;
    State long_state;
    start(short_state, long_state);
    PairFeed16(short_state, long_state, data, count);
    return finish(short_state, long_state);
  }
  // Each member alone, through its own entry points.
  static PairValue alone(const Bytes& message) { return {value_of<Short>(message), value_of<Long>(message)}; }
};

using SHA256Family = Family<SHA224Algorithm, SHA256Algorithm, SHA256State, SHA256PairFeedLong, SHA256PairFeed>;
using SHA512Family = Family<SHA384Algorithm, SHA512Algorithm, SHA512State, SHA512PairFeedLong, SHA512PairFeed>;

// One pair kernel and what the tests need of its family, behind a uniform face.
struct PairCase {
  std::string family;
  std::string kernel;
  bool usable = false;
  std::function<void(PairKernelSet&)> install;
  std::function<PairValue(const Bytes&, const std::vector<std::size_t>&)> in_pieces;
  std::function<PairValue(const std::uint8_t*, std::uint16_t)> feed16;
  std::function<PairValue(const Bytes&)> alone;
  std::function<PairValue(const Bytes&)> openssl;
  std::string vector_file;
  std::string short_section;
  std::string long_section;
  // Direct calls against the portable single kernel; returns a failure message or "".
  std::function<std::string(std::uint64_t seed)> direct_calls;
};

// Failure messages name the case rather than dumping its bytes.
void PrintTo(const PairCase& c, std::ostream* out) { *out << c.family << "/" << c.kernel; }

template <class Function>
std::vector<PairCase> cases_of(std::span<const Kernel<Function>> table, Kernel<Function> PairKernelSet::*slot,
                               PairCase shape) {
  std::vector<PairCase> cases;
  for (const Kernel<Function>& kernel : table) {
    PairCase c = shape;
    c.kernel = std::string(kernel.name);
    c.usable = kernel.usable(cpu_features());
    c.install = [kernel, slot](PairKernelSet& set) { set.*slot = kernel; };
    cases.push_back(c);
  }
  return cases;
}

// The pair kernel called directly over two unrelated random records, against the portable single
// kernel on each: every count, input that ends exactly at the end of its allocation, a record of
// which only Chain changes (the portable pair, like the portable single kernel, also leaves the
// last block in Buffer), and the same blocks in two calls split anywhere.
template <class State, class PairFunction, class SingleFunction>
std::string check_direct_calls(PairFunction pair, SingleFunction portable, std::size_t block_size, bool only_chain,
                               std::uint64_t seed) {
  std::mt19937_64 random(seed);
  for (std::size_t count : block_counts()) {
    const std::size_t size = count * block_size;
    auto blocks = std::make_unique<std::uint8_t[]>(size == 0 ? 1 : size);
    for (std::size_t i = 0; i < size; ++i) blocks[i] = static_cast<std::uint8_t>(random());
    const State first_start = random_record<State>(random);
    const State second_start = random_record<State>(random);

    State first_expected = first_start;
    State second_expected = second_start;
    portable(first_expected, blocks.get(), count);
    portable(second_expected, blocks.get(), count);
    // Only Chain may change: the rest of each record is the caller's.
    State first_want = only_chain ? first_start : first_expected;
    State second_want = only_chain ? second_start : second_expected;
    std::memcpy(first_want.Chain, first_expected.Chain, sizeof first_want.Chain);
    std::memcpy(second_want.Chain, second_expected.Chain, sizeof second_want.Chain);

    State first = first_start;
    State second = second_start;
    pair(first, second, blocks.get(), count);
    const std::string where = std::to_string(count) + " blocks, " + seed_note(seed);
    if (std::memcmp(&first, &first_want, sizeof first) != 0) return "first record differs, " + where;
    if (std::memcmp(&second, &second_want, sizeof second) != 0) return "second record differs, " + where;

    if (count >= 2) {
      const std::size_t split = 1 + random() % (count - 1);
      first = first_start;
      second = second_start;
      pair(first, second, blocks.get(), split);
      pair(first, second, blocks.get() + split * block_size, count - split);
      if (std::memcmp(first.Chain, first_want.Chain, sizeof first.Chain) != 0 ||
          std::memcmp(second.Chain, second_want.Chain, sizeof second.Chain) != 0)
        return "split after " + std::to_string(split) + " differs, " + where;
    }
  }
  return "";
}

std::vector<PairCase> pair_cases() {
  const PairKernelTables& t = all_pair_kernels();
  PairCase sha256;
  sha256.family = "sha224_sha256";
  sha256.in_pieces = SHA256Family::in_pieces;
  sha256.feed16 = SHA256Family::feed16;
  sha256.alone = SHA256Family::alone;
  sha256.openssl = [](const Bytes& m) { return PairValue{openssl_digest(EVP_sha224(), m), openssl_digest(EVP_sha256(), m)}; };
  sha256.vector_file = "sha2_32.vec";
  sha256.short_section = "SHA-224";
  sha256.long_section = "SHA-256";
  PairCase sha512;
  sha512.family = "sha384_sha512";
  sha512.in_pieces = SHA512Family::in_pieces;
  sha512.feed16 = SHA512Family::feed16;
  sha512.alone = SHA512Family::alone;
  sha512.openssl = [](const Bytes& m) { return PairValue{openssl_digest(EVP_sha384(), m), openssl_digest(EVP_sha512(), m)}; };
  sha512.vector_file = "sha2_64.vec";
  sha512.short_section = "SHA-384";
  sha512.long_section = "SHA-512";

  std::vector<PairCase> cases;
  for (PairCase c : cases_of(t.sha256, &PairKernelSet::sha256, sha256)) {
    const SHA256PairKernel run = [&] {
      for (const auto& k : t.sha256)
        if (k.name == c.kernel) return k.run;
      return t.sha256.front().run;
    }();
    c.direct_calls = [run, only_chain = c.kernel != "portable"](std::uint64_t seed) {
      return check_direct_calls<SHA256State>(run, sha256_portable, 64, only_chain, seed);
    };
    cases.push_back(c);
  }
  for (PairCase c : cases_of(t.sha512, &PairKernelSet::sha512, sha512)) {
    const SHA512PairKernel run = [&] {
      for (const auto& k : t.sha512)
        if (k.name == c.kernel) return k.run;
      return t.sha512.front().run;
    }();
    c.direct_calls = [run, only_chain = c.kernel != "portable"](std::uint64_t seed) {
      return check_direct_calls<SHA512State>(run, sha512_portable, 128, only_chain, seed);
    };
    cases.push_back(c);
  }
  return cases;
}

std::string hex_pair(const PairValue& value) { return to_hex(value.first) + " " + to_hex(value.second); }

class PairKernel : public ::testing::TestWithParam<PairCase> {
 protected:
  void SetUp() override {
    if (!GetParam().usable) GTEST_SKIP() << GetParam().kernel << " needs CPU features this machine lacks";
  }
  void TearDown() override {
    set_active_kernels(best_kernels());
    set_active_pair_kernels(best_pair_kernels());
  }

  // Only this pair kernel in place, every single kernel portable (the finish runs on those).
  void install() const {
    PairKernelSet set = portable_pair_kernels();
    GetParam().install(set);
    set_active_pair_kernels(set);
    set_active_kernels(portable_kernels());
  }
};

TEST_P(PairKernel, PeerVectors) {
  install();
  const PairCase& c = GetParam();
  const auto sections = read_vector_file(c.vector_file);
  // Each row's input through the pair; the member of its section must give the row's value, and
  // the other member what it gives alone.
  for (const KnownAnswer& row : sections.at(c.short_section)) {
    const PairValue ours = c.in_pieces(row.in, {});
    EXPECT_EQ(to_hex(ours.first), to_hex(row.out)) << c.short_section << " line " << row.line;
    EXPECT_EQ(to_hex(ours.second), to_hex(c.alone(row.in).second)) << c.short_section << " line " << row.line;
  }
  for (const KnownAnswer& row : sections.at(c.long_section)) {
    const PairValue ours = c.in_pieces(row.in, {});
    EXPECT_EQ(to_hex(ours.second), to_hex(row.out)) << c.long_section << " line " << row.line;
    EXPECT_EQ(to_hex(ours.first), to_hex(c.alone(row.in).first)) << c.long_section << " line " << row.line;
  }
}

TEST_P(PairKernel, EveryShortLengthAtUnalignedStarts) {
  const PairCase& c = GetParam();
  const Bytes source = pattern(1024 + 64, 7);
  std::vector<Bytes> messages;
  for (std::size_t length = 0; length <= 1024; ++length) {
    const std::size_t offset = length % 61;
    messages.emplace_back(source.begin() + static_cast<std::ptrdiff_t>(offset),
                          source.begin() + static_cast<std::ptrdiff_t>(offset + length));
  }
  set_active_kernels(portable_kernels());
  std::vector<PairValue> reference;
  for (const Bytes& m : messages) reference.push_back(c.alone(m));
  install();
  for (std::size_t length = 0; length < messages.size(); ++length)
    ASSERT_EQ(hex_pair(c.in_pieces(messages[length], {})), hex_pair(reference[length])) << "length " << length;
}

TEST_P(PairKernel, RandomLengthsAndSplitPointsAgainstOpenSSL) {
  const PairCase& c = GetParam();
  const std::uint64_t seed = test_seed();
  std::mt19937_64 random(seed);
  install();
  for (int i = 0; i < 24; ++i) {
    const Bytes message = random_message(random);
    const std::vector<std::size_t> sizes = random_piece_sizes(random, message.size());
    ASSERT_EQ(hex_pair(c.in_pieces(message, sizes)), hex_pair(c.openssl(message)))
        << "message " << i << " of " << message.size() << " bytes, " << seed_note(seed);
  }
}

TEST_P(PairKernel, SixteenBitCountEdge) {
  const PairCase& c = GetParam();
  const Bytes message = pattern(65535 + 3, 9);
  install();
  const PairValue ours = c.feed16(message.data() + 3, 65535);
  EXPECT_EQ(hex_pair(ours), hex_pair(c.openssl(Bytes(message.begin() + 3, message.end()))));
}

TEST_P(PairKernel, DirectCallsAgainstPortable) {
  const std::string failure = GetParam().direct_calls(test_seed());
  EXPECT_EQ(failure, "");
}

std::string case_name(const ::testing::TestParamInfo<PairCase>& info) {
  return test_name(info.param.family + "_" + info.param.kernel);
}

INSTANTIATE_TEST_SUITE_P(AllPairKernels, PairKernel, ::testing::ValuesIn(pair_cases()), case_name);

// The pair feeds with records that were not fed the same bytes, or one record passed twice: each
// record must end as the single feeds would leave it. Run with the best kernels.
template <class F>
void check_records_that_differ() {
  using State = typename F::Record;
  using Short = typename F::ShortAlgorithm;
  using Long = typename F::LongAlgorithm;
  const Bytes head = pattern(300, 3);
  const Bytes tail = pattern(5000, 4);
  auto pair_feed = [](State& first, State& second, const Bytes& bytes) {
    if constexpr (std::is_same_v<State, SHA256State>)
      SHA256PairFeedLong(first, second, bytes.data(), static_cast<std::int32_t>(bytes.size()));
    else
      SHA512PairFeedLong(first, second, bytes.data(), static_cast<std::int32_t>(bytes.size()));
  };
  auto concat = [](Bytes a, const Bytes& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
  };
  // (prefix fed to the short record alone, prefix fed to the long record alone)
  const std::pair<std::size_t, std::size_t> prefixes[] = {{0, 1}, {1, 0}, {7, 13}, {300, 299}, {64, 0}, {128, 0}};
  for (const auto& [short_prefix, long_prefix] : prefixes) {
    const Bytes short_head(head.begin(), head.begin() + static_cast<std::ptrdiff_t>(short_prefix));
    const Bytes long_head(head.begin(), head.begin() + static_cast<std::ptrdiff_t>(long_prefix));
    State short_state;
    State long_state;
    F::start(short_state, long_state);
    Short::feed(short_state, short_head.data(), static_cast<std::int32_t>(short_head.size()));
    Long::feed(long_state, long_head.data(), static_cast<std::int32_t>(long_head.size()));
    pair_feed(short_state, long_state, tail);
    EXPECT_EQ(to_hex(Short::finish(short_state)), to_hex(value_of<Short>(concat(short_head, tail))))
        << Short::name << " after " << short_prefix << " bytes alone";
    EXPECT_EQ(to_hex(Long::finish(long_state)), to_hex(value_of<Long>(concat(long_head, tail))))
        << Long::name << " after " << long_prefix << " bytes alone";
  }
  // Same counts, different buffered bytes.
  {
    State short_state;
    State long_state;
    F::start(short_state, long_state);
    const Bytes a = pattern(10, 5);
    const Bytes b = pattern(10, 6);
    Short::feed(short_state, a.data(), 10);
    Long::feed(long_state, b.data(), 10);
    pair_feed(short_state, long_state, tail);
    EXPECT_EQ(to_hex(Short::finish(short_state)), to_hex(value_of<Short>(concat(a, tail))));
    EXPECT_EQ(to_hex(Long::finish(long_state)), to_hex(value_of<Long>(concat(b, tail))));
  }
  // One record as both: the bytes are fed to it twice, as two single feeds would.
  {
    State state;
    Long::start(state);
    pair_feed(state, state, tail);
    EXPECT_EQ(to_hex(Long::finish(state)), to_hex(value_of<Long>(concat(tail, tail))));
  }
}

TEST(PairFeed, RecordsThatDifferAreFedOneAfterTheOther) {
  check_records_that_differ<SHA256Family>();
  check_records_that_differ<SHA512Family>();
}

// Two records of the same member through the pair feed give that member's value twice.
TEST(PairFeed, SameMemberTwice) {
  const Bytes message = pattern(10000, 8);
  SHA256State first;
  SHA256State second;
  SHA256Start(first);
  SHA256Start(second);
  SHA256PairFeedLong(first, second, message.data(), 777);
  SHA256PairFeedLong(first, second, message.data() + 777, static_cast<std::int32_t>(message.size() - 777));
  const Bytes expected = value_of<SHA256Algorithm>(message);
  EXPECT_EQ(to_hex(SHA256Algorithm::finish(first)), to_hex(expected));
  EXPECT_EQ(to_hex(SHA256Algorithm::finish(second)), to_hex(expected));
}

// Counts of zero and below feed nothing, as the single feeds.
TEST(PairFeed, NothingToFeed) {
  SHA512State first;
  SHA512State second;
  SHA384Start(first);
  SHA512Start(second);
  const std::uint8_t byte = 0x61;
  SHA512PairFeedLong(first, second, &byte, 0);
  SHA512PairFeedLong(first, second, &byte, -5);
  SHA512PairFeed(first, second, &byte, 0);
  EXPECT_EQ(to_hex(SHA384Algorithm::finish(first)), to_hex(value_of<SHA384Algorithm>({})));
  EXPECT_EQ(to_hex(SHA512Algorithm::finish(second)), to_hex(value_of<SHA512Algorithm>({})));
}

TEST(PairKernelChoice, PortableIsFirstAndBestIsUsable) {
  const PairKernelTables& t = all_pair_kernels();
  EXPECT_EQ(t.sha256.front().name, "portable");
  EXPECT_EQ(t.sha512.front().name, "portable");
  const PairKernelSet best = best_pair_kernels();
  EXPECT_TRUE(best.sha256.usable(cpu_features()));
  EXPECT_TRUE(best.sha512.usable(cpu_features()));
  EXPECT_EQ(portable_pair_kernels().sha256.name, "portable");
}

}  // namespace
