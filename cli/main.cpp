// quorvel-cli: the report of the window for scripts and terminals, one block per file on stdout.
#include <algorithm>
#include <array>
#include <charconv>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "app/file_layer.h"
#include "app/report.h"
#include "hash/cpu.h"

namespace {

constexpr int exit_ok = 0;
constexpr int exit_file_error = 1;
constexpr int exit_usage = 2;

constexpr const char* usage_text =
    "Usage: quorvel-cli [OPTION]... FILE...\n"
    "Print the check sums of each FILE, one block per file, as the Quorvel window shows them.\n"
    "\n"
    "  -a, --algorithms LIST  comma-separated check sums to compute, or 'all' (the default):\n"
    "                         crc16, crc32, adler32, crc64, md5, sha1, sha224, sha256,\n"
    "                         sha384, sha512, whirlpool\n"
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

struct Options {
  std::array<bool, AlgorithmCount> ticked{};
  bool base64 = false;
  bool upcase = false;
  bool crlf = false;
  int jobs = DefaultJobs();
  std::vector<std::string> files;
};

class CliReport final : public ReportWindow {
 public:
  CliReport(FileLayer& files, const Options& options, int jobs) : ReportWindow(files), options_(options) {
    UseBase64 = options.base64;
    Jobs = jobs;
  }

 private:
  bool AlgorithmTicked(Algorithm algorithm) const override { return options_.ticked[static_cast<int>(algorithm)]; }
  bool UpcaseTicked() const override { return options_.upcase; }

  const Options& options_;
};

int usage_error(const std::string& message) {
  std::fprintf(stderr, "quorvel-cli: %s\nTry 'quorvel-cli --help' for more information.\n", message.c_str());
  return exit_usage;
}

// Fills options.ticked from a comma-separated list; gives the first unknown name, if any.
std::optional<std::string> select_algorithms(std::string_view list, Options& options) {
  options.ticked.fill(false);
  std::size_t start = 0;
  while (true) {
    const std::size_t comma = list.find(',', start);
    const std::string_view name = list.substr(start, comma == std::string_view::npos ? std::string_view::npos : comma - start);
    if (name == "all") {
      options.ticked.fill(true);
    } else if (auto algorithm = AlgorithmByName(name)) {
      options.ticked[static_cast<int>(*algorithm)] = true;
    } else {
      return std::string(name);
    }
    if (comma == std::string_view::npos) return std::nullopt;
    start = comma + 1;
  }
}

// A block holds an error when any line after the name begins with "*** ".
bool block_has_error(std::string_view block) {
  for (std::size_t at = block.find("\r\n"); at != std::string_view::npos; at = block.find("\r\n", at + 2))
    if (block.substr(at + 2, 4) == "*** ") return true;
  return false;
}

// The name is written as given; the report's own CR LF line ends become LF unless --crlf.
void write_block(std::FILE* out, const std::string& name, const std::string& block, bool crlf) {
  std::fwrite(name.data(), 1, name.size(), out);
  const std::string_view rest = std::string_view(block).substr(name.size());
  if (crlf) {
    std::fwrite(rest.data(), 1, rest.size(), out);
    return;
  }
  std::string converted;
  converted.reserve(rest.size());
  for (std::size_t i = 0; i < rest.size(); ++i)
    if (!(rest[i] == '\r' && i + 1 < rest.size() && rest[i + 1] == '\n')) converted += rest[i];
  std::fwrite(converted.data(), 1, converted.size(), out);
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

// Reports the files on `workers` threads, each with its own report and file layer, and writes
// the blocks in the order given as soon as each one and all before it are done. A file's own
// algorithms get the threads left over: one file uses them all, many small files one each.
bool report_all(const Options& options, std::FILE* out) {
  const std::size_t count = options.files.size();
  const int workers = static_cast<int>(std::min<std::size_t>(static_cast<std::size_t>(options.jobs), count));
  const int lanes = std::max(1, options.jobs / workers);
  std::vector<std::optional<std::string>> blocks(count);
  std::mutex mutex;
  std::condition_variable ready;
  std::size_t next_file = 0;

  auto work = [&] {
    PosixFileLayer files;
    CliReport report(files, options, lanes);
    while (true) {
      std::size_t index;
      {
        std::lock_guard lock(mutex);
        if (next_file == count) return;
        index = next_file++;
      }
      report.PendingText.clear();
      report.ReportFile(options.files[index]);
      std::lock_guard lock(mutex);
      blocks[index] = std::move(report.PendingText);
      ready.notify_all();
    }
  };
  // The main thread writes while the workers read, so blocks appear as they are done.
  std::vector<std::thread> threads;
  for (int i = 0; i < workers; ++i) threads.emplace_back(work);

  bool any_error = false;
  for (std::size_t i = 0; i < count; ++i) {
    std::string block;
    {
      std::unique_lock lock(mutex);
      ready.wait(lock, [&] { return blocks[i].has_value(); });
      block = std::move(*blocks[i]);
      blocks[i].reset();
    }
    any_error = any_error || block_has_error(block);
    write_block(out, options.files[i], block, options.crlf);
  }
  for (std::thread& t : threads) t.join();
  return any_error;
}

}  // namespace

int main(int argc, char** argv) {
  Options options;
  options.ticked.fill(true);
  bool only_files = false;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (only_files || arg.empty() || arg[0] != '-' || arg == "-") {
      options.files.emplace_back(arg);
    } else if (arg == "--") {
      only_files = true;
    } else if (arg == "--help") {
      std::fputs(usage_text, stdout);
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
