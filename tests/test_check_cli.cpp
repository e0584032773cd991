// quorvel-cli --check and --format end to end, beside the peers: the sum files we write are the
// bytes coreutils writes and pass its checkers and rhash's; what they write, we check; and for the
// cases md5sum -c and sha256sum -c cover, our standard output and exit status are theirs.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <filesystem>

#include "tests/support/run_program.h"
#include "tests/support/temp_dir.h"

namespace {

using test_support::ProgramResult;
using test_support::TempDir;

ProgramResult cli(const std::vector<std::string>& args) { return test_support::run_program(QUORVEL_CLI, args); }

// Runs a shell script in the folder; $CLI is quorvel-cli.
ProgramResult sh(const std::filesystem::path& folder, const std::string& script) {
  return test_support::run_program("/bin/sh", {"-c", "cd \"$1\" && CLI=\"$2\" && " + script, "sh", folder.string(), QUORVEL_CLI});
}

bool have(const std::string& program) {
  return sh(std::filesystem::temp_directory_path(), "command -v " + program + " >/dev/null").status == 0;
}

const char* const names[] = {"plain", "with  two spaces", "back\\slash", "line\nfeed", "both\\and\nboth", "cr\rname"};
const char* const coreutils_algorithms[] = {"md5", "sha1", "sha224", "sha256", "sha384", "sha512"};

class CheckCli : public ::testing::Test {
 protected:
  TempDir dir;
  // The files of every test, by their awkward names, with different contents.
  void write_files() {
    int i = 0;
    for (const char* name : names) dir.write(name, std::string("content ") + std::to_string(i++));
  }
  std::string list_all() {
    std::string list;
    for (const char* name : names) list += " '" + std::string(name) + "'";
    return list;
  }
};

TEST_F(CheckCli, GnuAndBsdFormatsAreWhatCoreutilsWritesAndPassItsCheck) {
  if (!have("sha256sum")) GTEST_SKIP() << "coreutils' sha256sum is not installed";
  write_files();
  for (const char* algorithm : coreutils_algorithms) {
    const std::string tool = std::string(algorithm) + "sum";
    for (const auto& [format, tool_option] : {std::pair{"gnu", ""}, std::pair{"bsd", " --tag"}}) {
      const ProgramResult ours = sh(dir.path(), "\"$CLI\" --format " + std::string(format) + " -a " + algorithm + list_all() + " > SUMS && cat SUMS");
      const ProgramResult theirs = sh(dir.path(), tool + tool_option + list_all());
      EXPECT_EQ(ours.status, 0) << tool << " " << format << ours.err;
      EXPECT_EQ(ours.out, theirs.out) << tool << " " << format;
      const ProgramResult checked = sh(dir.path(), tool + " -c SUMS");
      EXPECT_EQ(checked.status, 0) << tool << " " << format << checked.err;
      EXPECT_EQ(checked.out.find("FAILED"), std::string::npos);
      // And we read back what we wrote, with coreutils' verdict lines; a carriage return in a name
      // we show escaped, where coreutils 9.1 prints it as it is.
      std::string expected = checked.out;
      const std::string raw_cr = "cr\rname: OK";
      expected.replace(expected.find(raw_cr), raw_cr.size(), "\\cr\\rname: OK");
      // 128 untagged digits in a file named SUMS may be SHA512 or Whirlpool: we say which matched.
      for (std::size_t at = 0; std::string(algorithm) == "sha512" && std::string(format) == "gnu" &&
                               (at = expected.find(": OK\n", at)) != std::string::npos;)
        at = expected.replace(at, 5, ": OK (SHA512)\n").find('\n', at) + 1;
      const ProgramResult ours_checked = sh(dir.path(), "\"$CLI\" -c SUMS");
      EXPECT_EQ(ours_checked.status, 0) << tool << " " << format << ours_checked.err;
      EXPECT_EQ(ours_checked.out, expected) << tool << " " << format;
    }
  }
}

// The cases of a check whose standard output and exit status coreutils fixes: every option, a
// changed file, a missing one, improperly formatted lines, CR LF, nothing to check.
TEST_F(CheckCli, CheckGivesCoreutilsOutputAndExitStatus) {
  if (!have("sha256sum") || !have("md5sum")) GTEST_SKIP() << "coreutils' sha256sum and md5sum are not installed";
  for (const char* name : {"a", "with space", "back\\slash", "line\nfeed", "changed"}) dir.write(name, name);
  ASSERT_EQ(sh(dir.path(), "sha256sum a 'with space' 'back\\slash' \"$(printf 'line\\nfeed')\" changed > good.sha256 && "
                           "md5sum --tag a changed > good.md5 && printf x >> changed && "
                           "cp good.sha256 missing.sha256 && sha256sum a | sed 's/  a/  gone/' >> missing.sha256 && "
                           "(echo junk; cat good.sha256; echo '# comment'; echo; echo 'd41d8cd98f00b204e9800998ecf8427e  a') > improper.sha256 && "
                           "sed 's/$/\\r/' good.sha256 > crlf.sha256 && "
                           "sha256sum a | sed 's/  a/  gone/' > only-missing.sha256 && "
                           "echo '# nothing' > none.sha256 && : > empty.sha256")
                .status,
            0);
  const char* const options[] = {"", "--quiet", "--status", "--warn", "--strict", "--ignore-missing",
                                 "--ignore-missing --strict --quiet"};
  struct Peer {
    const char* tool;
    const char* list;
  };
  const Peer lists[] = {{"sha256sum", "good.sha256"},    {"md5sum", "good.md5"},
                        {"sha256sum", "missing.sha256"}, {"sha256sum", "improper.sha256"},
                        {"sha256sum", "crlf.sha256"},    {"sha256sum", "only-missing.sha256"},
                        {"sha256sum", "none.sha256"},    {"sha256sum", "empty.sha256"}};
  for (const Peer& peer : lists) {
    for (const char* option : options) {
      const std::string args = std::string(" -c ") + option + " " + peer.list;
      // -a takes only the peer's algorithm from the list, as the peer does.
      const std::string algorithm = std::string(peer.tool) == "md5sum" ? "md5" : "sha256";
      const ProgramResult theirs = sh(dir.path(), std::string(peer.tool) + args);
      const ProgramResult ours = sh(dir.path(), "\"$CLI\" -a " + algorithm + args);
      EXPECT_EQ(ours.out, theirs.out) << peer.list << " " << option;
      EXPECT_EQ(ours.status, theirs.status) << peer.list << " " << option << "\n" << ours.err;
      // Without -a, every algorithm: the same, the improperly formatted MD5 line aside.
      if (std::string(peer.list) != "improper.sha256") {
        const ProgramResult any = sh(dir.path(), "\"$CLI\"" + args);
        EXPECT_EQ(any.out, theirs.out) << peer.list << " " << option;
        EXPECT_EQ(any.status, theirs.status) << peer.list << " " << option;
      }
    }
  }
  // From standard input, names are relative to the current folder.
  const ProgramResult theirs = sh(dir.path(), "sha256sum -c < good.sha256");
  EXPECT_EQ(sh(dir.path(), "\"$CLI\" -c < good.sha256").out, theirs.out);
  EXPECT_EQ(sh(dir.path(), "\"$CLI\" -c - < good.sha256").out, theirs.out);
}

// Several sum files: the exit status is that of the worst, whichever comes last, as coreutils gives it.
TEST_F(CheckCli, SeveralSumFilesFailWhenAnyFails) {
  if (!have("md5sum")) GTEST_SKIP() << "coreutils' md5sum is not installed";
  dir.write("a", "abc");
  ASSERT_EQ(sh(dir.path(), "md5sum a > good.md5 && md5sum a | sed 's/^./0/;s/^00/11/' > bad.md5 && "
                           "echo junk > none.md5").status,
            0);
  for (const char* lists : {"bad.md5 good.md5", "good.md5 bad.md5", "good.md5 none.md5", "none.md5 good.md5",
                            "good.md5 gone.md5", "gone.md5 good.md5", "good.md5 good.md5"}) {
    const ProgramResult theirs = sh(dir.path(), std::string("md5sum -c ") + lists);
    const ProgramResult ours = sh(dir.path(), std::string("\"$CLI\" -c ") + lists);
    EXPECT_EQ(ours.out, theirs.out) << lists;
    EXPECT_EQ(ours.status, theirs.status) << lists << "\n" << ours.err;
  }
}

// Files that cannot be read, each for its own reason: the lines on standard output and standard
// error and the exit status are sha256sum's, alone in a list and together, with and without
// --ignore-missing (which passes over exactly what resolves to nothing, a dangling link too).
void expect_as_sha256sum(const TempDir& dir, const std::vector<std::string>& names) {
  const std::filesystem::path folder = dir.path();
  std::string all;
  for (const std::string& name : names) {
    const std::string line = "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad  " + name + "\n";
    all += line;
    dir.write("one.sha256", line);
    for (const char* option : {"", "--ignore-missing", "--status", "--ignore-missing --quiet"}) {
      const ProgramResult theirs = sh(folder, std::string("sha256sum -c ") + option + " one.sha256");
      ProgramResult ours = sh(folder, std::string("\"$CLI\" -a sha256 -c ") + option + " one.sha256");
      EXPECT_EQ(ours.out, theirs.out) << name << " " << option;
      EXPECT_EQ(ours.status, theirs.status) << name << " " << option;
      std::string expected_err = theirs.err;
      for (std::size_t at = 0; (at = expected_err.find("sha256sum: ", at)) != std::string::npos;)
        at = expected_err.replace(at, 9, "quorvel-cli").find('\n', at);
      EXPECT_EQ(ours.err, expected_err) << name << " " << option;
    }
  }
  dir.write("all.sha256", all);
  for (const char* option : {"", "--ignore-missing"}) {
    const ProgramResult theirs = sh(folder, std::string("sha256sum -c ") + option + " all.sha256");
    const ProgramResult ours = sh(folder, std::string("\"$CLI\" -a sha256 -c ") + option + " all.sha256");
    EXPECT_EQ(ours.out, theirs.out) << option;
    EXPECT_EQ(ours.status, theirs.status) << option;
  }
}

TEST_F(CheckCli, FilesThatCannotBeReadGiveSha256sumsReasonsAndStatus) {
  if (!have("sha256sum")) GTEST_SKIP() << "coreutils' sha256sum is not installed";
  dir.write("abc", "abc");
  std::filesystem::create_directories(dir.path() / "folder");
  std::filesystem::create_symlink("nowhere", dir.path() / "dangling");
  std::filesystem::create_symlink("loop2", dir.path() / "loop1");
  std::filesystem::create_symlink("loop1", dir.path() / "loop2");
  expect_as_sha256sum(dir, {"abc", "gone", "abc/under", "folder", "dangling", "loop1", std::string(300, 'n')});
}

TEST_F(CheckCli, AFileThatMayNotBeReadGivesSha256sumsReasonAndStatus) {
  if (::geteuid() == 0) GTEST_SKIP() << "root may read every file: permissions cannot be tested";
  if (!have("sha256sum")) GTEST_SKIP() << "coreutils' sha256sum is not installed";
  dir.write("locked", "abc");
  std::filesystem::create_directories(dir.path() / "shut");
  dir.write("shut/inside", "abc");
  std::filesystem::permissions(dir.path() / "locked", std::filesystem::perms::none);
  std::filesystem::permissions(dir.path() / "shut", std::filesystem::perms::none);
  expect_as_sha256sum(dir, {"locked", "shut/inside"});
  std::filesystem::permissions(dir.path() / "shut", std::filesystem::perms::owner_all);
}

// A listed "-" is standard input, as sha256sum -c reads it: the lists are sha256sum's own output
// (sha256sum - > list), and our standard output, exit status and counts are its, for a "-" listed
// once or twice (the second finds the stream's end), beside other files and lists, from another
// folder, and in a list itself read from standard input (where "-" is no name it can read).
TEST_F(CheckCli, AListedDashIsStandardInputAsSha256sumReadsIt) {
  if (!have("sha256sum")) GTEST_SKIP() << "coreutils' sha256sum is not installed";
  dir.write("a", "abc");
  std::filesystem::create_directories(dir.path() / "sub");
  ASSERT_EQ(sh(dir.path(), "printf abc | sha256sum - > dash.sha256 && sha256sum - < /dev/null > empty.sha256 && "
                           "cat dash.sha256 dash.sha256 > twice.sha256 && sha256sum a > a.sha256").status,
            0);
  const char* const scripts[] = {
      "printf abc | $T -c dash.sha256",
      "printf abd | $T -c dash.sha256",
      "$T -c dash.sha256 < /dev/null",
      "printf abc | $T -c twice.sha256",
      "printf abc | $T -c dash.sha256 a.sha256 dash.sha256",
      "printf abc | $T -c --quiet dash.sha256",
      "printf abd | $T -c --status dash.sha256",
      "printf abc | $T -c --ignore-missing dash.sha256",
      "cd sub && printf abc | $T -c ../dash.sha256",
      "cat empty.sha256 | $T -c /dev/stdin",
      "cat dash.sha256 | $T -c -",
      "cat a.sha256 dash.sha256 | $T -c -",
      "cat a.sha256 dash.sha256 | $T -c --strict -",
  };
  for (const char* script : scripts) {
    const ProgramResult theirs = sh(dir.path(), std::string("T=sha256sum && ") + script);
    const ProgramResult ours = sh(dir.path(), std::string("T=\"$CLI\" && ") + script);
    EXPECT_EQ(ours.out, theirs.out) << script;
    EXPECT_EQ(ours.status, theirs.status) << script << "\n" << ours.err;
    for (const char* count : {"WARNING: 1 computed checksum did NOT match", "WARNING: 1 line is improperly formatted"})
      EXPECT_EQ(ours.err.find(count) != std::string::npos, theirs.err.find(count) != std::string::npos)
          << script << "\n" << ours.err << "beside\n" << theirs.err;
  }
}

// Sum files are read as streams: a list longer than one batch gives every verdict in order, the
// first verdicts come while a pipe's writer is still writing, and a file that is no sum file ends
// with a message, not an abort.
TEST_F(CheckCli, SumFilesAreReadAsStreams) {
  constexpr int count = 10000;
  std::string list;
  std::string expected;
  for (int i = 0; i < count; ++i) {
    const std::string name = "f" + std::to_string(i % 5000);
    if (i < 5000) dir.write(name, i == 4321 ? "abd" : "abc");
    list += "900150983cd24fb0d6963f7d28e17f72  " + name + "\n";
    expected += name + (i % 5000 == 4321 ? ": FAILED\n" : ": OK\n");
  }
  dir.write("list.md5", list);
  const ProgramResult r = sh(dir.path(), "\"$CLI\" -c list.md5");
  EXPECT_EQ(r.status, 1);
  EXPECT_TRUE(r.out == expected) << r.out.size() << " bytes, " << expected.size() << " expected";
  EXPECT_EQ(r.err, "quorvel-cli: WARNING: 2 computed checksums did NOT match\n");
  // The writer sends its last line only once the first verdict has come (a line is settled once
  // the next shows it names no report block); a check that waited for the end of the list would
  // wait for ever, and the timeout would end it.
  const ProgramResult piped = sh(dir.path(), "mkfifo ack && timeout 20 sh -c '"
                                             "{ echo 900150983cd24fb0d6963f7d28e17f72  f1; echo 900150983cd24fb0d6963f7d28e17f72  f2; "
                                             "cat ack >/dev/null; echo 900150983cd24fb0d6963f7d28e17f72  f3; } | "
                                             "\"$0\" -c - | { read first && echo \"$first\" && echo > ack && cat; }' \"$CLI\"");
  EXPECT_EQ(piped.status, 0) << piped.err;
  EXPECT_EQ(piped.out, "f1: OK\nf2: OK\nf3: OK\n");
  const ProgramResult zero = sh(dir.path(), "\"$CLI\" -c /dev/zero");
  EXPECT_EQ(zero.status, 1);
  EXPECT_EQ(zero.err, "quorvel-cli: /dev/zero: line 1 is longer than 1048576 bytes: not a sum file\n");
}

TEST_F(CheckCli, RunningOutOfMemoryEndsWithAMessage) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  GTEST_SKIP() << "the sanitizer's shadow memory does not fit under a limit of address space";
#endif
  // A list of names whose first line never ends, read under a limit of 400 MB. (With -0 the same
  // bytes are endless empty names, read on in bounded memory as any endless list.)
  const ProgramResult r = sh(dir.path(), "ulimit -v 400000 && exec \"$CLI\" --files-from /dev/zero");
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(r.err, "quorvel-cli: out of memory\n");
}

TEST_F(CheckCli, TheSummaryOnStandardError) {
  dir.write("a", "abc");
  dir.write("b", "abd");
  dir.write("list.md5",
            "900150983cd24fb0d6963f7d28e17f72  a\n900150983cd24fb0d6963f7d28e17f72  b\n"
            "900150983cd24fb0d6963f7d28e17f72  gone\njunk\n");
  const ProgramResult r = sh(dir.path(), "\"$CLI\" -c list.md5");
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "a: OK\nb: FAILED\ngone: FAILED open or read\n");
  EXPECT_EQ(r.err,
            "quorvel-cli: gone: No such file or directory\n"
            "quorvel-cli: WARNING: 1 line is improperly formatted\n"
            "quorvel-cli: WARNING: 1 listed file could not be read\n"
            "quorvel-cli: WARNING: 1 computed checksum did NOT match\n");
  const ProgramResult warned = sh(dir.path(), "\"$CLI\" -c -w --quiet list.md5");
  EXPECT_EQ(warned.out, "b: FAILED\ngone: FAILED open or read\n");
  EXPECT_NE(warned.err.find("quorvel-cli: list.md5: 4: improperly formatted line"), std::string::npos) << warned.err;
  const ProgramResult silent = sh(dir.path(), "\"$CLI\" -c --status list.md5");
  EXPECT_EQ(silent.status, 1);
  // As md5sum --status: no verdicts and no summary, but a file that cannot be read says why.
  EXPECT_EQ(silent.out, "");
  EXPECT_EQ(silent.err, "quorvel-cli: gone: No such file or directory\n");
  dir.write("none.txt", "junk\n");
  const ProgramResult none = sh(dir.path(), "\"$CLI\" -c none.txt");
  EXPECT_EQ(none.status, 1);
  EXPECT_EQ(none.err, "quorvel-cli: none.txt: no properly formatted lines found\n");
  const ProgramResult no_list = sh(dir.path(), "\"$CLI\" -c nothing.md5 list.md5");
  EXPECT_EQ(no_list.status, 1);
  EXPECT_NE(no_list.err.find("quorvel-cli: nothing.md5: No such file or directory"), std::string::npos) << no_list.err;
  EXPECT_NE(no_list.out.find("a: OK"), std::string::npos);
}

TEST_F(CheckCli, AnAdler32ListInAFileNamedListTxtChecksOk) {
  dir.write("a b", "abc");
  dir.write("digits", "123456789");
  const ProgramResult written = sh(dir.path(), "\"$CLI\" --format gnu -a adler32 'a b' digits > list.txt && cat list.txt");
  EXPECT_EQ(written.out, "024d0127  a b\n091e01de  digits\n");
  const ProgramResult r = sh(dir.path(), "\"$CLI\" -c list.txt");
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "a b: OK (Adler32)\ndigits: OK (Adler32)\n");
  EXPECT_EQ(r.err, "");
}

TEST_F(CheckCli, OurReportsCheckInEveryFormat) {
  dir.write("a b", "abc");
  dir.write("digits", std::string(100000, '7'));
  for (const std::string format : {"", "--crlf", "--upcase", "--base64 --crlf"}) {
    const ProgramResult r = sh(dir.path(), "\"$CLI\" " + format + " 'a b' digits > report.txt && \"$CLI\" -c report.txt");
    EXPECT_EQ(r.status, 0) << format << r.err;
    EXPECT_EQ(r.out, "a b: OK\ndigits: OK\n") << format;
  }
  // The window's report holds full names; the block of a file that could not be read checks
  // nothing and is improperly formatted.
  const ProgramResult full = sh(dir.path(), "\"$CLI\" -a crc32,md5,whirlpool \"$PWD/a b\" gone > report.txt; "
                                             "\"$CLI\" -a sha1 digits >> report.txt; printf x >> digits; "
                                             "cd / && \"$CLI\" -c \"$1/report.txt\"");
  EXPECT_EQ(full.status, 1);
  // Run from elsewhere, a relative name is read beside the report, and shown by the path read.
  EXPECT_EQ(full.out, (dir.path() / "a b").string() + ": OK\n" + (dir.path() / "digits").string() + ": FAILED\n");
  EXPECT_NE(full.err.find("WARNING: 1 line is improperly formatted"), std::string::npos) << full.err;
  dir.write("partly.txt", "digits\n    CRC32: 00000000\n      MD5: 00000000000000000000000000000000\n   SHA256: " +
                              std::string(64, '0') + "\n\n");
  EXPECT_EQ(sh(dir.path(), "\"$CLI\" -c partly.txt").out, "digits: FAILED (CRC32, MD5, SHA256)\n");
}

// Relative names as sha256sum -c and rhash -c take them: from the current folder; only where
// nothing is there by that name, beside the sum file, and the verdict shows the path read.
TEST_F(CheckCli, NamesAreTakenFromTheCurrentFolderThenBesideTheSumFile) {
  std::filesystem::create_directories(dir.path() / "Downloads");
  std::filesystem::create_directories(dir.path() / "here");
  dir.write("Downloads/x.iso", "iso");
  ASSERT_EQ(sh(dir.path() / "Downloads", "\"$CLI\" --format gnu -a sha256 x.iso > x.iso.sha256").status, 0);
  const std::string beside = (dir.path() / "Downloads/x.iso").string();
  const ProgramResult r = sh(dir.path(), "cd / && \"$CLI\" -c \"$1/Downloads/x.iso.sha256\"");
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, beside + ": OK\n");
  // In the sum file's own folder the name is shown as listed.
  EXPECT_EQ(sh(dir.path() / "Downloads", "\"$CLI\" -c x.iso.sha256").out, "x.iso: OK\n");
  EXPECT_EQ(sh(dir.path() / "Downloads", "\"$CLI\" -c ./x.iso.sha256").out, "x.iso: OK\n");
  // A file of the name in the current folder is the one read, as the peers read it, whatever lies
  // beside the sum file.
  dir.write("here/x.iso", "other");
  const ProgramResult other = sh(dir.path() / "here", "\"$CLI\" -c ../Downloads/x.iso.sha256");
  EXPECT_EQ(other.status, 1);
  EXPECT_EQ(other.out, "x.iso: FAILED\n");
  if (have("sha256sum")) EXPECT_EQ(sh(dir.path() / "here", "sha256sum -c ../Downloads/x.iso.sha256").out, other.out);
  // So is something there that cannot be read: it is not passed over for the file beside.
  std::filesystem::remove(dir.path() / "here/x.iso");
  std::filesystem::create_directories(dir.path() / "here/x.iso");
  EXPECT_EQ(sh(dir.path() / "here", "\"$CLI\" -c ../Downloads/x.iso.sha256 2>/dev/null").out, "x.iso: FAILED open or read\n");
  // Nowhere: the name as listed.
  std::filesystem::remove(dir.path() / "Downloads/x.iso");
  std::filesystem::remove(dir.path() / "here/x.iso");
  const ProgramResult gone = sh(dir.path() / "here", "\"$CLI\" -c ../Downloads/x.iso.sha256");
  EXPECT_EQ(gone.status, 1);
  EXPECT_EQ(gone.out, "x.iso: FAILED open or read\n");
  // From standard input, the current folder only.
  dir.write("here/y", "iso");
  ASSERT_EQ(sh(dir.path() / "here", "\"$CLI\" --format gnu -a sha256 y > ../Downloads/y.sha256").status, 0);
  EXPECT_EQ(sh(dir.path() / "here", "\"$CLI\" -c < ../Downloads/y.sha256").out, "y: OK\n");
  EXPECT_EQ(sh(dir.path(), "\"$CLI\" -c < Downloads/y.sha256").out, "y: FAILED open or read\n");
}

TEST_F(CheckCli, Utf16SumFilesAreDecodedOrRefused) {
  if (!have("iconv")) GTEST_SKIP() << "iconv is not installed";
  dir.write("a", "abc");
  dir.write("b", "abc");
  ASSERT_EQ(sh(dir.path(), "\"$CLI\" --format gnu -a md5 --crlf a b | iconv -f UTF-8 -t UTF-16 > list.md5").status, 0);
  const ProgramResult r = sh(dir.path(), "\"$CLI\" -c list.md5");
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "a: OK\nb: OK\n");
  // Cut in the middle of a unit: refused, never passed with fewer files.
  ASSERT_EQ(sh(dir.path(), "head -c 81 list.md5 > cut.md5").status, 0);
  const ProgramResult cut = sh(dir.path(), "\"$CLI\" -c cut.md5");
  EXPECT_EQ(cut.status, 1);
  EXPECT_EQ(cut.out, "");
  EXPECT_EQ(cut.err, "quorvel-cli: cut.md5: not valid UTF-16 text\n");
}

// A list of an algorithm we do not have checks nothing, as md5sum -c finds nothing in it, and says
// why under --warn.
TEST_F(CheckCli, ListsOfAlgorithmsWeDoNotHaveCheckNothing) {
  dir.write("a", "abc");
  for (const char* list : {"B2SUMS", "x.b2", "SHA3-256SUMS"}) {
    dir.write(list, std::string(128, '1') + "  a\n");
    const ProgramResult ours = sh(dir.path(), std::string("\"$CLI\" -c -w ") + list);
    EXPECT_EQ(ours.status, 1) << list;
    EXPECT_EQ(ours.out, "") << list;
    EXPECT_EQ(ours.err, std::string("quorvel-cli: ") + list + ": 1: improperly formatted line (unsupported algorithm " +
                            (list[0] == 'S' ? "SHA3" : "BLAKE2b") + ")\nquorvel-cli: " + list +
                            ": no properly formatted lines found\n")
        << list;
  }
  if (have("b2sum")) {
    const ProgramResult theirs = sh(dir.path(), "b2sum a > B2SUMS && md5sum -c B2SUMS");
    const ProgramResult ours = sh(dir.path(), "\"$CLI\" -c B2SUMS");
    EXPECT_EQ(ours.out, theirs.out);
    EXPECT_EQ(ours.status, theirs.status);
    EXPECT_EQ(ours.err, "quorvel-cli: B2SUMS: no properly formatted lines found\n");
  }
}

// hashdeep's files, with absolute names (its default) and relative ones (-l), pass and fail as its
// own audit does.
TEST_F(CheckCli, HashdeepFilesCheckAsHashdeepAuditsThem) {
  if (!have("hashdeep")) GTEST_SKIP() << "hashdeep is not installed";
  std::filesystem::create_directories(dir.path() / "tree/sub");
  dir.write("tree/a,b c", "abc");
  dir.write("tree/sub/y", "123456789");
  const std::string tree = (dir.path() / "tree").string();
  ASSERT_EQ(sh(dir.path(), "hashdeep -r tree > abs.hashdeep && hashdeep -l -r tree > rel.hashdeep && "
                           "hashdeep -c md5,sha1,sha256,tiger,whirlpool -l -r tree > all.hashdeep")
                .status,
            0);
  EXPECT_EQ(sh(dir.path(), "\"$CLI\" -c abs.hashdeep | sort").out, tree + "/a,b c: OK\n" + tree + "/sub/y: OK\n");
  EXPECT_EQ(sh(dir.path(), "\"$CLI\" -c rel.hashdeep | sort").out, "tree/a,b c: OK\ntree/sub/y: OK\n");
  const ProgramResult all = sh(dir.path(), "\"$CLI\" -c -w all.hashdeep | sort");
  EXPECT_EQ(all.out, "tree/a,b c: OK\ntree/sub/y: OK\n");
  EXPECT_EQ(all.err, "");
  EXPECT_EQ(sh(dir.path(), "hashdeep -c md5,sha1,sha256,tiger,whirlpool -a -l -k all.hashdeep -r tree >/dev/null").status, 0);
  dir.write("tree/sub/y", "123456780");
  EXPECT_NE(sh(dir.path(), "hashdeep -c md5,sha1,sha256,tiger,whirlpool -a -l -k all.hashdeep -r tree >/dev/null").status, 0);
  const ProgramResult changed = sh(dir.path(), "\"$CLI\" -c all.hashdeep");
  EXPECT_EQ(changed.status, 1);
  EXPECT_NE(changed.out.find("tree/sub/y: FAILED (MD5, SHA1, SHA256, Whirlpool)\n"), std::string::npos) << changed.out;
}

// shasum's lists: its text and binary lines check; its universal newlines and bits modes are
// refused with their reason, never read as part of the name.
TEST_F(CheckCli, ShasumListsCheckAndItsOtherModesSayWhyNot) {
  if (!have("shasum")) GTEST_SKIP() << "shasum is not installed";
  dir.write("a b", "abc");
  ASSERT_EQ(sh(dir.path(), "shasum -a 256 'a b' > s.txt && shasum -a 1 -b 'a b' >> s.txt && shasum -a 512 -U 'a b' >> s.txt && "
                           "shasum -a 1 -0 'a b' >> s.txt && shasum -c s.txt >/dev/null")
                .status,
            0);
  const ProgramResult r = sh(dir.path(), "\"$CLI\" -c -w s.txt");
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "a b: OK\na b: OK\n");
  EXPECT_EQ(r.err,
            "quorvel-cli: s.txt: 3: improperly formatted line (shasum's universal newlines mode (U) is not supported)\n"
            "quorvel-cli: s.txt: 4: improperly formatted line (shasum's bits mode (^) is not supported)\n"
            "quorvel-cli: WARNING: 2 lines are improperly formatted\n");
}

// Lists written on Windows name files with "\" separators: they are read as rhash reads them, where
// no file has the name as it stands, and shown as listed.
TEST_F(CheckCli, WindowsSeparatorsAreReadAsRhashReadsThem) {
  std::filesystem::create_directories(dir.path() / "sub");
  dir.write("sub/a.txt", "abc");
  dir.write("w.md5", "900150983cd24fb0d6963f7d28e17f72 *sub\\a.txt\r\nMD5 (sub\\a.txt) = 900150983cd24fb0d6963f7d28e17f72\r\n");
  const ProgramResult r = sh(dir.path(), "\"$CLI\" -c w.md5");
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "sub\\a.txt: OK\nsub\\a.txt: OK\n");
  if (have("rhash")) EXPECT_EQ(sh(dir.path(), "rhash -c w.md5 >/dev/null").status, 0);
  // Run from elsewhere, beside the list.
  EXPECT_EQ(sh(dir.path(), "cd / && \"$CLI\" -c \"$1/w.md5\"").out,
            (dir.path() / "sub/a.txt").string() + ": OK\n" + (dir.path() / "sub/a.txt").string() + ": OK\n");
  // A file of the literal name is the one read.
  dir.write("sub\\a.txt", "other");
  EXPECT_EQ(sh(dir.path(), "\"$CLI\" -c w.md5").out, "sub\\a.txt: FAILED\nsub\\a.txt: FAILED\n");
}

TEST_F(CheckCli, RhashReadsOurSfvAndWeReadRhashsLists) {
  if (!have("rhash")) GTEST_SKIP() << "rhash is not installed";
  // rhash reads "\" in names as a folder separator, so its names here have blanks only.
  dir.write("a b", "abc");
  dir.write("c  d", "123456789");
  ASSERT_EQ(sh(dir.path(), "\"$CLI\" --format sfv 'a b' 'c  d' > ours.sfv").status, 0);
  EXPECT_EQ(test_support::slurp(dir.path() / "ours.sfv"), "a b 352441c2\nc  d cbf43926\n");
  EXPECT_EQ(sh(dir.path(), "rhash -c ours.sfv").status, 0);
  EXPECT_EQ(sh(dir.path(), "\"$CLI\" --format sfv --upcase 'a b' > upper.sfv && rhash -c upper.sfv").status, 0);
  // A changed file fails rhash's check of our list.
  EXPECT_NE(sh(dir.path(), "cp ours.sfv before.sfv && printf x >> 'a b' && rhash -c before.sfv").status, 0);
  dir.write("a b", "abc");

  const struct {
    const char* rhash;
    const char* expected;
  } cases[] = {
      {"rhash --sfv 'a b' 'c  d' > theirs.sfv && \"$CLI\" -c theirs.sfv", "a b: OK\nc  d: OK\n"},
      {"rhash --bsd --crc32 'a b' 'c  d' > theirs.txt && \"$CLI\" -c theirs.txt", "a b: OK\nc  d: OK\n"},
      {"rhash --bsd --whirlpool 'a b' > theirs.txt && \"$CLI\" -c theirs.txt", "a b: OK\n"},
      {"rhash --bsd --crc32 --md5 --sha1 --whirlpool 'a b' > theirs.txt && \"$CLI\" -c theirs.txt",
       "a b: OK\na b: OK\na b: OK\na b: OK\n"},
      {"rhash --whirlpool 'a b' > theirs.whirlpool && \"$CLI\" -c theirs.whirlpool", "a b: OK\n"},
      // Every algorithm rhash has: ours are checked, the others' lines are improperly formatted.
      {"rhash --bsd -a 'a b' > all.txt && \"$CLI\" -c all.txt",
       "a b: OK\na b: OK\na b: OK\na b: OK\na b: OK\na b: OK\na b: OK\na b: OK\n"},
  };
  for (const auto& c : cases) {
    const ProgramResult r = sh(dir.path(), c.rhash);
    EXPECT_EQ(r.status, 0) << c.rhash << r.err;
    EXPECT_EQ(r.out, c.expected) << c.rhash;
  }
}

TEST_F(CheckCli, FormatsWriteNoLineForAFileThatCannotBeRead) {
  dir.write("a", "abc");
  const ProgramResult r = sh(dir.path(), "\"$CLI\" --format bsd -a crc16,crc64,sha1 gone a");
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "CRC16 (a) = 9dd6\nCRC64 (a) = 0297f4f93a818b04\nSHA1 (a) = a9993e364706816aba3e25717850c26c9cd0d89d\n");
  EXPECT_EQ(r.err, "quorvel-cli: gone: file not found\n");
  const ProgramResult base64 = sh(dir.path(), "\"$CLI\" --format=gnu -a md5 --base64 a");
  EXPECT_EQ(base64.out, "kAFQmDzST7DWlj99KOF/cg==  a\n");
  dir.write("line\nfeed", "abc");
  const ProgramResult sfv = sh(dir.path(), "\"$CLI\" --format sfv a \"$(printf 'line\\nfeed')\"");
  EXPECT_EQ(sfv.status, 1);
  EXPECT_EQ(sfv.out, "a 352441c2\n");
  EXPECT_EQ(sfv.err, "quorvel-cli: line\\nfeed: an SFV line cannot hold this name\n");
}

// Records ended by NUL: what -z writes is the bytes md5sum -z and sha256sum -z write, names with a
// line feed, carriage return or backslash unescaped; what they write, -c -z checks. (coreutils
// itself does not check such records, so a checker of ours reads them in both directions.)
TEST_F(CheckCli, NulEndedRecordsAreWhatCoreutilsWritesWithZ) {
  if (!have("sha256sum")) GTEST_SKIP() << "coreutils' sha256sum is not installed";
  write_files();
  dir.write("ends in cr\r", "cr at the end");
  const std::string files = list_all() + " 'ends in cr\r'";
  for (const char* algorithm : {"md5", "sha256"}) {
    const std::string tool = std::string(algorithm) + "sum";
    for (const auto& [format, tool_option] : {std::pair{"gnu", ""}, std::pair{"bsd", " --tag"}}) {
      const std::string what = tool + " " + format;
      const ProgramResult ours = sh(dir.path(), "\"$CLI\" -z --format " + std::string(format) + " -a " + algorithm + files);
      const ProgramResult theirs = sh(dir.path(), tool + " -z" + tool_option + files + " > ../Z && cat ../Z");
      ASSERT_EQ(theirs.status, 0) << what << theirs.err;
      EXPECT_EQ(ours.status, 0) << what << ours.err;
      EXPECT_EQ(ours.out, theirs.out) << what;
      EXPECT_EQ(std::count(ours.out.begin(), ours.out.end(), '\0'), std::size(names) + 1) << what;
      // Theirs checked by ours, with --zero as the long name: every record passes.
      const ProgramResult checked = sh(dir.path(), "\"$CLI\" -c --zero ../Z");
      EXPECT_EQ(checked.status, 0) << what << checked.out << checked.err;
      EXPECT_EQ(checked.out.find("FAILED"), std::string::npos) << what << checked.out;
      EXPECT_EQ(std::count(checked.out.begin(), checked.out.end(), '\n'), std::size(names) + 1) << what << checked.out;
      // The same records read as lines are not the files: a NUL-ended list needs -z.
      EXPECT_NE(sh(dir.path(), "\"$CLI\" -c ../Z").status, 0) << what;
    }
  }
  // A file changed after the list was written fails, under -z as without it.
  const ProgramResult written = sh(dir.path(), "sha256sum -z" + files + " > ../Z && printf changed > plain && \"$CLI\" -c -z ../Z");
  EXPECT_EQ(written.status, 1);
  EXPECT_NE(written.out.find("plain: FAILED\n"), std::string::npos) << written.out;
}

// -c --progress shows the report's progress line on standard error, over the files of the check,
// and leaves the verdicts on standard output as they are without it. The first file is long enough
// (holes, read from memory) to outlast the line's first wait.
TEST_F(CheckCli, ProgressShowsTheProgressLineOverTheFilesOfTheCheck) {
  if (!have("md5sum")) GTEST_SKIP() << "coreutils' md5sum is not installed";
  const std::string big = dir.write("big", "");
  ASSERT_EQ(::truncate(big.c_str(), std::int64_t{384} << 20), 0);
  dir.write("small", "abc");
  ASSERT_EQ(sh(dir.path(), "md5sum big small > SUMS").status, 0);
  const ProgramResult r = sh(dir.path(), "\"$CLI\" -c --progress SUMS");
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "big: OK\nsmall: OK\n");
  EXPECT_NE(r.err.find("\rfile 1 of 2: "), std::string::npos) << r.err;
  EXPECT_NE(r.err.find(" of 384.0 MiB"), std::string::npos) << r.err;
  // Taken down at the end: the last thing written is a carriage return after blanks.
  ASSERT_FALSE(r.err.empty());
  EXPECT_EQ(r.err.back(), '\r');
  // Without the option, away from a terminal, nothing on standard error.
  const ProgramResult quiet = sh(dir.path(), "\"$CLI\" -c SUMS");
  EXPECT_EQ(quiet.out, r.out);
  EXPECT_EQ(quiet.err, "");
}

TEST_F(CheckCli, UsageErrors) {
  const std::string a = dir.write("a", "abc");
  const struct {
    std::vector<std::string> args;
    const char* names;
  } cases[] = {
      {{"--quiet", a}, "--check"},
      {{"--status", a}, "--check"},
      {{"-w", a}, "--check"},
      {{"-c", "--format", "gnu", a}, "--format"},
      {{"-c", "--base64", a}, "--base64"},
      {{"--format", "gnu", a}, "one algorithm"},
      {{"--format", "gnu", "-a", "md5,sha1", a}, "one algorithm"},
      {{"--format", "xml", a}, "report, gnu, bsd or sfv"},
      {{"--format"}, "report, gnu, bsd or sfv"},
      {{"--format", "sfv", "-a", "md5", a}, "CRC32"},
      {{"-c", "-a", "sha3", a}, "sha3"},
      // -0 ends the names of --files-from; NUL-ended sum files are -z.
      {{"-c", "-0", a}, "-z reads NUL-ended sum files"},
      {{"-z", a}, "-z goes with --format gnu or bsd"},
      {{"-z", "--format", "sfv", a}, "-z goes with --format gnu or bsd"},
      {{"-z", "--format", "gnu", "-a", "md5", "--crlf", a}, "-z and --crlf"},
  };
  for (const auto& c : cases) {
    const ProgramResult r = cli(c.args);
    EXPECT_EQ(r.status, 2) << c.names;
    EXPECT_EQ(r.out, "") << c.names;
    EXPECT_NE(r.err.find(c.names), std::string::npos) << r.err;
  }
  // With -c and no sum file, standard input (here empty) is read.
  const ProgramResult empty = cli({"-c"});
  EXPECT_EQ(empty.status, 1);
  EXPECT_EQ(empty.err, "quorvel-cli: standard input: no properly formatted lines found\n");
}

}  // namespace
