// Algorithms computed on lane threads give byte-identical reports to the one-thread report, with
// the same error lines, for fixtures and random files.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cstring>
#include <random>
#include <sched.h>
#include <thread>
#include <vector>

#include "app/core/file_layer.h"
#include "app/core/lanes.h"
#include "app/core/report.h"
#include "hash/cpu.h"
#include "tests/support/bytes.h"
#include "tests/support/feeders.h"
#include "tests/support/report_host.h"
#include "tests/support/seed.h"
#include "tests/support/temp_dir.h"

namespace {

using namespace test_support;

using LaneReport = TestReport;

TEST(Lanes, SameReportsAsOneThreadForRandomFilesAndSelections) {
  const std::uint64_t seed = test_seed();
  SCOPED_TRACE(seed_note(seed));
  std::mt19937_64 random(seed);
  TempDir dir;
  PosixFileLayer files;
  LaneReport serial(files, 1), lanes(files, 4), many(files, 16);
  // Sizes around the lanes' slot edge (245760 bytes) and past the ring of 32 slots, so that slots
  // are read into again while lanes still work on others.
  const std::size_t sizes[] = {0, 1, 245760, 245761, 9 * 245760 - 1, 33 * 245760 + 1};
  int round = 0;
  for (std::size_t size : sizes) {
    const Bytes content = pattern(size, static_cast<std::uint32_t>(size));
    const std::string name = dir.write("file" + std::to_string(round++), std::string(content.begin(), content.end()));
    for (int selection = 0; selection < 3; ++selection) {
      AlgorithmSet ticked;
      for (const AlgorithmInfo& row : Algorithms()) ticked.set(row.algorithm, selection == 0 || (random() & 1));
      for (auto* r : {&serial, &lanes, &many}) r->Ticked = ticked;
      const std::string expected = serial.report(name);
      EXPECT_EQ(lanes.report(name), expected) << size << " bytes, selection " << selection;
      EXPECT_EQ(many.report(name), expected) << size << " bytes, selection " << selection;
    }
  }
}

TEST(Lanes, PortableKernelsGiveTheSameReports) {
  TempDir dir;
  PosixFileLayer files;
  const Bytes content = pattern(3 * 1024 * 1024 + 5);
  const std::string name = dir.write("big", std::string(content.begin(), content.end()));
  LaneReport fast(files, 4), reference(files, 1);
  const std::string expected = fast.report(name);
  const KernelSet chosen = active_kernels();
  set_active_kernels(portable_kernels());
  EXPECT_EQ(reference.report(name), expected);
  set_active_kernels(chosen);
}

// Serves a byte string and fails the given read call.
class FailingLayer : public FileLayer {
 public:
  Bytes content;
  int fail_read = -1;
  std::size_t at = 0;
  int calls = 0;
  bool FileExists(const std::string&) override { return true; }
  int Open(const std::string&, FileHandle& f) override {
    f.fd = 3;
    at = 0;
    calls = 0;
    return 0;
  }
  int FileSize(FileHandle, std::int64_t& size) override {
    size = static_cast<std::int64_t>(content.size());
    return 0;
  }
  int BlockRead(FileHandle, void* buffer, std::int32_t count, std::int32_t& done) override {
    done = 0;
    if (calls++ == fail_read) return EIO;
    const std::size_t n = std::min<std::size_t>(static_cast<std::size_t>(count), content.size() - at);
    std::memcpy(buffer, content.data() + at, n);
    at += n;
    done = static_cast<std::int32_t>(n);
    return 0;
  }
  int Close(FileHandle) override { return 0; }
};

TEST(Lanes, ReadErrorAndStopKeepTheBytesReadBefore) {
  FailingLayer failing;
  failing.content = pattern(20 * 245760);
  LaneReport lanes(failing, 4);
  failing.fail_read = 3;
  const std::string with_error = lanes.report("f");
  const std::size_t fed = failing.at;
  ASSERT_GT(fed, 0u);

  // The same bytes, read without a fault, in one thread.
  FailingLayer clean;
  clean.content.assign(failing.content.begin(), failing.content.begin() + static_cast<std::ptrdiff_t>(fed));
  LaneReport serial(clean, 1);
  const std::string values = serial.report("f").substr(3);  // without the name line "f\r\n"
  EXPECT_EQ(with_error, "f\r\n*** read error\r\n\r\n" + values);

  failing.fail_read = -1;
  lanes.stop_before_read = 2;
  const std::string stopped = lanes.report("f");
  clean.content.assign(failing.content.begin(), failing.content.begin() + static_cast<std::ptrdiff_t>(failing.at));
  EXPECT_EQ(stopped, "f\r\n*** stopped\r\n\r\n" + serial.report("f").substr(3));
}

// A file much longer than the lanes' ring at no cost in memory: byte i is byte i mod P of a
// pattern, P prime, so that no two blocks of the file hold the same bytes. Counts the reads done.
class PatternFile : public FailingLayer {
 public:
  explicit PatternFile(std::int64_t size) : size_(size), pattern_(pattern(period)) {}
  std::atomic<std::uint32_t> reads{0};

  int Open(const std::string& name, FileHandle& f) override {
    reads = 0;
    return FailingLayer::Open(name, f);
  }
  int FileSize(FileHandle, std::int64_t& size) override {
    size = size_;
    return 0;
  }
  int BlockRead(FileHandle, void* buffer, std::int32_t count, std::int32_t& done) override {
    const auto start = static_cast<std::int64_t>(at);
    done = static_cast<std::int32_t>(std::min<std::int64_t>(count, size_ - start));
    auto* out = static_cast<std::uint8_t*>(buffer);
    for (std::int32_t i = 0; i < done;) {
      const auto from = static_cast<std::size_t>((start + i) % period);
      const std::int32_t n = std::min<std::int32_t>(done - i, static_cast<std::int32_t>(period - from));
      std::memcpy(out + i, pattern_.data() + from, static_cast<std::size_t>(n));
      i += n;
    }
    at += static_cast<std::size_t>(done);
    reads.fetch_add(1, std::memory_order_release);
    return 0;
  }

 private:
  static constexpr std::int64_t period = 1048573;
  std::int64_t size_;
  Bytes pattern_;
};

// A lane slowed down on purpose: the reader fills the whole ring and must wait for that lane before
// it reads into a slot again. A slot reused before the lane is done with it shows in its values.
TEST(Lanes, AReaderThatOutrunsASlowLaneWaitsForIt) {
  const std::int64_t size = std::int64_t{8} * LaneCrew::ring_slots * LaneCrew::slot_size + 12345;
  PatternFile file(size);
  AlgorithmSet ticked;
  // Three algorithms of which no two are fed as a pair. Whether two of them share a lane depends on
  // the costs of the kernels this CPU runs (with SHA-NI none does), so the lanes are the planner's:
  // two or three, and each lane of the crew is made the slow one in turn.
  for (Algorithm a : {Algorithm::SHA1, Algorithm::SHA224, Algorithm::SHA384}) ticked.set(a);
  const int planned = static_cast<int>(PlanLanes(ticked, 3).size());
  ASSERT_GE(planned, 2);
  FileSummer serial(file, 1);
  const FileResult expected = serial.Compute("rule", ticked);
  ASSERT_EQ(expected.error, FileError::None);

  const auto blocks_in_file = static_cast<std::uint32_t>((size + LaneCrew::slot_size - 1) / LaneCrew::slot_size);
  FileSummer lanes(file, 3);
  for (int slow_lane = 1; slow_lane < planned; ++slow_lane) {
    std::atomic<std::uint32_t> fed{0}, most_ahead{0};
    lanes.set_lane_hook([&](int lane, std::uint32_t block) {
      if (lane != slow_lane) return;
      fed.fetch_add(1);
      // Wait until the reader has filled the ring ahead of this block (however slow the build),
      // then give it the time for one read more, which the ring must not allow.
      const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(5);
      while (file.reads.load(std::memory_order_acquire) - block < static_cast<std::uint32_t>(LaneCrew::ring_slots) &&
             file.reads.load(std::memory_order_acquire) < blocks_in_file && std::chrono::steady_clock::now() < give_up)
        std::this_thread::sleep_for(std::chrono::microseconds(200));
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
      const std::uint32_t ahead = file.reads.load(std::memory_order_acquire) - block;
      if (ahead > most_ahead.load()) most_ahead = ahead;
    });
    const FileResult result = lanes.Compute("rule", ticked);
    ASSERT_GT(fed.load(), 0u) << "lane " << slow_lane << " never ran: no thread for it";
    EXPECT_EQ(most_ahead.load(), static_cast<std::uint32_t>(LaneCrew::ring_slots))
        << "the reader was not held a ring ahead of lane " << slow_lane;
    EXPECT_EQ(result.bytes_read, size);
    for (const AlgorithmInfo& row : Algorithms())
      EXPECT_EQ(result.value(row.algorithm), expected.value(row.algorithm)) << row.name << ", slow lane " << slow_lane;
  }
}

// A ticked pair goes on lanes of its own where that shortens the longest lane, and stays fused
// where the lanes are too few for that; every selected algorithm is fed exactly once either way,
// and the longest lane is never longer than with every pair fused.
TEST(Lanes, APairIsFedApartOnlyWhereThatShortensTheLongestLane) {
  AlgorithmSet pair;
  pair.set(Algorithm::SHA384);
  pair.set(Algorithm::SHA512);
  const LanePlan one = PlanLanes(pair, 1);
  ASSERT_EQ(one.size(), 1u);
  ASSERT_EQ(one[0].size(), 1u);
  EXPECT_EQ(fed_by(one[0][0]), (std::vector<Algorithm>{Algorithm::SHA384, Algorithm::SHA512}));
  const LanePlan two = PlanLanes(pair, 2);
  ASSERT_EQ(two.size(), 2u);
  ASSERT_EQ(two[0].size(), 1u);
  ASSERT_EQ(two[1].size(), 1u);
  std::vector<Algorithm> apart = fed_by(two[0][0]);
  apart.push_back(fed_by(two[1][0]).at(0));
  std::sort(apart.begin(), apart.end());
  EXPECT_EQ(apart, (std::vector<Algorithm>{Algorithm::SHA384, Algorithm::SHA512}));

  const std::uint64_t seed = test_seed();
  SCOPED_TRACE(seed_note(seed));
  std::mt19937_64 random(seed);
  for (int round = 0; round < 40; ++round) {
    AlgorithmSet selected = round == 0 ? AlgorithmSet::All() : AlgorithmSet();
    for (const AlgorithmInfo& row : Algorithms())
      if (round > 0 && (random() & 1)) selected.set(row.algorithm);
    if (selected.empty()) continue;
    for (int lanes = 1; lanes <= AlgorithmCount; ++lanes) {
      const LanePlan plan = PlanLanes(selected, lanes);
      ASSERT_LE(plan.size(), static_cast<std::size_t>(lanes));
      std::array<int, AlgorithmCount> times{};
      for (const auto& lane : plan)
        for (const Feeder& feeder : lane)
          for (Algorithm a : fed_by(feeder)) ++times[static_cast<std::size_t>(a)];
      for (const AlgorithmInfo& row : Algorithms())
        EXPECT_EQ(times[static_cast<std::size_t>(row.algorithm)], selected.has(row.algorithm) ? 1 : 0)
            << row.name << ", round " << round << ", " << lanes << " lanes";
      const std::vector<Feeder> fused = FeedersOf(selected);
      EXPECT_LE(LongestLane(plan), LongestLane(PlanLanes(fused, lanes)) * (1 + 1e-9)) << round << ", " << lanes;
    }
  }
}

// A pair alone is computed on two lanes, with the values of the pair fed together on one thread.
TEST(Lanes, APairFedApartGivesTheValuesOfThePairFedTogether) {
  const std::int64_t size = 5 * LaneCrew::slot_size + 77;
  PatternFile file(size);
  for (const auto& [first, second] : {std::pair{Algorithm::SHA224, Algorithm::SHA256},
                                      std::pair{Algorithm::SHA384, Algorithm::SHA512}}) {
    AlgorithmSet ticked;
    ticked.set(first);
    ticked.set(second);
    FileSummer serial(file, 1);
    const FileResult expected = serial.Compute("rule", ticked);
    ASSERT_EQ(expected.error, FileError::None);
    FileSummer lanes(file, 2);
    std::atomic<int> crew_blocks{0};
    // Every lane is a crew thread's: blocks fed by a second lane show the pair apart.
    lanes.set_lane_hook([&](int lane, std::uint32_t) {
      if (lane > 0) crew_blocks.fetch_add(1);
    });
    const FileResult result = lanes.Compute("rule", ticked);
    EXPECT_GT(crew_blocks.load(), 0) << AlgorithmName(first) << ": the pair was not fed apart";
    EXPECT_EQ(result.bytes_read, size);
    for (Algorithm a : {first, second}) EXPECT_EQ(result.value(a), expected.value(a)) << AlgorithmName(a);
  }
}

}  // namespace

namespace {

// The kernel costs measured on a Zen 5 (ns per byte at 1 MiB, BENCHMARKS.md), as fixtures: the
// plans below are those this machine's figures call for, whatever CPU runs the test.
double zen5_cost(const std::vector<Algorithm>& fed) {
  if (fed.size() == 2) return fed[0] == Algorithm::SHA224 || fed[1] == Algorithm::SHA224 ? 0.77 : 2.0;
  switch (fed.at(0)) {
    case Algorithm::CRC16: return 0.0205;
    case Algorithm::CRC32: return 0.0208;
    case Algorithm::CRC64: return 0.0197;
    case Algorithm::Adler32: return 0.0118;
    case Algorithm::MD5: return 1.42;
    case Algorithm::SHA1: return 0.633;
    case Algorithm::SHA224:
    case Algorithm::SHA256: return 0.671;
    case Algorithm::SHA384:
    case Algorithm::SHA512: return 1.1;
    case Algorithm::Whirlpool: return 1.55;
  }
  return 0;
}

std::vector<Feeder> zen5_feeders(const AlgorithmSet& selected, PairSplit split) {
  std::vector<Feeder> feeders = FeedersOf(selected, split);
  for (Feeder& feeder : feeders) feeder.cost = zen5_cost(fed_by(feeder));
  return feeders;
}

// A plan as names, each lane's sorted, the lanes sorted by their first name, pairs fed together
// written "SHA384+SHA512".
std::vector<std::vector<std::string>> named(const LanePlan& plan) {
  std::vector<std::vector<std::string>> lanes;
  for (const auto& lane : plan) {
    std::vector<std::string> names;
    for (const Feeder& feeder : lane) {
      std::string name;
      for (Algorithm a : fed_by(feeder)) name += (name.empty() ? "" : "+") + std::string(AlgorithmName(a));
      names.push_back(name);
    }
    std::sort(names.begin(), names.end());
    lanes.push_back(names);
  }
  std::sort(lanes.begin(), lanes.end());
  return lanes;
}

// All eleven on 2, 4, 8 and 15 threads: the pairs apart wherever a lane is free for them, never so
// that the longest lane grows, and the reader's work counted where every thread is a lane.
TEST(LanePlans, AllElevenOnTwoFourEightAndFifteenThreadsWithZen5Costs) {
  using Lanes = std::vector<std::vector<std::string>>;
  struct PlanCase {
    int threads;
    Lanes lanes;
    double longest;
  };
  const PlanCase cases[] = {
      // Two lanes as even as the costs allow, the reader's work on the lane without MD5: within
      // 0.1 % of the eleven's work and the reader's over two; SHA384 and SHA512 apart.
      {2,
       {{"Adler32", "CRC16", "CRC32", "CRC64", "MD5", "SHA224+SHA256", "SHA384"}, {"SHA1", "SHA512", "Whirlpool"}},
       3.363},
      // Four: the eleven's work over four is more than Whirlpool's, so a lane outlasts it; the reader
      // shares Whirlpool's lane, the shortest but one.
      {4, {{"Adler32", "Whirlpool"}, {"CRC16", "CRC32", "CRC64", "MD5"}, {"SHA1", "SHA512"}, {"SHA224+SHA256", "SHA384"}}, 1.87},
      // Eight and fifteen: six lanes, both pairs apart, and Whirlpool alone is the longest; the
      // reader has a thread of its own.
      {8,
       {{"Adler32", "CRC16", "CRC32", "CRC64", "SHA256"}, {"MD5"}, {"SHA1", "SHA224"}, {"SHA384"}, {"SHA512"}, {"Whirlpool"}},
       1.55},
      {15,
       {{"Adler32", "CRC16", "CRC32", "CRC64", "SHA256"}, {"MD5"}, {"SHA1", "SHA224"}, {"SHA384"}, {"SHA512"}, {"Whirlpool"}},
       1.55},
  };
  for (const PlanCase& c : cases) {
    const LanePlan plan = PlanLanes(AlgorithmSet::All(), c.threads, ReaderCost, zen5_feeders);
    EXPECT_EQ(named(plan), c.lanes) << c.threads << " threads";
    EXPECT_NEAR(LongestLane(plan, c.threads), c.longest, 5e-4) << c.threads << " threads";
  }
}

// Costs that make the pair's choice a tie or a loss: SHA384 and SHA512 at 1.0 each and 1.0 fused
// (the fused kernel as fast as one of them), CRC32 at tie_crc32_cost.
double tie_crc32_cost = 0;
std::vector<Feeder> tie_feeders(const AlgorithmSet& selected, PairSplit split) {
  std::vector<Feeder> feeders = FeedersOf(selected, split);
  for (Feeder& feeder : feeders) feeder.cost = fed_by(feeder) == std::vector{Algorithm::CRC32} ? tie_crc32_cost : 1.0;
  return feeders;
}

// Where feeding the pair apart leaves the longest lane as long as fused but puts its members on
// lanes already in use, apart only adds work: the pair stays fused; where apart is longer, too.
TEST(LanePlans, APairStaysFusedWhereApartGainsNoTimeOrCostsIt) {
  AlgorithmSet selected;
  selected.set(Algorithm::SHA384);
  selected.set(Algorithm::SHA512);
  selected.set(Algorithm::CRC32);
  using Lanes = std::vector<std::vector<std::string>>;
  struct TieCase {
    double crc32_cost;
    int lanes;
    Lanes expected;
  };
  const TieCase cases[] = {
      // Fused: 1.0 and 2.0; apart, the two members share a lane beside CRC32's (a third lane
      // gains nothing): 2.0 and 2.0. Level, with more work: fused.
      {2.0, 3, {{"CRC32"}, {"SHA384+SHA512"}}},
      // Fused: 1.0 and 1.5; apart on two lanes: 1.5 and 2.0. Longer: fused.
      {1.5, 2, {{"CRC32"}, {"SHA384+SHA512"}}},
  };
  for (const TieCase& c : cases) {
    tie_crc32_cost = c.crc32_cost;
    EXPECT_EQ(named(PlanLanes(selected, c.lanes, 0.0, tie_feeders)), c.expected)
        << "CRC32 at " << c.crc32_cost << ", " << c.lanes << " lanes";
  }
}

// The reader's work counts where it has no thread of its own: on one lane it is added, and a plan
// that takes every thread given places it as it places a feeder.
TEST(LanePlans, TheReadersCostCountsWhereEveryThreadIsALane) {
  AlgorithmSet one;
  one.set(Algorithm::Whirlpool);
  EXPECT_NEAR(LongestLane(PlanLanes(one, 1, 0.25, zen5_feeders), 1, 0.25), 1.55 + 0.25, 1e-9);
  // Two equal lanes of SHA384 and SHA512: the reader on one of them makes it the longest.
  AlgorithmSet pair;
  pair.set(Algorithm::SHA384);
  pair.set(Algorithm::SHA512);
  const LanePlan two = PlanLanes(pair, 2, 0.25, zen5_feeders);
  ASSERT_EQ(two.size(), 2u);
  EXPECT_NEAR(LongestLane(two, 2, 0.25), 1.1 + 0.25, 1e-9);
  EXPECT_NEAR(LongestLane(two, 3, 0.25), 1.1, 1e-9) << "a thread to spare: the reader runs there";
  // A reader so slow that a lane of its own is worth more than the split: the pair stays fused
  // on one lane beside it (2.0 against 1.1 + 1.0).
  const LanePlan slow = PlanLanes(pair, 2, 1.0, zen5_feeders);
  EXPECT_EQ(named(slow), (std::vector<std::vector<std::string>>{{"SHA384+SHA512"}}));
}

}  // namespace

namespace {

// The default jobs follow the CPUs the process may run on (taskset, a container's CPU set), not the
// machine's count: asked on a thread held to one and then two of its CPUs.
TEST(DefaultJobs, FollowTheCpusThisThreadMayUse) {
  cpu_set_t allowed;
  CPU_ZERO(&allowed);
  ASSERT_EQ(::sched_getaffinity(0, sizeof allowed, &allowed), 0);
  std::vector<int> cpus;
  for (int c = 0; c < CPU_SETSIZE; ++c)
    if (CPU_ISSET(c, &allowed)) cpus.push_back(c);
  if (cpus.size() < 3) GTEST_SKIP() << "fewer than three CPUs to choose from here";
  int seen[2] = {0, 0};
  std::thread([&] {
    for (int count = 1; count <= 2; ++count) {
      cpu_set_t some;
      CPU_ZERO(&some);
      for (int i = 0; i < count; ++i) CPU_SET(cpus[static_cast<std::size_t>(i)], &some);
      if (::sched_setaffinity(0, sizeof some, &some) != 0) return;
      seen[count - 1] = DefaultJobs();
    }
  }).join();
  EXPECT_EQ(seen[0], 1);
  EXPECT_EQ(seen[1], 2);
  EXPECT_EQ(DefaultJobs(), std::min<int>(static_cast<int>(cpus.size()), 8));
}

}  // namespace
