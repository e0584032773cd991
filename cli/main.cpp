// quorvel-cli: the report of the window for scripts and terminals, one block per file on stdout,
// or sum-file lines (--format), or the check of sum files (--check).
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <new>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/core/algorithms.h"
#include "app/sums/check.h"
#include "app/sums/escape.h"
#include "app/core/file_layer.h"
#include "app/core/runner.h"
#include "app/sums/sum_file.h"
#include "app/sums/sum_formats.h"
#include "cli/file_list.h"
#include "cli/options.h"
#include "cli/progress.h"
#include "hash/cpu.h"

namespace {

constexpr int exit_ok = 0;
constexpr int exit_file_error = 1;
constexpr int exit_usage = 2;

// A message on standard error, behind whatever standard output holds so far. Every message goes
// through here, its control characters escaped, so that no name or argument can drive the
// terminal that shows it.
void message(const std::string& text) {
  std::fflush(stdout);
  std::fprintf(stderr, "quorvel-cli: %s\n", TerminalText(text).c_str());
}

// Running out of memory, in any thread, ends the run with a message and exit status 2 rather than
// an abort: the new handler is called where an allocation fails, and may allocate nothing itself.
[[noreturn]] void out_of_memory() {
  static constexpr char text[] = "quorvel-cli: out of memory\n";
  [[maybe_unused]] const ssize_t written = ::write(STDERR_FILENO, text, sizeof text - 1);
  std::_Exit(exit_usage);
}

int usage_error(const std::string& text) {
  message(text);
  std::fputs("Try 'quorvel-cli --help' for more information.\n", stderr);
  return exit_usage;
}

// The names to report: the FILEs, then the names of each list, directories walked with -r.
std::optional<FileLister> gather_names(const Options& options) {
  FileLister lister(options.recursive, options.follow_links);
  // Without -r a folder keeps the report's "*** file not found" block; a hint says what was meant.
  std::vector<std::string> hints;
  const auto add = [&](const std::string& name) {
    struct stat info {};
    if (!options.recursive && ::stat(name.c_str(), &info) == 0 && S_ISDIR(info.st_mode))
      hints.push_back(name + ": is a folder; use -r to read the files under it");
    lister.Add(name);
  };
  for (const std::string& name : options.files) add(name);
  for (const std::string& list : options.lists) {
    std::string text;
    if (const int error = ReadWhole(list, text); error != 0) {
      message("cannot read the list of names '" + list + "': " + std::strerror(error));
      return std::nullopt;
    }
    for (const std::string& name : SplitNames(text, options.list_separator)) add(name);
  }
  for (const std::string& hint : hints) message(hint);
  for (const std::string& note : lister.notes()) message(note);
  return lister;
}

// The bytes the progress line counts down from: the sizes of the regular files among the names.
std::int64_t total_size(const std::vector<std::string>& names) {
  std::int64_t total = 0;
  for (const std::string& name : names) {
    struct stat info {};
    if (::stat(name.c_str(), &info) == 0 && S_ISREG(info.st_mode)) total += info.st_size;
  }
  return total;
}

// Whether two descriptors write to the same terminal, pipe or file.
bool same_file(int a, int b) {
  struct stat first {}, second {};
  return ::fstat(a, &first) == 0 && ::fstat(b, &second) == 0 && first.st_dev == second.st_dev &&
         first.st_ino == second.st_ino;
}

// Standard output of a report run. On a terminal, or where the progress line goes, every file's
// lines are written as soon as they are due; elsewhere they gather in the stream's buffer, written
// when it is full, before a long read (so that a reader that has gone is noticed before the read,
// not after it) and at the end. The first failed write stops the run and keeps its errno.
class ReportOutput {
 public:
  // Reads longer than this write out what is buffered first.
  static constexpr std::int64_t long_read = std::int64_t{1} << 20;

  ReportOutput(std::FILE* out, bool prompt, std::atomic<bool>& stop, int& write_error)
      : out_(out), prompt_(prompt), stop_(stop), write_error_(write_error) {}

  // False once a write has failed.
  bool write(const std::string& lines) {
    std::lock_guard lock(mutex_);
    if (write_error_ != 0) return false;
    if (std::fwrite(lines.data(), 1, lines.size(), out_) != lines.size() || std::ferror(out_)) return failed();
    if (prompt_) return flush_locked();
    pending_.store(true, std::memory_order_relaxed);
    return true;
  }
  // From the reading threads, after every block of a file.
  void reading(std::int64_t done) {
    if (done < long_read || !pending_.load(std::memory_order_relaxed)) return;
    std::lock_guard lock(mutex_);
    if (write_error_ == 0) flush_locked();
  }

 private:
  bool flush_locked() {
    pending_.store(false, std::memory_order_relaxed);
    return std::fflush(out_) == 0 || failed();
  }
  bool failed() {
    write_error_ = errno != 0 ? errno : EIO;
    stop_ = true;
    return false;
  }

  std::FILE* const out_;
  const bool prompt_;
  std::atomic<bool>& stop_;
  int& write_error_;
  std::mutex mutex_;
  // Lines written to the stream's buffer since it was last flushed.
  std::atomic<bool> pending_{false};
};

// Reports the files in the order given, each block (or its sum-file lines) written once it and all
// before it are done (see ReportOutput); true when any file could not be read whole. The first
// failed write stops the run and leaves its errno in write_error.
bool report_all(const Options& options, const FileLister& listed, std::FILE* out, int& write_error) {
  PosixFileLayer files;
  FileRunner runner(files, options.jobs);
  const ValueFormat format{options.base64, options.upcase};
  const std::string_view eol = options.crlf ? "\r\n" : "\n";
  const std::vector<std::string>& names = listed.names();
  std::unique_ptr<ProgressLine> progress;
  if (ProgressWanted(options.progress, STDERR_FILENO))
    progress = std::make_unique<ProgressLine>(STDERR_FILENO, names.size(), total_size(names));
  std::atomic<bool> stop{false};
  // Beside the progress line only where both go to the same place: elsewhere they cannot mix.
  const bool prompt = ::isatty(::fileno(out)) || (progress && same_file(::fileno(out), STDERR_FILENO));
  ReportOutput output(out, prompt, stop, write_error);
  RunControl control{&stop, [&](std::size_t index, std::int64_t done, std::int64_t size) {
                       if (progress) progress->update(index, done, size);
                       output.reading(done);
                     }};
  bool any_error = false;
  runner.Run(names, options.ticked, std::move(control), [&](std::size_t index, FileResult&& result) {
    if (listed.unreadable(index)) result.error = FileError::NotOpened;
    any_error = any_error || result.error != FileError::None;
    const std::string lines = SumLines(options.format, result, format, eol);
    auto write = [&] {
      if (!output.write(lines) || options.format == SumFormat::Report) return;
      if (result.error != FileError::None) {
        message(result.name + ": " + std::string(ErrorReason(result.error)));
      } else if (lines.empty()) {
        message(result.name + ": an SFV line cannot hold this name");
        any_error = true;
      }
    };
    if (progress)
      progress->finished(index, write);
    else
      write();
  });
  return any_error;
}

// Checks each sum file in turn (standard input when none is given); true when all pass.
bool check_all(const Options& options) {
  const std::vector<std::string> sum_files = options.files.empty() ? std::vector<std::string>{"-"} : options.files;
  const CheckOutput& output = options.check_output;
  // Names as sha256sum and rhash look them up: from the current folder first.
  CheckOptions check_options = options.check_options;
  check_options.names = NameLookup::CurrentFolderFirst;
  const NameStyle style = ::isatty(STDOUT_FILENO) ? NameStyle::Terminal : NameStyle::Plain;
  PosixFileLayer files;
  FileRunner runner(files, options.jobs);
  bool passed = true;
  for (const std::string& sum_file : sum_files) {
    SumReader reader(sum_file, options.algorithms_given ? std::optional(options.ticked) : std::nullopt);
    reader.set_before_wait([] { std::fflush(stdout); });
    // The summary's lines need the sum file's name and error only, not its entries.
    SumFile named;
    const auto improper = [&](const SumFile& piece, const SumProblem& problem) {
      if (output.warn && !output.status) message(ImproperLine(piece, problem));
    };
    const CheckSummary summary = RunCheck(runner, reader, check_options, {}, [&](const CheckVerdict& verdict) {
      // As coreutils, a file that cannot be read says why even with --status.
      if (verdict.verdict == Verdict::Unreadable) message(TerminalText(verdict.name) + ": " + verdict.reason);
      if (output.status || (output.quiet && verdict.verdict == Verdict::OK)) return;
      const std::string line = VerdictLine(verdict, style);
      if (!line.empty()) std::printf("%s\n", line.c_str());
    }, improper);
    named.source = reader.source();
    named.error = reader.error();
    if (!output.status || summary.unreadable_sum_file)
      for (const std::string& line : SummaryLines(named, summary, check_options)) message(line);
    passed = CheckPassed(summary, check_options) && passed;
  }
  return passed;
}

}  // namespace

int main(int argc, char** argv) {
  CommandLine command = ParseCommandLine(argc, argv);
  // The answers that end at once, on standard output; a failed write is exit status 1.
  const auto answer = [](const std::string& text) {
    std::fputs(text.c_str(), stdout);
    return std::fflush(stdout) == 0 ? exit_ok : exit_file_error;
  };
  switch (command.action) {
    case CommandAction::UsageError: return usage_error(command.error);
    case CommandAction::Help: return answer(UsageText());
    case CommandAction::Version:
      return answer(std::string("quorvel-cli ") + QUORVEL_VERSION + "\nkernels: " + active_kernel_names() + "\n");
    case CommandAction::ListAlgorithms: {
      std::string names;
      for (const std::string& name : AlgorithmOptionNames()) names += name + '\n';
      return answer(names);
    }
    case CommandAction::Run: break;
  }
  const Options& options = command.options;
  std::set_new_handler(out_of_memory);
  // Away from a terminal, output gathers in a larger buffer: fewer writes for many small files.
  if (!::isatty(STDOUT_FILENO)) std::setvbuf(stdout, nullptr, _IOFBF, std::size_t{1} << 16);
  std::optional<FileLister> listed;
  if (!options.check && !(listed = gather_names(options))) return exit_usage;

  int write_error = 0;
  const bool any_error = options.check ? !check_all(options) : report_all(options, *listed, stdout, write_error);
  if (write_error == 0 && (std::fflush(stdout) != 0 || std::ferror(stdout))) write_error = errno != 0 ? errno : EIO;
  if (write_error != 0) {
    message(std::string("cannot write the report: ") + std::strerror(write_error));
    return exit_file_error;
  }
  return any_error ? exit_file_error : exit_ok;
}
