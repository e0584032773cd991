// The audit engine and the sum-file update without the command line: matching by place and by
// value (duplicates, lists of several algorithms, a list that names itself, names that need
// escaping), the update's reading of a list's own layout, and its one-step replace under failures
// and kills.
#include <gtest/gtest.h>

#include <signal.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <string>
#include <vector>

#include "app/core/file_layer.h"
#include "app/core/runner.h"
#include "app/sums/audit.h"
#include "app/sums/sum_file.h"
#include "app/sums/sum_update.h"
#include "tests/support/disk.h"
#include "tests/support/run_program.h"
#include "tests/support/temp_dir.h"

namespace {

using test_support::TempDir;

// The files' results, read with the algorithms given.
std::vector<FileResult> read_files(const std::vector<std::string>& names, const AlgorithmSet& selected) {
  PosixFileLayer files;
  FileRunner runner(files, 2);
  std::vector<FileResult> results(names.size());
  runner.Run(names, selected, {}, [&](std::size_t index, FileResult&& result) { results[index] = std::move(result); });
  return results;
}

// The audit's lines for the walked files (in this order) against the list's text, the list lying
// at list_name, the scope the folder given.
std::vector<std::string> audit(const std::string& list_name, const std::string& text, const std::string& folder,
                               const std::vector<std::string>& walked) {
  SumParseOptions parse;
  parse.folder = std::filesystem::path(list_name).parent_path().string();
  parse.file_name = std::filesystem::path(list_name).filename().string();
  SumAudit engine(list_name, {folder});
  engine.Add(ParseSumText(text, parse));
  std::vector<std::string> files;
  for (const std::string& name : walked)
    if (!engine.IsSumFile(name)) files.push_back(name);
  engine.Prepare(files);
  std::vector<std::string> lines;
  for (const FileResult& result : read_files(files, engine.selected())) lines.push_back(AuditLineText(engine.Take(result)));
  for (const AuditLine& line : engine.Missing()) lines.push_back(AuditLineText(line));
  return lines;
}

class Audit : public ::testing::Test {
 protected:
  TempDir dir;
  std::string at(const std::string& name) const { return (dir.path() / name).string(); }
};

// sha256 of "a\n", "b\n", "" as sha256sum gives them.
const std::string sha_a = "87428fc522803d31065e7bce3cf03fe475096631e5e07bbd7a0fde60c4cf25c7";
const std::string sha_b = "0263829989b6fd954f72baaf2fc64bc2e2f01d692d4de72986ea808f6e99813f";
const std::string sha_empty = "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855";

TEST_F(Audit, MatchesByPlaceThenByValue) {
  struct Case {
    const char* label;
    std::vector<std::pair<std::string, std::string>> files;  // after the change: name, content
    std::string list;
    std::vector<std::string> expected;  // with "@" for the folder
  };
  const std::vector<Case> cases = {
      {"unchanged", {{"a", "a\n"}}, sha_a + "  a\n", {"@/a: OK"}},
      {"changed", {{"a", "b\n"}}, sha_a + "  a\n", {"@/a: CHANGED"}},
      {"new and missing", {{"b", "x\n"}}, sha_a + "  a\n", {"@/b: NEW", "@/a: MISSING"}},
      {"renamed", {{"b", "a\n"}}, sha_a + "  a\n", {"@/b: MOVED from @/a"}},
      // A copy of a file still in place is new: its twin is not gone.
      {"copied", {{"a", "a\n"}, {"c", "a\n"}}, sha_a + "  a\n", {"@/a: OK", "@/c: NEW"}},
      // Two empty files renamed: each names a gone entry of its own, and says there are two.
      {"duplicates moved",
       {{"x", ""}, {"y", ""}},
       sha_empty + "  e1\n" + sha_empty + "  e2\n",
       {"@/x: MOVED from @/e1 (and 1 other with these values)", "@/y: MOVED from @/e2 (and 1 other with these values)"}},
      // One entry of two algorithms (rhash --bsd): both values must match, and it is one entry.
      {"several algorithms",
       {{"a", "a\n"}, {"b", "b\n"}},
       "MD5 (a) = 60b725f10c9c85c70d97880dfe8191b3\nSHA256 (a) = " + sha_a + "\nMD5 (b) = 60b725f10c9c85c70d97880dfe8191b3\nSHA256 (b) = " + sha_b + "\n",
       {"@/a: OK", "@/b: CHANGED"}},
      // An untagged value that may be CRC32 or Adler32 (the Adler32 of "a\n"): either reading matches.
      {"ambiguous length", {{"moved", "a\n"}}, "00ce006c  a\n", {"@/moved: MOVED from @/a"}},
      // The list names itself (sha256sum * > SUMS): neither NEW nor MISSING.
      {"list names itself", {{"a", "a\n"}}, sha_a + "  a\n" + sha_empty + "  SUMS\n", {"@/a: OK"}},
      // A name with a line feed escapes the whole line, both names in it.
      {"escaped names", {{"new\nname", "a\n"}}, "\\" + sha_a + "  old\\nname\n", {"\\@/new\\nname: MOVED from @/old\\nname"}},
  };
  for (const Case& row : cases) {
    SCOPED_TRACE(row.label);
    std::filesystem::remove_all(dir.path() / "t");
    std::filesystem::create_directories(dir.path() / "t");
    std::vector<std::string> walked;
    for (const auto& [name, content] : row.files) walked.push_back(dir.write("t/" + name, content));
    std::sort(walked.begin(), walked.end());
    const std::string list = dir.write("t/SUMS", row.list);
    walked.push_back(list);
    std::vector<std::string> expected;
    for (std::string line : row.expected) {
      for (std::size_t i; (i = line.find('@')) != std::string::npos;) line.replace(i, 1, at("t"));
      expected.push_back(line);
    }
    EXPECT_EQ(audit(list, row.list, at("t"), walked), expected);
  }
}

TEST_F(Audit, EntriesOutsideTheScopeAreNeitherMissingNorMatchedByPlace) {
  std::filesystem::create_directories(dir.path() / "t/in");
  std::filesystem::create_directories(dir.path() / "t/out");
  const std::string moved = dir.write("t/in/moved", "b\n");
  const std::string text = sha_a + "  in/gone\n" + sha_a + "  out/gone\n" + sha_b + "  out/b\n";
  const std::string list = dir.write("t/SUMS", text);
  // out/b exists, out of scope: still the origin of a move ("elsewhere"), never missing.
  dir.write("t/out/b", "b\n");
  EXPECT_EQ(audit(list, text, at("t/in"), {moved}),
            (std::vector<std::string>{at("t/in/moved") + ": MOVED from " + at("t/out/b"), at("t/in/gone") + ": MISSING"}));
}

// ---- The update ----

struct PlanCase {
  const char* label;
  std::string text;
  SumFormat format;
  ValueFormat values;
  const char* eol;
};

TEST(SumUpdate, ReadsTheListsOwnLayoutValueFormatAndLineEnd) {
  const std::vector<PlanCase> cases = {
      {"gnu, lower case", sha_a + "  a\n", SumFormat::Gnu, {false, false}, "\n"},
      {"gnu, upper case", "87428FC522803D31065E7BCE3CF03FE475096631E5E07BBD7A0FDE60C4CF25C7  a\n", SumFormat::Gnu, {false, true}, "\n"},
      {"gnu, Base64", "h0KPxSKAPTEGXnvOPPA/5HUJZjHl4Hu9eg/eYMTPJcc=  a\r\n", SumFormat::Gnu, {true, false}, "\r\n"},
      {"bsd", "SHA256 (a) = " + sha_a + "\n", SumFormat::Bsd, {false, false}, "\n"},
      // CRC32 of "a\n" has no letter to tell the case; the second line tells it.
      {"sfv, case told by a later line", "; comment\r\na 00000000\r\nb E3069283\r\n", SumFormat::Sfv, {false, true}, "\r\n"},
      {"report", "a\n   SHA256: " + sha_a + "\n\n", SumFormat::Report, {false, false}, "\n"},
  };
  for (const PlanCase& row : cases) {
    SCOPED_TRACE(row.label);
    SumParseOptions parse;
    parse.file_name = row.label[0] == 's' ? "list.sfv" : "SUMS";
    const SumFile parsed = ParseSumText(row.text, parse);
    ASSERT_FALSE(parsed.entries.empty());
    SumUpdatePlan plan;
    ASSERT_EQ(PlanSumUpdate(row.text, parsed, "/x/" + parse.file_name, SumFormat::Gnu, false, {}, plan), std::nullopt);
    EXPECT_EQ(plan.format, row.format);
    EXPECT_EQ(plan.values.base64, row.values.base64);
    EXPECT_EQ(plan.values.upcase, row.values.upcase);
    EXPECT_EQ(plan.eol, row.eol);
    // A line written by the plan reads back as the same layout, with the file's value.
    FileResult result;
    result.name = "/x/new file";
    result.selected = plan.algorithms;
    for (const AlgorithmInfo& info : Algorithms())
      if (plan.algorithms.has(info.algorithm)) result.values[static_cast<std::size_t>(info.algorithm)] = parsed.entries.front().values.front().choices.front().value;
    const std::string added = UpdateLines(plan, result);
    const SumFile again = ParseSumText(row.text + added, parse);
    ASSERT_EQ(again.entries.size(), parsed.entries.size() + 1) << added;
    EXPECT_EQ(again.entries.back().name, "new file");
    EXPECT_EQ(again.entries.back().layout, parsed.entries.front().layout);
    EXPECT_TRUE(again.improper.empty()) << added;
  }
}

AlgorithmSet only(Algorithm algorithm) {
  AlgorithmSet set;
  set.set(algorithm);
  return set;
}

TEST(SumUpdate, ANewListTakesTheFormatAndTheNamesHint) {
  SumUpdatePlan plan;
  ASSERT_EQ(PlanSumUpdate("", {}, "/x/MD5SUMS", SumFormat::Gnu, false, {}, plan), std::nullopt);
  EXPECT_EQ(plan.algorithms, only(Algorithm::MD5));
  ASSERT_EQ(PlanSumUpdate("", {}, "/x/list", SumFormat::Gnu, false, {}, plan), std::nullopt);
  EXPECT_EQ(plan.algorithms, only(Algorithm::SHA256));
  EXPECT_NE(PlanSumUpdate("", {}, "/x/list", SumFormat::Gnu, true, AlgorithmSet::All(), plan), std::nullopt);
}

// Each step of the replace failing in turn, then a kill before each: the old list stays whole
// (or the new one is there whole), never a mix and never a lost list.
TEST(SumUpdate, AFailedOrKilledReplaceLeavesTheOldListWhole) {
  TempDir dir;
  const std::string list = (dir.path() / "SHA256SUMS").string();
  const std::string old_text = sha_a + "  a\n" + sha_b + "  b";  // no final line end: one is added
  const std::string lines = sha_empty + "  c\n";
  const std::string new_text = old_text + "\n" + lines;
  class Counting : public ReplaceSeam {
   public:
    std::size_t steps = 0;
    std::size_t fail_at = SIZE_MAX;
    bool kill = false;
    int Before(ReplaceStep, const std::string&) override {
      if (steps++ != fail_at) return 0;
      if (kill) ::raise(SIGKILL);
      return ENOSPC;
    }
  };
  dir.write("SHA256SUMS", old_text);
  Counting dry;
  ASSERT_EQ(AppendToSumFile(list, lines, "\n", &dry), 0);
  ASSERT_EQ(test_support::slurp(list), new_text);
  const std::size_t steps = dry.steps;
  ASSERT_GE(steps, 5u);
  for (std::size_t step = 0; step < steps; ++step) {
    SCOPED_TRACE("step " + std::to_string(step));
    dir.write("SHA256SUMS", old_text);
    Counting failing;
    failing.fail_at = step;
    const int error = AppendToSumFile(list, lines, "\n", &failing);
    const std::string left = test_support::slurp(list);
    // A failure after the rename (the folder's fsync) is reported, with the new list in place.
    if (error != 0 && left != new_text) {
      EXPECT_EQ(left, old_text);
    }
    EXPECT_TRUE(left == old_text || left == new_text);
    dir.write("SHA256SUMS", old_text);
    const int status = test_support::in_child([&] {
      Counting killing;
      killing.fail_at = step;
      killing.kill = true;
      return AppendToSumFile(list, lines, "\n", &killing);
    });
    EXPECT_EQ(status, 128 + SIGKILL);
    const std::string after_kill = test_support::slurp(list);
    EXPECT_TRUE(after_kill == old_text || after_kill == new_text) << after_kill;
  }
}

}  // namespace
