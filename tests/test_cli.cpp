// quorvel-cli end to end: output bytes, exit statuses and usage errors of the real executable.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>

#include "tests/support/run_program.h"
#include "tests/support/temp_dir.h"

namespace {

using test_support::ProgramResult;
using test_support::TempDir;

ProgramResult cli(const std::vector<std::string>& args) { return test_support::run_program(QUORVEL_CLI, args); }

class Cli : public ::testing::Test {
 protected:
  TempDir dir;
};

TEST_F(Cli, PrintsTheReportBlocksInOrderWithLfLineEnds) {
  const std::string abc = dir.write("a b c", "abc");
  const std::string digits = dir.write("digits", "123456789");
  const ProgramResult r = cli({"-a", "crc32,md5", abc, digits});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, abc + "\n    CRC32: 352441c2\n      MD5: 900150983cd24fb0d6963f7d28e17f72\n\n" + digits +
                       "\n    CRC32: cbf43926\n      MD5: 25f9e794323b453885f5181f1b624d0b\n\n");
  EXPECT_EQ(r.err, "");
}

TEST_F(Cli, FormatOptionsAndCrLf) {
  const std::string abc = dir.write("abc", "abc");
  EXPECT_EQ(cli({"--algorithms=CRC32", "--upcase", abc}).out, abc + "\n    CRC32: 352441C2\n\n");
  EXPECT_EQ(cli({"-a", "crc32", "--base64", abc}).out, abc + "\n    CRC32: wkEkNQ==\n\n");
  EXPECT_EQ(cli({"-a", "crc32", "--crlf", abc}).out, abc + "\r\n    CRC32: 352441c2\r\n\r\n");
  // Short options may carry their value, as getopt allows.
  EXPECT_EQ(cli({"-acrc32", "-j2", abc}).out, abc + "\n    CRC32: 352441c2\n\n");
}

TEST_F(Cli, DefaultIsAllElevenAndAllMeansTheSame) {
  const std::string abc = dir.write("abc", "abc");
  const ProgramResult all = cli({"-a", "all", abc});
  EXPECT_EQ(all.out, cli({abc}).out);
  // The name, eleven value lines and the empty line.
  EXPECT_EQ(std::count(all.out.begin(), all.out.end(), '\n'), 13);
}

TEST_F(Cli, ErrorBlocksGiveExitStatusOneAndTheOtherFilesAreStillReported) {
  const std::string abc = dir.write("abc", "abc");
  const std::string missing = (dir.path() / "missing").string();
  const ProgramResult r = cli({"-a", "crc32", missing, abc});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, missing + "\n*** file not found\n\n" + abc + "\n    CRC32: 352441c2\n\n");
}

TEST_F(Cli, ANameThatLooksLikeAnErrorLineIsNotAnError) {
  const std::string odd = dir.write("*** x", "abc");
  EXPECT_EQ(cli({"-a", "crc32", odd}).status, 0);
}

TEST_F(Cli, DoubleDashEndsTheOptions) {
  dir.write("--base64", "abc");
  const std::string cwd_name = "--base64";
  const ProgramResult r = cli({"-a", "crc32", "--", (dir.path() / cwd_name).string()});
  EXPECT_EQ(r.status, 0);
  EXPECT_NE(r.out.find("352441c2"), std::string::npos);
}

TEST_F(Cli, UsageErrorsNameTheCulpritAndComputeNothing) {
  const std::string abc = dir.write("abc", "abc");
  struct Case {
    std::vector<std::string> args;
    const char* names;
  };
  const Case cases[] = {
      {{"--frobnicate", abc}, "--frobnicate"},
      {{"-a", "crc32,sha3", abc}, "sha3"},
      {{"-a", "", abc}, "''"},
      {{"-a"}, "-a"},
      {{}, "no file"},
  };
  for (const Case& c : cases) {
    const ProgramResult r = cli(c.args);
    EXPECT_EQ(r.status, 2) << c.names;
    EXPECT_EQ(r.out, "") << c.names;
    EXPECT_NE(r.err.find(c.names), std::string::npos) << r.err;
  }
}

TEST_F(Cli, ManyFilesOnManyThreadsKeepTheirOrder) {
  std::vector<std::string> args = {"-a", "crc32,sha256,whirlpool"};
  for (int i = 0; i < 40; ++i) {
    // Mostly small files, a few large enough for lanes.
    const std::size_t size = i % 13 == 0 ? 700000 + i : 100 * i;
    char name[16];
    std::snprintf(name, sizeof name, "f%d", i);
    args.push_back(dir.write(name, std::string(size, static_cast<char>('a' + i % 26))));
  }
  args.push_back((dir.path() / "missing").string());
  std::vector<std::string> one = args, eight = args;
  one.insert(one.begin(), {"--jobs", "1"});
  eight.insert(eight.begin(), "--jobs=8");
  const ProgramResult serial = cli(one);
  const ProgramResult parallel = cli(eight);
  EXPECT_EQ(serial.status, 1);
  EXPECT_EQ(parallel.status, 1);
  EXPECT_EQ(parallel.out, serial.out);
  EXPECT_EQ(std::count(serial.out.begin(), serial.out.end(), '\n'), 40 * 5 + 3);
}

TEST_F(Cli, BadThreadCountsAreUsageErrors) {
  const std::string abc = dir.write("abc", "abc");
  for (const char* jobs : {"0", "-3", "x", "4x", ""}) {
    const ProgramResult r = cli({"--jobs", jobs, abc});
    EXPECT_EQ(r.status, 2) << jobs;
    EXPECT_EQ(r.out, "") << jobs;
  }
}

TEST_F(Cli, HelpAndVersion) {
  const ProgramResult help = cli({"--help"});
  EXPECT_EQ(help.status, 0);
  EXPECT_NE(help.out.find("Usage: quorvel-cli"), std::string::npos);
  const ProgramResult version = cli({"--version"});
  EXPECT_EQ(version.status, 0);
  EXPECT_EQ(version.out.rfind("quorvel-cli 0.67\nkernels: crc16=", 0), 0u) << version.out;
}

TEST_F(Cli, UnwritableOutputIsAFailure) {
  const std::string abc = dir.write("abc", "abc");
  // /dev/full takes no bytes: the report must not end with success.
  const pid_t pid = ::fork();
  if (pid == 0) {
    const int full = ::open("/dev/full", O_WRONLY);
    ::dup2(full, 1);
    ::execl(QUORVEL_CLI, QUORVEL_CLI, "-a", "crc32", abc.c_str(), static_cast<char*>(nullptr));
    ::_exit(127);
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 1);
}

}  // namespace
