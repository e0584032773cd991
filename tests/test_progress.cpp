// The progress line against a pipe, with its clock and the terminal's width under the test's
// control: what it draws, how it covers what it drew before, and how it follows a resize.
#include <gtest/gtest.h>

#include <csignal>
#include <fcntl.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "cli/progress.h"

namespace {

using Clock = ProgressLine::Clock;

// A progress line drawing into a pipe, at a width and a time the test sets.
class Drawn : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(::pipe(ends), 0);
    ::fcntl(ends[0], F_SETFL, O_NONBLOCK);
  }
  void TearDown() override {
    ::close(ends[0]);
    if (ends[1] >= 0) ::close(ends[1]);
  }
  ProgressLine::Surroundings surroundings() {
    return {[this] { return columns; }, [this] { return start + elapsed; }};
  }
  // What was drawn since the last call.
  std::string drawn() {
    std::string got;
    char buffer[4096];
    for (ssize_t n; (n = ::read(ends[0], buffer, sizeof buffer)) > 0;) got.append(buffer, static_cast<std::size_t>(n));
    return got;
  }
  int ends[2] = {-1, -1};
  std::size_t columns = 200;
  Clock::time_point start = Clock::now();
  Clock::duration elapsed{};
};

// The pieces between carriage returns.
std::vector<std::string> pieces(const std::string& drawn) {
  std::vector<std::string> out;
  std::size_t start = 0;
  for (std::size_t end; (end = drawn.find('\r', start)) != std::string::npos; start = end + 1)
    if (end > start) out.push_back(drawn.substr(start, end - start));
  if (start < drawn.size()) out.push_back(drawn.substr(start));
  return out;
}

TEST_F(Drawn, TheTakeDownBlanksEveryColumnDrawn) {
  for (const std::int64_t size : {std::int64_t{5}, std::int64_t{123456789012}}) {
    std::string line;
    {
      ProgressLine progress(ends[1], 2, 0, std::chrono::milliseconds(0), surroundings());
      elapsed = std::chrono::seconds(1);
      progress.update(0, size, size);
      line = drawn();
    }
    const std::string down = drawn();
    ASSERT_EQ(line.front(), '\r');
    const std::size_t columns_drawn = line.size() - 1;
    ASSERT_GE(down.size(), 2u);
    EXPECT_EQ(down, "\r" + std::string(columns_drawn, ' ') + "\r") << "a take-down covers the " << columns_drawn << " columns";
  }
}

TEST_F(Drawn, AShorterRedrawIsPaddedOverTheLongerLine) {
  ProgressLine progress(ends[1], 2, 0, std::chrono::milliseconds(0), surroundings());
  elapsed = std::chrono::seconds(1);
  progress.update(0, 1234567890, 9876543210);
  EXPECT_EQ(drawn(), "\rfile 1 of 2: 1.1 GiB of 9.2 GiB, 1.1 GiB/s");
  progress.update(0, 1234567890, 12);
  const std::string shorter = "file 1 of 2: 1.1 GiB of 12 B, 1.1 GiB/s";
  EXPECT_EQ(drawn(), "\r" + shorter + std::string(3, ' '));
  // Right after a take-down there is nothing to cover.
  progress.finished(0, [] {});
  const std::string after = drawn();
  EXPECT_EQ(after, "\r" + std::string(shorter.size(), ' ') + "\r\rfile 2 of 2: 0 B, 1.1 GiB/s");
}

// The speed is every byte read of every file over the time since the start; the file shown is the
// first one still being read, whatever order the reading threads report in.
TEST_F(Drawn, TheSpeedCountsEveryFileOnceAndTheFileShownIsTheFirstBeingRead) {
  ProgressLine progress(ends[1], 4, 0, std::chrono::milliseconds(0), surroundings());
  elapsed = std::chrono::seconds(1);
  progress.update(0, 1000, 1000);
  progress.finished(0, [] {});
  progress.update(3, 1024, 8192);
  progress.update(2, 1024, 8192);
  progress.update(3, 2048, 8192);
  elapsed = std::chrono::seconds(2);
  drawn();
  progress.update(2, 2048, 8192);
  // 1000 + 2048 + 2048 bytes in 2 s: 2548 B/s.
  EXPECT_EQ(pieces(drawn()).back(), "file 3 of 4: 2.0 KiB of 8.0 KiB, 2.5 KiB/s");
}

TEST_F(Drawn, ANarrowerTerminalGetsTheLineErasedAndRedrawnAtItsWidth) {
  ProgressLine progress(ends[1], 1, 0, std::chrono::milliseconds(1000), surroundings());
  elapsed = std::chrono::seconds(2);
  progress.update(0, 1234567890, 9876543210);
  const std::string wide = drawn();
  ASSERT_EQ(wide, "\rfile 1 of 1: 1.1 GiB of 9.2 GiB, 588.7 MiB/s");
  // Narrowed to less than the line: redrawn at once (before the interval is up), erased to the
  // end of the line first, and cut short of the new last column; no blank runs past it.
  columns = 20;
  std::raise(SIGWINCH);
  progress.update(0, 1234567891, 9876543210);
  EXPECT_EQ(drawn(), "\r\x1b[Kfile 1 of 1: 1.1 Gi");
  // Widened again: the whole line comes back, and what the narrow line held is covered.
  columns = 120;
  std::raise(SIGWINCH);
  progress.update(0, 1234567892, 9876543210);
  EXPECT_EQ(drawn(), "\rfile 1 of 1: 1.1 GiB of 9.2 GiB, 588.7 MiB/s");
  // Narrowed while the line is down for a block: the block's line stands, nothing to erase.
  progress.finished(0, [] {});
  EXPECT_EQ(drawn(), "\r" + std::string(44, ' ') + "\r");
  columns = 10;
  std::raise(SIGWINCH);
}

TEST_F(Drawn, TheTakeDownAfterANarrowingErasesInsteadOfWrapping) {
  {
    ProgressLine progress(ends[1], 1, 0, std::chrono::milliseconds(0), surroundings());
    elapsed = std::chrono::seconds(1);
    progress.update(0, 1234567890, 9876543210);
    drawn();
    columns = 20;
    std::raise(SIGWINCH);
  }
  EXPECT_EQ(drawn(), "\r\x1b[K");
}

TEST(ProgressWording, AFileWithoutASizeSaysSoAndGivesNoTimeLeft) {
  EXPECT_EQ(ProgressLine::Text(1, 1, 3 << 20, -1, 1 << 20, -1, 200), "file 1 of 1: 3.0 MiB (size unknown), 1.0 MiB/s");
}

}  // namespace
