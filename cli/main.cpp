// quorvel-cli: the report of the window for scripts and terminals, one block per file on stdout.
#include <charconv>
#include <cstdio>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/algorithms.h"
#include "app/file_layer.h"
#include "app/runner.h"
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
         "Print the check sums of each FILE, one block per file, as the Quorvel window shows them.\n"
         "\n"
         "  -a, --algorithms LIST  comma-separated check sums to compute, or 'all' (the default):\n" +
         algorithm_list() +
         "      --base64           values in Base64 instead of hexadecimal\n"
         "      --upcase           hexadecimal in upper case\n"
         "      --crlf             end lines with CR LF, as the window does (default: LF)\n"
         "  -j, --jobs N           threads to use (default: the number of cores, at most 8);\n"
         "                         1 computes everything one after another on one thread\n"
         "      --help             show this help and exit\n"
         "      --version          show the version and exit\n"
         "\n"
         "Exit status: 0 if every file was read, 1 if any block holds an error line (or the output\n"
         "could not be written), 2 for a usage error.\n";
}

struct Options {
  AlgorithmSet ticked = AlgorithmSet::All();
  bool base64 = false;
  bool upcase = false;
  bool crlf = false;
  int jobs = DefaultJobs();
  std::vector<std::string> files;
};

int usage_error(const std::string& message) {
  std::fprintf(stderr, "quorvel-cli: %s\nTry 'quorvel-cli --help' for more information.\n", message.c_str());
  return exit_usage;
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
// done; true when any file's block holds an error line.
bool report_all(const Options& options, std::FILE* out) {
  PosixFileLayer files;
  FileRunner runner(files, options.jobs);
  const ValueFormat format{options.base64, options.upcase};
  const std::string_view eol = options.crlf ? "\r\n" : "\n";
  bool any_error = false;
  runner.Run(options.files, options.ticked, {}, [&](std::size_t, FileResult&& result) {
    any_error = any_error || result.error != FileError::None;
    const std::string block = ReportBlock(result, format, eol);
    std::fwrite(block.data(), 1, block.size(), out);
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
  if (options.files.empty()) return usage_error("no file given");

  const bool any_error = report_all(options, stdout);
  if (std::fflush(stdout) != 0 || std::ferror(stdout)) {
    std::perror("quorvel-cli: cannot write the report");
    return exit_file_error;
  }
  return any_error ? exit_file_error : exit_ok;
}
