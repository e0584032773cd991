// The check of a sum file: every listed file read once through the file runner, whatever the
// number of its values and lines, each value compared with the one computed, and a verdict per
// listed entry in the sum file's order; then the summary. Verdicts and summary are data; the
// lines that show them (coreutils' "name: OK", "WARNING: ...") are renderers of it.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "app/core/report.h"
#include "app/core/runner.h"
#include "app/sums/escape.h"
#include "app/sums/sum_file.h"

// Where a listed file with a relative name is looked for.
enum class NameLookup : std::uint8_t {
  // Beside the sum file only (where a window run has no current folder a user chose).
  BesideSumFile,
  // In the current folder, as sha256sum -c and rhash -c look; where nothing at all is there by that
  // name, beside the sum file, and then the verdict shows the path read there.
  CurrentFolderFirst,
};

struct CheckOptions {
  NameLookup names = NameLookup::BesideSumFile;
  // A listed file that does not exist is passed over without a verdict line.
  bool ignore_missing = false;
  // Improperly formatted lines make the check fail.
  bool strict = false;
};

enum class Verdict : std::uint8_t {
  OK,
  // At least one value did not match.
  Failed,
  // The file could not be found, opened or read whole.
  Unreadable,
  // Not found, and passed over (CheckOptions::ignore_missing).
  Missing,
  // The check was stopped while the file was being read.
  Stopped,
};

struct CheckVerdict {
  // Its entry in SumFile::entries.
  std::size_t entry = 0;
  // The name as listed, or the path read where the file was found beside the sum file instead.
  std::string name;
  Verdict verdict = Verdict::OK;
  // Why the file was not read (Unreadable, Missing, Stopped).
  FileError error = FileError::None;
  // Why, in words (Unreadable, Missing): the system's where it says ("Permission denied", "Is a
  // directory", ...), as coreutils gives them, else ErrorReason's.
  std::string reason;
  // The values listed for the entry.
  std::size_t values = 0;
  // For each value that did not match, in the entry's order: its algorithm (the first choice's
  // where the length left a choice).
  std::vector<Algorithm> failed;
  // Where the entry's one value did not match and its length left a choice: every algorithm it was
  // tried as, in the catalogue's order.
  std::vector<Algorithm> tried;
  // Where the length left a choice and the value matched: the algorithm it matched as, in the
  // entry's order (one per such value).
  std::vector<Algorithm> matched_as;
};

struct CheckSummary {
  std::size_t entries = 0;
  std::size_t ok = 0;
  // Entries with a value that did not match, and the values that did not match.
  std::size_t failed_files = 0;
  std::size_t mismatched_values = 0;
  // Listed files that could not be found, opened or read.
  std::size_t unreadable = 0;
  // Passed over as missing.
  std::size_t missing = 0;
  // Improperly formatted lines (a report block with an error line counts as one).
  std::size_t improper = 0;
  // Entries that got no verdict because the check was stopped, and whether it was.
  std::size_t not_checked = 0;
  bool stopped = false;
  // The sum file could not be read or was refused (SumFile::error).
  bool unreadable_sum_file = false;
};

// One check in progress, for a front end that runs the files itself (the window, one file at a
// time): the files to compute, each once, in the order first listed, with the algorithms they
// need; it takes their results in any order and gives the verdicts that are due, in the sum
// file's order. It owns no threads.
class SumCheck {
 public:
  SumCheck(SumFile sums, CheckOptions options = {});

  const SumFile& sums() const { return sums_; }
  // The names to open, each once.
  const std::vector<std::string>& files() const { return files_; }
  // Every algorithm some listed value may be of.
  const AlgorithmSet& selected() const { return selected_; }
  // The algorithms the values listed for files()[index] may be of: all the file needs.
  const AlgorithmSet& selection(std::size_t index) const { return selections_[index]; }
  // Whether files()[index] is standard input: an entry named "-" where names are looked up from
  // the current folder, as sha256sum -c reads it. Each such entry is a file of its own, read in
  // turn (the first takes what the stream holds, the next finds its end, as with sha256sum).
  bool standard_input(std::size_t index) const { return standard_input_[index]; }
  // The job that reads files()[index] with the algorithms it needs.
  FileJob job(std::size_t index) const;

  // Takes the result of files()[index] and gives the verdicts it completes, in the sum file's
  // order: an entry's verdict is given once every entry listed before it has had its own.
  std::vector<CheckVerdict> Take(std::size_t index, FileResult&& result);
  // True once every entry has its verdict.
  bool done() const { return next_entry_ == sums_.entries.size(); }
  // The summary so far; after a stop, the entries without a verdict count as not checked.
  CheckSummary Summary() const;

 private:
  CheckVerdict judge(std::size_t entry, const FileResult& result) const;
  // A file of its own for the entry, at target, and the entry counted for it.
  void add_file(const SumEntry& entry, std::string_view target, bool shown_by_path, bool standard_input);
  void add_entry(const SumEntry& entry, std::size_t file);

  SumFile sums_;
  CheckOptions options_;
  std::vector<std::string> files_;
  AlgorithmSet selected_;
  std::vector<AlgorithmSet> selections_;
  // For each entry, its file's index in files_.
  std::vector<std::size_t> file_of_entry_;
  // For each file, whether it is shown by its path (found beside the sum file), not as listed.
  std::vector<bool> shown_by_path_;
  std::vector<bool> standard_input_;
  // Results taken and still needed by entries without a verdict, by file index (few at a time,
  // since results come nearly in order), and how many such entries each file has left.
  std::unordered_map<std::size_t, FileResult> results_;
  std::vector<std::size_t> entries_left_;
  std::size_t next_entry_ = 0;
  CheckSummary summary_;
};

// Checks a sum file through a runner: verdict is called for each entry in the sum file's order,
// on a runner thread, one call at a time, as soon as it is due. Returns when done or stopped. The
// files go to the runner in batches, so that a list of millions holds few results at a time, each
// file with only the algorithms its lines name.
CheckSummary RunCheck(FileRunner& runner, SumFile sums, const CheckOptions& options,
                      const RunControl& control, const std::function<void(const CheckVerdict&)>& verdict);

// What a front end that shows the check's progress is told, with the files numbered from 0 across
// the whole check (as RunControl::progress numbers them too).
struct CheckProgress {
  // Before a batch's files are read: their names as they are opened, the first numbered `first`.
  std::function<void(std::size_t first, const std::vector<std::string>& files)> files_due;
  // Once per file, in order, when it has been read: write gives the verdicts it completes (the
  // front end takes its progress line down around them).
  std::function<void(std::size_t file, const std::function<void()>& write)> file_done;
};

// Checks a sum file read as a stream: the entries are taken a batch at a time, each batch's files
// run and judged before the next is read, so that the first verdicts come before the list has
// ended and a list of millions holds one batch at a time. A file listed in several batches is
// read once per batch. improper is told of each improperly formatted line as it is read.
CheckSummary RunCheck(FileRunner& runner, SumReader& reader, const CheckOptions& options, const RunControl& control,
                      const std::function<void(const CheckVerdict&)>& verdict,
                      const std::function<void(const SumFile& piece, const SumProblem&)>& improper = {},
                      const CheckProgress& progress = {});

// True when the check passes: properly formatted entries, each file read and every value matched,
// at least one file verified, and (strict) no improperly formatted line.
bool CheckPassed(const CheckSummary& summary, const CheckOptions& options);

// "name: OK", "name: FAILED", "name: FAILED open or read", "name: OK (Adler32)" where the length
// left a choice, "name: FAILED (MD5, SHA1)" for an entry of several values and "name: FAILED
// (SHA512, Whirlpool)" for one whose length left a choice; no line end. Empty for a missing file
// passed over.
std::string VerdictLine(const CheckVerdict& verdict, NameStyle style = NameStyle::Plain);

// The summary's warnings, one text per line, without the program's name or a line end:
// "no properly formatted lines found" (with the sum file's name) when there was nothing to check,
// else the counts of improperly formatted lines, unreadable files and mismatched values that are
// not 0, and "no file was verified" where ignore_missing left nothing.
std::vector<std::string> SummaryLines(const SumFile& sums, const CheckSummary& summary, const CheckOptions& options);

// The message for an improperly formatted line, as --warn gives it: "<sum file>: <line>:
// improperly formatted line (<reason>)".
std::string ImproperLine(const SumFile& sums, const SumProblem& problem);
