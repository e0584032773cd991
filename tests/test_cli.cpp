// quorvel-cli end to end: output bytes, exit statuses and usage errors of the real executable.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <grp.h>
#include <pwd.h>
#include <pty.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <thread>

#include "app/core/algorithms.h"
#include "cli/progress.h"
#include "tests/support/run_program.h"
#include "tests/support/temp_dir.h"

namespace {

using test_support::ProgramResult;
using test_support::TempDir;

ProgramResult cli(const std::vector<std::string>& args) { return test_support::run_program(QUORVEL_CLI, args); }

// Runs the program with `prepare` called in the child before the exec (to change its folder,
// standard streams, signals, user or limits); a run longer than two minutes is ended by an alarm.
ProgramResult cli_with(const std::vector<std::string>& args, const std::function<void()>& prepare) {
  return test_support::run_program(QUORVEL_CLI, args, [&] {
    prepare();
    ::alarm(120);
  });
}

// In the child: become an unprivileged user, for what root may do regardless (read any folder,
// start threads past a limit). Exits with 126 where that is not possible.
void become_nobody() {
  const passwd* nobody = ::getpwnam("nobody");
  if (nobody == nullptr || ::setgroups(0, nullptr) != 0 || ::setgid(nobody->pw_gid) != 0 ||
      ::setuid(nobody->pw_uid) != 0)
    ::_exit(126);
}

// Opens a folder and the files in it to everyone, so that an unprivileged run can read them.
void open_to_all(const std::filesystem::path& dir) {
  namespace fs = std::filesystem;
  fs::permissions(dir, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                           fs::perms::others_read | fs::perms::others_exec);
  for (const auto& entry : fs::recursive_directory_iterator(dir))
    if (entry.is_regular_file()) fs::permissions(entry.path(), fs::perms::others_read, fs::perm_options::add);
}

// Standard input from a file.
std::function<void()> input_from(const std::string& file) {
  return [file] {
    const int in = ::open(file.c_str(), O_RDONLY);
    ::dup2(in, 0);
  };
}

// The lines of an output, without their line ends.
std::vector<std::string> lines_of(const std::string& out) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  for (std::size_t end; (end = out.find('\n', start)) != std::string::npos; start = end + 1)
    lines.push_back(out.substr(start, end - start));
  return lines;
}

// The name lines of an output of blocks: the first line and each line after an empty one.
std::vector<std::string> names_of(const std::string& out) {
  std::vector<std::string> names;
  bool next_is_name = true;
  for (const std::string& line : lines_of(out)) {
    if (next_is_name) names.push_back(line);
    next_is_name = line.empty();
  }
  return names;
}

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
  // A name relative to the working folder that looks like an option: only -- lets it through.
  dir.write("--base64", "abc");
  const auto in_dir = [this] { ::chdir(dir.path().c_str()); };
  const ProgramResult r = cli_with({"-a", "crc32", "--", "--base64"}, in_dir);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "--base64\n    CRC32: 352441c2\n\n");
  dir.write("-x", "abc");
  EXPECT_EQ(cli_with({"-a", "crc32", "--", "-x"}, in_dir).out, "-x\n    CRC32: 352441c2\n\n");
  EXPECT_EQ(cli_with({"-a", "crc32", "-x"}, in_dir).status, 2);
}

// Every way a run can end, and the exit status it gives. "*** unable to get file size" needs a
// failing size query, which no real file gives: the report tests cover it with a fake.
TEST_F(Cli, ExitStatuses) {
  const std::string abc = dir.write("abc", "abc");
  struct Case {
    const char* what;
    int status;
    const char* out_line;  // a line the report must hold; nullptr: none
    const char* err_part;  // a part of standard error; nullptr: standard error empty
    std::function<ProgramResult()> run;
  };
  const Case cases[] = {
      {"a clean file whose name holds CR LF and \"*** \"", 0, "    CRC32: 352441c2", nullptr,
       [&] { return cli({"-a", "crc32", dir.write("x\r\n*** y", "abc")}); }},
      {"a missing file", 1, "*** file not found", nullptr,
       [&] { return cli({"-a", "crc32", (dir.path() / "missing").string(), abc}); }},
      {"a directory without -r", 1, "*** file not found", "is a folder; use -r to read the files under it",
       [&] { return cli({"-a", "crc32", dir.path().string()}); }},
      // Named on the command line a FIFO is read as a stream (see StandardInputAndPipes); found
      // by a walk it is refused unopened, and no writer waiting on it is disturbed.
      {"a FIFO found by a walk", 1, "***  could not be opened", nullptr,
       [&] {
         const std::filesystem::path walked = dir.path() / "walked";
         std::filesystem::create_directory(walked);
         ::mkfifo((walked / "fifo").c_str(), 0600);
         return cli({"-r", "-a", "crc32", walked.string()});
       }},
      {"a socket", 1, "***  could not be opened", nullptr,
       [&] {
         sockaddr_un address{};
         address.sun_family = AF_UNIX;
         const std::string path = (dir.path() / "socket").string();
         std::snprintf(address.sun_path, sizeof address.sun_path, "%s", path.c_str());
         const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
         ::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address);
         ProgramResult r = cli({"-a", "crc32", path});
         ::close(fd);
         return r;
       }},
      {"a character device", 1, "***  could not be opened", nullptr, [&] { return cli({"-a", "crc32", "/dev/zero"}); }},
      // The program's own memory from address 0: a regular file that fails to read.
      {"a read that fails", 1, "*** read error", nullptr, [&] { return cli({"-a", "crc32", "/proc/self/mem"}); }},
      {"a file that grows while read", 1, "*** file changed while read", nullptr,
       [&] {
         const std::string growing = dir.write("growing", std::string(32 << 20, 'g'));
         std::atomic<bool> done{false};
         std::thread writer([&] {
           const int fd = ::open(growing.c_str(), O_WRONLY | O_APPEND);
           while (!done) ::write(fd, "more", 4);
           ::close(fd);
         });
         ProgramResult r = cli({"-a", "whirlpool", "--jobs", "1", growing});
         done = true;
         writer.join();
         return r;
       }},
      {"output to a full device", 1, nullptr, "cannot write the report",
       [&] {
         return cli_with({"-a", "crc32", abc}, [] {
           const int full = ::open("/dev/full", O_WRONLY);
           ::dup2(full, 1);
         });
       }},
      // With SIGPIPE ignored, the first failed write stops the run: the second file, 16 TiB of
      // holes (hours of reading), is never read through; a run that goes on is ended by the
      // two-minute alarm, and its status is then none.
      {"a reader that has gone", 1, nullptr, "Broken pipe",
       [&] {
         const std::string holes = dir.write("holes", "");
         for (const int shift : {44, 42, 40})
           if (::truncate(holes.c_str(), (std::int64_t{1} << shift) - 4096) == 0) break;
         int pipe_ends[2];
         ::pipe(pipe_ends);
         ::close(pipe_ends[0]);
         ProgramResult r = cli_with({"-a", "crc32", abc, holes}, [&] {
           ::signal(SIGPIPE, SIG_IGN);
           ::dup2(pipe_ends[1], 1);
         });
         ::close(pipe_ends[1]);
         return r;
       }},
      {"an unknown option", 2, nullptr, "unknown option", [&] { return cli({"--frobnicate", abc}); }},
      {"a list of names that cannot be read", 2, nullptr, "cannot read the list of names",
       [&] { return cli({"--files-from", (dir.path() / "no list").string()}); }},
      // Opened, then failing to read: the names before it are reported, and the status is the same.
      {"a list of names that fails to read", 2, "    CRC32: 352441c2", "cannot read the list of names",
       [&] { return cli({"-a", "crc32", abc, "--files-from", dir.path().string()}); }},
  };
  for (const Case& c : cases) {
    const ProgramResult r = c.run();
    EXPECT_EQ(r.status, c.status) << c.what << "\n" << r.out << r.err;
    if (c.out_line != nullptr) {
      const auto lines = lines_of(r.out);
      EXPECT_NE(std::find(lines.begin(), lines.end(), c.out_line), lines.end()) << c.what << "\n" << r.out;
    }
    if (c.err_part != nullptr)
      EXPECT_NE(r.err.find(c.err_part), std::string::npos) << c.what << ": " << r.err;
    else
      EXPECT_EQ(r.err, "") << c.what;
  }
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
      // With no FILE standard input is read (see StandardInputAndPipes), but -r has nothing to walk.
      {{"-r"}, "no file given"},
  };
  for (const Case& c : cases) {
    const ProgramResult r = cli(c.args);
    EXPECT_EQ(r.status, 2) << c.names;
    EXPECT_EQ(r.out, "") << c.names;
    EXPECT_NE(r.err.find(c.names), std::string::npos) << r.err;
  }
}

// getopt's habits: short options bundled and carrying their value, long options shortened to a
// unique prefix, "--name=value" and "--name value", options after the operands (also under
// POSIXLY_CORRECT, which would stop getopt at the first operand). Each way of writing a run must
// give the output of the plain spelling.
TEST_F(Cli, OptionsAreReadAsGetoptReadsThem) {
  const std::string abc = dir.write("abc", "abc");
  const std::string sums = dir.write("abc.md5", "900150983cd24fb0d6963f7d28e17f72  abc\nnot a line\n");
  const std::string tree = (dir.path() / "t").string();
  std::filesystem::create_directories(dir.path() / "t" / "s");
  dir.write("t/x", "abc");
  dir.write("t/s/y", "123");
  std::filesystem::create_directory_symlink(dir.path() / "t" / "s", dir.path() / "t" / "link");
  const ProgramResult help = cli({"--help"});
  ASSERT_EQ(help.status, 0);
  const struct {
    std::vector<std::string> spelled;
    std::vector<std::string> plain;
  } cases[] = {
      {{"-h"}, {"--help"}},
      {{"--he"}, {"--help"}},
      {{"-rL", tree}, {"-r", "-L", tree}},
      {{"-Lr", tree}, {"--recursive", "--dereference", tree}},
      {{"-ra", "crc32", tree}, {"-r", "-a", "crc32", tree}},
      {{"-racrc32", tree}, {"-r", "-a", "crc32", tree}},
      {{"-rj", "1", "-Lacrc32", tree}, {"-r", "-j", "1", "-L", "-a", "crc32", tree}},
      // The rest of a bundle after a letter that takes a value is that value.
      {{"-rj1a", "crc32", tree}, {"-r", "-j", "1a", "crc32", tree}},
      {{"--algo", "md5", abc}, {"-a", "md5", abc}},
      {{"--algo=md5", abc}, {"-a", "md5", abc}},
      {{"--a=md5", "--up", "--cr", abc}, {"--algorithms", "md5", "--upcase", "--crlf", abc}},
      {{"--rec", "--deref", "--algorithms=crc32", tree}, {"-r", "-L", "-a", "crc32", tree}},
      {{"--jo", "2", "--form", "gnu", "-a", "md5", abc}, {"-j2", "--format=gnu", "-amd5", abc}},
      {{abc, "-a", "md5"}, {"-a", "md5", abc}},
      {{"-cw", sums}, {"-c", "-w", sums}},
      {{"-wc", sums}, {"--check", "--warn", sums}},
      {{"--ch", "--qu", sums}, {"-c", "--quiet", sums}},
  };
  for (const auto& c : cases) {
    const auto in_dir = [this] { ::chdir(dir.path().c_str()); };
    const ProgramResult spelled = cli_with(c.spelled, in_dir);
    const ProgramResult plain = cli_with(c.plain, in_dir);
    const std::string what = c.spelled[0] + (c.spelled.size() > 1 ? " " + c.spelled[1] : "");
    EXPECT_NE(plain.out + plain.err, "") << what;
    EXPECT_EQ(spelled.status, plain.status) << what << "\n" << spelled.err;
    EXPECT_EQ(spelled.out, plain.out) << what;
    EXPECT_EQ(spelled.err, plain.err) << what;
  }
  EXPECT_EQ(cli({"-h"}).out, help.out);
  const ProgramResult posix = cli_with({abc, "-a", "md5"}, [] { ::setenv("POSIXLY_CORRECT", "1", 1); });
  EXPECT_EQ(posix.status, 0) << posix.err;
  EXPECT_EQ(posix.out, abc + "\n      MD5: 900150983cd24fb0d6963f7d28e17f72\n\n");
  // After "--" nothing is an option, not even a bundle.
  dir.write("-rL", "abc");
  EXPECT_EQ(cli_with({"-a", "crc32", "--", "-rL"}, [this] { ::chdir(dir.path().c_str()); }).out,
            "-rL\n    CRC32: 352441c2\n\n");
}

// The usage errors of getopt's forms, each the one line our own messages give (getopt's own are
// never printed), then the pointer to --help; nothing is computed.
TEST_F(Cli, MisreadOptionsGiveOneClearLine) {
  const std::string abc = dir.write("abc", "abc");
  const struct {
    std::vector<std::string> args;
    const char* message;
  } cases[] = {
      {{"--s", abc}, "ambiguous option '--s': --status, --strict"},
      {{"--f=x", abc}, "ambiguous option '--f': --format, --files-from"},
      {{"--base64=x", abc}, "option '--base64' takes no value"},
      {{"--bas=x", abc}, "option '--base64' takes no value"},
      {{"-rx", abc}, "unknown option '-x'"},
      {{"-x", abc}, "unknown option '-x'"},
      {{"-r\xC3\xA9", abc}, "unknown option '-\\xC3'"},
      {{"--xyz=1", abc}, "unknown option '--xyz=1'"},
      {{"--=x", abc}, "unknown option '--=x'"},
      {{"-ra"}, "option '-a' needs a list of algorithms"},
      {{"--algo"}, "option '--algo' needs a list of algorithms"},
      {{"-j"}, "option '-j' needs a number of threads"},
      {{"--jobs"}, "option '--jobs' needs a number of threads"},
      {{"--files"}, "option '--files' needs a file of names"},
      {{"--form"}, "--format takes report, gnu, bsd or sfv"},
      {{"--form="}, "--format takes report, gnu, bsd or sfv"},
      {{"-j", "", abc}, "invalid number of threads '' (1 to 256)"},
      {{"-a=md5", abc}, "unknown algorithm '=md5'"},
  };
  for (const auto& c : cases) {
    const ProgramResult r = cli(c.args);
    EXPECT_EQ(r.status, 2) << c.message;
    EXPECT_EQ(r.out, "") << c.message;
    EXPECT_EQ(r.err, std::string("quorvel-cli: ") + c.message + "\nTry 'quorvel-cli --help' for more information.\n");
  }
}

// The hidden --list-algorithms, which the shells' completion asks: every name of the catalogue,
// one a line, each one that -a takes, and nothing in --help names it.
TEST_F(Cli, ListAlgorithmsGivesEveryNameThatDashATakes) {
  const std::string abc = dir.write("abc", "abc");
  const ProgramResult listed = cli({"--list-algorithms"});
  EXPECT_EQ(listed.status, 0);
  EXPECT_EQ(listed.err, "");
  const std::vector<std::string> names = lines_of(listed.out);
  ASSERT_EQ(names.size(), Algorithms().size());
  std::string all_values;
  for (std::size_t i = 0; i < names.size(); ++i) {
    const ProgramResult one = cli({"-a", names[i], abc});
    EXPECT_EQ(one.status, 0) << names[i] << ": " << one.err;
    // One value line, in the catalogue's order.
    const std::vector<std::string> lines = lines_of(one.out);
    ASSERT_EQ(lines.size(), 3u) << names[i];
    const std::string label = lines[1].substr(0, lines[1].find(':'));
    EXPECT_EQ(label.substr(label.find_first_not_of(' ')), Algorithms()[i].name);
    all_values += lines[1] + "\n";
  }
  EXPECT_EQ(abc + "\n" + all_values + "\n", cli({abc}).out);
  EXPECT_EQ(cli({"--help"}).out.find("list-algorithms"), std::string::npos);
}

// A folder named without -r keeps the report's block and gets one hint, from the operands and the
// lists alike; with -r, or for a file that is missing, there is none.
TEST_F(Cli, AFolderWithoutRecursiveGetsAHint) {
  std::filesystem::create_directory(dir.path() / "folder with space");
  dir.write("folder with space/x", "abc");
  const std::string folder = (dir.path() / "folder with space").string();
  const std::string list = dir.write("list", folder + "\n");
  const std::string hint = "quorvel-cli: " + folder + ": is a folder; use -r to read the files under it\n";
  for (const auto& args : {std::vector<std::string>{"-a", "crc32", folder},
                           std::vector<std::string>{"-a", "crc32", "--files-from", list}}) {
    const ProgramResult r = cli(args);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, folder + "\n*** file not found\n\n");
    EXPECT_EQ(r.err, hint);
  }
  const ProgramResult walked = cli({"-r", "-a", "crc32", folder});
  EXPECT_EQ(walked.status, 0);
  EXPECT_EQ(walked.err, "");
  const ProgramResult missing = cli({"-a", "crc32", (dir.path() / "missing").string()});
  EXPECT_EQ(missing.status, 1);
  EXPECT_EQ(missing.err, "");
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

// The kernel entries ("crc32=pclmul", ...) of the --version output.
std::vector<std::string> kernel_entries(const std::string& version) {
  std::vector<std::string> entries;
  for (const std::string& line : lines_of(version)) {
    if (line.rfind("kernels: ", 0) != 0) continue;
    std::size_t start = std::string("kernels: ").size();
    for (std::size_t end; start < line.size(); start = end + 1) {
      end = std::min(line.find(' ', start), line.size());
      entries.push_back(line.substr(start, end - start));
    }
  }
  return entries;
}

// QUORVEL_KERNELS=portable runs the reference kernels (to tell a kernel fault from another), which
// --version shows, and they give the values the chosen kernels give.
TEST_F(Cli, PortableKernelsOnRequestShowInTheVersionAndGiveTheSameValues) {
  const auto kernels = [](const char* choice) {
    return [choice] {
      if (choice != nullptr) ::setenv("QUORVEL_KERNELS", choice, 1);
      else ::unsetenv("QUORVEL_KERNELS");
    };
  };
  const std::vector<std::string> chosen = kernel_entries(cli_with({"--version"}, kernels(nullptr)).out);
  const std::vector<std::string> portable = kernel_entries(cli_with({"--version"}, kernels("portable")).out);
  ASSERT_EQ(chosen.size(), 11u);  // the nine kernel tables and the two pair tables
  ASSERT_EQ(portable.size(), chosen.size());
  // Without the variable some algorithm has a faster kernel than its reference everywhere (the
  // table-driven CRCs), so the two runs must differ.
  EXPECT_NE(std::count_if(chosen.begin(), chosen.end(),
                          [](const std::string& e) { return !e.ends_with("=portable"); }),
            0);
  for (std::size_t i = 0; i < chosen.size(); ++i) {
    const std::string algorithm = chosen[i].substr(0, chosen[i].find('='));
    EXPECT_EQ(portable[i], algorithm + "=portable");
  }

  // Lengths around the block sizes of the kernels and one long enough for their widest loops.
  std::vector<std::string> files;
  for (const std::size_t size : {0, 1, 63, 64, 65, 127, 128, 1000, 100003}) {
    std::string bytes(size, '\0');
    for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>((i * 131 + size) >> 3);
    files.push_back(dir.write("p" + std::to_string(size), bytes));
  }
  std::vector<std::string> args = {"-a", "all"};
  args.insert(args.end(), files.begin(), files.end());
  const ProgramResult fast = cli_with(args, kernels(nullptr));
  const ProgramResult reference = cli_with(args, kernels("portable"));
  EXPECT_EQ(fast.status, 0);
  EXPECT_EQ(reference.status, 0);
  EXPECT_EQ(std::count(fast.out.begin(), fast.out.end(), '\n'), 13 * static_cast<long>(files.size()));
  EXPECT_EQ(reference.out, fast.out);
}

// A tree with names whose byte order differs from a locale's order, a link to a file, a link to
// a folder, a link back up (a loop when followed) and a link to nothing.
class CliTree : public Cli {
 protected:
  void SetUp() override {
    namespace fs = std::filesystem;
    const fs::path t = dir.path() / "t";
    fs::create_directories(t / "a" / "deep");
    fs::create_directories(t / "B");
    dir.write("t/a/deep/x", "abc");
    dir.write("t/a.txt", "abc");
    dir.write("t/B/y", "123456789");
    dir.write("t/_", "");
    dir.write("t/\xC3\xA9", "abc");
    dir.write("t/a/z", "123456789");
    fs::create_directory_symlink("a", t / "link to a");
    fs::create_symlink("a.txt", t / "link to a.txt");
    fs::create_directory_symlink("..", t / "a" / "up");
    fs::create_symlink("nowhere", t / "a" / "broken");
  }
  std::function<void()> in_dir() {
    return [this] { ::chdir(dir.path().c_str()); };
  }
};

TEST_F(CliTree, RecursiveWalksInByteOrderDepthFirst) {
  const ProgramResult r = cli_with({"-a", "crc32", "-r", "t"}, in_dir());
  EXPECT_EQ(r.status, 1) << "the broken link is not found";
  EXPECT_EQ(r.err, "");
  const std::vector<std::string> expected = {"t/B/y", "t/_", "t/a/broken", "t/a/deep/x", "t/a/z",
                                             "t/a.txt", "t/link to a.txt", "t/\xC3\xA9"};
  EXPECT_EQ(names_of(r.out), expected);
  EXPECT_NE(r.out.find("t/a/broken\n*** file not found\n"), std::string::npos);
  EXPECT_NE(r.out.find("t/link to a.txt\n    CRC32: 352441c2\n"), std::string::npos);
  // Sum-file lines take the same names in the same order.
  const ProgramResult gnu = cli_with({"--format", "gnu", "-a", "crc32", "-r", "t/a"}, in_dir());
  EXPECT_EQ(gnu.out, "352441c2  t/a/deep/x\ncbf43926  t/a/z\n");
  EXPECT_EQ(cli_with({"-c", "-r", "t"}, in_dir()).status, 2) << "a walk does not go with --check";
  // A trailing slash is not doubled, and a file named on the line is reported as it is.
  const ProgramResult slash = cli_with({"-a", "crc32", "--recursive", "t/B/", "t/a.txt"}, in_dir());
  EXPECT_EQ(names_of(slash.out), (std::vector<std::string>{"t/B/y", "t/a.txt"}));
}

TEST_F(CliTree, DereferenceFollowsLinksToFoldersButNotLoops) {
  const ProgramResult r = cli_with({"-a", "crc32", "-r", "-L", "t"}, in_dir());
  const std::vector<std::string> expected = {"t/B/y", "t/_", "t/a/broken", "t/a/deep/x", "t/a/z",
                                             "t/a.txt", "t/link to a/broken", "t/link to a/deep/x",
                                             "t/link to a/z", "t/link to a.txt", "t/\xC3\xA9"};
  EXPECT_EQ(names_of(r.out), expected);
  // t/a/up leads back to t, the walk's start, from both places it is reached.
  EXPECT_NE(r.err.find("'t/a/up': file system loop"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("'t/link to a/up': file system loop"), std::string::npos) << r.err;
  // A link named on the line is followed, as find -H does.
  const ProgramResult named = cli_with({"-a", "crc32", "-r", "t/link to a"}, in_dir());
  EXPECT_EQ(names_of(named.out),
            (std::vector<std::string>{"t/link to a/broken", "t/link to a/deep/x", "t/link to a/z"}));
}

TEST_F(CliTree, AFolderThatCannotBeReadIsReportedAndTheWalkGoesOn) {
  namespace fs = std::filesystem;
  fs::create_directories(dir.path() / "t" / "a" / "shut");
  dir.write("t/a/shut/hidden", "abc");
  open_to_all(dir.path());
  fs::permissions(dir.path() / "t" / "a" / "shut", fs::perms::none);
  // Root reads any folder: the walk runs as an unprivileged user then.
  const bool root = ::geteuid() == 0;
  const ProgramResult r = cli_with({"-a", "crc32", "-r", "t"}, [&] {
    ::chdir(dir.path().c_str());
    if (root) become_nobody();
  });
  if (r.status == 126 || r.status == 127) GTEST_SKIP() << "no unprivileged user can run the program here";
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.out.find("t/a/deep/x\n    CRC32: 352441c2\n\nt/a/shut\n***  could not be opened\n\nt/a/z\n"),
            std::string::npos)
      << r.out;
  EXPECT_EQ(r.out.find("hidden"), std::string::npos);
}

TEST_F(CliTree, FilesFromListsAndStandardInput) {
  // Names that only NUL can carry: a line end and a leading blank.
  const std::string odd = dir.write("line\nend", "abc");
  const std::string blank = dir.write(" lead", "123456789");
  const std::string nul_list = dir.write("nul list", odd + '\0' + blank + '\0');
  const ProgramResult nul = cli({"-a", "crc32", "--files-from", nul_list, "-0"});
  EXPECT_EQ(nul.status, 0) << nul.err;
  EXPECT_EQ(nul.out, odd + "\n    CRC32: 352441c2\n\n" + blank + "\n    CRC32: cbf43926\n\n");
  // From standard input; the FILEs given come first, and directories in a list are walked.
  const std::string line_list = dir.write("line list", blank + "\n\n" + (dir.path() / "t" / "B").string() + "\n");
  const ProgramResult lines = cli_with({"-a", "crc32", "-r", "--files-from=-", odd}, input_from(line_list));
  EXPECT_EQ(lines.out, odd + "\n    CRC32: 352441c2\n\n" + blank + "\n    CRC32: cbf43926\n\n" +
                           (dir.path() / "t" / "B" / "y").string() + "\n    CRC32: cbf43926\n\n");
  // An empty list is an empty run.
  const ProgramResult none = cli_with({"--files-from", "-", "-0"}, input_from(dir.write("empty", "")));
  EXPECT_EQ(none.status, 0);
  EXPECT_EQ(none.out, "");
}

TEST_F(CliTree, WalksAndListsGiveTheSameOutputOnAnyNumberOfThreads) {
  for (int i = 0; i < 6; ++i) dir.write("t/a/big" + std::to_string(i), std::string(300000 + 4099 * i, static_cast<char>('k' + i)));
  std::string list;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(dir.path() / "t"))
    list += entry.path().string() + '\0';
  const std::string list_file = dir.write("list", list);
  for (const std::vector<std::string>& source :
       {std::vector<std::string>{"-r", (dir.path() / "t").string()}, std::vector<std::string>{"--files-from", list_file, "-0"}}) {
    std::vector<std::string> one = {"-a", "crc32,sha1,whirlpool", "-j", "1"}, eight = {"-a", "crc32,sha1,whirlpool", "-j8"};
    one.insert(one.end(), source.begin(), source.end());
    eight.insert(eight.end(), source.begin(), source.end());
    const ProgramResult serial = cli(one);
    EXPECT_GE(names_of(serial.out).size(), 10u);
    EXPECT_EQ(cli(eight).out, serial.out) << source[0];
  }
}

// Threads that the system will not give: the run falls back to fewer, down to none but the main
// thread, with the same output. Limits are not enforced on root, so the run is an unprivileged one.
TEST_F(CliTree, NoThreadsToBeHadGivesTheSameOutput) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to run the program as another user";
  for (int i = 0; i < 4; ++i) dir.write("t/a/big" + std::to_string(i), std::string(900000 + 7 * i, static_cast<char>('q' + i)));
  open_to_all(dir.path());
  const std::vector<std::string> args = {"-a", "all", "--jobs", "8", "-r", (dir.path() / "t").string()};
  const ProgramResult free_run = cli(args);
  ASSERT_EQ(free_run.status, 1);  // the broken link
  for (const rlim_t processes : {1, 2, 3}) {
    const ProgramResult limited = cli_with(args, [processes] {
      // LeakSanitizer's check at the exit needs a thread of its own, which the limit denies.
      const char* asan = std::getenv("ASAN_OPTIONS");
      ::setenv("ASAN_OPTIONS", (std::string(asan != nullptr ? asan : "") + ":detect_leaks=0").c_str(), 1);
      become_nobody();
      const rlimit limit{processes, processes};
      ::setrlimit(RLIMIT_NPROC, &limit);
    });
    if (limited.status == 126 || limited.status == 127) GTEST_SKIP() << "nobody cannot run the program here";
    EXPECT_EQ(limited.status, 1) << processes << " processes: " << limited.err;
    EXPECT_EQ(limited.out, free_run.out) << processes << " processes";
    EXPECT_EQ(limited.err, "") << processes << " processes";
  }
}

// Control characters from the command line or from names reach standard error escaped.
TEST_F(Cli, MessagesShowControlCharactersEscaped) {
  const std::string escape = "\x1b]0;owned\x07\x1b[2J";
  const std::string shown = "\\x1B]0;owned\\x07\\x1B[2J";
  struct Case {
    const char* what;
    std::vector<std::string> args;
  };
  const Case cases[] = {
      {"an unknown option", {"--" + escape}},
      {"an unknown algorithm", {"-a", escape, "f"}},
      {"a bad thread count", {"--jobs", escape, "f"}},
      {"a list of names that cannot be read", {"--files-from", (dir.path() / escape).string()}},
  };
  for (const Case& c : cases) {
    const ProgramResult r = cli(c.args);
    EXPECT_EQ(r.status, 2) << c.what;
    EXPECT_EQ(r.err.find('\x1b'), std::string::npos) << c.what;
    EXPECT_EQ(r.err.find('\x07'), std::string::npos) << c.what;
    EXPECT_NE(r.err.find(shown), std::string::npos) << c.what << ": " << r.err;
  }
  // A loop note names a folder of the walk.
  namespace fs = std::filesystem;
  fs::create_directories(dir.path() / ("d" + escape));
  fs::create_directory_symlink(".", dir.path() / ("d" + escape) / "self\n");
  const ProgramResult loop = cli({"-r", "-L", dir.path().string()});
  EXPECT_NE(loop.err.find("d" + shown + "/self\\n'"), std::string::npos) << loop.err;
  EXPECT_EQ(loop.err.find('\x1b'), std::string::npos);
}

TEST_F(Cli, HelpDescribesTheWalkTheListsAndTheProgressLine) {
  const std::string help = cli({"--help"}).out;
  for (const char* option : {"-r, --recursive", "-L, --dereference", "--files-from=LIST", "-0, --null",
                             "--progress", "--no-progress"})
    EXPECT_NE(help.find(option), std::string::npos) << option;
  // The progress line is never forced on a pipe by default, and both switches are taken.
  const std::string abc = dir.write("abc", "abc");
  for (const char* option : {"--progress", "--no-progress"}) {
    const ProgramResult r = cli({option, "-a", "crc32", abc});
    EXPECT_EQ(r.status, 0) << option;
    EXPECT_EQ(r.out, abc + "\n    CRC32: 352441c2\n\n") << option;
  }
}

// --help names what -c reads and --format writes, the exit statuses and where the window's
// settings live; and its examples, one per mode, run as written (through the shell, in a folder
// holding the files they name) and succeed.
TEST_F(Cli, HelpShowsTheFormatsExitStatusesSettingsAndExamplesThatWork) {
  const std::string help = cli({"--help"}).out;
  for (const char* part : {"'<value>  <name>'", "'<ALG> (<name>) = <value>'", "SFV ('<name> <CRC32>')",
                           "Quorvel's reports", "Exit status:\n  0  ", "\n  1  ", "\n  2  ",
                           "beside the executable", "$XDG_CONFIG_HOME/quorvel/quorvel.INI"})
    EXPECT_NE(help.find(part), std::string::npos) << part;
  std::filesystem::create_directory(dir.path() / "photos");
  dir.write("notes.txt", "abc");
  dir.write("a.iso", "iso");
  dir.write("photos/one.jpg", "1");
  const std::string program_folder = std::filesystem::path(QUORVEL_CLI).parent_path().string();
  std::vector<std::string> modes;
  for (const std::string& line : lines_of(help.substr(help.find("\nExamples:\n")))) {
    if (line.rfind("  quorvel-cli ", 0) == 0) {
      const ProgramResult r = test_support::run_program("/bin/sh", {"-c", line.substr(2)}, [&] {
        ::chdir(dir.path().c_str());
        ::setenv("PATH", (program_folder + ":/usr/bin:/bin").c_str(), 1);
      });
      EXPECT_EQ(r.status, 0) << line << "\n" << r.err;
      EXPECT_EQ(r.err, "") << line;
    } else if (line.rfind("                         ", 0) == 0) {
      modes.push_back(line.substr(25, line.find(':') - 25));
    }
  }
  EXPECT_EQ(modes, (std::vector<std::string>{"report", "sum file", "check", "walk", "update", "audit"}));
  EXPECT_EQ(test_support::slurp(dir.path() / "photos/SHA256SUMS"),
            "6b86b273ff34fce19d6b804eff5a3f5747ada4eaa22f1d49c01e52ddb7875b4b  one.jpg\n");
  // The sum file of the example, as coreutils writes it and checks it.
  EXPECT_EQ(test_support::slurp(dir.path() / "SHA256SUMS"),
            "e0e4548df88a35d5854d052281c5deedad16f286f82cb2c23f2f9dea494834ac  a.iso\n");
  const ProgramResult peer = test_support::run_program("/bin/sh", {"-c", "sha256sum -c SHA256SUMS"},
                                                       [&] { ::chdir(dir.path().c_str()); });
  EXPECT_EQ(peer.out, "a.iso: OK\n") << peer.err;
}

namespace {

// What a progress line on a pipe, made by draw with no wait between redraws, wrote there by the
// time it was taken down.
std::string drawn(std::size_t files, std::int64_t bytes, const std::function<void(ProgressLine&)>& draw) {
  int ends[2];
  if (::pipe(ends) != 0) return "(no pipe)";
  {
    ProgressLine line(ends[1], files, bytes, std::chrono::milliseconds(0));
    draw(line);
  }
  ::close(ends[1]);
  std::string got;
  char buffer[4096];
  for (ssize_t n; (n = ::read(ends[0], buffer, sizeof buffer)) > 0;) got.append(buffer, static_cast<std::size_t>(n));
  ::close(ends[0]);
  return got;
}

}  // namespace

// The progress line itself, drawn into a pipe with no wait between redraws.
TEST(ProgressLine, DrawsInPlaceAndTakesItselfDownAroundOutput) {
  std::string written;
  const std::string got = drawn(2, 3000, [&](ProgressLine& line) {
    line.update(0, 1000, 2000);
    line.update(0, 2000, 2000);
    line.finished(0, [&] { written = "block 1"; });
    line.update(1, 500, 1000);
  });
  EXPECT_EQ(written, "block 1");
  // Every drawing starts at the line's start; the line is blanked before the block and at the end.
  ASSERT_FALSE(got.empty());
  EXPECT_EQ(got.front(), '\r');
  EXPECT_NE(got.find("\rfile 1 of 2: 1000 B of 2.0 KiB, "), std::string::npos) << got;
  EXPECT_NE(got.find("\rfile 2 of 2: 500 B of 1000 B, "), std::string::npos) << got;
  EXPECT_EQ(got.find('\n'), std::string::npos);
  const std::size_t last_text = got.find_last_not_of(" \r");
  EXPECT_LT(last_text, got.rfind('\r', got.size() - 2)) << "the end blanks the line";
  EXPECT_EQ(got.back(), '\r');
  // The blanks cover every column of the last drawing: the piece before them is that drawing.
  const std::size_t blanks_start = got.rfind('\r', got.size() - 2);
  const std::size_t drawing_start = got.rfind('\r', blanks_start - 1);
  ASSERT_NE(drawing_start, std::string::npos);
  const std::string drawing = got.substr(drawing_start + 1, blanks_start - drawing_start - 1);
  EXPECT_EQ(drawing.rfind("file 2 of 2: ", 0), 0u) << drawing;
  EXPECT_EQ(got.substr(blanks_start + 1, got.size() - blanks_start - 2), std::string(drawing.size(), ' '));
}

// Files learnt as the run goes (a sum file checked a batch at a time) grow the count; lines
// written aside take the line down without counting a file.
TEST(ProgressLine, CountsFilesAddedLaterAndTakesItselfDownForOtherLines) {
  std::string written;
  const std::string got = drawn(0, 0, [&](ProgressLine& line) {
    line.AddFiles(2, 3000);
    line.update(0, 1000, 2000);
    line.Aside([&] { written += "warning;"; });
    line.finished(0, [&] { written += "verdict 1;"; });
    line.AddFiles(1, 500);
    line.update(1, 500, 1000);
  });
  EXPECT_EQ(written, "warning;verdict 1;");
  EXPECT_NE(got.find("\rfile 1 of 2: 1000 B of 2.0 KiB, "), std::string::npos) << got;
  EXPECT_NE(got.find("\rfile 2 of 3: 500 B of 1000 B, "), std::string::npos) << got;
  // Taken down (blanks over it) after the first drawing, before the second.
  const std::size_t first = got.find("\rfile 1 of 2");
  const std::size_t blank = got.find("\r                ", first);
  EXPECT_LT(blank, got.find("\rfile 2 of 3")) << got;
}

TEST(ProgressLine, Wording) {
  EXPECT_EQ(ProgressLine::Text(3, 120, 1288490189, 4294967296, 369098752, 8.2, 200),
            "file 3 of 120: 1.2 GiB of 4.0 GiB, 352.0 MiB/s, 0:09 left");
  EXPECT_EQ(ProgressLine::Text(1, 1, 512, -1, 0, -1, 200), "file 1 of 1: 512 B (size unknown)");
  EXPECT_EQ(ProgressLine::Text(2, 3, 0, ProgressLine::NotBegun, 0, -1, 200), "file 2 of 3: 0 B");
  EXPECT_EQ(ProgressLine::Text(1, 1, 0, 0, 1024, 3725, 200), "file 1 of 1: 0 B of 0 B, 1.0 KiB/s, 1:02:05 left");
  // Cut short of the last column, so that it never wraps.
  EXPECT_EQ(ProgressLine::Text(3, 120, 1288490189, 4294967296, 369098752, 8.2, 20), "file 3 of 120: 1.2 ");
}

// Away from a terminal the blocks gather in a buffer, but not while a long read goes on: the
// blocks before it are written out first, so that a reader sees them (or is found gone) at once.
TEST_F(Cli, TheBlocksBeforeALongReadAreWrittenOutFirst) {
  const std::string abc = dir.write("abc", "abc");
  // 16 TiB of holes (or less where the file system allows no such size): hours of reading.
  const std::string holes = dir.write("holes", "");
  for (const int shift : {44, 42, 40})
    if (::truncate(holes.c_str(), (std::int64_t{1} << shift) - 4096) == 0) break;
  const std::string out = (dir.path() / "out").string();
  const std::string program = QUORVEL_CLI;
  const pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    const int fd = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    ::dup2(fd, 1);
    ::alarm(120);
    ::execl(program.c_str(), program.c_str(), "-a", "crc32", "--jobs", "1", abc.c_str(), holes.c_str(),
            static_cast<char*>(nullptr));
    ::_exit(127);
  }
  const std::string expected = abc + "\n    CRC32: 352441c2\n\n";
  std::string written;
  for (int wait = 0; wait < 600 && written != expected; ++wait) {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    written = test_support::slurp(out);
  }
  int status = 0;
  const bool still_running = ::waitpid(pid, &status, WNOHANG) == 0;
  ::kill(pid, SIGKILL);
  ::waitpid(pid, &status, 0);
  EXPECT_TRUE(still_running) << "the long read ended";
  EXPECT_EQ(written, expected);
}

}  // namespace

namespace {

// Runs a bash script in the folder, with $CLI the program; standard input is /dev/null unless the
// script says otherwise.
ProgramResult bash(const std::filesystem::path& folder, const std::string& script) {
  return test_support::run_program("/bin/bash", {"-c", "cd \"$1\" && CLI=\"$2\" && " + script, "bash", folder.string(), QUORVEL_CLI});
}

}  // namespace

// Standard input, pipes and FIFOs named on the command line are read to their end and reported
// under the name given, as md5sum and sha256sum report them: each row's output is compared with
// the peer's for the same input in the same shell.
TEST_F(Cli, StandardInputAndPipesAreReadAsStreams) {
  dir.write("f", "hello world\n");
  // Several read blocks and a tail, so that the end of a pipe is not the end of one read.
  std::string big(5 * 1000 * 1000 + 17, '\0');
  for (std::size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>((i * 2654435761u) >> 13);
  dir.write("big", big);
  struct Case {
    const char* what;
    const char* ours;
    const char* peer;
  };
  const Case cases[] = {
      {"- from a pipe", "cat f | $CLI --format gnu -a md5 -", "cat f | md5sum -"},
      {"no FILE: standard input", "cat f | $CLI --format gnu -a sha256", "cat f | sha256sum"},
      {"/dev/stdin", "cat f | $CLI --format gnu -a sha256 /dev/stdin", "cat f | sha256sum /dev/stdin"},
      {"a process substitution", "$CLI --format gnu -a md5 <(cat f)", "md5sum <(cat f)"},
      {"tagged", "cat f | $CLI --format bsd -a sha256 -", "cat f | sha256sum --tag -"},
      {"a large pipe", "cat big | $CLI --format gnu -a sha256 -", "cat big | sha256sum -"},
      {"- twice: the second is empty", "cat f | $CLI --format gnu -a md5 - f -", "cat f | md5sum - f -"},
      {"- a regular file, from its offset", "{ head -c 3 >/dev/null; $CLI --format gnu -a md5 -; } < f",
       "{ head -c 3 >/dev/null; md5sum -; } < f"},
      {"- empty", "$CLI --format gnu -a md5 - </dev/null", "md5sum - </dev/null"},
      {"a named FIFO with a writer", "rm -f p; mkfifo p; { cat big > p & } ; $CLI --format gnu -a md5 p",
       "rm -f p; mkfifo p; { cat big > p & } ; md5sum p"},
      {"-r still reads a FIFO named", "rm -f p; mkfifo p; { cat f > p & } ; $CLI -r --format gnu -a md5 p",
       "rm -f p; mkfifo p; { cat f > p & } ; md5sum p"},
  };
  for (const Case& c : cases) {
    const ProgramResult ours = bash(dir.path(), c.ours);
    const ProgramResult peer = bash(dir.path(), c.peer);
    ASSERT_EQ(peer.status, 0) << c.what << ": " << peer.err;
    EXPECT_EQ(ours.status, 0) << c.what << ": " << ours.err;
    EXPECT_EQ(ours.out, peer.out) << c.what;
    EXPECT_EQ(ours.err, "") << c.what;
  }
  // Every algorithm of the report: standard input gives the file's block under the name "-".
  const ProgramResult named = cli({(dir.path() / "big").string()});
  const ProgramResult piped = bash(dir.path(), "cat big | $CLI -");
  ASSERT_EQ(named.status, 0);
  EXPECT_EQ(piped.status, 0) << piped.err;
  EXPECT_EQ(piped.out, "-" + named.out.substr(named.out.find('\n')));
}

// A terminal on standard input with no FILE is a usage error, not a wait on the keyboard; '-'
// reads the terminal as any stream.
TEST_F(Cli, NoFileWithATerminalOnStandardInputIsAUsageError) {
  int master = -1;
  int slave = -1;
  if (::openpty(&master, &slave, nullptr, nullptr, nullptr) != 0) GTEST_SKIP() << "no pseudo-terminal to be had";
  const ProgramResult r = cli_with({"-a", "md5"}, [&] { ::dup2(slave, 0); });
  EXPECT_EQ(r.status, 2);
  EXPECT_NE(r.err.find("standard input is a terminal"), std::string::npos) << r.err;
  EXPECT_EQ(r.out, "");
  // The end of input typed on the terminal (^D at the start of a line) ends the read.
  ASSERT_EQ(::write(master, "abc\n\x04", 5), 5);
  const ProgramResult typed = cli_with({"--format", "gnu", "-a", "md5", "-"}, [&] { ::dup2(slave, 0); });
  EXPECT_EQ(typed.status, 0) << typed.err;
  EXPECT_EQ(typed.out, "0bee89b07a248e27c83fc3d5951213c1  -\n");
  ::close(master);
  ::close(slave);
}
