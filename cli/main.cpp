// quorvel-cli: the report of the window for scripts and terminals, one block per file on stdout.
#include <array>
#include <optional>
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include "app/file_layer.h"
#include "app/report.h"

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
  std::vector<std::string> files;
};

class CliReport final : public ReportWindow {
 public:
  CliReport(FileLayer& files, const Options& options) : ReportWindow(files), options_(options) {
    UseBase64 = options.base64;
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
      std::printf("quorvel-cli %s\n", QUORVEL_VERSION);
      return std::fflush(stdout) == 0 ? exit_ok : exit_file_error;
    } else if (arg == "--base64") {
      options.base64 = true;
    } else if (arg == "--upcase") {
      options.upcase = true;
    } else if (arg == "--crlf") {
      options.crlf = true;
    } else if (arg == "-a" || arg == "--algorithms" || arg.rfind("--algorithms=", 0) == 0) {
      std::string_view list;
      if (arg.size() > 13 && arg[12] == '=') {
        list = arg.substr(13);
      } else if (i + 1 < argc) {
        list = argv[++i];
      } else {
        return usage_error("option '" + std::string(arg) + "' needs a list of algorithms");
      }
      if (auto unknown = select_algorithms(list, options))
        return usage_error("unknown algorithm '" + *unknown + "'");
    } else {
      return usage_error("unknown option '" + std::string(arg) + "'");
    }
  }
  if (options.files.empty()) return usage_error("no file given");

  PosixFileLayer files;
  CliReport report(files, options);
  bool any_error = false;
  for (const std::string& name : options.files) {
    report.PendingText.clear();
    report.ReportFile(name);
    any_error = any_error || block_has_error(report.PendingText);
    write_block(stdout, name, report.PendingText, options.crlf);
  }
  if (std::fflush(stdout) != 0 || std::ferror(stdout)) {
    std::perror("quorvel-cli: cannot write the report");
    return exit_file_error;
  }
  return any_error ? exit_file_error : exit_ok;
}
