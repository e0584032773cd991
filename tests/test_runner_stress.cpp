// The runner under load: many rounds of many small files on many threads, where a result handed
// over late or not at all shows as a file missing from a round.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/core/file_layer.h"
#include "app/core/runner.h"
#include "tests/support/temp_dir.h"

namespace {

TEST(RunnerStress, NoResultIsLostInManyRoundsOnManyThreads) {
  test_support::TempDir dir;
  std::vector<std::string> names;
  for (int i = 0; i < 16; ++i) names.push_back(dir.write("f" + std::to_string(i), std::string(static_cast<std::size_t>(i), 'x')));
  AlgorithmSet crc;
  crc.set(Algorithm::CRC32);
  PosixFileLayer files;
  for (const int jobs : {8, 16}) {
    FileRunner runner(files, jobs);
    // A result lost about once in 600 rounds shows here with a chance of 1 - (599/600)^3000.
    for (int round = 0; round < 3000; ++round) {
      std::size_t delivered = 0;
      bool in_order = true;
      runner.Run(names, crc, {}, [&](std::size_t index, FileResult&& result) {
        in_order = in_order && index == delivered && result.bytes_read == static_cast<std::int64_t>(index);
        ++delivered;
      });
      ASSERT_EQ(delivered, names.size()) << jobs << " jobs, round " << round;
      ASSERT_TRUE(in_order) << jobs << " jobs, round " << round;
    }
  }
}

}  // namespace
