// The command line's options: one table (getopt_long's long options and short-option string)
// read into the Options a run is given, and the text of --help.
#pragma once

#include <string>
#include <vector>

#include "app/core/algorithms.h"
#include "app/core/runner.h"
#include "app/sums/check.h"
#include "app/sums/sum_formats.h"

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
  bool format_given = false;
  bool check = false;
  bool check_flag_given = false;
  CheckOptions check_options;
  // --audit and --update: the sum file the PATHs are audited against, or brought up to date.
  std::string audit_file;
  std::string update_file;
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
  // -z: sum-file records ended by NUL, written (gnu, bsd) and read (--check), names unescaped.
  bool zero = false;
};

// What the command line asks for: a run with its options, or one of the answers that end at once.
enum class CommandAction { Run, Help, Version, ListAlgorithms, UsageError };

struct CommandLine {
  CommandAction action = CommandAction::Run;
  Options options;
  std::string error;  // for UsageError: the one-line message, without the program's name
};

// Reads the arguments with getopt_long, in order (options and operands may mix; "--" ends the
// options): short options bundle and carry their value ("-rL", "-acrc32"), long options may be
// shortened to a unique prefix and take "--name=VALUE" or "--name VALUE". The first option that
// ends the parse (--help, --version or an error) decides; then the options are checked together.
CommandLine ParseCommandLine(int argc, char** argv);

// The names that -a takes, in the catalogue's order: "crc16" ... "whirlpool".
std::vector<std::string> AlgorithmOptionNames();

// The text of --help.
std::string UsageText();
