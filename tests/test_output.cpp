// Standard output in whole lines: no write ends inside a line, so that runs appending to one file
// interleave only whole lines and blocks.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "cli/output.h"
#include "tests/support/run_program.h"
#include "tests/support/temp_dir.h"

namespace {

using test_support::TempDir;

// The line `number` of writer `writer`: of a length that varies from line to line, so that the
// buffer's end falls at every place within a line.
std::string line_of(char writer, int number) {
  std::string line(1, writer);
  line += std::to_string(number) + ' ';
  line.append(static_cast<std::size_t>(number * 7919 % 97), writer);
  return line + '\n';
}

// Two processes append 200,000 lines each to one O_APPEND file, in units of one to three lines;
// every line of the file must be one a writer wrote, whole, and each writer's in its order.
TEST(LineOutput, TwoWritersAppendingToOneFileInterleaveOnlyWholeLines) {
  TempDir dir;
  const std::string file = (dir.path() / "sums").string();
  constexpr int lines = 200000;
  std::vector<pid_t> children;
  for (const char writer : {'a', 'b'}) {
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
      if (fd < 0) ::_exit(2);
      LineOutput out(fd);
      for (int i = 0; i < lines;) {
        std::string unit;
        for (int k = 0; k <= i % 3 && i < lines; ++k) unit += line_of(writer, i++);
        if (!out.write(unit)) ::_exit(3);
      }
      ::_exit(out.flush() ? 0 : 4);
    }
    children.push_back(pid);
  }
  for (const pid_t pid : children) {
    int status = 0;
    ::waitpid(pid, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  }
  const std::string written = test_support::slurp(file);
  int next[2] = {0, 0};
  std::size_t broken = 0;
  for (std::size_t start = 0, end; (end = written.find('\n', start)) != std::string::npos; start = end + 1) {
    const std::string line = written.substr(start, end - start + 1);
    const int writer = line[0] == 'a' ? 0 : line[0] == 'b' ? 1 : -1;
    if (writer < 0 || line != line_of(line[0], next[writer])) {
      ++broken;
      continue;
    }
    ++next[writer];
  }
  EXPECT_EQ(broken, 0u);
  EXPECT_EQ(next[0], lines);
  EXPECT_EQ(next[1], lines);
}

// Every write the output makes ends on a line end, whatever the units' sizes beside the buffer's,
// and the bytes are the units in their order: units smaller than the buffer, as large, larger.
TEST(LineOutput, EveryWriteEndsOnALineEndAndNothingIsLost) {
  struct Case {
    const char* what;
    std::size_t capacity;
    std::vector<std::size_t> unit_sizes;
  };
  const Case cases[] = {
      {"small units", 64, {10, 20, 30, 5, 63, 1, 40}},
      {"a unit as large as the buffer", 64, {10, 64, 64, 3}},
      {"units larger than the buffer", 64, {200, 10, 65, 1000, 7}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // A sequenced-packet socket keeps each write a message of its own, which one read gives.
    int ends[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_SEQPACKET, 0, ends), 0);
    std::string expected;
    {
      LineOutput out(ends[1], c.capacity);
      for (std::size_t i = 0; i < c.unit_sizes.size(); ++i) {
        // Units of several lines: a line end every 9 bytes and at the end.
        std::string unit(c.unit_sizes[i], static_cast<char>('a' + i));
        for (std::size_t at = 8; at < unit.size(); at += 9) unit[at] = '\n';
        unit.back() = '\n';
        expected += unit;
        ASSERT_TRUE(out.write(unit));
      }
      ASSERT_TRUE(out.flush());
    }
    ::close(ends[1]);
    std::string got;
    char buffer[65536];
    for (ssize_t n; (n = ::read(ends[0], buffer, sizeof buffer)) > 0;) {
      EXPECT_EQ(buffer[n - 1], '\n') << "a write ends inside a line";
      got.append(buffer, static_cast<std::size_t>(n));
    }
    ::close(ends[0]);
    EXPECT_EQ(got, expected);
  }
}

// A failed write is kept: later writes fail at once and the error is the system's.
TEST(LineOutput, AFailedWriteIsKept) {
  const int fd = ::open("/dev/full", O_WRONLY);
  if (fd < 0) GTEST_SKIP() << "no /dev/full here";
  LineOutput out(fd, 16);
  EXPECT_TRUE(out.write("0123456789\n"));
  EXPECT_FALSE(out.write("0123456789\n"));
  EXPECT_EQ(out.error(), ENOSPC);
  EXPECT_FALSE(out.flush());
  ::close(fd);
}

// The command line's sum lines through a pipe: each read ends on a line end, since each write does.
TEST(LineOutput, TheCommandLineWritesWholeLines) {
  TempDir dir;
  std::vector<std::string> args = {"--format", "gnu", "-a", "sha512"};
  for (int i = 0; i < 900; ++i) args.push_back(dir.write("file number " + std::to_string(i), std::to_string(i)));
  const std::string out = (dir.path() / "out").string();
  // Run twice appending to one file: 900 lines of 160-odd bytes each are several buffers full.
  const std::string program = QUORVEL_CLI;
  std::vector<pid_t> children;
  for (int run = 0; run < 2; ++run) {
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      const int fd = ::open(out.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
      ::dup2(fd, 1);
      std::vector<char*> argv{const_cast<char*>(program.c_str())};
      for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
      argv.push_back(nullptr);
      ::alarm(120);
      ::execv(program.c_str(), argv.data());
      ::_exit(127);
    }
    children.push_back(pid);
  }
  for (const pid_t pid : children) {
    int status = 0;
    ::waitpid(pid, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  }
  const std::string written = test_support::slurp(out);
  std::size_t lines = 0;
  for (std::size_t start = 0, end; (end = written.find('\n', start)) != std::string::npos; start = end + 1, ++lines) {
    // "<128 hex digits>  <folder>/file number <digits>"
    const std::string line = written.substr(start, end - start);
    const std::string prefix = (dir.path() / "file number ").string();
    const bool whole = line.size() > 130 + prefix.size() &&
                       line.find_first_not_of("0123456789abcdef") == 128 && line.compare(128, 2, "  ") == 0 &&
                       line.compare(130, prefix.size(), prefix) == 0 &&
                       line.find_first_not_of("0123456789", 130 + prefix.size()) == std::string::npos;
    EXPECT_TRUE(whole) << line;
  }
  EXPECT_EQ(lines, 1800u);
}

}  // namespace
