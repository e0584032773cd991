// quorvel-cli at its edges: files in error get no sum-file line, names a line cannot carry, block
// devices, lists of names with NUL bytes, check options that silence, and the help's streams.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <filesystem>
#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/run_program.h"
#include "tests/support/temp_dir.h"

namespace {

using test_support::ProgramResult;
using test_support::TempDir;

ProgramResult cli(const std::vector<std::string>& args) { return test_support::run_program(QUORVEL_CLI, args); }

// Runs the program over a file that grows all the while it is read.
ProgramResult while_growing(const std::string& file, std::vector<std::string> args) {
  std::atomic<bool> done{false};
  std::atomic<bool> grown{false};
  std::thread writer([&] {
    const int fd = ::open(file.c_str(), O_WRONLY | O_APPEND);
    while (!done) {
      ::write(fd, "more", 4);
      grown = true;
    }
    ::close(fd);
  });
  while (!grown) std::this_thread::yield();
  args.push_back(file);
  ProgramResult r = cli(args);
  done = true;
  writer.join();
  return r;
}

// A file whose values are not the file's (it changed while read) or that has none gets no
// sum-file line, whatever the format: a message tells, and the status is 1. The other files keep
// their lines.
TEST(CliSumLines, AFileInErrorGetsNoLineButAMessage) {
  TempDir dir;
  const std::string abc = dir.write("abc", "abc");
  struct Case {
    const char* format;
    const char* algorithm;
    const char* abc_line;
  };
  const Case cases[] = {
      {"gnu", "whirlpool", nullptr},
      {"bsd", "whirlpool", nullptr},
      {"sfv", "crc32", "352441c2"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.format);
    const std::string growing = dir.write(std::string("growing ") + c.format, std::string(std::size_t{64} << 20, 'g'));
    const ProgramResult r = while_growing(growing, {"--format", c.format, "-a", c.algorithm, "--jobs", "1", abc});
    EXPECT_EQ(r.status, 1) << r.out;
    EXPECT_EQ(r.out.find("growing"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find(abc), std::string::npos) << r.out;
    EXPECT_EQ(r.err, "quorvel-cli: " + growing + ": file changed while read\n");
  }
}

// SFV has no escapes: a name with a line end or a carriage return in it would make a line that
// reads back as another name, so it gets none.
TEST(CliSumLines, SfvWritesNoLineForANameWithALineEndOrCarriageReturn) {
  TempDir dir;
  const std::string plain = dir.write("plain", "abc");
  for (const char* name : {"carriage\rreturn", "line\nfeed", "cr lf\r\n"}) {
    SCOPED_TRACE(name);
    const std::string odd = dir.write(name, "abc");
    const ProgramResult r = cli({"--format", "sfv", plain, odd});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, plain + " 352441c2\n");
    EXPECT_NE(r.err.find("an SFV line cannot hold this name"), std::string::npos) << r.err;
  }
}

// A block device is read like a file, to its end: compared with the file it is a loop device of.
TEST(CliDevices, ABlockDeviceIsRead) {
  if (::geteuid() != 0) GTEST_SKIP() << "setting up a loop device needs root";
  TempDir dir;
  std::string bytes(std::size_t{1} << 20, '\0');
  for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>(i * 2654435761u >> 13);
  const std::string image = dir.write("image", bytes);
  const std::string attach = "losetup -f --show '" + image + "' 2>/dev/null";
  std::FILE* pipe = ::popen(attach.c_str(), "r");
  char device[256] = {};
  const bool attached = pipe != nullptr && std::fgets(device, sizeof device, pipe) != nullptr;
  if (pipe != nullptr) ::pclose(pipe);
  std::string loop(device);
  if (!loop.empty() && loop.back() == '\n') loop.pop_back();
  struct stat info {};
  if (!attached || loop.empty() || ::stat(loop.c_str(), &info) != 0 || !S_ISBLK(info.st_mode))
    GTEST_SKIP() << "no loop device can be set up here";
  const ProgramResult from_device = cli({"--format", "gnu", "-a", "sha256", loop});
  const ProgramResult from_file = cli({"--format", "gnu", "-a", "sha256", image});
  std::system(("losetup -d '" + loop + "'").c_str());
  EXPECT_EQ(from_device.status, 0) << from_device.err;
  ASSERT_GE(from_file.out.size(), 64u);
  EXPECT_EQ(from_device.out, from_file.out.substr(0, 64) + "  " + loop + "\n");
}

// find -print0's list read without -0: a line with a NUL byte in it is no name. It is refused
// with the list's name and the line's number, the other names are still reported, and the
// status says a file was in error.
TEST(CliLists, ANameWithANulInANewlineListIsRefused) {
  TempDir dir;
  const std::string a = dir.write("a", "abc");
  const std::string b = dir.write("b", "123456789");
  const std::string list = dir.write("list", a + "\n" + a + '\0' + b + '\0' + "\n\n" + b + "\n");
  const ProgramResult r = cli({"--format", "gnu", "-a", "crc32", "--files-from", list});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "352441c2  " + a + "\ncbf43926  " + b + "\n");
  EXPECT_EQ(r.err, "quorvel-cli: '" + list + "', line 2: a name cannot hold a NUL byte (a list of NUL-ended names needs -0)\n");
  // With -0 the same bytes are NUL-ended names: no refusal.
  const std::string nul_list = dir.write("nul list", a + '\0' + b + '\0');
  const ProgramResult nul = cli({"--format", "gnu", "-a", "crc32", "-0", "--files-from", nul_list});
  EXPECT_EQ(nul.status, 0) << nul.err;
  EXPECT_EQ(nul.err, "");
}

// The hint for a folder named without -r stands among the list's other notes where the folder
// stands in the list: before the refusals of the lines read after it, after those read before it
// (the second list's folder comes in the list's second block of 64 KiB, after a refusal in its
// first). One thread reads the names while the list is read, eight get them all at once: the
// notes are the same.
TEST(CliLists, AFolderHintStandsInTheListsOrder) {
  TempDir dir;
  const std::string a = dir.write("a", "abc");
  const std::string folder = (dir.path() / "folder").string();
  std::filesystem::create_directory(folder);
  const std::string refused = "a name cannot hold a NUL byte (a list of NUL-ended names needs -0)";
  const std::string hint = "quorvel-cli: " + folder + ": is a folder; use -r to read the files under it\n";
  const std::string early = dir.write("early", a + "\n" + folder + "\nb" + '\0' + "c\n" + folder + "2\n");
  const std::string late = dir.write("late", a + "\nb" + '\0' + "c\n" + std::string(70000, 'x') + "\n" + folder + "\n");
  struct Case {
    const std::string& list;
    std::string err;
  };
  const Case cases[] = {
      {early, hint + "quorvel-cli: '" + early + "', line 3: " + refused + "\n"},
      {late, "quorvel-cli: '" + late + "', line 2: " + refused + "\n" + hint},
  };
  for (const Case& c : cases) {
    for (const char* jobs : {"1", "8"}) {
      const ProgramResult r = cli({"--jobs", jobs, "-a", "crc32", "--files-from", c.list});
      EXPECT_EQ(r.status, 1) << c.list << ", --jobs " << jobs;
      EXPECT_EQ(r.err, c.err) << c.list << ", --jobs " << jobs;
      EXPECT_NE(r.out.find(folder + "\n*** file not found\n"), std::string::npos) << r.out;
    }
  }
}

// --status prints nothing at all, the warnings of --warn included.
TEST(CliCheck, StatusSilencesTheWarningsOfWarn) {
  TempDir dir;
  dir.write("a", "abc");
  const std::string list = dir.write("list.md5", "junk\n900150983cd24fb0d6963f7d28e17f72  a\n");
  for (const char* order : {"--status --warn", "--warn --status", "-w --status"}) {
    SCOPED_TRACE(order);
    std::vector<std::string> args = {"-c"};
    for (std::string options = order; !options.empty();) {
      const std::size_t blank = options.find(' ');
      args.push_back(options.substr(0, blank));
      options = blank == std::string::npos ? "" : options.substr(blank + 1);
    }
    args.push_back(list);
    const ProgramResult r = cli(args);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "");
  }
  // Without --status the warning shows: the case above is not silent for want of a warning.
  const ProgramResult warned = cli({"-c", "--warn", list});
  EXPECT_NE(warned.err.find("improperly formatted line"), std::string::npos) << warned.err;
}

// --help and --version write to standard output only, and the same with or without a terminal.
TEST(CliHelp, HelpAndVersionWriteNothingToStandardError) {
  for (const char* option : {"--help", "--version"}) {
    SCOPED_TRACE(option);
    const ProgramResult r = cli({option});
    EXPECT_EQ(r.status, 0);
    EXPECT_FALSE(r.out.empty());
    EXPECT_EQ(r.err, "");
  }
}

}  // namespace

namespace {

// A walk read while it goes on stops at the first failed write like any run: with SIGPIPE
// ignored and no reader, the run ends at once with status 1 instead of reading the 16 TiB of
// holes that follow, on one thread or on many.
TEST(CliWalkRun, AWalkStopsAtTheFirstFailedWrite) {
  TempDir dir;
  std::filesystem::create_directory(dir.path() / "t");
  for (int i = 0; i < 40; ++i) dir.write("t/a" + std::to_string(100 + i), "abc");
  const std::string holes = dir.write("t/z holes", "");
  for (const int shift : {44, 42, 40})
    if (::truncate(holes.c_str(), (std::int64_t{1} << shift) - 4096) == 0) break;
  for (const char* jobs : {"1", "8"}) {
    SCOPED_TRACE(std::string(jobs) + " jobs");
    int pipe_ends[2];
    ASSERT_EQ(::pipe(pipe_ends), 0);
    ::close(pipe_ends[0]);
    const ProgramResult r = test_support::run_program(QUORVEL_CLI, {"-a", "crc32", "-j", jobs, "-r", (dir.path() / "t").string()}, [&] {
      ::signal(SIGPIPE, SIG_IGN);
      ::dup2(pipe_ends[1], 1);
      ::alarm(120);
    });
    ::close(pipe_ends[1]);
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("Broken pipe"), std::string::npos) << r.err;
  }
}

}  // namespace

namespace {

// Runs a shell script in the folder; $CLI is quorvel-cli.
ProgramResult sh(const std::filesystem::path& folder, const std::string& script) {
  return test_support::run_program("/bin/sh", {"-c", "cd \"$1\" && CLI=\"$2\" && " + script, "sh", folder.string(), QUORVEL_CLI});
}

}  // namespace

// A list of names is read as it comes: the writer sends its second name only once the first
// name's line has come out, so a run that waited for the end of the list would wait for ever
// (and the timeout would end it); on one thread and on several, and beside the progress line,
// which counts the names as they come.
TEST(CliLists, ListsAreReadAsTheirWriterWritesThem) {
  TempDir dir;
  dir.write("a", "abc");
  dir.write("b", "123456789");
  for (const char* jobs : {"1", "4"}) {
    for (const char* progress : {"", " --progress"}) {
      const ProgramResult r = sh(dir.path(), std::string("mkfifo ack && timeout 20 sh -c '"
                                                         "{ echo a; cat ack >/dev/null; echo b; } | "
                                                         "\"$0\" -j ") + jobs + progress + " --format gnu -a md5 --files-from - | "
                                                         "{ read first && echo \"$first\" && echo > ack && cat; }' \"$CLI\"; rm ack");
      EXPECT_EQ(r.status, 0) << jobs << progress << " " << r.err;
      EXPECT_EQ(r.out, "900150983cd24fb0d6963f7d28e17f72  a\n25f9e794323b453885f5181f1b624d0b  b\n") << jobs << progress;
    }
  }
  // Names split across the blocks a pipe gives, and the last one without its line end.
  std::string list;
  std::string expected;
  for (int i = 0; i < 40000; ++i) {
    list += i % 2 == 0 ? "a\n" : "./b\n";
    expected += i % 2 == 0 ? "352441c2  a\n" : "cbf43926  ./b\n";
  }
  list += "a";
  expected += "352441c2  a\n";
  dir.write("list", list);
  const ProgramResult piped = sh(dir.path(), "cat list | \"$CLI\" --format gnu -a crc32 --files-from -");
  EXPECT_EQ(piped.status, 0) << piped.err;
  EXPECT_TRUE(piped.out == expected) << piped.out.size() << " bytes, " << expected.size() << " expected";
}

namespace {

// A long way to name the one file "a", so that each name of a long list weighs what a deep path
// does: ./././.../a.
std::string long_name_of_a() {
  std::string name;
  for (int i = 0; i < 120; ++i) name += "./";
  return name + "a";
}

}  // namespace

// A list of names from a pipe is taken as it comes and let go once each block is written: the
// first block comes out while the writer still holds back most of its names (it waits for that
// line), and the whole run, over more names than the runner holds at once, stays within a bound
// that the names together pass several times over.
TEST(CliLists, AListFromAPipeIsHeldInBoundedMemory) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  GTEST_SKIP() << "a sanitizer's own memory hides the run's";
#else
  TempDir dir;
  dir.write("a", "abc");
  constexpr int names = 200000;
  const std::string name = long_name_of_a();  // 241 bytes: the names take 48 MB together
  int list[2], report[2];
  ASSERT_EQ(::pipe2(list, O_CLOEXEC), 0);
  ASSERT_EQ(::pipe2(report, O_CLOEXEC), 0);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    ::dup2(list[0], STDIN_FILENO);
    ::dup2(report[1], STDOUT_FILENO);
    const int null = ::open("/dev/null", O_WRONLY);
    ::dup2(null, STDERR_FILENO);
    if (::chdir(dir.path().c_str()) != 0) ::_exit(127);
    ::execl(QUORVEL_CLI, QUORVEL_CLI, "--format", "gnu", "-a", "crc32", "--files-from", "-", static_cast<char*>(nullptr));
    ::_exit(127);
  }
  ::close(list[0]);
  ::close(report[1]);
  std::atomic<bool> first_line{false};
  std::atomic<long> lines{0};
  std::string first;
  std::thread reader([&] {
    char block[65536];
    ssize_t got;
    while ((got = ::read(report[0], block, sizeof block)) > 0) {
      if (!first_line) first.append(block, static_cast<std::size_t>(got));
      for (ssize_t i = 0; i < got; ++i) lines += block[i] == '\n' ? 1 : 0;
      if (lines > 0) first_line = true;
    }
  });
  bool came_early = false;
  const std::string line = name + "\n";
  for (int i = 0; i < names; ++i) {
    if (i == names / 2) {
      // Half the names given, many more than the runner takes at once: the first block is due
      // without the rest (waited for at most 20 s, so that a run that holds it back fails).
      for (int wait = 0; wait < 2000 && !first_line; ++wait) std::this_thread::sleep_for(std::chrono::milliseconds(10));
      came_early = first_line;
    }
    if (::write(list[1], line.data(), line.size()) != static_cast<ssize_t>(line.size())) break;
  }
  ::close(list[1]);
  int status = 0;
  rusage usage{};
  ASSERT_EQ(::wait4(child, &status, 0, &usage), child);
  reader.join();
  ::close(report[0]);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  EXPECT_TRUE(came_early) << "no block came out before the writer had finished";
  EXPECT_EQ(lines.load(), names);
  EXPECT_EQ(first.substr(0, first.find('\n')), "352441c2  " + name);
  // ru_maxrss is in KiB: the names alone would take 48 MB held whole, and twice that in two copies.
  EXPECT_LT(usage.ru_maxrss, 32 * 1024) << "peak resident set of " << usage.ru_maxrss << " KiB";
#endif
}

namespace {

// The strace on PATH, or "" where there is none.
std::string strace_program() {
  const char* path = std::getenv("PATH");
  std::string folders = path != nullptr ? path : "/usr/bin:/bin";
  for (std::size_t start = 0; start <= folders.size();) {
    const std::size_t end = std::min(folders.find(':', start), folders.size());
    const std::string candidate = folders.substr(start, end - start) + "/strace";
    if (::access(candidate.c_str(), X_OK) == 0) return candidate;
    start = end + 1;
  }
  return "";
}

// The system calls a run of quorvel-cli makes, all threads counted, by strace's summary (its
// "total" row); -1 where strace fails.
long traced_calls(const std::string& strace, const TempDir& dir, const std::vector<std::string>& args) {
  const std::string summary = (dir.path() / "calls").string();
  std::vector<std::string> traced = {"-f", "-c", "-U", "calls,name", "-o", summary, QUORVEL_CLI};
  traced.insert(traced.end(), args.begin(), args.end());
  if (test_support::run_program(strace, traced).status < 0) return -1;
  std::istringstream lines(test_support::slurp(summary));
  for (std::string line; std::getline(lines, line);) {
    std::istringstream row(line);
    long calls = 0;
    std::string name;
    if (row >> calls >> name && name == "total") return calls;
  }
  return -1;
}

}  // namespace

// What a small file costs in system calls, named in a list, on the command line, in a sum file
// or found by the walk: the open, its fstat, one read, the change test's fstat and the close, and
// for a name (not a walked entry, whose kind the folder's listing gives) the one stat that tells
// its kind before anything is opened. Counted as the difference between runs over 2N and N files,
// so that what a run costs whatever its files cancels out.
TEST(CliSystemCalls, ASmallFileCostsAtMostSixCalls) {
  const std::string strace = strace_program();
  if (strace.empty()) {
    GTEST_SKIP() << "strace is not installed";
  }
  {
    TempDir probe;
    if (traced_calls(strace, probe, {"--version"}) <= 0) {
      GTEST_SKIP() << "strace cannot trace here (no ptrace)";
    }
  }
  constexpr int n = 150;
  struct Run {
    TempDir dir;
    std::vector<std::string> names;
  };
  // Files of 1 to 4 KiB: one read each.
  const auto make = [](Run& run, int count) {
    std::filesystem::create_directory(run.dir.path() / "small");
    for (int i = 0; i < count; ++i) {
      char name[32];
      std::snprintf(name, sizeof name, "small/f%04d", i);
      run.names.push_back(run.dir.write(name, std::string(1024 + 3 * i % 3072, static_cast<char>('a' + i % 26))));
    }
  };
  Run once, twice;
  make(once, n);
  make(twice, 2 * n);
  struct Case {
    const char* what;
    std::function<std::vector<std::string>(Run&)> args;
  };
  const auto joined = [](const std::vector<std::string>& names, const std::string& tail) {
    std::string text;
    for (const std::string& name : names) text += name + tail;
    return text;
  };
  // The walk first: the others are held to its count.
  const Case cases[] = {
      {"-r", [&](Run& run) { return std::vector<std::string>{"-r", (run.dir.path() / "small").string()}; }},
      {"--files-from",
       [&](Run& run) {
         return std::vector<std::string>{"--files-from", run.dir.write("list", joined(run.names, "\n"))};
       }},
      {"--files-from -0",
       [&](Run& run) {
         return std::vector<std::string>{"-0", "--files-from", run.dir.write("list0", joined(run.names, std::string(1, '\0')))};
       }},
      {"FILE arguments", [&](Run& run) { return run.names; }},
      {"-c",
       [&](Run& run) {
         const ProgramResult sums = cli({"--format", "gnu", "-a", "sha256", "--files-from", run.dir.write("list", joined(run.names, "\n"))});
         return std::vector<std::string>{"-c", run.dir.write("sums", sums.out)};
       }},
  };
  // The fewest calls of three runs: futex waits and a sanitizer's runtime add calls that come and
  // go from run to run, and one run that made more of them would skew the difference below.
  const auto fewest_calls = [&](const TempDir& dir, const std::vector<std::string>& args) {
    long fewest = traced_calls(strace, dir, args);
    for (int run = 1; run < 3; ++run) fewest = std::min(fewest, traced_calls(strace, dir, args));
    return fewest;
  };
  double walked = 0;
  for (const Case& c : cases) {
    std::vector<std::string> args_once = {"--jobs", "1", "-a", "sha256"}, args_twice = args_once;
    for (const std::string& a : c.args(once)) args_once.push_back(a);
    for (const std::string& a : c.args(twice)) args_twice.push_back(a);
    const long calls_once = fewest_calls(once.dir, args_once);
    const long calls_twice = fewest_calls(twice.dir, args_twice);
    ASSERT_GT(calls_once, 0) << c.what;
    ASSERT_GT(calls_twice, calls_once) << c.what;
    const double per_file = static_cast<double>(calls_twice - calls_once) / n;
    // A call per file more shows as a whole one; futex waits and a sanitizer's runtime (its own
    // mappings) add a fraction.
    constexpr double slack = 0.5;
    EXPECT_LE(per_file, 6 + slack) << c.what;
    if (std::string(c.what) == "-r") walked = per_file;
    if (walked > 0) {
      EXPECT_LE(per_file, walked + 1 + slack) << c.what << ": the walk costs " << walked;
    }
  }
}
