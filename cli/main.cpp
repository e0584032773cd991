// quorvel-cli: the report of the window for scripts and terminals, one block per file on stdout.
#include <atomic>
#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/algorithms.h"
#include "app/file_layer.h"
#include "app/runner.h"
#include "cli/file_list.h"
#include "cli/progress.h"
#include "hash/cpu.h"

#include <sys/stat.h>
#include <unistd.h>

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
         "Print the check sums of each FILE, one block per file, as the Quorvel window shows them.\n"
         "\n"
         "  -a, --algorithms LIST  comma-separated check sums to compute, or 'all' (the default):\n" +
         algorithm_list() +
         "      --base64           values in Base64 instead of hexadecimal\n"
         "      --upcase           hexadecimal in upper case\n"
         "      --crlf             end lines with CR LF, as the window does (default: LF)\n"
         "  -j, --jobs N           threads to use (default: the number of cores, at most 8);\n"
         "                         1 computes everything one after another on one thread\n"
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
         "      --help             show this help and exit\n"
         "      --version          show the version and exit\n"
         "\n"
         "A file whose size or modification time changes while it is read gets the line\n"
         "'*** file changed while read' before its values, which are then not the file's.\n"
         "\n"
         "Exit status: 0 if every file was read, 1 if any block holds an error line (or the output\n"
         "could not be written: the run stops at the first failed write), 2 for a usage error or a\n"
         "LIST that cannot be read.\n";
}

struct Options {
  AlgorithmSet ticked = AlgorithmSet::All();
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

// Control characters shown as ls --quoting-style=escape shows them, so that a name or an argument
// cannot drive the terminal that shows a message.
std::string escaped(std::string_view text) {
  std::string out;
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    const char* named = nullptr;
    switch (byte) {
      case '\a': named = "\\a"; break;
      case '\b': named = "\\b"; break;
      case '\t': named = "\\t"; break;
      case '\n': named = "\\n"; break;
      case '\v': named = "\\v"; break;
      case '\f': named = "\\f"; break;
      case '\r': named = "\\r"; break;
      case '\\': named = "\\\\"; break;
    }
    if (named != nullptr) {
      out += named;
    } else if (byte < 0x20 || byte == 0x7f) {
      char octal[5];
      std::snprintf(octal, sizeof octal, "\\%03o", byte);
      out += octal;
    } else {
      out += c;
    }
  }
  return out;
}

// Every message on standard error goes through here.
void complain(const std::string& message) { std::fprintf(stderr, "quorvel-cli: %s\n", escaped(message).c_str()); }

int usage_error(const std::string& message) {
  complain(message);
  std::fputs("Try 'quorvel-cli --help' for more information.\n", stderr);
  return exit_usage;
}

// The names to report: the FILEs, then the names of each list, directories walked with -r.
std::optional<FileLister> gather_names(const Options& options) {
  FileLister lister(options.recursive, options.follow_links);
  for (const std::string& name : options.files) lister.Add(name);
  for (const std::string& list : options.lists) {
    std::string text;
    if (const int error = ReadWhole(list, text); error != 0) {
      complain("cannot read the list of names '" + list + "': " + std::strerror(error));
      return std::nullopt;
    }
    for (const std::string& name : SplitNames(text, options.list_separator)) lister.Add(name);
  }
  for (const std::string& note : lister.notes()) complain(note);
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

// Reports the files in the order given, each block written as soon as it and all before it are
// done; true when any file's block holds an error line. The first failed write stops the run and
// leaves its errno in write_error.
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
  RunControl control{&stop, {}};
  if (progress)
    control.progress = [&](std::size_t index, std::int64_t done, std::int64_t size) { progress->update(index, done, size); };
  bool any_error = false;
  runner.Run(names, options.ticked, std::move(control), [&](std::size_t index, FileResult&& result) {
    if (listed.unreadable(index)) result.error = FileError::NotOpened;
    any_error = any_error || result.error != FileError::None;
    const std::string block = ReportBlock(result, format, eol);
    auto write = [&] {
      // Flushed block by block, so that a reader that has gone is noticed at once (with SIGPIPE
      // ignored, writes fail with EPIPE) and no further file is read for nobody.
      if (write_error != 0) return;
      if (std::fwrite(block.data(), 1, block.size(), out) != block.size() || std::fflush(out) != 0) {
        write_error = errno != 0 ? errno : EIO;
        stop = true;
      }
    };
    if (progress)
      progress->finished(index, write);
    else
      write();
  });
  return any_error;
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
    } else if (is_option(arg, "-a", "--algorithms")) {
      const auto list = option_value(arg, "-a", "--algorithms", i, argc, argv);
      if (!list) return usage_error("option '" + std::string(arg) + "' needs a list of algorithms");
      if (auto unknown = select_algorithms(*list, options))
        return usage_error("unknown algorithm '" + *unknown + "'");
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
  if (options.files.empty() && options.lists.empty()) return usage_error("no file given");
  const std::optional<FileLister> listed = gather_names(options);
  if (!listed) return exit_usage;

  int write_error = 0;
  const bool any_error = report_all(options, *listed, stdout, write_error);
  if (write_error == 0 && (std::fflush(stdout) != 0 || std::ferror(stdout))) write_error = errno != 0 ? errno : EIO;
  if (write_error != 0) {
    complain(std::string("cannot write the report: ") + std::strerror(write_error));
    return exit_file_error;
  }
  return any_error ? exit_file_error : exit_ok;
}
