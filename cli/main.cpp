// quorvel-cli: the report of the window for scripts and terminals, one block per file on stdout,
// or sum-file lines (--format), or the check of sum files (--check).
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <mutex>
#include <new>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/core/algorithms.h"
#include "app/sums/audit.h"
#include "app/sums/check.h"
#include "app/sums/escape.h"
#include "app/core/file_layer.h"
#include "app/core/runner.h"
#include "app/sums/sum_file.h"
#include "app/sums/sum_formats.h"
#include "app/sums/sum_update.h"
#include "cli/file_list.h"
#include "cli/options.h"
#include "cli/output.h"
#include "cli/progress.h"
#include "hash/cpu.h"

namespace {

constexpr int exit_ok = 0;
constexpr int exit_file_error = 1;
constexpr int exit_usage = 2;

// Standard output of a run: report blocks, sum-file lines and verdicts, in whole lines.
LineOutput& standard_output() {
  static LineOutput output(STDOUT_FILENO);
  return output;
}

// A message on standard error, behind whatever standard output holds so far. Every message goes
// through here, its control characters escaped, so that no name or argument can drive the
// terminal that shows it.
void message(const std::string& text) {
  std::fflush(stdout);
  standard_output().flush();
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

// The names to report: the FILEs, then the names of each list, kept for the walk. A line
// of a newline-separated list that holds a NUL byte is refused with a message (most likely a
// find -print0 list read without -0) and counts as a file in error.
// queued, where given, gets every name given (the FILEs and the lists' names) as the walk takes it.
std::optional<FileLister> gather_names(const Options& options, std::vector<std::string>* queued = nullptr) {
  FileLister lister(options.recursive, options.follow_links, options.jobs);
  // Without -r a folder keeps the report's "*** file not found" block; a hint says what was meant.
  lister.HintFolders();
  if (queued != nullptr) lister.KeepGivenNames(queued);
  for (const std::string& name : options.files) {
    // Standard input, and a pipe or FIFO named here (/dev/stdin, <(cmd), a FIFO), are read as
    // streams; one found by a walk or a list is still refused unopened. Anything else but a
    // folder is read by the kind this stat tells, with no stat of its own.
    struct stat info {};
    const bool found = name != "-" && ::stat(name.c_str(), &info) == 0;
    if (name == "-" || (found && S_ISFIFO(info.st_mode)))
      lister.QueueStream(name);
    else if (found && !S_ISDIR(info.st_mode))
      lister.QueueKnown(name, info.st_mode);
    else
      lister.Queue(name);
  }
  // Every list is opened before anything is read, so that one that cannot be is a usage error
  // with nothing reported; each is then read as the walk reaches it.
  std::vector<int> opened;
  for (const std::string& list : options.lists) {
    int fd = STDIN_FILENO;
    if (list != "-") {
      do fd = ::open(list.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY);
      while (fd < 0 && errno == EINTR);
    }
    if (fd < 0) {
      message("cannot read the list of names '" + list + "': " + std::strerror(errno));
      for (const int done : opened) ::close(done);
      return std::nullopt;
    }
    if (fd != STDIN_FILENO) opened.push_back(fd);
    lister.QueueList(list, fd, options.list_separator);
  }
  return lister;
}

// The size of a regular file by its name; 0 for anything else.
std::int64_t regular_size(const std::string& name) {
  struct stat info {};
  return ::stat(name.c_str(), &info) == 0 && S_ISREG(info.st_mode) ? info.st_size : 0;
}

// The bytes of a file the progress line counts down from: the size of a regular file, asked
// where the file will be opened (relative to its folder for a walked one); 0 for anything else.
std::int64_t file_size(const FileJob& file) {
  if (file.listed == nullptr || file.listed->folder == nullptr)
    return file.listed != nullptr && file.listed->stream ? 0 : regular_size(file.name);  // a stream's size is known at its end
  struct stat info {};
  int error = 0;
  const int folder = file.listed->folder->Acquire(error);
  if (folder < 0) return 0;
  const bool found = ::fstatat(folder, file.listed->leaf.c_str(), &info, file.listed->regular ? AT_SYMLINK_NOFOLLOW : 0) == 0;
  file.listed->folder->Release();
  return found && S_ISREG(info.st_mode) ? info.st_size : 0;
}

std::int64_t total_size(const std::vector<FileJob>& files) {
  std::int64_t total = 0;
  for (const FileJob& file : files) total += file_size(file);
  return total;
}

// Whether two descriptors write to the same terminal, pipe or file.
bool same_file(int a, int b) {
  struct stat first {}, second {};
  return ::fstat(a, &first) == 0 && ::fstat(b, &second) == 0 && first.st_dev == second.st_dev &&
         first.st_ino == second.st_ino;
}

// Standard output of a report run. On a terminal, or where the progress line goes, every file's
// lines are written as soon as they are due; elsewhere they gather in the output's buffer, written
// when it is full, before a long read (so that a reader that has gone is noticed before the read,
// not after it) and at the end. The first failed write stops the run and keeps its errno.
class ReportOutput {
 public:
  // Reads longer than this write out what is buffered first.
  static constexpr std::int64_t long_read = std::int64_t{1} << 20;

  ReportOutput(LineOutput& out, bool prompt, std::atomic<bool>& stop, int& write_error)
      : out_(out), prompt_(prompt), stop_(stop), write_error_(write_error) {}

  // False once a write has failed.
  bool write(const std::string& lines) {
    std::lock_guard lock(mutex_);
    if (write_error_ != 0) return false;
    if (!out_.write(lines)) return failed();
    if (prompt_ || waiting_) return flush_locked();
    pending_.store(true, std::memory_order_relaxed);
    return true;
  }
  // While the names to report wait for their writer, every block is written out as it comes.
  void waiting(bool waiting) {
    std::lock_guard lock(mutex_);
    waiting_ = waiting;
    if (waiting && write_error_ == 0) flush_locked();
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
    return out_.flush() || failed();
  }
  bool failed() {
    write_error_ = out_.error() != 0 ? out_.error() : EIO;
    stop_ = true;
    return false;
  }

  LineOutput& out_;
  const bool prompt_;
  bool waiting_ = false;
  std::atomic<bool>& stop_;
  int& write_error_;
  std::mutex mutex_;
  // Lines written to the output's buffer since it was last flushed.
  std::atomic<bool> pending_{false};
};

// Reports the files in the order given, each block (or its sum-file lines) written once it and all
// before it are done (see ReportOutput); true when any file could not be read whole. The first
// failed write stops the run and leaves its errno in write_error.
bool report_all(const Options& options, FileLister& listed, LineOutput& out, int& write_error) {
  PosixFileLayer files;
  // Several streams may be one (the first read takes all a pipe holds, the next finds its end, as
  // with md5sum - -): they are read in the order given, on one thread.
  FileRunner runner(files, listed.streams() > 1 ? 1 : options.jobs);
  const ValueFormat format{options.base64, options.upcase};
  const std::string_view eol = options.zero ? std::string_view("", 1) : options.crlf ? "\r\n" : "\n";
  const bool progress_wanted = ProgressWanted(options.progress, STDERR_FILENO);
  // The progress line of a walk counts its files and their bytes from the start: the walk comes
  // first. Otherwise the files are read while the walk goes on, once there are files for every
  // thread; so are the names of a list beside the progress line, which then counts them as they
  // come (a list is never held whole, and its writer may still be at work).
  const bool counted_first = progress_wanted && options.lists.empty();
  std::unique_ptr<ProgressLine> progress;
  if (counted_first) {
    listed.AddQueued();
    progress = std::make_unique<ProgressLine>(STDERR_FILENO, listed.files().size(), total_size(listed.files()));
  } else if (progress_wanted) {
    progress = std::make_unique<ProgressLine>(STDERR_FILENO, 0, 0);
  }
  const auto count_files = [&](const std::vector<FileJob>& files) {
    if (progress && !counted_first) progress->AddFiles(files.size(), total_size(files));
  };
  std::atomic<bool> stop{false};
  // Beside the progress line only where both go to the same place: elsewhere they cannot mix.
  const bool prompt = ::isatty(STDOUT_FILENO) || (progress && same_file(STDOUT_FILENO, STDERR_FILENO));
  ReportOutput output(out, prompt, stop, write_error);
  const auto control = [&] {
    return RunControl{&stop, [&](std::size_t index, std::int64_t done, std::int64_t size) {
                        if (progress) progress->update(index, done, size);
                        output.reading(done);
                      }};
  };
  bool any_error = false;
  // Without -r, the hint for a folder among the names comes from the reading's existence test,
  // which finds it a folder (EISDIR), instead of one more stat of every name while listing.
  std::vector<std::pair<std::size_t, std::string>> folders;
  listed.HintFoldersWhenRead();
  const auto found_folder = [&](const FileResult& result) {
    return !options.recursive && result.error == FileError::NotFound && result.cause == EISDIR;
  };
  // A folder that could not be read is in the list as a file that cannot be opened.
  const auto deliver = [&](std::size_t index, FileResult&& result) {
    any_error = any_error || result.error != FileError::None;
    // (Gathered after the notes are out where the names were fewer than the threads; see below.)
    if (found_folder(result)) folders.emplace_back(index, result.name);
    const std::string lines = SumLines(options.format, result, format, eol, !options.zero);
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
  };
  bool streaming = false;
  bool tried = false;
  if (!counted_first) {
    FileFeed feed;
    // Given in batches: a wake-up of the waiting threads per file would cost more than the file.
    constexpr std::size_t batch_size = 64;
    std::vector<FileJob> batch;
    std::int64_t batch_bytes = 0;
    // The batch to the feed, counted by the progress line first (once per batch: the line's lock
    // is the reading threads' too).
    const auto give = [&] {
      if (progress && !batch.empty()) progress->AddFiles(batch.size(), batch_bytes);
      batch_bytes = 0;
      feed.Add(batch);
    };
    const auto start = [&] {
      tried = true;
      batch = listed.files();
      count_files(batch);
      feed.Add(batch);
      streaming = runner.Start(feed, options.ticked, control(), deliver);
      // From here the files go to the feed as they are listed, and leave it once written.
      if (streaming) listed.LetGoOfFiles();
    };
    // A list whose writer has nothing more for now (find | quorvel-cli --files-from -): the names
    // so far are read, and their blocks written as they come, while the list waits.
    listed.set_waiting([&](bool waiting) {
      if (waiting && !tried) start();
      if (waiting && streaming) give();
      output.waiting(waiting);
    });
    listed.AddQueued([&](const FileJob& file) {
      if (streaming) {
        batch.push_back(file);
        if (progress) batch_bytes += file_size(file);
        if (batch.size() >= batch_size) give();
      } else if (!tried && listed.files().size() >= static_cast<std::size_t>(runner.jobs())) {
        // As many files as threads: a run of the whole list would give each file one thread too.
        start();
      }
    });
    listed.set_waiting({});
    if (streaming) give();
    feed.End();
    runner.Wait();
  }
  if (!streaming) {
    // Fewer names than threads, and their notes due before they are read: the folders among
    // them are told by a stat each.
    const std::vector<FileJob>& files = listed.files();
    for (std::size_t index = 0; index < files.size(); ++index) {
      struct stat info {};
      if (!options.recursive && files[index].listed == nullptr && ::stat(files[index].name.c_str(), &info) == 0 &&
          S_ISDIR(info.st_mode))
        folders.emplace_back(index, files[index].name);
    }
  }
  for (const std::string& note : listed.NotesWith(folders)) message(note);
  if (!streaming) {
    // Counted here where the feed never started, the list being shorter than the threads.
    if (!tried) count_files(listed.files());
    runner.Run(listed.files(), options.ticked, control(), deliver);
  }
  // Names refused from a list are known once the lists have been read.
  return any_error || listed.refused();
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
  // The report's progress line, over the files of every sum file, learnt a batch at a time.
  std::unique_ptr<ProgressLine> progress;
  if (ProgressWanted(options.progress, STDERR_FILENO)) progress = std::make_unique<ProgressLine>(STDERR_FILENO, 0, 0);
  // Lines on standard error or beside the progress line are written with the line taken down.
  const auto aside = [&](const std::function<void()>& write) {
    if (progress)
      progress->Aside(write);
    else
      write();
  };
  // Each verdict written at once on a terminal, or where the progress line goes too.
  const bool prompt = style == NameStyle::Terminal || (progress && same_file(STDOUT_FILENO, STDERR_FILENO));
  CheckProgress shown;
  std::size_t files_before = 0;  // files of the sum files before, so that the count goes on
  RunControl control;
  if (progress) {
    shown.files_due = [&](std::size_t, const std::vector<std::string>& names) {
      std::int64_t bytes = 0;
      for (const std::string& name : names) bytes += regular_size(name);
      progress->AddFiles(names.size(), bytes);
    };
    shown.file_done = [&](std::size_t file, const std::function<void()>& write) {
      progress->finished(files_before + file, write);
    };
    control.progress = [&](std::size_t file, std::int64_t done, std::int64_t size) {
      progress->update(files_before + file, done, size);
    };
  }
  bool passed = true;
  for (const std::string& sum_file : sum_files) {
    SumReader reader(sum_file, options.algorithms_given ? std::optional(options.ticked) : std::nullopt,
                     options.zero ? '\0' : '\n');
    reader.set_before_wait([] { standard_output().flush(); });
    // The summary's lines need the sum file's name and error only, not its entries.
    SumFile named;
    const auto improper = [&](const SumFile& piece, const SumProblem& problem) {
      if (output.warn && !output.status) aside([&] { message(ImproperLine(piece, problem)); });
    };
    std::size_t files_here = 0;
    const auto due = shown.files_due;
    CheckProgress counted = shown;
    if (progress)
      counted.files_due = [&](std::size_t first, const std::vector<std::string>& names) {
        files_here = first + names.size();
        due(first, names);
      };
    const CheckSummary summary = RunCheck(runner, reader, check_options, control, [&](const CheckVerdict& verdict) {
      // As coreutils, a file that cannot be read says why even with --status (message escapes
      // the name).
      if (verdict.verdict == Verdict::Unreadable) message(verdict.name + ": " + verdict.reason);
      if (output.status || (output.quiet && verdict.verdict == Verdict::OK)) return;
      const std::string line = VerdictLine(verdict, style);
      if (!line.empty() && standard_output().write(line + "\n") && prompt)
        standard_output().flush();
    }, improper, counted);
    files_before += files_here;
    named.source = reader.source();
    named.error = reader.error();
    if (!output.status || summary.unreadable_sum_file)
      for (const std::string& line : SummaryLines(named, summary, check_options)) aside([&] { message(line); });
    passed = CheckPassed(summary, check_options) && passed;
  }
  return passed;
}

// --audit and --update: the PATHs walked whole first (so that an entry whose file the walk lists
// is never taken for the origin of a move), the sum file's entries taken (streamed for an audit
// alone; read whole for an update, which rewrites it), then every file read once, in the walk's
// order, with the algorithms the sum file uses. The exit status: 0 when everything audited was OK
// (an update alone: when every new file was read and the sum file replaced), 1 otherwise, 2 for a
// sum file that cannot be read.
int audit_all(const Options& options) {
  const bool auditing = !options.audit_file.empty();
  const bool updating = !options.update_file.empty();
  const std::string& sum_file = auditing ? options.audit_file : options.update_file;
  const CheckOutput& output = options.check_output;
  std::vector<std::string> scope;
  std::optional<FileLister> listed = gather_names(options, &scope);
  if (!listed) return exit_usage;
  listed->AddQueued();
  for (const std::string& note : listed->notes()) message(note);

  SumAudit audit(sum_file, scope);
  const auto improper = [&](const SumFile& piece) {
    if (output.warn && !output.status)
      for (const SumProblem& problem : piece.improper) message(ImproperLine(piece, problem));
  };
  SumUpdatePlan plan;
  bool new_sum_file = false;
  if (updating) {
    std::string text;
    const int error = ReadWholeFile(sum_file, text);
    new_sum_file = error == ENOENT;
    if (error != 0 && !new_sum_file) {
      message(sum_file + ": " + std::strerror(error));
      return exit_usage;
    }
    SumFile parsed;
    if (!new_sum_file) {
      parsed = ReadSumFile(sum_file);
      if (!parsed.error.empty()) {
        message(sum_file + ": " + parsed.error);
        return exit_usage;
      }
      improper(parsed);
    }
    if (auto problem = PlanSumUpdate(text, parsed, sum_file, options.format_given ? options.format : SumFormat::Gnu,
                                     options.algorithms_given, options.ticked, plan)) {
      message(sum_file + ": " + *problem);
      return exit_usage;
    }
    if (options.base64 || options.upcase) plan.values = ValueFormat{options.base64, options.upcase};
    if (options.crlf) plan.eol = "\r\n";
    audit.Add(parsed);
  } else {
    SumReader reader(sum_file);
    while (true) {
      SumFile piece = reader.Next(4096);
      improper(piece);
      audit.Add(piece);
      if (reader.error().empty() && reader.done()) break;
      if (!reader.error().empty()) {
        message(reader.source() + ": " + reader.error());
        return exit_usage;
      }
    }
  }

  std::vector<FileJob> jobs;
  std::vector<std::string> walked;
  for (const FileJob& file : listed->files())
    if (!audit.IsSumFile(file.name)) {
      jobs.push_back(file);
      walked.push_back(file.name);
    }
  audit.Prepare(walked);
  walked.clear();
  AlgorithmSet selected = audit.selected();
  if (updating)
    for (const AlgorithmInfo& row : Algorithms())
      if (plan.algorithms.has(row.algorithm)) selected.set(row.algorithm);

  const NameStyle style = ::isatty(STDOUT_FILENO) ? NameStyle::Terminal : NameStyle::Plain;
  const auto show = [&](const AuditLine& line, bool added) {
    if (line.verdict == AuditVerdict::Unreadable) message(line.name + ": " + std::string(ErrorReason(line.error)));
    if (!auditing || output.status || (output.quiet && line.verdict == AuditVerdict::OK)) return;
    std::string text = AuditLineText(line, style);
    if (added) text += " (added)";
    if (standard_output().write(text + "\n") && style == NameStyle::Terminal) standard_output().flush();
  };
  std::string added;
  bool unread = listed->refused();
  PosixFileLayer files;
  FileRunner runner(files, options.jobs);
  runner.Run(std::move(jobs), selected, {}, [&](std::size_t, FileResult&& result) {
    const bool add = updating && !audit.Lists(result.name) && result.error == FileError::None;
    if (add) {
      const std::string lines = UpdateLines(plan, result);
      if (lines.empty()) {
        message(result.name + ": the sum file's layout cannot hold this name; not added");
        unread = true;
      }
      added += lines;
    }
    if (auditing) {
      show(audit.Take(result), add);
    } else if (result.error != FileError::None) {
      message(result.name + ": " + std::string(ErrorReason(result.error)));
      unread = true;
    }
  });
  if (auditing)
    for (const AuditLine& line : audit.Missing()) show(line, false);

  bool failed = false;
  if (updating) {
    const int error = new_sum_file ? ReplaceFile(sum_file, added) : AppendToSumFile(sum_file, added, plan.eol);
    if (error != 0) {
      message("cannot update " + sum_file + ": " + std::strerror(error));
      failed = true;
    }
  }
  if (auditing && !output.status)
    for (const std::string& line : AuditSummaryLines(audit.summary())) message(line);
  if (auditing) {
    const bool strict_failed = options.check_options.strict && audit.summary().improper != 0;
    failed = failed || !AuditPassed(audit.summary()) || strict_failed || unread;
  }
  return failed || unread ? exit_file_error : exit_ok;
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
  if (!options.audit_file.empty() || !options.update_file.empty()) {
    const int status = audit_all(options);
    if (!standard_output().flush()) {
      message(std::string("cannot write the report: ") + std::strerror(standard_output().error()));
      return exit_file_error;
    }
    return status;
  }
  std::optional<FileLister> listed;
  if (!options.check && !(listed = gather_names(options))) return exit_usage;

  int write_error = 0;
  const bool any_error = options.check ? !check_all(options) : report_all(options, *listed, standard_output(), write_error);
  if (write_error == 0 && (std::fflush(stdout) != 0 || std::ferror(stdout))) write_error = errno != 0 ? errno : EIO;
  if (write_error == 0 && !standard_output().flush()) write_error = standard_output().error();
  if (write_error != 0) {
    message(std::string("cannot write the report: ") + std::strerror(write_error));
    return exit_file_error;
  }
  // A list of names that could not be read on: as one that could not be opened.
  if (listed && listed->list_failed()) return exit_usage;
  return any_error ? exit_file_error : exit_ok;
}
