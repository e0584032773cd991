// The check engine: verdicts in the sum file's order, each file read once, the ambiguous lengths,
// files that cannot be read, the summary and its lines; and a seeded differential run against
// values from OpenSSL's libcrypto and zlib.
#include "app/sums/check.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <zlib.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <map>
#include <mutex>
#include <random>

#include "app/core/file_layer.h"
#include "tests/support/seed.h"
#include "tests/support/temp_dir.h"

namespace {

using test_support::TempDir;

// The real disk, counting the opens per name, with a failing size query or read for chosen names.
class WatchedFiles final : public FileLayer {
 public:
  // The state that outlives and spans the layers of one run. The fixture hands the runner one
  // layer and a factory for more, so opens are counted over all of them only because each layer
  // refers to this same object.
  struct Shared {
    std::mutex mutex;
    std::map<std::string, int> opens;
    // Full names as given to Open, thus with the folder joined on. An empty string means that no
    // file fails.
    std::string size_fails, read_fails;
  };
  // Keeps a reference, so the Shared object must outlive each layer built on it.
  explicit WatchedFiles(Shared& shared) : shared_(shared) {}

  bool FileExists(const std::string& name) override { return real_.FileExists(name); }
  int Open(const std::string& name, FileHandle& file) override {
    // The lock covers both the shared count and the entry in names_, and is released before any
    // later call to fails() takes it again.
    std::lock_guard lock(shared_.mutex);
    // Counted before the real open, so an attempt that fails counts too.
    ++shared_.opens[name];
    const int status = real_.Open(name, file);
    // Only a successful open yields a descriptor worth noting. Entries are not erased on close;
    // when the system gives the same number out again, the next open through this layer overwrites
    // the old name.
    if (status == 0) names_[file.fd] = name;
    return status;
  }
  int FileSize(FileHandle file, std::int64_t& size) override {
    // Any status but 0 serves as the failure here: the test that uses it looks at the resulting
    // FileError, not at the number.
    if (fails(file, shared_.size_fails)) return 5;
    return real_.FileSize(file, size);
  }
  int BlockRead(FileHandle file, void* buffer, std::int32_t count, std::int32_t& done) override {
    // Fails before the real read, so the buffer and the count of bytes done stay untouched.
    if (fails(file, shared_.read_fails)) return 5;
    return real_.BlockRead(file, buffer, count, done);
  }
  int Close(FileHandle file) override { return real_.Close(file); }

 private:
  // Maps the descriptor back to the name it was opened under. The test for an empty name comes
  // first because names_[...] gives an empty string for an unknown descriptor, which would
  // otherwise equal an unset failure name. It takes the mutex itself, so it must not be called
  // with the lock held.
  bool fails(FileHandle file, const std::string& name) {
    std::lock_guard lock(shared_.mutex);
    return !name.empty() && names_[file.fd] == name;
  }
  Shared& shared_;
  PosixFileLayer real_;
  // Descriptor to name for the files this layer opened; unlike the counts, it belongs to one
  // layer.
  std::map<int, std::string> names_;
};

// Two digits per byte, the high half first: 0xE3 gives 14 and 3, thus "e3". The bool picks the row
// of digits as index 0 or 1.
std::string hex(const unsigned char* bytes, std::size_t count, bool upper = false) {
  static const char* digits[] = {"0123456789abcdef", "0123456789ABCDEF"};
  std::string text;
  for (std::size_t i = 0; i < count; ++i) {
    text += digits[upper][bytes[i] >> 4];
    text += digits[upper][bytes[i] & 15];
  }
  return text;
}

// The digest's length comes back in size, so one buffer of the largest length serves every
// algorithm: MD5 fills 16 bytes and gives 32 digits, SHA256 fills 32 and gives 64.
std::string openssl_hex(const EVP_MD* md, std::string_view data) {
  unsigned char out[EVP_MAX_MD_SIZE];
  unsigned int size = 0;
  EVP_Digest(data.data(), data.size(), out, &size, md, nullptr);
  return hex(out, size);
}

std::string sha256_of(std::string_view data) { return openssl_hex(EVP_sha256(), data); }

// Each test gets a folder and open counts of its own. The usual path is write() for the files,
// sums() for the list, then check(), whose Outcome holds what a user would see and what the engine
// decided.
class Check : public ::testing::Test {
 protected:
  TempDir dir;
  WatchedFiles::Shared shared;

  // Returns the file's full name, which a list may use in place of the bare one.
  std::string write(const std::string& name, std::string_view content) { return dir.write(name, content); }

  // Goes through a real file because both its place and its name matter: listed names are looked
  // up in the list's folder, and a name such as list.adler32 settles which algorithm an untagged
  // value belongs to.
  SumFile sums(const std::string& file_name, const std::string& text) {
    return ReadSumFile(dir.write(file_name, text));
  }

  // lines may be shorter than verdicts, since a verdict without a line of its own is left out of
  // it. An index into one is therefore not always an index into the other.
  struct Outcome {
    std::vector<std::string> lines;
    std::vector<CheckVerdict> verdicts;
    CheckSummary summary;
  };

  // Runs the whole check over watched layers. The first layer and those from the factory use the
  // same Shared, so the counts hold for any number of jobs. The callback appends without a lock
  // and so relies on RunCheck giving verdicts one at a time.
  Outcome check(const SumFile& sum_file, CheckOptions options = {}, int jobs = 1, const std::atomic<bool>* stop = nullptr) {
    WatchedFiles files(shared);
    FileRunner runner(files, jobs, [this] { return std::make_unique<WatchedFiles>(shared); });
    Outcome outcome;
    RunControl control;
    control.stop = stop;
    outcome.summary = RunCheck(runner, sum_file, options, control, [&](const CheckVerdict& verdict) {
      outcome.verdicts.push_back(verdict);
      const std::string line = VerdictLine(verdict);
      // A missing file passed over by ignore_missing has an empty line, which must not show up as
      // a blank one.
      if (!line.empty()) outcome.lines.push_back(line);
    });
    return outcome;
  }
};

TEST_F(Check, AChangedByteFailsAMissingFileCannotBeReadAndTheOrderIsTheSumFiles) {
  write("good", "abc");
  write("changed", "abd");
  const std::string list = sha256_of("abc") + "  good\n" + sha256_of("abc") + "  changed\n" + sha256_of("abc") +
                           "  missing\n" + sha256_of("abc") + "  good\n";
  // With four jobs the files may finish in any order; the expected lines are the same as with one.
  for (int jobs : {1, 4}) {
    const Outcome out = check(sums("list.sha256", list), {}, jobs);
    EXPECT_EQ(out.lines, (std::vector<std::string>{"good: OK", "changed: FAILED", "missing: FAILED open or read", "good: OK"}))
        << jobs << " jobs";
    EXPECT_EQ(out.summary.ok, 2u);
    // A file that cannot be read is neither a failed file nor a mismatched value: "missing"
    // appears in the unreadable count alone, "changed" in the other two.
    EXPECT_EQ(out.summary.failed_files, 1u);
    EXPECT_EQ(out.summary.mismatched_values, 1u);
    EXPECT_EQ(out.summary.unreadable, 1u);
    EXPECT_FALSE(CheckPassed(out.summary, {}));
  }
}

TEST_F(Check, EveryListedFileIsReadOnceWhateverTheNumberOfItsValuesAndLines) {
  const std::string a = write("a", "abc");
  write("b", std::string(200000, 'x'));
  // rhash --bsd writes a line per algorithm; a report block holds several values; an untagged
  // value of eight digits is computed both ways from the same read.
  const std::string list = "CRC32 (a) = 352441c2\nMD5   (a) = 900150983cd24fb0d6963f7d28e17f72\n024d0127  a\n" + a +
                           "\n    CRC32: 352441c2\n  Adler32: 024d0127\n\nSHA256 (b) = " +
                           sha256_of(std::string(200000, 'x')) + "\nWHIRLPOOL (./a) = " +
                           "4e2448a4c6f486bb16b6562c73b4020bf3043e3a731bce721ae1b303d97e6d4c7181eebdb6c57e277d0e34957114cbd6c797fc9d95d8b582d225292076d4eef5\n";
  for (int jobs : {1, 3}) {
    // The counts add up over runs, so without this the second pass would find two opens per name.
    shared.opens.clear();
    const Outcome out = check(sums("list.txt", list), {}, jobs);
    // Seven values give six verdicts: the tagged CRC32 and MD5 lines stand apart, while the report
    // block with its CRC32 and Adler32 is one verdict. Only the untagged value needs to say which
    // algorithm matched.
    EXPECT_EQ(out.lines, (std::vector<std::string>{"a: OK", "a: OK", "a: OK (Adler32)", a + ": OK", "b: OK", "./a: OK"}))
        << jobs << " jobs";
    // "a", the absolute name and "./a" are three names of one file, each opened once.
    EXPECT_EQ(shared.opens, (std::map<std::string, int>{{(dir.path() / "a").string(), 1},
                                                        {a, 1},
                                                        {(dir.path() / "b").string(), 1},
                                                        {(dir.path() / "./a").string(), 1}}))
        << jobs << " jobs";
    EXPECT_TRUE(CheckPassed(out.summary, {}));
  }
}

TEST_F(Check, AnAmbiguousLengthPassesWhenEitherMatchesAndSaysWhich) {
  // Adler32 of "abc" by hand: the low sum is 1+97+98+99 = 295 = 0x0127, the high one 98+196+295 =
  // 589 = 0x024d, hence 024d0127.
  write("a", "abc");
  // The customary CRC32 test input, whose value is cbf43926.
  write("digits", "123456789");
  // Adler32 and CRC32 values in a file whose name says nothing; then both wrong.
  const Outcome out = check(sums("list.txt", "024d0127  a\ncbf43926  digits\n00000000  a\n"));
  EXPECT_EQ(out.lines, (std::vector<std::string>{"a: OK (Adler32)", "digits: OK (CRC32)", "a: FAILED (CRC32, Adler32)"}));
  // SHA512 and Whirlpool alike.
  const Outcome wide = check(sums(
      "list.txt",
      "4e2448a4c6f486bb16b6562c73b4020bf3043e3a731bce721ae1b303d97e6d4c7181eebdb6c57e277d0e34957114cbd6c797fc9d95d8b582d225292076d4eef5  a\n"));
  EXPECT_EQ(wide.lines, (std::vector<std::string>{"a: OK (Whirlpool)"}));
  // 128 digits are 512 bits, the length of both algorithms. No match leaves both open, so the line
  // names both.
  EXPECT_EQ(check(sums("list.txt", std::string(128, '0') + "  a\n")).lines,
            (std::vector<std::string>{"a: FAILED (SHA512, Whirlpool)"}));
  // Where the name settles the algorithm, nothing is said.
  EXPECT_EQ(check(sums("list.adler32", "024d0127  a\n")).lines, (std::vector<std::string>{"a: OK"}));
  // The list's name leaves a single reading, so the failure names no algorithm either.
  EXPECT_EQ(check(sums("list.adler32", "00000000  a\n")).lines, (std::vector<std::string>{"a: FAILED"}));
}

TEST_F(Check, AReportBlockNamesTheAlgorithmsThatFailed) {
  write("a", "abc");
  // The CRC32 and MD5 values are each wrong in the last digit; CRC16 and SHA1 are right and must
  // not be named.
  const std::string list = "a\n    CRC16: 9dd6\n    CRC32: 352441c3\n      MD5: 900150983cd24fb0d6963f7d28e17f73\n"
                           "     SHA1: a9993e364706816aba3e25717850c26c9cd0d89d\n\n";
  const Outcome out = check(sums("report.txt", list));
  EXPECT_EQ(out.lines, (std::vector<std::string>{"a: FAILED (CRC32, MD5)"}));
  EXPECT_EQ(out.summary.failed_files, 1u);
  // One block is one file but may hold several wrong values, and the warning below counts values:
  // 2, not 1.
  EXPECT_EQ(out.summary.mismatched_values, 2u);
  EXPECT_EQ(SummaryLines(sums("report.txt", list), out.summary, {}),
            (std::vector<std::string>{"WARNING: 2 computed checksums did NOT match"}));
}

TEST_F(Check, AFileNotReadWholeIsNeverOk) {
  // Empty files: a failed size query leaves the values of empty input, which the list holds.
  write("no-size", "");
  write("bad-read", "abc");
  // Set before the check runs, and as the joined name, since that is what the layer sees in Open.
  shared.size_fails = (dir.path() / "no-size").string();
  shared.read_fails = (dir.path() / "bad-read").string();
  // Both listed values are the true ones, so nothing but the read error can keep these files from
  // passing.
  const Outcome out = check(sums("list.sha256", sha256_of("") + "  no-size\n" + sha256_of("abc") + "  bad-read\n"));
  EXPECT_EQ(out.lines, (std::vector<std::string>{"no-size: FAILED open or read", "bad-read: FAILED open or read"}));
  EXPECT_EQ(out.verdicts[0].error, FileError::Size);
  EXPECT_EQ(out.verdicts[1].error, FileError::Read);
  EXPECT_EQ(out.summary.unreadable, 2u);
}

TEST_F(Check, IgnoreMissingPassesOverMissingFilesOnly) {
  write("a", "abc");
  // A folder exists but cannot be read as a file, so ignore_missing must not pass over it.
  std::filesystem::create_directory(dir.path() / "folder");
  CheckOptions ignore;
  ignore.ignore_missing = true;
  const std::string list = sha256_of("abc") + "  gone\n" + sha256_of("abc") + "  folder\n" + sha256_of("abc") + "  a\n";
  const Outcome out = check(sums("list.sha256", list), ignore);
  EXPECT_EQ(out.lines, (std::vector<std::string>{"folder: FAILED open or read", "a: OK"}));
  // verdicts still holds the missing file at index 0, although its line is absent and lines begins
  // with the folder.
  EXPECT_EQ(out.verdicts[0].verdict, Verdict::Missing);
  EXPECT_EQ(out.summary.missing, 1u);
  // It is the folder that fails this check; the missing file alone would not, as the last case
  // shows.
  EXPECT_FALSE(CheckPassed(out.summary, ignore));

  const SumFile only_missing = sums("gone.sha256", sha256_of("abc") + "  gone\n");
  const Outcome nothing = check(only_missing, ignore);
  EXPECT_TRUE(nothing.lines.empty());
  // Passing over every entry leaves nothing verified, and that must not count as a pass.
  EXPECT_FALSE(CheckPassed(nothing.summary, ignore));
  EXPECT_EQ(SummaryLines(only_missing, nothing.summary, ignore),
            (std::vector<std::string>{only_missing.source + ": no file was verified"}));
  const SumFile some = sums("some.sha256", sha256_of("abc") + "  gone\n" + sha256_of("abc") + "  a\n");
  EXPECT_TRUE(CheckPassed(check(some, ignore).summary, ignore));
}

// A file layer that answers every existence test with the cause it is given, and counts the tests:
// nothing of what it names is on the disk.
class TellingFiles final : public FileLayer {
 public:
  // The counter is a reference to an atomic because the runner's layers, made by the factory, all
  // add to the same one.
  explicit TellingFiles(int cause, std::atomic<int>& tests) : cause_(cause), tests_(tests) {}
  // Goes through FileStatus, so a test of existence is counted whichever of the two is called.
  bool FileExists(const std::string& name) override { return FileStatus(name) == 0; }
  int FileStatus(const std::string&) override {
    ++tests_;
    return cause_;
  }
  // EIO is none of the causes in the table below, so an attempt to open after the failed existence
  // test would not pass for the expected reason.
  int Open(const std::string&, FileHandle&) override { return EIO; }
  int FileSize(FileHandle, std::int64_t&) override { return EIO; }
  int BlockRead(FileHandle, void*, std::int32_t, std::int32_t&) override { return EIO; }
  int Close(FileHandle) override { return 0; }

 private:
  int cause_;
  std::atomic<int>& tests_;
};

// The reason a file is not read is the one the file layer met, carried in the file's result: the
// check asks the disk nothing again (where it asked, each of these names, which are nowhere, would
// say "No such file or directory"), and --ignore-missing passes over ENOENT alone.
TEST_F(Check, TheReasonIsTheOneTheFileLayerMetAndNothingIsAskedAgain) {
  struct Case {
    int cause;
    const char* reason;
    // Whether ignore_missing passes over this cause. That holds for ENOENT and for an unknown
    // cause, which is also reported with ENOENT's text.
    bool missing;
  };
  const Case cases[] = {
      {ENOENT, "No such file or directory", true},   {EACCES, "Permission denied", false},
      {ENOTDIR, "Not a directory", false},           {ELOOP, "Too many levels of symbolic links", false},
      {ENAMETOOLONG, "File name too long", false},   {EISDIR, "Is a directory", false},
      {FileLayer::CauseUnknown, "No such file or directory", true},
  };
  const SumFile list = sums("list.sha256", sha256_of("abc") + "  nowhere/x\n" + sha256_of("abc") + "  nowhere/y\n");
  for (const Case& c : cases) {
    for (const bool ignore_missing : {false, true}) {
      // New for each run, so that the count of 2 below stands for this run's two files.
      std::atomic<int> tests{0};
      TellingFiles files(c.cause, tests);
      FileRunner runner(files, 2, [&] { return std::make_unique<TellingFiles>(c.cause, tests); });
      CheckOptions options;
      options.ignore_missing = ignore_missing;
      std::vector<CheckVerdict> verdicts;
      const CheckSummary summary =
          RunCheck(runner, list, options, {}, [&](const CheckVerdict& verdict) { verdicts.push_back(verdict); });
      ASSERT_EQ(verdicts.size(), 2u);
      for (const CheckVerdict& verdict : verdicts) {
        EXPECT_EQ(verdict.reason, c.reason) << c.cause;
        // The condition groups as (ignore_missing && c.missing): without the option even ENOENT is
        // Unreadable.
        EXPECT_EQ(verdict.verdict, ignore_missing && c.missing ? Verdict::Missing : Verdict::Unreadable) << c.cause;
        // The same error kind for every cause; only the reason text tells a denied permission from
        // a missing file.
        EXPECT_EQ(verdict.error, FileError::NotFound) << c.cause;
      }
      EXPECT_EQ(tests.load(), 2) << "one existence test per file, " << c.cause;
      EXPECT_EQ(summary.unreadable, ignore_missing && c.missing ? 0u : 2u) << c.cause;
    }
  }
}

TEST_F(Check, ImproperLinesFailOnlyWhenStrictAndAFileWithNoneToCheckFails) {
  write("a", "abc");
  const SumFile mixed = sums("list.sha256", "junk\n" + sha256_of("abc") + "  a\nmore junk\n");
  const Outcome out = check(mixed);
  EXPECT_EQ(out.summary.improper, 2u);
  EXPECT_TRUE(CheckPassed(out.summary, {}));
  CheckOptions strict;
  strict.strict = true;
  EXPECT_FALSE(CheckPassed(out.summary, strict));
  EXPECT_EQ(SummaryLines(mixed, out.summary, {}), (std::vector<std::string>{"WARNING: 2 lines are improperly formatted"}));
  EXPECT_EQ(ImproperLine(mixed, mixed.improper[0]), mixed.source + ": 1: improperly formatted line (no check-sum layout)");

  // Nothing at all, only improper text, only a comment, and a report block without a value: four
  // ways to have no entry, all with the same single summary line.
  for (const std::string text : {"", "junk\n", "# only a comment\n", "a\n*** file not found\n\n"}) {
    const SumFile none = sums("none.txt", text);
    const Outcome nothing = check(none);
    EXPECT_FALSE(CheckPassed(nothing.summary, {})) << text;
    EXPECT_EQ(SummaryLines(none, nothing.summary, {}),
              (std::vector<std::string>{none.source + ": no properly formatted lines found"}))
        << text;
  }
}

TEST_F(Check, ASumFileThatCannotBeReadFails) {
  // This file is never written. ReadSumFile still returns a SumFile, which carries the failure
  // into the check and its summary.
  const SumFile missing = ReadSumFile((dir.path() / "nothing.md5").string());
  const Outcome out = check(missing);
  EXPECT_TRUE(out.summary.unreadable_sum_file);
  EXPECT_FALSE(CheckPassed(out.summary, {}));
  ASSERT_EQ(SummaryLines(missing, out.summary, {}).size(), 1u);
  EXPECT_NE(SummaryLines(missing, out.summary, {})[0].find("No such file"), std::string::npos);
}

TEST_F(Check, AStoppedCheckLeavesTheRestUncheckedAndFails) {
  write("a", "abc");
  // Already set when the check starts, so no file gets as far as a verdict line.
  const std::atomic<bool> stop{true};
  const Outcome out = check(sums("list.sha256", sha256_of("abc") + "  a\n" + sha256_of("abc") + "  a\n"), {}, 1, &stop);
  EXPECT_TRUE(out.lines.empty());
  // Counts entries, not files: both lines name the same file.
  EXPECT_EQ(out.summary.not_checked, 2u);
  EXPECT_TRUE(out.summary.stopped);
  EXPECT_FALSE(CheckPassed(out.summary, {}));
}

TEST_F(Check, TakesResultsInAnyOrderAndGivesVerdictsInTheSumFilesOrder) {
  write("a", "abc");
  write("b", "abd");
  // Drives the engine by hand, without a runner, to control the order in which results arrive. The
  // local name hides the fixture's check().
  SumCheck check(sums("list.sha256", sha256_of("abc") + "  a\n" + sha256_of("abc") + "  b\n" + sha256_of("abc") + "  a\n"));
  // Three entries but two distinct files; Take's first argument is an index into this list of
  // files.
  ASSERT_EQ(check.files().size(), 2u);
  AlgorithmSet sha256;
  sha256.set(Algorithm::SHA256);
  EXPECT_EQ(check.selected(), sha256);
  PosixFileLayer files;
  FileSummer summer(files, 1);
  // The result for "b" arrives first. Its entry is the second in the list, behind "a", so it is
  // held back and nothing is due yet.
  EXPECT_TRUE(check.Take(1, summer.Compute(check.files()[1], check.selected())).empty());
  EXPECT_FALSE(check.done());
  // The held entry counts as unchecked until its verdict has been given, hence 3 and not 2.
  EXPECT_EQ(check.Summary().not_checked, 3u);
  // The result for "a" settles the first and third entries and frees the second between them, so
  // all three come out at once.
  const std::vector<CheckVerdict> due = check.Take(0, summer.Compute(check.files()[0], check.selected()));
  ASSERT_EQ(due.size(), 3u);
  EXPECT_EQ(VerdictLine(due[0]), "a: OK");
  EXPECT_EQ(VerdictLine(due[1]), "b: FAILED");
  EXPECT_EQ(VerdictLine(due[2]), "a: OK");
  EXPECT_TRUE(check.done());
  EXPECT_FALSE(check.Summary().stopped);
}

// The files go to the runner in batches; a list of more distinct files than one batch holds must
// still give every verdict once, in order, each file read once, also where a file listed in the
// first batch is listed again after the last.
TEST_F(Check, AListOfMoreFilesThanOneBatchGivesEveryVerdictInOrder) {
  constexpr int count = 4100;
  const std::string good = sha256_of("x");
  std::string list;
  std::vector<std::string> expected;
  for (int i = 0; i < count; ++i) {
    const std::string name = "f" + std::to_string(i);
    // The one bad file, f4098, sits near the end, so a verdict given to the wrong entry in a later
    // batch would show.
    write(name, i == count - 2 ? "changed" : "x");
    list += good + "  " + name + "\n";
    expected.push_back(name + (i == count - 2 ? ": FAILED" : ": OK"));
  }
  list += good + "  f0\n";
  expected.push_back("f0: OK");
  for (int jobs : {1, 4}) {
    shared.opens.clear();
    const Outcome out = check(sums("list.sha256", list), {}, jobs);
    EXPECT_EQ(out.lines, expected) << jobs << " jobs";
    // There are 4101 lines: 4099 good files, the changed one, and f0 a second time. That makes
    // 4099 + 1 = 4100 OK.
    EXPECT_EQ(out.summary.ok, static_cast<std::size_t>(count));
    EXPECT_EQ(out.summary.failed_files, 1u);
    EXPECT_EQ(shared.opens.size(), static_cast<std::size_t>(count));
    // Includes f0, whose second listing must be answered from the first read.
    EXPECT_TRUE(std::all_of(shared.opens.begin(), shared.opens.end(), [](const auto& open) { return open.second == 1; }));
  }
}

// A list that mixes algorithms: each file is computed with only the algorithms its own lines
// name, and a file of several lines with all of theirs.
TEST_F(Check, EachFileIsComputedWithOnlyTheAlgorithmsItsLinesName) {
  write("a", "abc");
  write("b", "abc");
  write("c", "abc");
  const std::string list = std::string("MD5 (a) = 900150983cd24fb0d6963f7d28e17f72\n") + sha256_of("abc") +
                           "  b\nSHA1 (c) = a9993e364706816aba3e25717850c26c9cd0d89d\n352441c2  c\n";
  const SumCheck check(sums("list.txt", list));
  ASSERT_EQ(check.files().size(), 3u);
  const auto set = [](std::initializer_list<Algorithm> algorithms) {
    AlgorithmSet s;
    for (Algorithm a : algorithms) s.set(a);
    return s;
  };
  EXPECT_EQ(check.selection(0), set({Algorithm::MD5}));
  EXPECT_EQ(check.selection(1), set({Algorithm::SHA256}));
  // Two lines add up: the tagged SHA1, and an untagged value of eight digits that needs both of
  // its readings computed.
  EXPECT_EQ(check.selection(2), set({Algorithm::SHA1, Algorithm::CRC32, Algorithm::Adler32}));
  // The runner computes each file with its own selection, and the run's where it has none.
  for (int jobs : {1, 4}) {
    WatchedFiles files(shared);
    FileRunner runner(files, jobs, [this] { return std::make_unique<WatchedFiles>(shared); });
    std::vector<FileJob> list_jobs;
    for (std::size_t i = 0; i < check.files().size(); ++i) list_jobs.emplace_back(check.files()[i], check.selection(i));
    // A job without a selection of its own, which must fall back to the run's CRC16.
    list_jobs.emplace_back(check.files()[0]);
    std::vector<AlgorithmSet> computed;
    runner.Run(std::move(list_jobs), set({Algorithm::CRC16}), {},
               [&](std::size_t, FileResult&& result) { computed.push_back(result.selected); });
    EXPECT_EQ(computed, (std::vector<AlgorithmSet>{check.selection(0), check.selection(1), check.selection(2),
                                                   set({Algorithm::CRC16})}))
        << jobs << " jobs";
  }
  // this-> is needed because the local SumCheck hides the fixture's method.
  const Outcome out = this->check(sums("list.txt", list));
  EXPECT_EQ(out.lines, (std::vector<std::string>{"a: OK", "b: OK", "c: OK", "c: OK (CRC32)"}));
}

// A line feed or carriage return puts a back-slash before the whole line and doubles those in the
// name; a back-slash alone changes nothing. The Terminal style escapes other control characters
// too, such as ESC as \x1B, which Plain passes through as they are.
TEST(CheckLines, NamesAreShownAsCoreutilsShowsThem) {
  const struct {
    std::string name;
    Verdict verdict;
    NameStyle style;
    std::string line;
  } cases[] = {
      {"a b", Verdict::OK, NameStyle::Plain, "a b: OK"},
      {"back\\slash", Verdict::OK, NameStyle::Plain, "back\\slash: OK"},
      {"a\\b\nc", Verdict::Failed, NameStyle::Plain, "\\a\\\\b\\nc: FAILED"},
      {"cr\rx", Verdict::Unreadable, NameStyle::Plain, "\\cr\\rx: FAILED open or read"},
      {"esc\x1b[2Jx", Verdict::OK, NameStyle::Plain, "esc\x1b[2Jx: OK"},
      {"esc\x1b[2Jx\\", Verdict::OK, NameStyle::Terminal, "\\esc\\x1B[2Jx\\\\: OK"},
      {"tab\tx", Verdict::Stopped, NameStyle::Terminal, "\\tab\\x09x: not checked (stopped)"},
      {"plain", Verdict::OK, NameStyle::Terminal, "plain: OK"},
      {"gone", Verdict::Missing, NameStyle::Plain, ""},
  };
  for (const auto& c : cases) {
    CheckVerdict verdict;
    verdict.name = c.name;
    verdict.verdict = c.verdict;
    verdict.values = 1;
    EXPECT_EQ(VerdictLine(verdict, c.style), c.line);
  }
  // TerminalText works on free text, not on a name: it escapes control characters but adds no
  // leading back-slash and does not double the one at the end.
  EXPECT_EQ(TerminalText("a\nb\x7f\\"), "a\\nb\\x7F\\");
}

// Values from libcrypto and zlib in every layout, as independent writers would give them: each
// file checks OK, and with one digit changed, FAILED.
TEST_F(Check, DifferentialAgainstOpenSslAndZlib) {
  // The seed goes into the failure messages so that a failing run can be repeated. Every choice
  // below is drawn from this one generator, so a draw added or moved changes all later cases for a
  // given seed.
  const std::uint64_t seed = test_support::test_seed();
  std::mt19937_64 random(seed);
  struct Writer {
    const char* tag;
    std::function<std::string(const std::string&)> value;
  };
  const auto zlib_value = [](auto function) {
    return [function](const std::string& data) {
      // The inner call with a null buffer returns the function's own starting value, 0 for crc32
      // and 1 for adler32; the outer one runs over the data from there.
      const auto v = static_cast<std::uint32_t>(function(function(0, nullptr, 0), reinterpret_cast<const Bytef*>(data.data()),
                                                         static_cast<uInt>(data.size())));
      // The most significant byte goes first whatever the machine's byte order: 0x024d0127 becomes
      // 02 4d 01 27 and reads "024d0127".
      const unsigned char bytes[] = {static_cast<unsigned char>(v >> 24), static_cast<unsigned char>(v >> 16),
                                     static_cast<unsigned char>(v >> 8), static_cast<unsigned char>(v)};
      return hex(bytes, 4);
    };
  };
  const Writer writers[] = {
      {"MD5", [](const std::string& d) { return openssl_hex(EVP_md5(), d); }},
      {"SHA1", [](const std::string& d) { return openssl_hex(EVP_sha1(), d); }},
      {"SHA224", [](const std::string& d) { return openssl_hex(EVP_sha224(), d); }},
      {"SHA256", [](const std::string& d) { return openssl_hex(EVP_sha256(), d); }},
      {"SHA384", [](const std::string& d) { return openssl_hex(EVP_sha384(), d); }},
      {"SHA512", [](const std::string& d) { return openssl_hex(EVP_sha512(), d); }},
      {"CRC32", zlib_value(::crc32)},
      {"ADLER32", zlib_value(::adler32)},
  };
  std::string good, bad;
  std::vector<std::string> expected_good, expected_bad;
  for (int i = 0; i < 40; ++i) {
    // From 0 to 69999 bytes, so an empty file is possible.
    std::string data(random() % 70000, '\0');
    for (char& c : data) c = static_cast<char>(random());
    const std::string name = "file " + std::to_string(i);
    write(name, data);
    const Writer& writer = writers[random() % std::size(writers)];
    std::string value = writer.value(data);
    // About half of the values are in upper case, which the check must accept alike. The cast to
    // unsigned char keeps toupper's argument in its valid range.
    if (random() % 2)
      for (char& c : value) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    std::string changed = value;
    char& digit = changed[random() % changed.size()];
    // Always a different digit in value, not merely in case: '0' becomes '1' and anything else
    // becomes '0'.
    digit = digit == '0' ? '1' : '0';
    // Drawn once, outside the lambda, so that the good and the changed line of a file have the
    // same layout.
    const auto layout = random() % 3;
    const auto line = [&](const std::string& v) {
      // In turn: the coreutils layout without a tag, the BSD one, and OpenSSL's own with no blank
      // before the bracket.
      switch (layout) {
        case 0: return v + "  " + name + "\n";
        case 1: return std::string(writer.tag) + " (" + name + ") = " + v + "\n";
        default: return std::string(writer.tag) + "(" + name + ")= " + v + "\n";
      }
    };
    good += line(value);
    bad += line(changed);
    expected_good.push_back(name + ": OK");
    // An untagged value whose length fits two algorithms fails as both.
    const std::string tag = writer.tag;
    // Only layout 0 has no tag. The other two name their algorithm, so their failures carry no
    // list.
    const char* const tried = layout != 0                             ? ""
                              : tag == "CRC32" || tag == "ADLER32" ? " (CRC32, Adler32)"
                              : tag == "SHA512"                    ? " (SHA512, Whirlpool)"
                                                                   : "";
    expected_bad.push_back(name + ": FAILED" + tried);
  }
  const Outcome pass = check(sums("good.txt", good), {}, 4);
  // Must stop the test on a difference, because the loop below uses the same index in both lists.
  ASSERT_EQ(pass.lines.size(), expected_good.size()) << test_support::seed_note(seed);
  for (std::size_t i = 0; i < pass.lines.size(); ++i)
    EXPECT_EQ(pass.lines[i].substr(0, expected_good[i].size()), expected_good[i]) << test_support::seed_note(seed);
  EXPECT_TRUE(CheckPassed(pass.summary, {})) << test_support::seed_note(seed);
  const Outcome fail = check(sums("bad.txt", bad), {}, 4);
  EXPECT_EQ(fail.lines, expected_bad) << test_support::seed_note(seed);
  // One wrong value per line, also where it was tried against two algorithms.
  EXPECT_EQ(fail.summary.mismatched_values, expected_bad.size()) << test_support::seed_note(seed);
}

}  // namespace
