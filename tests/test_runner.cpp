// The file runner delivers every file once, in the order given, with the values of a one-thread
// computation, whatever the number of threads; a stop ends the run after a prefix of the files.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "app/core/file_layer.h"
#include "app/core/runner.h"
#include "tests/support/bytes.h"
#include "tests/support/feeders.h"
#include "tests/support/seed.h"
#include "tests/support/temp_dir.h"

namespace {

using namespace test_support;

std::string text_of(const FileResult& result) { return ReportBlock(result, ValueFormat{}, "\n"); }

std::string numbered(int i) {
  char name[16];
  std::snprintf(name, sizeof name, "f%d", i);
  return name;
}

TEST(Runner, DeliversInOrderWithTheOneThreadValues) {
  const std::uint64_t seed = test_seed();
  SCOPED_TRACE(seed_note(seed));
  std::mt19937_64 random(seed);
  TempDir dir;
  std::vector<std::string> names;
  for (int i = 0; i < 30; ++i) {
    // Mostly small files, some large enough for lanes, one missing.
    const std::size_t size = i % 7 == 3 ? 300000 + random() % 400000 : random() % 5000;
    names.push_back(dir.write(numbered(i), std::string(size, static_cast<char>('a' + i % 26))));
  }
  names.insert(names.begin() + 5, (dir.path() / "missing").string());

  PosixFileLayer files;
  FileSummer summer(files, 1);
  std::vector<std::string> expected;
  for (const std::string& name : names) expected.push_back(text_of(summer.Compute(name, AlgorithmSet::All())));

  for (int jobs : {1, 2, 3, 8, 16}) {
    FileRunner runner(files, jobs);
    for (int round = 0; round < 2; ++round) {  // a runner serves run after run
      std::vector<std::size_t> order;
      std::vector<std::string> got;
      runner.Run(names, AlgorithmSet::All(), {}, [&](std::size_t index, FileResult&& result) {
        order.push_back(index);
        got.push_back(text_of(result));
      });
      ASSERT_EQ(order.size(), names.size()) << jobs << " jobs";
      for (std::size_t i = 0; i < order.size(); ++i) EXPECT_EQ(order[i], i) << jobs << " jobs";
      EXPECT_EQ(got, expected) << jobs << " jobs";
    }
  }
}

TEST(Runner, ALongListPastTheLookAheadKeepsItsOrder) {
  TempDir dir;
  // The first file is slow beside the others, so the workers run up to their look-ahead limit.
  std::vector<std::string> names = {dir.write("big", std::string(8 << 20, 'x'))};
  const std::string small = dir.write("small", "abc");
  names.resize(5000, small);
  PosixFileLayer files;
  FileRunner runner(files, 8);
  std::size_t next = 0;
  bool in_order = true;
  runner.Run(names, AlgorithmSet::All(), {}, [&](std::size_t index, FileResult&& result) {
    in_order = in_order && index == next++ && result.error == FileError::None;
  });
  EXPECT_EQ(next, names.size());
  EXPECT_TRUE(in_order);
}

TEST(Runner, StartReturnsAtOnceAndAStopEndsTheRunAfterAPrefix) {
  TempDir dir;
  std::vector<std::string> names;
  for (int i = 0; i < 200; ++i) names.push_back(dir.write(numbered(i), std::string(20000, 'x')));
  PosixFileLayer files;
  for (int jobs : {1, 4}) {
    std::atomic<bool> stop{false};
    std::vector<std::size_t> order;
    FileRunner runner(files, jobs);
    RunControl control;
    control.stop = &stop;
    runner.Start(names, AlgorithmSet::All(), control, [&](std::size_t index, FileResult&&) {
      order.push_back(index);
      if (order.size() == 3) stop = true;
    });
    runner.Wait();
    ASSERT_GE(order.size(), 3u);
    EXPECT_LT(order.size(), names.size()) << jobs << " jobs: the stop must end the run";
    for (std::size_t i = 0; i < order.size(); ++i) EXPECT_EQ(order[i], i);
  }
}

TEST(Runner, ProgressNamesTheFileAndEndsAtItsSize) {
  TempDir dir;
  const std::vector<std::string> names = {dir.write("a", std::string(200000, 'a')), dir.write("b", "bb")};
  PosixFileLayer files;
  FileRunner runner(files, 1);
  std::vector<std::int64_t> last(2, -1);
  RunControl control;
  control.progress = [&](std::size_t index, std::int64_t done, std::int64_t size) {
    EXPECT_LE(done, size);
    last[index] = done;
  };
  runner.Run(names, AlgorithmSet::All(), control, [](std::size_t, FileResult&&) {});
  EXPECT_EQ(last, (std::vector<std::int64_t>{200000, 2}));
}

// A runner keeps its threads from run to run: runs of different sizes one after another, some
// with fewer files than threads kept, each give every file once, in order.
TEST(Runner, RunsOfEverySizeOneAfterAnotherOnTheKeptThreads) {
  TempDir dir;
  std::vector<std::string> all;
  for (int i = 0; i < 40; ++i) all.push_back(dir.write(numbered(i), std::string(static_cast<std::size_t>(i), 'x')));
  AlgorithmSet crc;
  crc.set(Algorithm::CRC32);
  PosixFileLayer files;
  FileRunner runner(files, 8);
  for (const std::size_t count : {40u, 1u, 3u, 0u, 8u, 40u, 2u, 9u}) {
    const std::vector<std::string> names(all.begin(), all.begin() + static_cast<std::ptrdiff_t>(count));
    std::size_t next = 0;
    bool in_order = true;
    runner.Run(names, crc, {}, [&](std::size_t index, FileResult&& result) {
      in_order = in_order && index == next++ && result.bytes_read == static_cast<std::int64_t>(index);
    });
    EXPECT_EQ(next, count);
    EXPECT_TRUE(in_order) << count << " files";
  }
}

// A feed holds only the files given and not yet delivered: however many are given, it never holds
// more than its limit and one batch, each file still comes once, in order, and a feed that holds
// fewer files than the runner looks ahead still ends.
TEST(Runner, AFeedHoldsItsLimitAtMostWhateverTheNumberGiven) {
  TempDir dir;
  const std::string small = dir.write("small", "abc");
  PosixFileLayer files;
  for (const std::size_t limit : {std::size_t{5}, std::size_t{300}}) {
    for (const int jobs : {1, 4}) {
      FileFeed feed(limit);
      FileRunner runner(files, jobs);
      std::size_t next = 0;
      bool in_order = true;
      ASSERT_TRUE(runner.Start(feed, AlgorithmSet::All(), {}, [&](std::size_t index, FileResult&& result) {
        in_order = in_order && index == next++ && result.error == FileError::None;
      }));
      constexpr std::size_t given = 5000, batch_size = 7;
      std::size_t most = 0;
      for (std::size_t i = 0; i < given; i += batch_size) {
        std::vector<FileJob> batch(std::min(batch_size, given - i), FileJob(small));
        feed.Add(batch);
        most = std::max(most, feed.held());
      }
      feed.End();
      runner.Wait();
      EXPECT_EQ(next, given) << limit << " held, " << jobs << " jobs";
      EXPECT_TRUE(in_order);
      EXPECT_LE(most, limit + batch_size) << jobs << " jobs";
    }
  }
}

// Once a stop ends the run, the feed takes no more files and never waits for room: the caller
// giving files goes on to its end.
TEST(Runner, AStoppedRunNeverHoldsUpTheOneWhoFeedsIt) {
  TempDir dir;
  const std::string small = dir.write("small", "abc");
  PosixFileLayer files;
  for (const int jobs : {1, 4}) {
    FileFeed feed(4);
    FileRunner runner(files, jobs);
    std::atomic<bool> stop{false};
    RunControl control;
    control.stop = &stop;
    std::size_t delivered = 0;
    ASSERT_TRUE(runner.Start(feed, AlgorithmSet::All(), control, [&](std::size_t, FileResult&&) {
      if (++delivered == 10) stop = true;
    }));
    for (int i = 0; i < 2000; ++i) {
      std::vector<FileJob> batch(3, FileJob(small));
      feed.Add(batch);
    }
    feed.End();
    runner.Wait();
    EXPECT_GE(delivered, 10u);
    EXPECT_LT(delivered, 6000u) << jobs << " jobs: the stop must end the run";
  }
}

// The algorithms each feeder of FeedersOf feeds, in the order fed: one, or a pair's two.
std::vector<std::vector<Algorithm>> fed_groups(const std::vector<Feeder>& feeders) {
  std::vector<std::vector<Algorithm>> groups;
  for (const Feeder& feeder : feeders) groups.push_back(fed_by(feeder));
  return groups;
}

// A ticked pair is fed by its fused feed unless its bit of the split feeds it apart; a bit whose
// pair is not ticked whole changes nothing, and every ticked algorithm is fed once, in the
// feeding order.
TEST(Catalogue, FeedersOfFeedsEachTickedPairTogetherUnlessSplit) {
  using A = Algorithm;
  using Groups = std::vector<std::vector<Algorithm>>;
  struct Case {
    std::vector<Algorithm> ticked;
    PairSplit split;
    Groups expected;
  };
  const Case cases[] = {
      {{A::SHA224, A::SHA256}, 0, {{A::SHA224, A::SHA256}}},
      {{A::SHA224, A::SHA256}, 1, {{A::SHA224}, {A::SHA256}}},
      {{A::SHA224, A::SHA256}, 2, {{A::SHA224, A::SHA256}}},
      {{A::SHA384, A::SHA512, A::MD5}, 0, {{A::SHA384, A::SHA512}, {A::MD5}}},
      {{A::SHA384, A::SHA512, A::MD5}, 2, {{A::SHA384}, {A::SHA512}, {A::MD5}}},
      {{A::SHA224, A::SHA256, A::SHA384, A::SHA512}, 3, {{A::SHA224}, {A::SHA256}, {A::SHA384}, {A::SHA512}}},
      {{A::SHA224, A::SHA256, A::SHA384, A::SHA512}, 1, {{A::SHA224}, {A::SHA256}, {A::SHA384, A::SHA512}}},
      // One member alone is fed alone, split or not.
      {{A::SHA256, A::SHA384}, 0, {{A::SHA256}, {A::SHA384}}},
      {{A::SHA256, A::SHA384}, 3, {{A::SHA256}, {A::SHA384}}},
      {{A::CRC32}, 3, {{A::CRC32}}},
      {{}, 0, {}},
  };
  ASSERT_EQ(AlgorithmPairs().size(), 2u);
  ASSERT_EQ(AlgorithmPairs()[0].first, A::SHA224);
  ASSERT_EQ(AlgorithmPairs()[1].first, A::SHA384);
  for (const Case& c : cases) {
    AlgorithmSet selected;
    for (Algorithm a : c.ticked) selected.set(a);
    EXPECT_EQ(fed_groups(FeedersOf(selected, c.split)), c.expected)
        << c.ticked.size() << " ticked, split " << c.split;
  }
}

TEST(Catalogue, RowsMatchTheirValuesAndTheOrdersArePermutations) {
  std::vector<bool> fed(AlgorithmCount), kept(AlgorithmCount);
  for (Algorithm a : FeedingOrder) fed[static_cast<std::size_t>(a)] = true;
  for (Algorithm a : SettingsOrder) kept[static_cast<std::size_t>(a)] = true;
  EXPECT_EQ(fed, std::vector<bool>(AlgorithmCount, true));
  EXPECT_EQ(kept, std::vector<bool>(AlgorithmCount, true));
  for (const AlgorithmInfo& row : Algorithms()) {
    AlgorithmStates states;
    row.start(states);
    row.feed(states, reinterpret_cast<const std::uint8_t*>("abc"), 3);
    EXPECT_EQ(row.finish(states).length, row.length) << row.name;
    EXPECT_EQ(ValueLabel(row.algorithm).size(), 11u) << row.name;
    EXPECT_GT(row.cost(), 0.0) << row.name;
  }
}

}  // namespace
