// quorvel-cli: the report of the window for scripts and terminals, one block per file on stdout,
// or sum-file lines (--format), or the check of sum files (--check).
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/core/algorithms.h"
#include "app/sums/check.h"
#include "app/core/file_layer.h"
#include "app/core/runner.h"
#include "app/sums/sum_file.h"
#include "app/sums/sum_formats.h"
#include "cli/file_list.h"
#include "cli/output.h"
#include "cli/progress.h"
#include "hash/cpu.h"

namespace {

constexpr int exit_ok = 0;
constexpr int exit_file_error = 1;
constexpr int exit_usage = 2;

// The algorithms' names as --algorithms takes them, wrapped under the option's description.
std::string algorithm_list() {
  constexpr std::string_view indent = "                        ";
  std::string text(indent);
  std::size_t line = indent.size();
  for (const AlgorithmInfo& row : Algorithms()) {
    std::string name(row.name);
    for (char& c : name) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
    const bool last = row.algorithm == Algorithms().back().algorithm;
    if (!last) name += ',';
    if (line + 1 + name.size() > 84) {
      text += '\n';
      text += indent;
      line = indent.size();
    }
    text += ' ';
    text += name;
    line += 1 + name.size();
  }
  return text + '\n';
}

std::string usage_text() {
  return "Usage: quorvel-cli [OPTION]... FILE...\n"
         "  or:  quorvel-cli [OPTION]... --files-from=LIST\n"
         "  or:  quorvel-cli -c [OPTION]... [SUMFILE]...\n"
         "Print the check sums of each FILE, one block per file, as the Quorvel window shows them,\n"
         "or as sum-file lines; or check the files that each SUMFILE lists (none or '-': standard\n"
         "input).\n"
         "\n"
         "  -a, --algorithms LIST  comma-separated check sums to compute, or 'all' (the default):\n" +
         algorithm_list() +
         "      --base64           values in Base64 instead of hexadecimal\n"
         "      --upcase           hexadecimal in upper case\n"
         "      --crlf             end lines with CR LF, as the window does (default: LF)\n"
         "  -j, --jobs N           threads to use (default: the number of cores, at most 8);\n"
         "                         1 computes everything one after another on one thread\n"
         "      --format FORMAT    report (the default), gnu ('<value>  <name>', one algorithm),\n"
         "                         bsd ('<ALG> (<name>) = <value>') or sfv ('<name> <CRC32>')\n"
         "  -r, --recursive        report the files under each directory FILE, names sorted\n"
         "                         byte-wise, depth first, as DIR/SUB/NAME\n"
         "  -L, --dereference      with -r, walk symbolic links to directories too (skipped\n"
         "                         by default); a link back to a directory above is not followed\n"
         "      --files-from=LIST  report the names read from the file LIST ('-': standard\n"
         "                         input), one a line, after the FILEs given\n"
         "  -0, --null             names in LIST are ended by NUL instead of newline, as\n"
         "                         'find -print0' writes them\n"
         "      --progress         show a progress line on standard error (by default only\n"
         "                         when standard error is a terminal)\n"
         "      --no-progress      never show the progress line\n"
         "  -c, --check            check the values that each SUMFILE lists: coreutils' and rhash's\n"
         "                         sum files, SFV, openssl dgst lines and Quorvel's reports;\n"
         "                         -a chooses the algorithms taken from them\n"
         "\n"
         "When checking:\n"
         "      --ignore-missing   don't fail or report status for missing files\n"
         "      --quiet            don't print OK for each file verified\n"
         "      --status           don't output anything, the exit status shows success\n"
         "      --strict           exit non-zero for improperly formatted lines\n"
         "  -w, --warn             warn about improperly formatted lines\n"
         "\n"
         "      --help             show this help and exit\n"
         "      --version          show the version and exit\n"
         "\n"
         "A file whose size or modification time changes while it is read gets the line\n"
         "'*** file changed while read' before its values, which are then not the file's.\n"
         "\n"
         "Exit status: 0 if every file was read, 1 if any block holds an error line (or the output\n"
         "could not be written: the run stops at the first failed write), 2 for a usage error or a\n"
         "LIST that cannot be read. When checking: 0 if every listed file was read and matched,\n"
         "else 1.\n";
}

// What --check prints, besides the verdicts the engine gives.
struct CheckOutput {
  bool quiet = false;
  bool status = false;
  bool warn = false;
};

struct Options {
  AlgorithmSet ticked = AlgorithmSet::All();
  bool algorithms_given = false;
  SumFormat format = SumFormat::Report;
  bool check = false;
  bool check_flag_given = false;
  CheckOptions check_options;
  CheckOutput check_output;
  bool base64 = false;
  bool upcase = false;
  bool crlf = false;
  int jobs = DefaultJobs();
  std::vector<std::string> files;
  bool recursive = false;
  bool follow_links = false;
  char list_separator = '\n';
  std::vector<std::string> lists;
  int progress = 0;  // 1: --progress, -1: --no-progress, 0: only on a terminal
};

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

int usage_error(const std::string& text) {
  message(text);
  std::fputs("Try 'quorvel-cli --help' for more information.\n", stderr);
  return exit_usage;
}

// The names to report: the FILEs, then the names of each list, kept for the walk. A line
// of a newline-separated list that holds a NUL byte is refused with a message (most likely a
// find -print0 list read without -0) and counts as a file in error.
std::optional<FileLister> gather_names(const Options& options) {
  FileLister lister(options.recursive, options.follow_links);
  for (const std::string& name : options.files) lister.Queue(name);
  for (const std::string& list : options.lists) {
    std::string text;
    if (const int error = ReadWhole(list, text); error != 0) {
      message("cannot read the list of names '" + list + "': " + std::strerror(error));
      return std::nullopt;
    }
    std::vector<std::size_t> refused;
    for (std::string& name : SplitNames(text, options.list_separator, &refused)) lister.Queue(std::move(name));
    for (const std::size_t line : refused) {
      message("'" + list + "', line " + std::to_string(line) +
              ": a name cannot hold a NUL byte (a list of NUL-ended names needs -0)");
      lister.Refuse();
    }
  }
  return lister;
}

// The bytes the progress line counts down from: the sizes of the regular files among the names,
// each asked where the file will be opened (relative to its folder for a walked one).
std::int64_t total_size(const std::vector<FileJob>& files) {
  std::int64_t total = 0;
  for (const FileJob& file : files) {
    struct stat info {};
    bool found = false;
    if (file.listed != nullptr && file.listed->folder != nullptr) {
      int error = 0;
      const int folder = file.listed->folder->Acquire(error);
      if (folder < 0) continue;
      found = ::fstatat(folder, file.listed->leaf.c_str(), &info, file.listed->regular ? AT_SYMLINK_NOFOLLOW : 0) == 0;
      file.listed->folder->Release();
    } else {
      found = ::stat(file.name.c_str(), &info) == 0;
    }
    if (found && S_ISREG(info.st_mode)) total += info.st_size;
  }
  return total;
}

// Fills options.ticked from a comma-separated list; gives the first unknown name, if any.
std::optional<std::string> select_algorithms(std::string_view list, Options& options) {
  options.ticked = AlgorithmSet();
  std::size_t start = 0;
  while (true) {
    const std::size_t comma = list.find(',', start);
    const std::string_view name = list.substr(start, comma == std::string_view::npos ? std::string_view::npos : comma - start);
    if (name == "all") {
      options.ticked = AlgorithmSet::All();
    } else if (auto algorithm = AlgorithmByName(name)) {
      options.ticked.set(*algorithm);
    } else {
      return std::string(name);
    }
    if (comma == std::string_view::npos) return std::nullopt;
    start = comma + 1;
  }
}

// "--name=VALUE" and "-xVALUE" carry their value; "--name VALUE" and "-x VALUE" take the next argument.
bool is_option(std::string_view arg, std::string_view short_name, std::string_view long_name) {
  const bool long_with_value =
      arg.size() > long_name.size() && arg.substr(0, long_name.size()) == long_name && arg[long_name.size()] == '=';
  return arg == long_name || long_with_value || arg.substr(0, short_name.size()) == short_name;
}

std::optional<std::string_view> option_value(std::string_view arg, std::string_view short_name,
                                             std::string_view long_name, int& i, int argc, char** argv) {
  if (arg.substr(0, long_name.size() + 1) == std::string(long_name) + "=") return arg.substr(long_name.size() + 1);
  if (arg != long_name && arg.size() > short_name.size() && arg.substr(0, 2) != "--") return arg.substr(short_name.size());
  if (i + 1 < argc) return std::string_view(argv[++i]);
  return std::nullopt;
}

// The options that only --check takes; true when arg is one of them.
bool check_flag(std::string_view arg, Options& options) {
  bool* const flag = arg == "--quiet"            ? &options.check_output.quiet
                     : arg == "--status"         ? &options.check_output.status
                     : arg == "-w" || arg == "--warn" ? &options.check_output.warn
                     : arg == "--strict"         ? &options.check_options.strict
                     : arg == "--ignore-missing" ? &options.check_options.ignore_missing
                                                 : nullptr;
  if (flag == nullptr) return false;
  *flag = options.check_flag_given = true;
  return true;
}

// The reason the options do not go together, if they do not; settles the algorithms of --format.
std::optional<std::string> mode_problem(Options& options) {
  if (options.check) {
    if (options.format != SumFormat::Report) return "--format writes sums; it does not go with --check";
    if (options.base64 || options.upcase || options.crlf) return "--base64, --upcase and --crlf do not go with --check";
    if (options.recursive || !options.lists.empty()) return "-r and --files-from do not go with --check";
    return std::nullopt;
  }
  if (options.check_flag_given) return "--quiet, --status, --strict, --warn and --ignore-missing go with --check only";
  if (auto problem = SelectForFormat(options.format, options.algorithms_given, options.ticked)) return problem;
  if (options.files.empty() && options.lists.empty()) return "no file given";
  return std::nullopt;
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
    return out_.flush() || failed();
  }
  bool failed() {
    write_error_ = out_.error() != 0 ? out_.error() : EIO;
    stop_ = true;
    return false;
  }

  LineOutput& out_;
  const bool prompt_;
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
  FileRunner runner(files, options.jobs);
  const ValueFormat format{options.base64, options.upcase};
  const std::string_view eol = options.crlf ? "\r\n" : "\n";
  const bool progress_wanted = ProgressWanted(options.progress, STDERR_FILENO);
  // The progress line counts the files and their bytes from the start: the walk comes first.
  // Without it the files are read while the walk goes on, once there are files for every thread.
  std::unique_ptr<ProgressLine> progress;
  if (progress_wanted) {
    listed.AddQueued();
    progress = std::make_unique<ProgressLine>(STDERR_FILENO, listed.files().size(), total_size(listed.files()));
  }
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
  bool any_error = listed.refused();
  // A folder that could not be read is in the list as a file that cannot be opened.
  const auto deliver = [&](std::size_t index, FileResult&& result) {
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
  };
  bool streaming = false;
  if (!progress_wanted) {
    FileFeed feed;
    bool tried = false;
    // Given in batches: a wake-up of the waiting threads per file would cost more than the file.
    constexpr std::size_t batch_size = 64;
    std::vector<FileJob> batch;
    listed.AddQueued([&](const FileJob& file) {
      if (streaming) {
        batch.push_back(file);
        if (batch.size() >= batch_size) feed.Add(batch);
      } else if (!tried && listed.files().size() >= static_cast<std::size_t>(runner.jobs())) {
        // As many files as threads: a run of the whole list would give each file one thread too.
        tried = true;
        batch = listed.files();
        feed.Add(batch);
        streaming = runner.Start(feed, options.ticked, control(), deliver);
      }
    });
    feed.Add(batch);
    feed.End();
    runner.Wait();
  }
  for (const std::string& note : listed.notes()) message(note);
  if (!streaming) runner.Run(listed.files(), options.ticked, control(), deliver);
  return any_error;
}

// Checks each sum file in turn (standard input when none is given); true when all pass.
bool check_all(const Options& options) {
  const std::vector<std::string> sum_files = options.files.empty() ? std::vector<std::string>{"-"} : options.files;
  const CheckOutput& output = options.check_output;
  const NameStyle style = ::isatty(STDOUT_FILENO) ? NameStyle::Terminal : NameStyle::Plain;
  PosixFileLayer files;
  FileRunner runner(files, options.jobs);
  bool passed = true;
  for (const std::string& sum_file : sum_files) {
    SumFile sums = ReadSumFile(sum_file, options.algorithms_given ? std::optional(options.ticked) : std::nullopt);
    if (output.warn && !output.status)
      for (const SumProblem& problem : sums.improper) message(ImproperLine(sums, problem));
    // The summary's lines need the sum file's name and error only, not its entries.
    const SumFile named{sums.source, {}, {}, sums.error};
    const CheckSummary summary = RunCheck(runner, std::move(sums), options.check_options, {}, [&](const CheckVerdict& verdict) {
      if (output.status || (output.quiet && verdict.verdict == Verdict::OK)) return;
      if (verdict.verdict == Verdict::Unreadable) message(TerminalText(verdict.name) + ": " + std::string(ErrorReason(verdict.error)));
      const std::string line = VerdictLine(verdict, style);
      if (!line.empty() && standard_output().write(line + "\n") && style == NameStyle::Terminal) standard_output().flush();
    });
    if (!output.status || summary.unreadable_sum_file)
      for (const std::string& line : SummaryLines(named, summary, options.check_options)) message(line);
    passed = CheckPassed(summary, options.check_options) && passed;
  }
  return passed;
}

}  // namespace

int main(int argc, char** argv) {
  Options options;
  bool only_files = false;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (only_files || arg.empty() || arg[0] != '-' || arg == "-") {
      options.files.emplace_back(arg);
    } else if (arg == "--") {
      only_files = true;
    } else if (arg == "--help") {
      std::fputs(usage_text().c_str(), stdout);
      return std::fflush(stdout) == 0 ? exit_ok : exit_file_error;
    } else if (arg == "--version") {
      std::printf("quorvel-cli %s\nkernels: %s\n", QUORVEL_VERSION, active_kernel_names().c_str());
      return std::fflush(stdout) == 0 ? exit_ok : exit_file_error;
    } else if (arg == "--base64") {
      options.base64 = true;
    } else if (arg == "--upcase") {
      options.upcase = true;
    } else if (arg == "--crlf") {
      options.crlf = true;
    } else if (arg == "-r" || arg == "--recursive") {
      options.recursive = true;
    } else if (arg == "-L" || arg == "--dereference") {
      options.follow_links = true;
    } else if (arg == "-0" || arg == "--null") {
      options.list_separator = '\0';
    } else if (arg == "--progress" || arg == "--no-progress") {
      options.progress = arg == "--progress" ? 1 : -1;
    } else if (arg == "--files-from" || arg.starts_with("--files-from=")) {
      const auto list = option_value(arg, "--files-from", "--files-from", i, argc, argv);
      if (!list) return usage_error("option '--files-from' needs a file of names");
      options.lists.emplace_back(*list);
    } else if (arg == "-c" || arg == "--check") {
      options.check = true;
    } else if (check_flag(arg, options)) {
      // set by check_flag
    } else if (arg == "--format" || arg.starts_with("--format=")) {
      const auto name = option_value(arg, "--format", "--format", i, argc, argv);
      if (!name || !SumFormatByName(*name)) return usage_error("--format takes report, gnu, bsd or sfv");
      options.format = *SumFormatByName(*name);
    } else if (is_option(arg, "-a", "--algorithms")) {
      const auto list = option_value(arg, "-a", "--algorithms", i, argc, argv);
      if (!list) return usage_error("option '" + std::string(arg) + "' needs a list of algorithms");
      if (auto unknown = select_algorithms(*list, options))
        return usage_error("unknown algorithm '" + *unknown + "'");
      options.algorithms_given = true;
    } else if (is_option(arg, "-j", "--jobs")) {
      const auto text = option_value(arg, "-j", "--jobs", i, argc, argv);
      if (!text) return usage_error("option '" + std::string(arg) + "' needs a number of threads");
      int jobs = 0;
      const auto [end, error] = std::from_chars(text->data(), text->data() + text->size(), jobs);
      if (error != std::errc() || end != text->data() + text->size() || jobs < 1 || jobs > 256)
        return usage_error("invalid number of threads '" + std::string(*text) + "' (1 to 256)");
      options.jobs = jobs;
    } else {
      return usage_error("unknown option '" + std::string(arg) + "'");
    }
  }
  if (auto problem = mode_problem(options)) return usage_error(*problem);
  // Away from a terminal, output gathers in a larger buffer: fewer writes for many small files.
  if (!::isatty(STDOUT_FILENO)) std::setvbuf(stdout, nullptr, _IOFBF, std::size_t{1} << 16);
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
  return any_error ? exit_file_error : exit_ok;
}
