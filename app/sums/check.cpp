// The check engine: the sum file's entries grouped by the file they name, each file computed once
// with every algorithm listed, verdicts given in the entries' order as their files arrive.
#include "app/sums/check.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <unordered_map>

#include "app/core/file_layer.h"

namespace {

bool same_value(const AlgorithmValue& a, const AlgorithmValue& b) { return std::ranges::equal(a.held(), b.held()); }

std::string joined_names(const std::vector<Algorithm>& algorithms) {
  std::string text;
  for (Algorithm a : algorithms) {
    if (!text.empty()) text += ", ";
    text += AlgorithmName(a);
  }
  return text;
}

// True when nothing at all has this name: not even a dangling link or a file that may not be
// reached.
bool nothing_at(const std::string& name) {
  struct stat info {};
  return ::lstat(name.c_str(), &info) != 0 && errno == ENOENT;
}

// Why a file that was not found or not opened cannot be read, as the system says it (0 where it
// does not say), for a file layer that did not tell: what the name resolves to is asked first, so
// that nothing but a regular file is opened again (a FIFO or a device may not be opened twice with
// impunity).
int open_cause(const std::string& name) {
  struct stat info {};
  if (::stat(name.c_str(), &info) != 0) return errno;
  if (S_ISDIR(info.st_mode)) return EISDIR;
  if (!S_ISREG(info.st_mode)) return 0;
  const int fd = ::open(name.c_str(), O_RDONLY | O_NOCTTY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return errno;
  ::close(fd);
  return 0;
}

// True when the folder is not the current one, so that a name beside the sum file may be another
// file than the same name in the current folder.
bool is_elsewhere(const std::string& folder) {
  if (folder.empty() || folder == ".") return false;
  std::error_code error;
  return !std::filesystem::equivalent(folder, ".", error);
}

std::string counted(std::size_t count, const char* one, const char* many) {
  return "WARNING: " + std::to_string(count) + " " + (count == 1 ? one : many);
}

}  // namespace

SumCheck::SumCheck(SumFile sums, CheckOptions options) : sums_(std::move(sums)), options_(options) {
  // Keyed by views of the names in files_, which holds at most one file per entry and so is never
  // moved once reserved: a name is copied once, into files_.
  std::unordered_map<std::string_view, std::size_t> index_of;
  index_of.reserve(sums_.entries.size());
  files_.reserve(sums_.entries.size());
  file_of_entry_.reserve(sums_.entries.size());
  const bool current_first = options_.names == NameLookup::CurrentFolderFirst;
  const bool look_beside = current_first && is_elsewhere(sums_.folder);
  for (const SumEntry& entry : sums_.entries) {
    // The places a name is looked for, in order; the first where something is by that name is
    // read, else the first. Absolute names have path == name, and so do names read from standard
    // input. A Windows list's "\" separators are read as rhash reads them, as "/" where nothing has
    // the name as it stands (the name is the end of the path).
    bool by_path = !current_first;
    std::string_view target = by_path ? entry.path : entry.name;
    if (current_first && entry.name == "-") {
      file_of_entry_.push_back(files_.size());
      add_file(entry, target, false, true);
      continue;
    }
    const bool windows = entry.name.find('\\') != std::string::npos;
    const bool beside = look_beside && entry.path != entry.name;
    std::string found_at;
    if ((windows || beside) && !index_of.contains(target) && nothing_at(std::string(target))) {
      const auto slashed = [&](std::string path) {
        std::replace(path.end() - static_cast<std::ptrdiff_t>(entry.name.size()), path.end(), '\\', '/');
        return path;
      };
      std::vector<std::pair<std::string, bool>> others;
      if (windows) others.emplace_back(slashed(std::string(target)), by_path);
      if (beside) others.emplace_back(entry.path, true);
      if (beside && windows) others.emplace_back(slashed(entry.path), true);
      for (auto& [place, is_path] : others)
        if (!nothing_at(place)) {
          found_at = std::move(place);
          target = found_at;
          by_path = is_path;
          break;
        }
    }
    if (const auto known = index_of.find(target); known != index_of.end()) {
      file_of_entry_.push_back(known->second);
      add_entry(entry, known->second);
      continue;
    }
    file_of_entry_.push_back(files_.size());
    add_file(entry, target, by_path && current_first, false);
    index_of.emplace(files_.back(), files_.size() - 1);
  }
  summary_.entries = sums_.entries.size();
  summary_.improper = sums_.improper.size();
  summary_.unreadable_sum_file = !sums_.error.empty();
}

void SumCheck::add_file(const SumEntry& entry, std::string_view target, bool shown_by_path, bool standard_input) {
  files_.emplace_back(target);
  shown_by_path_.push_back(shown_by_path);
  standard_input_.push_back(standard_input);
  entries_left_.push_back(0);
  selections_.emplace_back();
  add_entry(entry, files_.size() - 1);
}

void SumCheck::add_entry(const SumEntry& entry, std::size_t file) {
  ++entries_left_[file];
  for (const SumValue& value : entry.values)
    for (const SumChoice& choice : value.choices) {
      selected_.set(choice.algorithm);
      selections_[file].set(choice.algorithm);
    }
}

FileJob SumCheck::job(std::size_t index) const {
  FileJob job(files_[index], selections_[index]);
  if (standard_input_[index]) job.listed = GivenStream(files_[index]);
  return job;
}

std::vector<CheckVerdict> SumCheck::Take(std::size_t index, FileResult&& result) {
  std::vector<CheckVerdict> due;
  if (index >= files_.size() || entries_left_[index] == 0) return due;
  // The entries due are judged from the result where they are its file's (the usual case, since
  // results come nearly in order), and it is kept only where entries listed later still need it:
  // a result is large, and most files are listed once.
  while (next_entry_ < sums_.entries.size()) {
    const std::size_t file = file_of_entry_[next_entry_];
    const FileResult* taken = &result;
    auto kept = results_.end();
    if (file != index) {
      kept = results_.find(file);
      if (kept == results_.end()) break;
      taken = &kept->second;
    }
    CheckVerdict verdict = judge(next_entry_, *taken);
    switch (verdict.verdict) {
      case Verdict::OK: ++summary_.ok; break;
      case Verdict::Failed:
        ++summary_.failed_files;
        summary_.mismatched_values += verdict.failed.size();
        break;
      case Verdict::Unreadable: ++summary_.unreadable; break;
      case Verdict::Missing: ++summary_.missing; break;
      case Verdict::Stopped: ++summary_.not_checked; break;
    }
    if (--entries_left_[file] == 0 && kept != results_.end()) results_.erase(kept);
    due.push_back(std::move(verdict));
    ++next_entry_;
  }
  if (entries_left_[index] > 0) results_.insert_or_assign(index, std::move(result));
  return due;
}

CheckSummary SumCheck::Summary() const {
  CheckSummary summary = summary_;
  summary.not_checked += sums_.entries.size() - next_entry_;
  summary.stopped = summary.not_checked > 0;
  return summary;
}

CheckVerdict SumCheck::judge(std::size_t index, const FileResult& result) const {
  const SumEntry& entry = sums_.entries[index];
  const std::size_t file = file_of_entry_[index];
  CheckVerdict verdict;
  verdict.entry = index;
  verdict.name = shown_by_path_[file] ? files_[file] : entry.name;
  verdict.values = entry.values.size();
  verdict.error = result.error;
  if (result.error == FileError::Stopped) {
    verdict.verdict = Verdict::Stopped;
    return verdict;
  }
  if (result.error != FileError::None) {
    // As sha256sum --ignore-missing: only a name that resolves to nothing (ENOENT, a dangling link
    // too) is missing; a folder, a file that may not be read or a name under a file is not.
    // The reason the file layer met is taken as it stands; only where it had none to give is the
    // name asked again.
    const bool unopened = result.error == FileError::NotFound || result.error == FileError::NotOpened;
    const int cause = !unopened ? 0 : result.cause != 0 ? result.cause : open_cause(files_[file]);
    verdict.reason = cause != 0 ? std::strerror(cause) : std::string(ErrorReason(result.error));
    const bool missing = cause == ENOENT;
    verdict.verdict = options_.ignore_missing && missing ? Verdict::Missing : Verdict::Unreadable;
    return verdict;
  }
  for (const SumValue& value : entry.values) {
    const auto match = std::find_if(value.choices.begin(), value.choices.end(), [&](const SumChoice& choice) {
      return result.selected.has(choice.algorithm) && same_value(result.value(choice.algorithm), choice.value);
    });
    if (match == value.choices.end()) {
      verdict.failed.push_back(value.choices.front().algorithm);
    } else if (value.choices.size() > 1) {
      verdict.matched_as.push_back(match->algorithm);
    }
  }
  if (entry.values.size() == 1 && !verdict.failed.empty() && entry.values.front().choices.size() > 1)
    for (const SumChoice& choice : entry.values.front().choices) verdict.tried.push_back(choice.algorithm);
  verdict.verdict = verdict.failed.empty() ? Verdict::OK : Verdict::Failed;
  return verdict;
}

namespace {

// Runs the check's files in batches; files_before numbers its files after those of the pieces
// before, for the progress told.
CheckSummary run_check(FileRunner& runner, SumCheck& check, const RunControl& control,
                       const std::function<void(CheckVerdict&)>& verdict, const CheckProgress& progress,
                       std::size_t files_before) {
  constexpr std::size_t batch = 4096;
  const std::vector<std::string>& files = check.files();
  for (std::size_t first = 0; first < files.size(); first += batch) {
    if (control.stop != nullptr && control.stop->load()) break;
    const std::size_t count = std::min(batch, files.size() - first);
    const std::size_t numbered = files_before + first;
    RunControl batch_control;
    batch_control.stop = control.stop;
    if (control.progress)
      batch_control.progress = [&](std::size_t index, std::int64_t done, std::int64_t size) {
        control.progress(numbered + index, done, size);
      };
    std::vector<FileJob> jobs;
    jobs.reserve(count);
    std::size_t streams = 0;
    for (std::size_t i = first; i < first + count; ++i) {
      jobs.push_back(check.job(i));
      streams += check.standard_input(i) ? 1 : 0;
    }
    // Standard input listed more than once is read in the order listed, on one thread.
    if (streams > 1) batch_control.workers = 1;
    if (progress.files_due)
      progress.files_due(numbered, std::vector<std::string>(files.begin() + first, files.begin() + first + count));
    runner.Run(std::move(jobs), check.selected(), batch_control, [&](std::size_t index, FileResult&& result) {
                 std::vector<CheckVerdict> due = check.Take(first + index, std::move(result));
                 const auto write = [&] {
                   for (CheckVerdict& each : due) verdict(each);
                 };
                 if (progress.file_done)
                   progress.file_done(numbered + index, write);
                 else
                   write();
               });
  }
  return check.Summary();
}

}  // namespace

CheckSummary RunCheck(FileRunner& runner, SumFile sums, const CheckOptions& options, const RunControl& control,
                      const std::function<void(const CheckVerdict&)>& verdict) {
  SumCheck check(std::move(sums), options);
  return run_check(runner, check, control, [&](CheckVerdict& due) { verdict(due); }, {}, 0);
}

CheckSummary RunCheck(FileRunner& runner, SumReader& reader, const CheckOptions& options, const RunControl& control,
                      const std::function<void(const CheckVerdict&)>& verdict,
                      const std::function<void(const SumFile& piece, const SumProblem&)>& improper,
                      const CheckProgress& progress) {
  constexpr std::size_t batch = 4096;
  CheckSummary total;
  std::size_t entries_before = 0;
  std::size_t files_before = 0;
  while (true) {
    SumFile piece = reader.Next(batch);
    if (improper)
      for (const SumProblem& problem : piece.improper) improper(piece, problem);
    const std::size_t count = piece.entries.size();
    const bool last = reader.done();
    SumCheck check(std::move(piece), options);
    const CheckSummary part = run_check(runner, check, control, [&](CheckVerdict& due) {
      due.entry += entries_before;
      verdict(due);
    }, progress, files_before);
    entries_before += count;
    files_before += check.files().size();
    total.entries += part.entries;
    total.ok += part.ok;
    total.failed_files += part.failed_files;
    total.mismatched_values += part.mismatched_values;
    total.unreadable += part.unreadable;
    total.missing += part.missing;
    total.improper += part.improper;
    total.not_checked += part.not_checked;
    total.stopped = total.stopped || part.stopped;
    total.unreadable_sum_file = total.unreadable_sum_file || part.unreadable_sum_file;
    if (last || part.stopped || (control.stop != nullptr && control.stop->load())) break;
  }
  return total;
}

bool CheckPassed(const CheckSummary& summary, const CheckOptions& options) {
  return !summary.unreadable_sum_file && summary.entries > 0 && summary.ok > 0 && summary.failed_files == 0 &&
         summary.unreadable == 0 && summary.not_checked == 0 && (!options.strict || summary.improper == 0);
}

std::string VerdictLine(const CheckVerdict& verdict, NameStyle style) {
  if (verdict.verdict == Verdict::Missing) return "";
  std::string line = ShownName(verdict.name, style);
  switch (verdict.verdict) {
    case Verdict::OK:
      line += ": OK";
      if (!verdict.matched_as.empty()) line += " (" + joined_names(verdict.matched_as) + ")";
      break;
    case Verdict::Failed:
      line += ": FAILED";
      if (verdict.values > 1) line += " (" + joined_names(verdict.failed) + ")";
      if (!verdict.tried.empty()) line += " (" + joined_names(verdict.tried) + ")";
      break;
    case Verdict::Unreadable: line += ": FAILED open or read"; break;
    case Verdict::Stopped: line += ": not checked (stopped)"; break;
    case Verdict::Missing: break;
  }
  return line;
}

std::vector<std::string> SummaryLines(const SumFile& sums, const CheckSummary& summary, const CheckOptions& options) {
  const std::string source = TerminalText(sums.source);
  if (summary.unreadable_sum_file) return {source + ": " + sums.error};
  if (summary.entries == 0) return {source + ": no properly formatted lines found"};
  std::vector<std::string> lines;
  if (summary.improper != 0)
    lines.push_back(counted(summary.improper, "line is improperly formatted", "lines are improperly formatted"));
  if (summary.unreadable != 0)
    lines.push_back(counted(summary.unreadable, "listed file could not be read", "listed files could not be read"));
  if (summary.mismatched_values != 0)
    lines.push_back(
        counted(summary.mismatched_values, "computed checksum did NOT match", "computed checksums did NOT match"));
  if (summary.not_checked != 0)
    lines.push_back(counted(summary.not_checked, "listed file was not checked (stopped)",
                            "listed files were not checked (stopped)"));
  if (options.ignore_missing && summary.ok == 0 && !summary.stopped) lines.push_back(source + ": no file was verified");
  return lines;
}

std::string ImproperLine(const SumFile& sums, const SumProblem& problem) {
  return TerminalText(sums.source) + ": " + std::to_string(problem.line) + ": improperly formatted line (" +
         problem.reason + ")";
}
