// quorvel-cli --audit and --update end to end: a tree of a few hundred files listed by the peers'
// writers and ours, then changed, renamed, moved, added to and deleted from; the audit's lines and
// exit status say exactly that, hashdeep's own audit agrees file by file, and an updated list
// passes the check.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/run_program.h"
#include "tests/support/temp_dir.h"

namespace {

using test_support::ProgramResult;
using test_support::TempDir;

// Runs a shell script in the folder; $CLI is quorvel-cli.
ProgramResult sh(const std::filesystem::path& folder, const std::string& script) {
  return test_support::run_program("/bin/sh",
                                   {"-c", "cd \"$1\" && CLI=\"$2\" && " + script, "sh", folder.string(), QUORVEL_CLI});
}

bool have(const std::string& program) {
  return sh(std::filesystem::temp_directory_path(), "command -v " + program + " >/dev/null").status == 0;
}

std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

constexpr int folders = 10;
constexpr int files_per_folder = 30;

// tree/dNN/file NN.txt, every file with its own content.
void make_tree(const std::filesystem::path& tree) {
  for (int d = 0; d < folders; ++d) {
    const auto folder = tree / ("d" + std::to_string(d));
    std::filesystem::create_directories(folder);
    for (int f = 0; f < files_per_folder; ++f) {
      std::ofstream(folder / ("file " + std::to_string(f) + ".txt")) << "folder " << d << " file " << f << '\n';
    }
  }
}

// One of each change, named so that the walk meets them in this order.
void change_tree(const std::filesystem::path& tree) {
  std::ofstream(tree / "d0/file 3.txt", std::ios::app) << "more\n";
  std::filesystem::rename(tree / "d1/file 4.txt", tree / "d1/renamed.txt");
  std::filesystem::rename(tree / "d2/file 5.txt", tree / "d3/moved here.txt");
  std::ofstream(tree / "d4/added.txt") << "not listed\n";
  std::filesystem::remove(tree / "d5/file 6.txt");
}

// The audit's lines for the changes, without the OK ones, as seen from the tree's parent.
const char* const expected_changes =
    "tree/d0/file 3.txt: CHANGED\n"
    "tree/d1/renamed.txt: MOVED from tree/d1/file 4.txt\n"
    "tree/d3/moved here.txt: MOVED from tree/d2/file 5.txt\n"
    "tree/d4/added.txt: NEW\n"
    "tree/d5/file 6.txt: MISSING\n";

struct ListWriter {
  const char* label;
  // The list's name in the tree, and the script that writes it to standard output, run in the tree.
  const char* name;
  const char* script;
  const char* tool;
};

const ListWriter writers[] = {
    {"sha256sum", "SHA256SUMS", "find . -type f | sed 's|^\\./||' | sort | tr '\\n' '\\0' | xargs -0 sha256sum", "sha256sum"},
    {"rhash --bsd", "checksums.txt", "rhash --bsd -a -r .", "rhash"},
    {"rhash --sfv", "list.sfv", "rhash --sfv -r .", "rhash"},
    {"quorvel report", "report.txt", "\"$CLI\" --format report -r .", nullptr},
    {"quorvel bsd, every algorithm", "all.bsd", "\"$CLI\" --format bsd -a all -r .", nullptr},
};

TEST(AuditCli, EveryListWriterGivesTheChangesExactly) {
  for (const ListWriter& writer : writers) {
    SCOPED_TRACE(writer.label);
    if (writer.tool != nullptr && !have(writer.tool)) GTEST_SKIP() << writer.tool << " is not installed";
    TempDir dir;
    const auto tree = dir.path() / "tree";
    make_tree(tree);
    // Written beside the tree, then put in it: the list lies in the tree it lists.
    ProgramResult written = sh(tree, std::string(writer.script) + " > ../list && mv ../list " + writer.name);
    ASSERT_EQ(written.status, 0) << written.err;
    const std::string list = std::string("tree/") + writer.name;

    // Unchanged: every file OK, the list itself neither NEW nor MISSING, exit 0.
    ProgramResult unchanged = sh(dir.path(), "\"$CLI\" --audit '" + list + "' -r tree");
    EXPECT_EQ(unchanged.status, 0) << unchanged.out << unchanged.err;
    const std::vector<std::string> all_ok = lines_of(unchanged.out);
    EXPECT_EQ(all_ok.size(), std::size_t{folders * files_per_folder});
    EXPECT_TRUE(std::all_of(all_ok.begin(), all_ok.end(), [](const std::string& l) { return l.ends_with(": OK"); }))
        << unchanged.out;

    change_tree(tree);
    ProgramResult quiet = sh(dir.path(), "\"$CLI\" --audit '" + list + "' --quiet -r tree");
    EXPECT_EQ(quiet.status, 1);
    EXPECT_EQ(quiet.out, expected_changes);
    EXPECT_NE(quiet.err.find("WARNING: 1 file CHANGED\n"), std::string::npos) << quiet.err;
    EXPECT_NE(quiet.err.find("WARNING: 2 files MOVED\n"), std::string::npos) << quiet.err;
    EXPECT_NE(quiet.err.find("WARNING: 1 file NEW\n"), std::string::npos) << quiet.err;
    EXPECT_NE(quiet.err.find("WARNING: 1 listed file MISSING\n"), std::string::npos) << quiet.err;

    ProgramResult full = sh(dir.path(), "\"$CLI\" --audit '" + list + "' -r tree");
    const std::vector<std::string> lines = lines_of(full.out);
    // Every file present once, in the walk's order, then the missing one.
    EXPECT_EQ(lines.size(), std::size_t{folders * files_per_folder + 1});
    EXPECT_EQ(std::count_if(lines.begin(), lines.end(), [](const std::string& l) { return l.ends_with(": OK"); }),
              folders * files_per_folder - 4);
    EXPECT_TRUE(std::is_sorted(lines.begin(), lines.end() - 1)) << full.out;

    ProgramResult status = sh(dir.path(), "\"$CLI\" --audit '" + list + "' --status -r tree");
    EXPECT_EQ(status.status, 1);
    EXPECT_EQ(status.out + status.err, "");

    // Auditing one folder calls nothing outside it missing; a file moved in from outside it moved.
    ProgramResult one = sh(dir.path(), "\"$CLI\" --audit '" + list + "' --quiet -r tree/d3");
    EXPECT_EQ(one.out, "tree/d3/moved here.txt: MOVED from tree/d2/file 5.txt\n");
    EXPECT_EQ(one.status, 1);
    ProgramResult clean = sh(dir.path(), "\"$CLI\" --audit '" + list + "' --quiet -r tree/d7");
    EXPECT_EQ(clean.out, "");
    EXPECT_EQ(clean.status, 0) << clean.err;

    // From inside the tree, the same verdicts under the names as walked and listed.
    ProgramResult inside = sh(tree, "\"$CLI\" --audit '" + std::string(writer.name) + "' --quiet -r d1 d5");
    EXPECT_EQ(inside.status, 1);
    EXPECT_NE(inside.out.find("d1/renamed.txt: MOVED from "), std::string::npos) << inside.out;
    EXPECT_NE(inside.out.find("file 6.txt: MISSING\n"), std::string::npos) << inside.out;

    // The update adds the new and moved files in the list's layout; the check then passes for
    // every file present, from the tree and from its parent.
    const std::string before = test_support::slurp(tree / writer.name);
    ProgramResult updated = sh(dir.path(), "\"$CLI\" --update '" + list + "' -r tree");
    EXPECT_EQ(updated.status, 0) << updated.err;
    const std::string after = test_support::slurp(tree / writer.name);
    ASSERT_TRUE(after.starts_with(before));
    ProgramResult again = sh(dir.path(), "\"$CLI\" --audit '" + list + "' --quiet -r tree");
    // The missing ones in the list's order, which is the writer's.
    std::vector<std::string> left = lines_of(again.out);
    std::sort(left.begin(), left.end());
    EXPECT_EQ(left, (std::vector<std::string>{"tree/d0/file 3.txt: CHANGED", "tree/d1/file 4.txt: MISSING",
                                              "tree/d2/file 5.txt: MISSING", "tree/d5/file 6.txt: MISSING"}));
    std::filesystem::remove(tree / "d0/file 3.txt");
    ProgramResult checked = sh(tree, "\"$CLI\" -c --quiet '" + std::string(writer.name) + "'");
    // The deleted, the changed (now deleted) and the moved away, once per line that lists them.
    std::vector<std::string> failed = lines_of(checked.out);
    std::sort(failed.begin(), failed.end());
    failed.erase(std::unique(failed.begin(), failed.end()), failed.end());
    EXPECT_EQ(failed.size(), 4u) << checked.out;
    for (const std::string& line : failed) EXPECT_TRUE(line.ends_with(": FAILED open or read")) << line;
    if (writer.tool != nullptr && std::string(writer.tool) == "sha256sum") {
      ProgramResult theirs = sh(tree, "sha256sum -c --quiet SHA256SUMS 2>/dev/null");
      EXPECT_EQ(lines_of(theirs.out).size(), 4u) << theirs.out;
    }
  }
}

// hashdeep's audit of the same tree, file by file: its "Moved from" is our MOVED from the same
// file, its "No match" our NEW or CHANGED, its "Known file not used" our MISSING or the old side
// of a CHANGED file.
TEST(AuditCli, HashdeepAgreesOnEveryFile) {
  if (!have("hashdeep")) GTEST_SKIP() << "hashdeep is not installed";
  TempDir dir;
  const auto tree = dir.path() / "tree";
  make_tree(tree);
  ASSERT_EQ(sh(tree, "hashdeep -l -r -c md5,sha256 . > ../known.txt").status, 0);
  change_tree(tree);
  const ProgramResult theirs = sh(tree, "hashdeep -l -r -c md5,sha256 -a -k ../known.txt -vvv .");
  const ProgramResult ours = sh(tree, "\"$CLI\" --audit ../known.txt -r .");
  EXPECT_EQ(theirs.status, 1);
  EXPECT_EQ(ours.status, 1);
  std::map<std::string, std::string> hashdeep_says, we_say;
  for (const std::string& line : lines_of(theirs.out)) {
    const std::size_t colon = line.find(": ");
    if (colon != std::string::npos && line.starts_with("./")) hashdeep_says[line.substr(0, colon)] = line.substr(colon + 2);
  }
  for (const std::string& line : lines_of(ours.out)) {
    const std::size_t colon = line.rfind(": ");
    const std::size_t moved = line.find(": MOVED from ");
    const std::size_t at = moved != std::string::npos ? moved : colon;
    we_say[line.substr(0, at)] = line.substr(at + 2);
  }
  ASSERT_FALSE(hashdeep_says.empty()) << theirs.out << theirs.err;
  for (const auto& [name, verdict] : hashdeep_says) {
    SCOPED_TRACE(name + ": hashdeep says " + verdict);
    if (verdict.starts_with("Moved from ")) {
      EXPECT_EQ(we_say[name], "MOVED from " + verdict.substr(11));
    } else if (verdict == "No match") {
      EXPECT_TRUE(we_say[name] == "NEW" || we_say[name] == "CHANGED") << we_say[name];
    } else if (verdict == "Known file not used") {
      EXPECT_TRUE(we_say[name] == "MISSING" || we_say[name] == "CHANGED") << we_say[name];
    } else if (verdict == "Ok") {
      EXPECT_EQ(we_say[name], "OK");
    }
  }
  // And every file we call other than OK, hashdeep names too.
  for (const auto& [name, verdict] : we_say) {
    if (verdict != "OK") {
      EXPECT_TRUE(hashdeep_says.contains(name)) << name << ": " << verdict;
    }
  }
}

// Usage errors and an unreadable sum file: exit 2, nothing on standard output.
TEST(AuditCli, UsageErrorsAndUnreadableListsExitTwo) {
  TempDir dir;
  dir.write("a", "a\n");
  const struct {
    const char* script;
    const char* message;
  } cases[] = {
      {"\"$CLI\" --audit", "needs a sum file"},
      {"\"$CLI\" --audit SUMS", "no PATH given"},
      {"\"$CLI\" --aud SUMS", "no PATH given"},
      {"\"$CLI\" --upd", "'--upd' needs a sum file"},
      {"\"$CLI\" --audit none.sha256 a", "none.sha256"},
      {"\"$CLI\" --audit SUMS -c a", "do not go with --check"},
      {"\"$CLI\" --audit SUMS --update OTHER a", "the same sum file"},
      {"\"$CLI\" --audit SUMS --format gnu a", "--update only"},
      {"\"$CLI\" --update - a", "not standard input"},
      {"mkdir folder && \"$CLI\" --audit folder a", "folder"},
  };
  for (const auto& row : cases) {
    SCOPED_TRACE(row.script);
    const ProgramResult result = sh(dir.path(), row.script);
    EXPECT_EQ(result.status, 2);
    EXPECT_EQ(result.out, "");
    EXPECT_NE(result.err.find(row.message), std::string::npos) << result.err;
  }
}

// An update makes a list that does not exist yet, in the layout --format gives, never listing
// itself; names with blanks, a back-slash and a line feed come back through the check.
TEST(AuditCli, UpdateMakesANewListThatTheCheckPasses) {
  TempDir dir;
  for (const char* name : {"plain", "two  blanks", "back\\slash", "line\nfeed"}) dir.write(name, name);
  for (const char* format : {"gnu", "bsd", "report"}) {
    SCOPED_TRACE(format);
    const ProgramResult made = sh(dir.path(), std::string("rm -f LIST && \"$CLI\" --update LIST --format ") + format + " -r .");
    // A report block cannot hold a line feed in its name: the update says so and adds the rest.
    if (std::string(format) == "report") {
      EXPECT_EQ(made.status, 1);
      EXPECT_NE(made.err.find("cannot hold this name"), std::string::npos) << made.err;
      std::filesystem::rename(dir.path() / "line\nfeed", dir.path() / "line feed");
      ASSERT_EQ(sh(dir.path(), "\"$CLI\" --update LIST -r .").status, 0);
    } else {
      EXPECT_EQ(made.status, 0) << made.err;
    }
    const std::string list = test_support::slurp(dir.path() / "LIST");
    EXPECT_EQ(list.find("LIST"), std::string::npos) << list;
    const ProgramResult checked = sh(dir.path(), "\"$CLI\" -c LIST");
    EXPECT_EQ(checked.status, 0) << checked.out << checked.err;
    EXPECT_EQ(lines_of(checked.out).size(), 4u) << checked.out;
    // Nothing new: the list stays as it was, and the audit passes.
    EXPECT_EQ(sh(dir.path(), "\"$CLI\" --update LIST -r .").status, 0);
    EXPECT_EQ(test_support::slurp(dir.path() / "LIST"), list);
    const ProgramResult audited = sh(dir.path(), "\"$CLI\" --audit LIST -r .");
    EXPECT_EQ(audited.status, 0) << audited.out << audited.err;
  }
  if (have("sha256sum")) {
    ASSERT_EQ(sh(dir.path(), "rm -f LIST && \"$CLI\" --update LIST -r .").status, 0);
    const ProgramResult theirs = sh(dir.path(), "sha256sum -c LIST");
    EXPECT_EQ(theirs.status, 0) << theirs.out << theirs.err;
  }
}

}  // namespace
