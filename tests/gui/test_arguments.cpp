// The window program's command line, run as a process: --help and --version without a display,
// usage errors, files reported at start as quorvel-cli reports them, and a sum file checked as
// quorvel-cli -c checks it. The window shows its report through the QUORVEL_TEST_REPORT hook.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/support/run_program.h"
#include "tests/support/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using test_support::ProgramResult;
using test_support::run_program;
using test_support::slurp;
using test_support::TempDir;

// A copy of the window program in a folder of its own: its settings file is its own too, beside
// it, and no run here touches the build folder's.
class WindowProgram : public ::testing::Test {
 protected:
  void SetUp() override {
    program = (dir.path() / "bin" / "quorvel").string();
    fs::create_directories(dir.path() / "bin");
    fs::copy_file(QUORVEL_WINDOW, program);
    fs::create_directories(dir.path() / "files");
    fs::create_directories(dir.path() / "config");
  }

  std::string file(const std::string& name, const std::string& content) const {
    return dir.write("files/" + name, content);
  }

  // The program in the files' folder, on the offscreen platform; with a report file, the window
  // writes its report there when its run has ended and quits.
  ProgramResult window(const std::vector<std::string>& args, const std::string& report = {}) const {
    const std::string files = (dir.path() / "files").string();
    const std::string config = (dir.path() / "config").string();
    return run_program(program, args, [&] {
      if (::chdir(files.c_str()) != 0) ::_exit(126);
      ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
      ::setenv("XDG_CONFIG_HOME", config.c_str(), 1);
      ::unsetenv("QUORVEL_TEST_REPORT");
      if (!report.empty()) ::setenv("QUORVEL_TEST_REPORT", report.c_str(), 1);
      // A run that never ends must fail the test, not hang it.
      ::alarm(60);
    });
  }

  // What the window showed for the arguments, through the hook.
  std::string window_report(const std::vector<std::string>& args) const {
    const std::string report = (dir.path() / "report.txt").string();
    fs::remove(report);
    const ProgramResult run = window(args, report);
    EXPECT_EQ(run.status, 0) << run.err;
    return fs::exists(report) ? slurp(report) : "(no report written)";
  }

  // quorvel-cli in the files' folder, standard error after standard output.
  ProgramResult cli(const std::vector<std::string>& args) const {
    const std::string files = (dir.path() / "files").string();
    return run_program(QUORVEL_CLI, args, [&] {
      if (::chdir(files.c_str()) != 0) ::_exit(126);
      // The command line reads "-" as standard input, the window as the file of that name:
      // standard input is that file, where there is one, so that both read the same bytes.
      if (const int in = ::open("-", O_RDONLY); in >= 0) ::dup2(in, 0);
    });
  }

  TempDir dir;
  std::string program;
};

// ---- Answered before any window exists ----

// On the X11 platform with no display, building the application would end the program with
// Qt's own error: these answers must come before it.
ProgramResult without_display(const std::string& program, const std::vector<std::string>& args) {
  return run_program(program, args, [] {
    ::unsetenv("DISPLAY");
    ::unsetenv("WAYLAND_DISPLAY");
    ::setenv("QT_QPA_PLATFORM", "xcb", 1);
  });
}

TEST_F(WindowProgram, HelpVersionAndUsageErrorsNeedNoDisplay) {
  const std::string help_start = "Usage: quorvel [FILE]...\n  or:  quorvel --check [SUMFILE]\n";
  const std::string try_help = "Try 'quorvel --help' for more information.\n";
  struct Case {
    std::vector<std::string> args;
    int status;
    std::string out_start;  // what standard output begins with
    std::string err;
  };
  const Case cases[] = {
      {{"--help"}, 0, help_start, ""},
      {{"-h"}, 0, help_start, ""},
      {{"a.txt", "--help"}, 0, help_start, ""},
      {{"--version"}, 0, "quorvel " QUORVEL_VERSION "\n", ""},
      {{"--bogus"}, 2, "", "quorvel: unknown option '--bogus'\n" + try_help},
      {{"a.txt", "-x"}, 2, "", "quorvel: unknown option '-x'\n" + try_help},
      // Qt's own options are not taken from the command line, where a file's name could be one.
      {{"-platform", "offscreen"}, 2, "", "quorvel: unknown option '-platform'\n" + try_help},
      {{"--check", "a.sha256", "b.md5"}, 2, "", "quorvel: --check takes one sum file\n" + try_help},
  };
  for (const Case& c : cases) {
    const ProgramResult run = without_display(program, c.args);
    SCOPED_TRACE(c.args.front());
    EXPECT_EQ(run.status, c.status) << run.err;
    EXPECT_EQ(run.out.substr(0, c.out_start.size()), c.out_start);
    if (c.out_start.empty()) {
      EXPECT_EQ(run.out, "");
    }
    EXPECT_EQ(run.err, c.err);
  }
  EXPECT_EQ(without_display(program, {"--version"}).out, "quorvel " QUORVEL_VERSION "\n");
}

TEST_F(WindowProgram, HelpThatCannotBeWrittenIsAFailure) {
  if (!fs::exists("/dev/full")) GTEST_SKIP() << "/dev/full is missing";
  for (const char* option : {"--help", "--version"}) {
    const ProgramResult run = run_program("/bin/sh", {"-c", "exec \"$0\" \"$1\" > /dev/full", program, option});
    EXPECT_EQ(run.status, 1) << option;
  }
}

// ---- Files reported at start ----

TEST_F(WindowProgram, FilesGivenAreReportedAsQuorvelCliReportsThem) {
  file("b.txt", "abc");
  file("a b.txt", "123456789");
  file("line\nfeed", "x");
  file("caf\xe9.txt", "\xff\xfe");
  file("empty", "");
  file("-", "dash");
  file("--help", "not an option");
  // In the order given, not sorted; a missing file gets its error block; names after "--" are
  // files whatever they look like.
  const std::vector<std::string> names = {"b.txt", "a b.txt", "line\nfeed", "caf\xe9.txt", "missing", "empty", "-"};
  std::vector<std::string> args = names;
  args.insert(args.end(), {"--", "--help"});
  std::vector<std::string> cli_args = {"--crlf"};
  cli_args.insert(cli_args.end(), args.begin(), args.end());
  const ProgramResult expected = cli(cli_args);
  ASSERT_EQ(expected.status, 1) << "quorvel-cli finds the missing file";
  ASSERT_NE(expected.out.find("*** file not found"), std::string::npos);
  EXPECT_EQ(window_report(args), expected.out);
  // The run ended through the hook, which saves no settings.
  EXPECT_FALSE(fs::exists(dir.path() / "bin" / "quorvel.INI"));
}

TEST_F(WindowProgram, TheRunTakesTheCheckSumsFromTheSettingsFile) {
  const std::string settings =
      "[Options]\r\nAdler32=0\r\nCRC16=0\r\nCRC32=1\r\nCRC64=0\r\nMD5=0\r\nSHA1=0\r\nSHA224=0\r\nSHA256=1\r\n"
      "SHA384=0\r\nSHA512=0\r\nWhirlpool=0\r\nUpcase=1\r\nBase64=0\r\n";
  dir.write("bin/quorvel.INI", settings);
  file("abc", "abc");
  const ProgramResult expected = cli({"--crlf", "--upcase", "-a", "crc32,sha256", "abc"});
  ASSERT_EQ(expected.status, 0);
  EXPECT_EQ(window_report({"abc"}), expected.out);
  EXPECT_EQ(slurp(dir.path() / "bin" / "quorvel.INI"), settings);
}

// ---- A sum file checked at start ----

// quorvel-cli -c's lines as a terminal shows them (standard error among standard output), as the
// window shows them: without the program's name, CR LF line ends and an empty line to end.
std::string cli_check_as_window(const std::string& folder, const std::string& sums) {
  const ProgramResult run = run_program("/bin/sh", {"-c", "cd \"$1\" && exec \"$0\" -c \"$2\" 2>&1", QUORVEL_CLI, folder, sums});
  EXPECT_EQ(run.status, 1) << run.out;
  std::string text;
  for (std::size_t start = 0; start < run.out.size();) {
    const std::size_t end = std::min(run.out.find('\n', start), run.out.size());
    std::string line = run.out.substr(start, end - start);
    if (line.starts_with("quorvel-cli: ")) line.erase(0, 13);
    text += line + "\r\n";
    start = end + 1;
  }
  return text + "\r\n";
}

TEST_F(WindowProgram, CheckRunsTheSumFilesCheckAsQuorvelCliChecksIt) {
  file("good", "abc");
  file("bad", "abd");
  file("name with spaces", "");
  const std::string sums =
      "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad  good\n"
      "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad  bad\n"
      "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855  name with spaces\n"
      "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855  gone\n"
      "not a sum line\n";
  file("list.sha256", sums);
  const std::string shown = window_report({"--check", "list.sha256"});
  // The lines of quorvel-cli -c, after one that names the sum file and the folder of its names and
  // with the counts before the warnings.
  const std::string cli = cli_check_as_window((dir.path() / "files").string(), "list.sha256");
  const std::size_t warnings = cli.find("WARNING");
  ASSERT_NE(warnings, std::string::npos) << cli;
  EXPECT_EQ(shown, "Checking list.sha256, names read from " + (dir.path() / "files").string() + ":\r\n" +
                       cli.substr(0, warnings) + "2 OK, 1 FAILED, 1 missing\r\n" + cli.substr(warnings));
  EXPECT_NE(shown.find(":\r\ngood: OK\r\nbad: FAILED\r\nname with spaces: OK\r\n"), std::string::npos) << shown;

  // A sum file that cannot be read is told, and the run still ends.
  const std::string missing = window_report({"--check", "no such.md5"});
  EXPECT_NE(missing.find("no such.md5"), std::string::npos) << missing;
}

}  // namespace
