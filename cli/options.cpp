// The command line's option table and its reading with getopt_long.
#include "cli/options.h"

#include <getopt.h>
#include <unistd.h>

#include <charconv>
#include <optional>
#include <string_view>

namespace {

// The value getopt_long gives for each option: the short option's letter where there is one,
// else a number above every character, so that no long-only option is taken for a letter.
enum Key : int {
  key_algorithms = 'a',
  key_check = 'c',
  key_jobs = 'j',
  key_recursive = 'r',
  key_dereference = 'L',
  key_null = '0',
  key_warn = 'w',
  key_help = 'h',
  key_base64 = 256,
  key_upcase,
  key_crlf,
  key_format,
  key_files_from,
  key_progress,
  key_no_progress,
  key_quiet,
  key_status,
  key_strict,
  key_ignore_missing,
  key_version,
  key_list_algorithms,
  key_audit,
  key_update,
  // Records ended by NUL.
  key_zero = 'z',
};

// Every long option; --list-algorithms is left out of --help, it is there for the shells'
// completion to ask the program for the algorithms' names.
constexpr option long_options[] = {
    {"algorithms", required_argument, nullptr, key_algorithms},
    {"base64", no_argument, nullptr, key_base64},
    {"upcase", no_argument, nullptr, key_upcase},
    {"crlf", no_argument, nullptr, key_crlf},
    {"jobs", required_argument, nullptr, key_jobs},
    {"format", required_argument, nullptr, key_format},
    {"recursive", no_argument, nullptr, key_recursive},
    {"dereference", no_argument, nullptr, key_dereference},
    {"files-from", required_argument, nullptr, key_files_from},
    {"null", no_argument, nullptr, key_null},
    {"progress", no_argument, nullptr, key_progress},
    {"no-progress", no_argument, nullptr, key_no_progress},
    {"check", no_argument, nullptr, key_check},
    {"audit", required_argument, nullptr, key_audit},
    {"update", required_argument, nullptr, key_update},
    {"ignore-missing", no_argument, nullptr, key_ignore_missing},
    {"quiet", no_argument, nullptr, key_quiet},
    {"status", no_argument, nullptr, key_status},
    {"strict", no_argument, nullptr, key_strict},
    {"warn", no_argument, nullptr, key_warn},
    {"help", no_argument, nullptr, key_help},
    {"version", no_argument, nullptr, key_version},
    {"list-algorithms", no_argument, nullptr, key_list_algorithms},
    // Records ended by NUL.
    {"zero", no_argument, nullptr, key_zero},
    {nullptr, 0, nullptr, 0},
};

// '-': operands come back in order as option 1 (whatever POSIXLY_CORRECT says), so that options
// may follow the files; ':': a missing value is told from an unknown option, and getopt itself
// prints nothing (our messages are our own).
constexpr char short_options[] = "-:a:cj:rLw0hz";

std::string lower_case(std::string_view text) {
  std::string lower(text);
  for (char& c : lower) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
  return lower;
}

// The algorithms' names as -a takes them, wrapped under the option's description.
std::string algorithm_list() {
  constexpr std::string_view indent = "                        ";
  std::string text(indent);
  std::size_t line = indent.size();
  const std::vector<std::string> names = AlgorithmOptionNames();
  for (std::size_t i = 0; i < names.size(); ++i) {
    const std::string name = names[i] + (i + 1 < names.size() ? "," : "");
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

// The reason the options do not go together, if they do not; settles the algorithms of --format.
std::optional<std::string> mode_problem(Options& options) {
  // Records ended by NUL.
  if (options.zero && options.crlf) return "-z and --crlf do not go together";
  if (options.zero && !options.check && options.format != SumFormat::Gnu && options.format != SumFormat::Bsd)
    return "-z goes with --format gnu or bsd, or with --check";
  if (options.check && options.list_separator == '\0')
    return "-0 ends the names of --files-from, which does not go with --check; -z reads NUL-ended sum files";
  const bool auditing = !options.audit_file.empty() || !options.update_file.empty();
  if (auditing) {
    if (options.check) return "--audit and --update do not go with --check";
    if (!options.audit_file.empty() && !options.update_file.empty() && options.audit_file != options.update_file)
      return "--audit and --update name the same sum file";
    if (options.update_file.empty() && (options.format_given || options.base64 || options.upcase || options.crlf))
      return "--format, --base64, --upcase and --crlf go with --update only (for a new sum file)";
    if (options.check_options.ignore_missing) return "--ignore-missing does not go with --audit";
    if (options.update_file == "-") return "--update needs a sum file on disk, not standard input";
    if (options.update_file.empty() && options.algorithms_given) return "-a does not go with --audit: the sum file's algorithms are read";
    if (options.files.empty() && options.lists.empty()) return "no PATH given";
    return std::nullopt;
  }
  if (options.check) {
    if (options.format != SumFormat::Report) return "--format writes sums; it does not go with --check";
    if (options.base64 || options.upcase || options.crlf) return "--base64, --upcase and --crlf do not go with --check";
    if (options.recursive || !options.lists.empty()) return "-r and --files-from do not go with --check";
    return std::nullopt;
  }
  if (options.check_flag_given) return "--quiet, --status, --strict, --warn and --ignore-missing go with --check only";
  if (auto problem = SelectForFormat(options.format, options.algorithms_given, options.ticked)) return problem;
  // Nothing named: standard input, as coreutils reads it, unless it is a terminal, where a
  // forgotten name would leave the program waiting on the keyboard unasked ('-' reads it).
  if (options.files.empty() && options.lists.empty()) {
    if (options.recursive) return "no file given";
    if (::isatty(STDIN_FILENO)) return "no file given, and standard input is a terminal ('-' reads it)";
    options.files.emplace_back("-");
  }
  return std::nullopt;
}

// Takes one option's effect; gives the usage error it makes, if any.
std::optional<std::string> apply(int key, const char* value, Options& options) {
  const std::string_view text = value != nullptr ? value : "";
  switch (key) {
    case key_algorithms:
      if (auto unknown = select_algorithms(text, options)) return "unknown algorithm '" + *unknown + "'";
      options.algorithms_given = true;
      return std::nullopt;
    case key_jobs: {
      int jobs = 0;
      const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), jobs);
      if (error != std::errc() || end != text.data() + text.size() || jobs < 1 || jobs > 256)
        return "invalid number of threads '" + std::string(text) + "' (1 to 256)";
      options.jobs = jobs;
      return std::nullopt;
    }
    case key_format:
      if (!SumFormatByName(text)) return "--format takes report, gnu, bsd or sfv";
      options.format = *SumFormatByName(text);
      options.format_given = true;
      return std::nullopt;
    case key_files_from: options.lists.emplace_back(text); return std::nullopt;
    case key_base64: options.base64 = true; return std::nullopt;
    case key_upcase: options.upcase = true; return std::nullopt;
    case key_crlf: options.crlf = true; return std::nullopt;
    case key_recursive: options.recursive = true; return std::nullopt;
    case key_dereference: options.follow_links = true; return std::nullopt;
    case key_null: options.list_separator = '\0'; return std::nullopt;
    case key_progress: options.progress = 1; return std::nullopt;
    case key_no_progress: options.progress = -1; return std::nullopt;
    case key_check: options.check = true; return std::nullopt;
    case key_audit:
    case key_update:
      if (text.empty()) return "option '--" + std::string(key == key_audit ? "audit" : "update") + "' needs a sum file";
      (key == key_audit ? options.audit_file : options.update_file) = text;
      return std::nullopt;
    case key_quiet: options.check_output.quiet = options.check_flag_given = true; return std::nullopt;
    case key_status: options.check_output.status = options.check_flag_given = true; return std::nullopt;
    case key_warn: options.check_output.warn = options.check_flag_given = true; return std::nullopt;
    case key_strict: options.check_options.strict = options.check_flag_given = true; return std::nullopt;
    case key_ignore_missing: options.check_options.ignore_missing = options.check_flag_given = true; return std::nullopt;
    // Records ended by NUL.
    case key_zero: options.zero = true; return std::nullopt;
    default: return "unknown option";
  }
}

// The message for an option given without its value.
std::string missing_value(int key, const std::string& typed) {
  switch (key) {
    case key_algorithms: return "option '" + typed + "' needs a list of algorithms";
    case key_jobs: return "option '" + typed + "' needs a number of threads";
    case key_files_from: return "option '" + typed + "' needs a file of names";
    case key_audit:
    case key_update: return "option '" + typed + "' needs a sum file";
    case key_format: return "--format takes report, gnu, bsd or sfv";
    default: return "option '" + typed + "' needs a value";
  }
}

// Whether getopt can give c for an option of ours: a long-only key or a letter of the short options.
bool is_option_key(int c) {
  return c >= 256 || (c > 0 && c != ':' && c != '-' &&
                      std::string_view(short_options).find(static_cast<char>(c)) != std::string_view::npos);
}

// A letter as a message names it. getopt reads bytes: a byte of a longer UTF-8 character is shown
// as \xHH rather than as half a character.
std::string letter(int c) {
  const auto byte = static_cast<unsigned char>(c);
  if (byte < 0x80) return std::string("-") + static_cast<char>(byte);
  constexpr char digits[] = "0123456789ABCDEF";
  return std::string("-\\x") + digits[byte >> 4] + digits[byte & 15];
}

// The message for what getopt could not take: an unknown long option (optopt 0) or one that
// matches several (optopt 0 too), a value given to a long option that takes none (optopt its key)
// (in these getopt has finished with the argument, `current`), or an unknown letter, perhaps
// within a bundle.
std::string misread(std::string_view current) {
  if (optopt != 0 && !is_option_key(optopt)) return "unknown option '" + letter(optopt) + "'";
  if (optopt != 0) {
    const option* row = long_options;
    while (row->name != nullptr && row->val != optopt) ++row;
    return "option '--" + std::string(row->name != nullptr ? row->name : "") + "' takes no value";
  }
  const std::string_view name = current.substr(2, current.find('=') - 2);
  std::string candidates;
  int matches = 0;
  for (const option* row = long_options; row->name != nullptr; ++row) {
    if (!std::string_view(row->name).starts_with(name)) continue;
    candidates += std::string(matches++ == 0 ? "" : ", ") + "--" + row->name;
  }
  if (matches > 1 && !name.empty()) return "ambiguous option '--" + std::string(name) + "': " + candidates;
  return "unknown option '" + std::string(current) + "'";
}

// The options added after others that share their first letters: a shortened option that used to
// name the older one alone ("--a", "--up") still names it, rather than becoming ambiguous.
constexpr std::pair<std::string_view, std::string_view> newer_options[] = {
    {"audit", "algorithms"},
    {"update", "upcase"},
};

// Whether the option (a row of long_options, or a short letter) takes a value.
bool takes_value(int key) {
  for (const option* row = long_options; row->name != nullptr; ++row)
    if (row->val == key) return row->has_arg == required_argument;
  return false;
}

// The arguments with every shortened long option that names both a newer option and the one it
// shares its letters with spelled as the older one; option values and everything after "--" are
// left as they are.
std::vector<std::string> older_options_first(int argc, char** argv) {
  std::vector<std::string> args(argv, argv + argc);
  for (std::size_t i = 1; i < args.size(); ++i) {
    const std::string_view arg = args[i];
    if (arg == "--") break;
    if (arg.starts_with("--")) {
      const std::size_t equals = arg.find('=');
      const std::string_view name = arg.substr(2, equals == std::string_view::npos ? std::string_view::npos : equals - 2);
      int matched_key = 0;
      for (const option* row = long_options; row->name != nullptr; ++row)
        if (std::string_view(row->name).starts_with(name)) matched_key = row->val;
      for (const auto& [newer, older] : newer_options)
        if (!name.empty() && newer.starts_with(name) && older.starts_with(name) && name != newer) {
          args[i] = "--" + std::string(older) + std::string(equals == std::string_view::npos ? "" : arg.substr(equals));
          for (const option* row = long_options; row->name != nullptr; ++row)
            if (older == row->name) matched_key = row->val;
        }
      if (equals == std::string_view::npos && takes_value(matched_key)) ++i;
    } else if (arg.size() > 1 && arg[0] == '-') {
      // A bundle: the first letter that takes a value takes the rest, or the next argument.
      for (std::size_t at = 1; at < arg.size(); ++at) {
        const std::size_t letter_at = std::string_view(short_options).find(arg[at]);
        if (letter_at == std::string_view::npos || short_options[letter_at + 1] != ':') continue;
        if (at + 1 == arg.size()) ++i;
        break;
      }
    }
  }
  return args;
}

}  // namespace

std::vector<std::string> AlgorithmOptionNames() {
  std::vector<std::string> names;
  for (const AlgorithmInfo& row : Algorithms()) names.push_back(lower_case(row.name));
  return names;
}

CommandLine ParseCommandLine(int argc, char** given) {
  std::vector<std::string> args = older_options_first(argc, given);
  std::vector<char*> pointers;
  for (std::string& arg : args) pointers.push_back(arg.data());
  pointers.push_back(nullptr);
  char** argv = pointers.data();
  CommandLine line;
  Options& options = line.options;
  const auto fail = [&](std::string error) {
    line.action = CommandAction::UsageError;
    line.error = std::move(error);
    return line;
  };
  optind = 0;  // glibc: start afresh, also when called more than once
  opterr = 0;
  while (true) {
    const int key = getopt_long(argc, argv, short_options, long_options, nullptr);
    if (key == -1) break;
    if (key == 1) {
      options.files.emplace_back(optarg);
      continue;
    }
    if (key == ':') {
      // The value was missing, so getopt has finished with the option's argument: "--algo" as
      // typed, or a short one ("-a" out of "-ra").
      const std::string_view current = given[optind - 1];  // as typed, not as respelled
      const bool long_option = optopt >= 256 || current.starts_with("--");
      return fail(missing_value(optopt, long_option ? std::string(current) : letter(optopt)));
    }
    if (key == '?') return fail(misread(given[optind - 1]));
    if (key == key_help) {
      line.action = CommandAction::Help;
      return line;
    }
    if (key == key_version) {
      line.action = CommandAction::Version;
      return line;
    }
    if (key == key_list_algorithms) {
      line.action = CommandAction::ListAlgorithms;
      return line;
    }
    if (auto error = apply(key, optarg, options)) return fail(*error);
  }
  for (int i = optind; i < argc; ++i) options.files.emplace_back(argv[i]);
  if (auto problem = mode_problem(options)) return fail(*problem);
  return line;
}

std::string UsageText() {
  return "Usage: quorvel-cli [OPTION]... [FILE]...\n"
         "  or:  quorvel-cli [OPTION]... --files-from=LIST\n"
         "  or:  quorvel-cli -c [OPTION]... [SUMFILE]...\n"
         "  or:  quorvel-cli --audit|--update SUMFILE [OPTION]... PATH...\n"
         "Print the check sums of each FILE, one block per file, as the Quorvel window shows them,\n"
         "or as sum-file lines; or check the files that each SUMFILE lists (none or '-': standard\n"
         "input).\n"
         "With no FILE, or when FILE is -, read standard input (not a terminal unless '-' is\n"
         "given); a pipe or FIFO named as FILE is read to its end as well.\n"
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
         "  -z, --zero             end each gnu or bsd record with NUL, not newline, names\n"
         "                         unescaped, as 'sha256sum -z'; with -c, read such records\n"
         "      --progress         show a progress line on standard error, also when checking\n"
         "                         (by default only when standard error is a terminal)\n"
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
         "Auditing:\n"
         "      --audit SUMFILE    read every file under the PATHs (-r walks folders) and say\n"
         "                         what changed since SUMFILE was written, one line per file in\n"
         "                         the walk's order: 'NAME: OK', 'NAME: CHANGED', 'NAME: MOVED\n"
         "                         from OLDNAME' (another name, the values of a listed file not\n"
         "                         found at its own), 'NAME: NEW'; then 'OLDNAME: MISSING' for\n"
         "                         each listed file under the PATHs that was not seen;\n"
         "                         --quiet, --status, --strict and --warn as when checking\n"
         "      --update SUMFILE   append lines for the files under the PATHs that SUMFILE does\n"
         "                         not name, in its own layout, algorithms and value format,\n"
         "                         replacing it in one step; a new SUMFILE takes --format (gnu\n"
         "                         by default) and -a (by default the one its name says, else\n"
         "                         sha256); with --audit (the same SUMFILE) the lines of the\n"
         "                         files added end in '(added)'\n"
         "\n"
         "  -h, --help             show this help and exit\n"
         "      --version          show the version and the kernel each algorithm runs on this\n"
         "                         CPU, and exit\n"
         "\n"
         "'--' ends the options, so that a FILE may start with '-'.\n"
         "\n"
         "Sum files: -c reads coreutils' lines ('<value>  <name>', '<value> *<name>' and the\n"
         "escaped form that starts with '\\'), tagged lines ('<ALG> (<name>) = <value>', as\n"
         "coreutils --tag, rhash --bsd and openssl dgst write them), SFV ('<name> <CRC32>') and\n"
         "Quorvel's reports, values in hexadecimal or Base64, lines ended by LF or CR LF.\n"
         "What --format writes (report blocks, gnu, bsd and sfv lines), -c reads back.\n"
         "The algorithms read: CRC16, CRC32, Adler32, CRC64, MD5, SHA1, SHA224, SHA256, SHA384,\n"
         "SHA512 and Whirlpool, by tag or by the value's length; a tagged line of another\n"
         "algorithm (BLAKE2b, SHA3-256, ...) is improperly formatted.\n"
         "Names: relative ones are read from the current folder, as sha256sum -c does, and\n"
         "where nothing is there, beside the sum file (the verdict then shows the path read);\n"
         "absolute ones as they stand; those of a sum file read from standard input from the\n"
         "current folder only.\n"
         "\n"
         "A file whose size or modification time changes while it is read gets the line\n"
         "'*** file changed while read' before its values, which are then not the file's.\n"
         "\n"
         "Exit status:\n"
         "  0  every file was read; when checking, every listed file was read and matched\n"
         "  1  a block holds an error line; when checking, a listed file is missing, unreadable\n"
         "     or does not match, or a sum file cannot be read or has no properly formatted\n"
         "     line (with --strict, any improperly formatted line); or the output could not be\n"
         "     written (the run stops at the first failed write)\n"
         "  2  a usage error, or a LIST that cannot be read\n"
         "When auditing: 0 when every file is OK and nothing is missing or new, 1 otherwise\n"
         "(or when the update could not replace SUMFILE), 2 for a usage error or a SUMFILE that\n"
         "cannot be read.\n"
         "\n"
         "Examples:\n"
         "  quorvel-cli -a crc32,md5 notes.txt\n"
         "                         report: the CRC32 and MD5 of notes.txt, one block\n"
         "  quorvel-cli --format gnu -a sha256 *.iso > SHA256SUMS\n"
         "                         sum file: lines that 'sha256sum -c' checks as well\n"
         "  quorvel-cli -c SHA256SUMS\n"
         "                         check: one verdict per file that SHA256SUMS lists\n"
         "  quorvel-cli -r --format bsd -a md5 photos > photos.md5\n"
         "                         walk: every file under the folder photos, in byte order\n"
         "  quorvel-cli --update photos/SHA256SUMS -r photos\n"
         "                         update: SHA256SUMS made, or given the files it lacks\n"
         "  quorvel-cli --audit photos/SHA256SUMS -r photos\n"
         "                         audit: what changed, moved, came or went under photos\n"
         "\n"
         "Files:\n"
         "The window, quorvel, keeps its choices in quorvel.INI: beside the executable for a\n"
         "portable copy, in $XDG_CONFIG_HOME/quorvel/quorvel.INI (~/.config/quorvel/) for an\n"
         "installed program. quorvel-cli reads no settings: its options alone decide.\n";
}
