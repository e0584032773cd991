// Sum-file parsing. Each line is tried as a report block (a line followed by a labelled value or
// an error line), a tagged line, a two-column line and an SFV line, in that order (SFV before the
// two-column layout in a file named *.sfv); the two-column and tagged rules are those of
// coreutils' *sum -c, widened to every algorithm, either case, Base64 and CR LF.
#include "app/sums/sum_file.h"

#include <fcntl.h>
#include <iconv.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <span>

#include "app/core/file_layer.h"
#include "app/core/report.h"
#include "app/sums/escape.h"

namespace {

constexpr std::string_view base64_alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool same_text_any_case(std::string_view a, std::string_view b) {
  return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) { return lower(x) == lower(y); });
}

bool is_white(char c) { return c == ' ' || c == '\t'; }

int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  c = lower(c);
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

std::size_t base64_length(std::size_t bytes) { return (bytes + 2) / 3 * 4; }

// The longest value of ours, in bytes; its hexadecimal text is the longest text of a value.
constexpr std::size_t max_value_length = MaxValueLength;

// Hexadecimal digits and Base64's characters with its padding: what a value's text is made of.
constexpr std::array<bool, 256> value_chars = [] {
  std::array<bool, 256> chars{};
  for (char c : base64_alphabet) chars[static_cast<unsigned char>(c)] = true;
  chars['='] = true;
  return chars;
}();

// Whether every character of [begin, end) can be a value's (a loop of its own: std::all_of over a
// function pointer is not inlined).
bool all_value_chars(const char* begin, const char* end) {
  for (; begin != end; ++begin)
    if (!value_chars[static_cast<unsigned char>(*begin)]) return false;
  return true;
}

std::optional<AlgorithmValue> parse_hex(Algorithm algorithm, std::string_view text) {
  const std::size_t length = AlgorithmRow(algorithm).length;
  if (text.size() != 2 * length) return std::nullopt;
  AlgorithmValue shown;
  shown.length = static_cast<std::uint8_t>(length);
  for (std::size_t i = 0; i < length; ++i) {
    const int high = hex_digit(text[2 * i]);
    const int low = hex_digit(text[2 * i + 1]);
    if (high < 0 || low < 0) return std::nullopt;
    shown.bytes[i] = static_cast<std::uint8_t>(high << 4 | low);
  }
  // The hexadecimal order is its own inverse: reversing the shown bytes gives them as held.
  return HexOrder(algorithm, shown);
}

// Only the text our encoder gives for bytes of the algorithm's length is taken: padded to whole
// groups of four, unused bits 0, so that one value has one text.
std::optional<AlgorithmValue> parse_base64(Algorithm algorithm, std::string_view text) {
  const std::size_t length = AlgorithmRow(algorithm).length;
  if (text.size() != base64_length(length)) return std::nullopt;
  const std::size_t padding = (3 - length % 3) % 3;
  std::uint32_t bits = 0;
  int bit_count = 0;
  AlgorithmValue value;
  value.length = static_cast<std::uint8_t>(length);
  std::size_t out = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (i >= text.size() - padding) {
      if (text[i] != '=') return std::nullopt;
      continue;
    }
    const std::size_t digit = base64_alphabet.find(text[i]);
    if (digit == std::string_view::npos) return std::nullopt;
    bits = bits << 6 | static_cast<std::uint32_t>(digit);
    bit_count += 6;
    if (bit_count >= 8) {
      bit_count -= 8;
      value.bytes[out++] = static_cast<std::uint8_t>(bits >> bit_count);
      bits &= (1u << bit_count) - 1;
    }
  }
  if (out != length || bits != 0) return std::nullopt;
  return value;
}

std::optional<Algorithm> tag_algorithm(std::string_view tag) {
  for (const AlgorithmInfo& row : Algorithms()) {
    if (same_text_any_case(tag, row.name) || same_text_any_case(tag, row.tag)) return row.algorithm;
    for (std::string_view alias : row.tag_aliases)
      if (!alias.empty() && same_text_any_case(tag, alias)) return row.algorithm;
  }
  return std::nullopt;
}

std::optional<std::string> decode_utf16(std::string_view text) {
  iconv_t converter = iconv_open("UTF-8", "UTF-16");
  if (converter == reinterpret_cast<iconv_t>(-1)) return std::nullopt;
  std::string out(text.size() * 2 + 16, '\0');
  char* in = const_cast<char*>(text.data());
  std::size_t in_left = text.size();
  char* put = out.data();
  std::size_t out_left = out.size();
  // Every UTF-16 unit gives at most three bytes of UTF-8, so the output cannot run short; a
  // failure is an invalid or incomplete sequence.
  const std::size_t converted = iconv(converter, &in, &in_left, &put, &out_left);
  iconv_close(converter);
  if (converted == static_cast<std::size_t>(-1) || in_left != 0) return std::nullopt;
  out.resize(out.size() - out_left);
  return out;
}

std::vector<std::string_view> split_lines(std::string_view text, char record_end) {
  std::vector<std::string_view> lines;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find(record_end, start);
    if (end == std::string_view::npos) end = text.size();
    std::string_view line = text.substr(start, end - start);
    if (record_end == '\n' && !line.empty() && line.back() == '\r') line.remove_suffix(1);
    lines.push_back(line);
    start = end + 1;
  }
  return lines;
}

class Parser {
 public:
  Parser(const SumParseOptions& options, SumFile& out)
      : options_(options), out_(out), hint_(SumFileHint(options.file_name)) {
    const std::string_view name = options.file_name;
    sfv_first_ = name.size() > 4 && same_text_any_case(name.substr(name.size() - 4), ".sfv");
    foreign_ = std::string(UnsupportedSumFileAlgorithm(name));
  }

  // Parses the lines (without their line ends), which are the file's from line first + 1 on.
  // Unless final, more lines are to come, and it stops at the first line whose reading they may
  // still change: the last line (it may name a report block), or a report block not yet followed
  // by a line of its own end. Gives the number of lines parsed.
  std::size_t parse(std::span<const std::string_view> lines, std::size_t first, bool final) {
    if (first == 0 && !lines.empty()) hashdeep_ = lines.front() == "%%%% HASHDEEP-1.0";
    lines_ = lines;
    first_line_ = first;
    body_.assign(lines.size(), -1);
    std::size_t i = 0;
    while (i < lines.size()) {
      if (hashdeep_) {
        i = parse_hashdeep(i);
        continue;
      }
      const std::optional<ReportBlockLines> block = block_at(i);
      if (!final && !settled(i, block)) break;
      i = parse_at(i, block);
    }
    return i;
  }

 private:
  // True when the lines from i on, with the block that starts at i if any, are read the same
  // whatever lines come after them.
  bool settled(std::size_t i, const std::optional<ReportBlockLines>& block) const {
    if (i + 1 >= lines_.size()) return false;
    return !block || i + block->line_count < lines_.size();
  }

  // Whether lines_[i] is a value line or an error line of a report, asked once per line: each
  // line is asked as the second line of the block before it and as the first of its own.
  bool body(std::size_t i) {
    if (body_[i] < 0) body_[i] = ReadValueLine(lines_[i]) || ReadErrorLine(lines_[i]) ? 1 : 0;
    return body_[i] != 0;
  }

  // The report block that starts at lines_[i]: a line that is no body line followed by one that is
  // (ReadReportBlock's own first test, with each line's answer kept).
  std::optional<ReportBlockLines> block_at(std::size_t i) {
    if (i + 1 >= lines_.size() || body(i) || !body(i + 1)) return std::nullopt;
    return ReadReportBlock(lines_.subspan(i));
  }

  // A hashdeep file: "%%%%" lines are its headers (one names the columns, "size,md5,...,filename"),
  // "##" lines its comments, and every other line one file: the columns in the header's order,
  // the name last (it may hold commas, so only the columns before it are split off). The size
  // column is not checked; columns of algorithms we do not have are passed over.
  std::size_t parse_hashdeep(std::size_t i) {
    const std::string_view line = lines_[i];
    if (line.starts_with("%%%% ")) {
      if (line.ends_with(",filename")) {
        columns_.clear();
        std::string_view names = line.substr(5);
        for (std::size_t comma; (comma = names.find(',')) != std::string_view::npos; names.remove_prefix(comma + 1))
          columns_.emplace_back(names.substr(0, comma));
      }
      return i + 1;
    }
    if (line.empty() || line.starts_with("##")) return i + 1;
    SumEntry entry;
    entry.line = number(i);
    entry.layout = SumLayout::Hashdeep;
    std::string_view rest = line;
    std::string unsupported;
    std::string problem = columns_.empty() ? "hashdeep line before the header that names its columns" : "";
    for (const std::string& column : columns_) {
      if (!problem.empty()) break;
      const std::size_t comma = rest.find(',');
      if (comma == std::string_view::npos) {
        problem = "hashdeep line with fewer columns than its header";
        break;
      }
      const std::string_view field = rest.substr(0, comma);
      rest.remove_prefix(comma + 1);
      if (column == "size") continue;
      const std::optional<Algorithm> algorithm = tag_algorithm(column);
      if (!algorithm) {
        if (unsupported.empty()) unsupported = column;
        continue;
      }
      if (options_.only && !options_.only->has(*algorithm)) continue;
      const std::optional<AlgorithmValue> value = parse_hex(*algorithm, field);
      if (!value) problem = "hashdeep line with an unreadable " + std::string(AlgorithmName(*algorithm)) + " value";
      else entry.values.push_back({{{*algorithm, *value}}});
    }
    if (problem.empty() && entry.values.empty())
      problem = unsupported.empty() ? "hashdeep line with no value of the algorithms asked for"
                                    : "unsupported algorithm " + unsupported;
    if (problem.empty() && (rest.empty() || rest.find('\0') != std::string_view::npos)) problem = "hashdeep line without a name";
    if (!problem.empty()) {
      improper(number(i), SumReason(std::move(problem)));
      return i + 1;
    }
    entry.name = std::string(rest);
    add(std::move(entry));
    return i + 1;
  }

  // Parses the line (or the block that starts there) at i; gives the index of the next.
  std::size_t parse_at(std::size_t i, const std::optional<ReportBlockLines>& block) {
    const std::string_view line = lines_[i];
    if (line.empty()) return i + 1;
    if (block) return parse_block(i, *block);
    if (line[0] == '#' || line[0] == ';') return i + 1;
    if (body(i) && ReadValueLine(line)) {
      improper(number(i), "value line outside a report block");
      return i + 1;
    }
    // A binary file given by mistake is millions of lines that no layout takes: each layout's
    // shape is first asked of the line in a few steps (tag_shape, value_shape), and a layout is
    // tried only where its shape is there. The shapes are what the layouts need before anything
    // else, so the verdict is the same either way.
    const bool full = options_.try_every_layout;
    const bool tag_shaped = full || tag_shape(line);
    const bool value_shaped = full || value_shape(line);
    if (!tag_shaped && !value_shaped) {
      // What the steps below come to for such a line, without the entries they would try.
      improper(number(i), foreign_.empty() ? SumReason("no check-sum layout") : SumReason("unsupported algorithm " + foreign_));
      return i + 1;
    }
    // No name holds a NUL byte, escaped or not, so a line with one is no entry of any layout: only
    // the reasons that name it otherwise are asked.
    const bool holds_nul = (tag_shaped || value_shaped) && std::memchr(line.data(), '\0', line.size()) != nullptr;
    SumEntry entry;
    // Each layout is tried on an entry of its own, so that a layout that fails half-way leaves
    // nothing behind.
    const auto parsed_as = [&](bool (Parser::*layout)(std::string_view, SumEntry&)) {
      SumEntry attempt;
      if (!(this->*layout)(line, attempt)) return false;
      entry = std::move(attempt);
      return true;
    };
    if (tag_shaped && !holds_nul && parsed_as(&Parser::parse_tagged)) {
      entry.line = number(i);
      add(std::move(entry));
      return i + 1;
    }
    // A tagged line of an algorithm we do not have is no other layout: read as SFV, its tag and
    // name would make a name, and the file a missing one.
    if (const std::optional<std::string_view> tag = tag_shaped ? unsupported_tag(line) : std::nullopt) {
      improper(number(i), SumReason("unsupported algorithm " + std::string(*tag)));
      return i + 1;
    }
    if (!foreign_.empty()) {
      improper(number(i), SumReason("unsupported algorithm " + foreign_));
      return i + 1;
    }
    if (const std::string_view mode = value_shaped ? shasum_mode(line) : std::string_view(); !mode.empty()) {
      improper(number(i), SumReason::Fixed(mode));
      return i + 1;
    }
    const bool parsed = value_shaped && !holds_nul && ((sfv_first_ && parsed_as(&Parser::parse_sfv)) ||
                                       parsed_as(&Parser::parse_two_column) ||
                                       (!sfv_first_ && parsed_as(&Parser::parse_sfv)));
    entry.line = number(i);
    if (!parsed) {
      improper(number(i), "no check-sum layout");
    } else if (options_.from_stdin && entry.name == "-") {
      improper(number(i), "standard input cannot be listed when the list is read from it");
    } else {
      add(std::move(entry));
    }
    return i + 1;
  }

  std::size_t parse_block(std::size_t i, const ReportBlockLines& block) {
    SumEntry entry;
    entry.line = number(i);
    entry.name = std::string(block.name);
    entry.layout = SumLayout::ReportBlock;
    std::string problem;
    if (block.error != FileError::None) problem = "report block with an error line";
    // A name is opened as a C string: one cut short at a NUL byte would check another file.
    if (block.name.find('\0') != std::string_view::npos) problem = "report block whose name holds a NUL byte";
    for (const ReportValueLine& line : block.values) {
      if (options_.only && !options_.only->has(line.algorithm)) continue;
      const std::optional<AlgorithmValue> value = ParseValue(line.algorithm, line.text);
      if (!value) {
        if (problem.empty()) problem = "report block with an unreadable " + std::string(AlgorithmName(line.algorithm)) + " value";
        continue;
      }
      entry.values.push_back({{{line.algorithm, *value}}});
    }
    if (problem.empty() && entry.values.empty()) problem = "report block with no value of the algorithms asked for";
    if (!problem.empty()) {
      improper(number(i), SumReason(std::move(problem)));
    } else {
      add(std::move(entry));
    }
    return i + block.line_count;
  }

  // Whether the line has what a tagged line (of our algorithms or another's) needs: after the
  // blanks and a "\\", a word of a letter first, then spaces and "(", and after the line's last
  // ")" blanks and "=". Both tagged readings (parse_tagged, unsupported_tag) need all of it: their
  // tags start with a letter and hold no blank or "(", so the word ends where they end.
  static bool tag_shape(std::string_view line) {
    std::size_t i = 0;
    while (i < line.size() && is_white(line[i])) ++i;
    if (i < line.size() && line[i] == '\\') ++i;
    // The locale's letters, as unsupported_tag asks; ours are ASCII letters, letters in any locale
    // (and ASCII holds no other letters, so only the other bytes need the locale's table).
    if (i == line.size()) return false;
    const auto first = static_cast<unsigned char>(line[i]);
    if (first < 0x80 ? !((first | 0x20) >= 'a' && (first | 0x20) <= 'z') : !std::isalpha(first)) return false;
    const void* last_close = ::memrchr(line.data(), ')', line.size());
    if (last_close == nullptr) return false;
    const auto close_at = static_cast<std::size_t>(static_cast<const char*>(last_close) - line.data());
    std::size_t after = close_at + 1;
    while (after < line.size() && is_white(line[after])) ++after;
    if (after == line.size() || line[after] != '=') return false;
    std::size_t open = i;
    while (open < close_at && line[open] != ' ' && line[open] != '(') ++open;
    while (open < close_at && line[open] == ' ') ++open;
    return open < close_at && line[open] == '(';
  }

  // Whether the line has what an untagged line needs: a first word (after the blanks and a "\\")
  // that can be a value, followed by a blank, for the two-column layout and shasum's markers; or
  // a blank and then a last word of a CRC32 value's length for SFV. A word that can be a value
  // has the length of one (value_lengths_) and only the characters of hexadecimal or Base64.
  bool value_shape(std::string_view line) const {
    constexpr std::size_t crc32_text = 8;  // its hexadecimal and its Base64 alike
    if (line.size() > crc32_text && is_white(line[line.size() - crc32_text - 1]) &&
        all_value_chars(line.data() + line.size() - crc32_text, line.data() + line.size()))
      return true;
    std::size_t i = 0;
    while (i < line.size() && is_white(line[i])) ++i;
    if (i < line.size() && line[i] == '\\') ++i;
    // The shortest value's characters first: most lines that are no sum lines fail on them.
    if (line.size() - i <= shortest_value_text_ || !all_value_chars(line.data() + i, line.data() + i + shortest_value_text_))
      return false;
    // The word ends at the first blank, which must come within the longest value's length; its
    // length is asked before its characters (a long line without blanks costs two memchr).
    const char* const word = line.data() + i;
    const std::size_t span = std::min(line.size() - i, value_lengths_.size());
    const char* end = static_cast<const char*>(std::memchr(word, ' ', span));
    const std::size_t before_space = end == nullptr ? span : static_cast<std::size_t>(end - word);
    if (const void* tab = std::memchr(word, '\t', before_space)) end = static_cast<const char*>(tab);
    if (end == nullptr) return false;
    const auto length = static_cast<std::size_t>(end - word);
    return value_lengths_[length] && all_value_chars(word, end);
  }

  // "[\]ALG[ ](name)[ ]=[ ]value"; the name runs to the last ")".
  bool parse_tagged(std::string_view line, SumEntry& entry) {
    std::size_t i = 0;
    while (i < line.size() && is_white(line[i])) ++i;
    const bool escaped = i < line.size() && line[i] == '\\';
    if (escaped) ++i;
    // A tag is short: a scan for its end stops at the first character no tag holds, so that a long
    // line of another layout costs little here.
    std::size_t tag_end = i;
    while (tag_end < line.size() && line[tag_end] != ' ' && line[tag_end] != '(' && tag_end - i <= max_tag) ++tag_end;
    if (tag_end == line.size() || tag_end == i || tag_end - i > max_tag) return false;
    const std::optional<Algorithm> algorithm = tag_algorithm(line.substr(i, tag_end - i));
    if (!algorithm) return false;
    i = tag_end;
    while (i < line.size() && line[i] == ' ') ++i;
    if (i == line.size() || line[i] != '(') return false;
    const std::size_t open = i + 1;
    const std::size_t close = line.rfind(')');
    if (close == std::string_view::npos || close < open) return false;
    i = close + 1;
    while (i < line.size() && is_white(line[i])) ++i;
    if (i == line.size() || line[i] != '=') return false;
    ++i;
    while (i < line.size() && is_white(line[i])) ++i;
    if (options_.only && !options_.only->has(*algorithm)) return false;
    const std::optional<AlgorithmValue> value = ParseValue(*algorithm, line.substr(i));
    if (!value) return false;
    return set_name(entry, line.substr(open, close - open), escaped, SumLayout::Tagged, {{{*algorithm, *value}}});
  }

  // Why a line of shasum's "<value> U<name>" (universal newlines: the file hashed with CR LF and
  // CR read as LF) or "<value> ^<name>" (bits: the file's "0" and "1" characters hashed as bits)
  // cannot be checked; empty for any other line. Checking such a value against the file's bytes
  // would fail files that shasum passes, and keeping the marker in the name would look for a file
  // that is not there. Only values of shasum's lengths are taken so: an MD5 list of BSD's single
  // blank layout keeps a name that starts with "U".
  std::string_view shasum_mode(std::string_view line) const {
    std::size_t i = 0;
    while (i < line.size() && is_white(line[i])) ++i;
    if (i < line.size() && line[i] == '\\') ++i;
    std::size_t end = i;
    while (end < line.size() && !is_white(line[end])) ++end;
    if (end == i || end + 2 >= line.size() || line[end] != ' ' || (line[end + 1] != 'U' && line[end + 1] != '^'))
      return {};
    const SumValue value = untagged_value(line.substr(i, end - i));
    const bool sha = std::any_of(value.choices.begin(), value.choices.end(), [](const SumChoice& c) {
      return c.algorithm == Algorithm::SHA1 || c.algorithm == Algorithm::SHA224 || c.algorithm == Algorithm::SHA256 ||
             c.algorithm == Algorithm::SHA384 || c.algorithm == Algorithm::SHA512;
    });
    if (!sha) return {};
    return line[end + 1] == 'U' ? "shasum's universal newlines mode (U) is not supported"
                                : "shasum's bits mode (^) is not supported";
  }

  // The tag of a line laid out as "[\]TAG[ ](name)[ ]=[ ]value" whose TAG is none of ours (nor a
  // value, as a two-column line's first word may be); nullopt for any other line.
  std::optional<std::string_view> unsupported_tag(std::string_view line) const {
    std::size_t i = 0;
    while (i < line.size() && is_white(line[i])) ++i;
    if (i < line.size() && line[i] == '\\') ++i;
    const std::size_t start = i;
    while (i < line.size() && (std::isalnum(static_cast<unsigned char>(line[i])) || line[i] == '-' || line[i] == '_')) ++i;
    if (i == start || !std::isalpha(static_cast<unsigned char>(line[start]))) return std::nullopt;
    const std::string_view tag = line.substr(start, i - start);
    while (i < line.size() && line[i] == ' ') ++i;
    if (i == line.size() || line[i] != '(') return std::nullopt;
    const std::size_t close = line.rfind(')');
    if (close == std::string_view::npos || close < i) return std::nullopt;
    i = close + 1;
    while (i < line.size() && is_white(line[i])) ++i;
    if (i == line.size() || line[i] != '=') return std::nullopt;
    ++i;
    while (i < line.size() && is_white(line[i])) ++i;
    std::size_t end = line.size();
    while (end > i && is_white(line[end - 1])) --end;
    const std::string_view value = line.substr(i, end - i);
    if (value.empty() || value.find_first_of(" \t") != std::string_view::npos) return std::nullopt;
    if (tag_algorithm(tag) || !untagged_value(tag).choices.empty()) return std::nullopt;
    return tag;
  }

  // "[\]value  name", "[\]value *name" or "[\]value name" (all lines of a file alike).
  bool parse_two_column(std::string_view line, SumEntry& entry) {
    std::size_t i = 0;
    while (i < line.size() && is_white(line[i])) ++i;
    const bool escaped = i < line.size() && line[i] == '\\';
    if (escaped) ++i;
    std::size_t end = i;
    while (end < line.size() && !is_white(line[end])) ++end;
    if (end == i || end == line.size()) return false;
    SumValue value = untagged_value(line.substr(i, end - i));
    if (value.choices.empty()) return false;
    i = end + 1;
    // coreutils' rule: a line whose name follows one blank without a marker is of the "reversed"
    // layout of BSD tools, and a file does not mix it with the marked one, so that a name with a
    // leading blank or "*" cannot be read two ways.
    if (line.size() - i <= 1 || (line[i] != ' ' && line[i] != '*')) {
      if (single_blank_ == 0) return false;
      single_blank_ = 1;
    } else if (single_blank_ != 1) {
      single_blank_ = 0;
      entry.binary = line[i] == '*';
      ++i;
    }
    return set_name(entry, line.substr(i), escaped, SumLayout::TwoColumn, std::move(value));
  }

  // "name CRC32": the value is the last word; blanks between name and value are not the name's.
  bool parse_sfv(std::string_view line, SumEntry& entry) {
    if (options_.only && !options_.only->has(Algorithm::CRC32)) return false;
    std::size_t blank = line.size();
    while (blank > 0 && !is_white(line[blank - 1])) --blank;
    if (blank == 0 || blank == line.size()) return false;
    const std::optional<AlgorithmValue> value = ParseValue(Algorithm::CRC32, line.substr(blank));
    if (!value) return false;
    std::size_t name_end = blank;
    while (name_end > 0 && is_white(line[name_end - 1])) --name_end;
    if (name_end == 0) return false;
    return set_name(entry, line.substr(0, name_end), false, SumLayout::Sfv, {{{Algorithm::CRC32, *value}}});
  }

  bool set_name(SumEntry& entry, std::string_view listed, bool escaped, SumLayout layout, SumValue value) {
    if (listed.empty()) return false;
    if (escaped) {
      std::optional<std::string> name = UnescapeName(listed);
      if (!name) return false;
      entry.name = std::move(*name);
    } else {
      if (listed.find('\0') != std::string_view::npos) return false;
      entry.name = std::string(listed);
    }
    entry.layout = layout;
    entry.values = {std::move(value)};
    return true;
  }

  // The readings of an untagged value: every algorithm whose length it has in hexadecimal, else in
  // Base64; narrowed to the algorithms asked for, then to those the sum file's name points to
  // where that leaves any.
  SumValue untagged_value(std::string_view text) const {
    std::vector<SumChoice> hex, base64;
    for (const AlgorithmInfo& row : Algorithms()) {
      if (options_.only && !options_.only->has(row.algorithm)) continue;
      if (auto value = parse_hex(row.algorithm, text)) hex.push_back({row.algorithm, *value});
      if (auto value = parse_base64(row.algorithm, text)) base64.push_back({row.algorithm, *value});
    }
    // A text that is both (64 hex digits are Base64 of 48 bytes too) is hexadecimal, the layout's
    // own encoding; the name's hint may still say otherwise.
    std::vector<SumChoice> all = hex;
    all.insert(all.end(), base64.begin(), base64.end());
    const auto hinted = [&](const SumChoice& c) { return hint_.has(c.algorithm); };
    if (std::any_of(all.begin(), all.end(), hinted)) {
      std::erase_if(hex, [&](const SumChoice& c) { return !hinted(c); });
      std::erase_if(base64, [&](const SumChoice& c) { return !hinted(c); });
    }
    return {hex.empty() ? base64 : hex};
  }

  // The line number of lines_[i], from 1.
  std::size_t number(std::size_t i) const { return first_line_ + i + 1; }

  void improper(std::size_t line, SumReason reason) { out_.improper.push_back({line, std::move(reason)}); }

  void add(SumEntry entry) {
    const std::string_view folder = options_.folder;
    if (entry.name.starts_with('/') || folder.empty()) {
      entry.path = entry.name;
    } else {
      entry.path.reserve(folder.size() + 1 + entry.name.size());
      entry.path = folder;
      if (!folder.ends_with('/')) entry.path += '/';
      entry.path += entry.name;
    }
    out_.entries.push_back(std::move(entry));
  }

  const SumParseOptions& options_;
  SumFile& out_;
  AlgorithmSet hint_;
  // The lengths a value's text can have: twice an algorithm's length in hexadecimal, its Base64
  // length; and one past the longest.
  std::array<bool, 2 * max_value_length + 1> value_lengths_ = [] {
    std::array<bool, 2 * max_value_length + 1> lengths{};
    for (const AlgorithmInfo& row : Algorithms()) {
      lengths[2 * row.length] = true;
      lengths[base64_length(row.length)] = true;
    }
    return lengths;
  }();
  std::size_t shortest_value_text_ =
      static_cast<std::size_t>(std::find(value_lengths_.begin(), value_lengths_.end(), true) - value_lengths_.begin());
  // Longer than any tag of ours ("Whirlpool", "SHA2-256", "SHA-512").
  static constexpr std::size_t max_tag = 16;
  bool sfv_first_ = false;
  bool hashdeep_ = false;
  // The columns a hashdeep header names, the name's column left out.
  std::vector<std::string> columns_;
  // The algorithm, not one of ours, that the sum file's name says its untagged lines are of.
  std::string foreign_;
  std::span<const std::string_view> lines_;
  // Per line of lines_: whether it is a body line (1) or not (0), or not asked yet (-1).
  std::vector<std::int8_t> body_;
  std::size_t first_line_ = 0;
  // Whether this file's two-column lines put the name after one blank (1), after a blank and a
  // marker (0), or neither is known yet (-1).
  int single_blank_ = -1;
};

}  // namespace

std::optional<AlgorithmValue> ParseValue(Algorithm algorithm, std::string_view text) {
  if (auto value = parse_hex(algorithm, text)) return value;
  return parse_base64(algorithm, text);
}

namespace {

// A sum file's name as its hints are read: the base name in lower case, and its extension.
struct NameParts {
  std::string base;
  std::string extension;
};

NameParts name_parts(std::string_view file_name) {
  const std::size_t slash = file_name.find_last_of('/');
  NameParts parts{std::string(slash == std::string_view::npos ? file_name : file_name.substr(slash + 1)), ""};
  for (char& c : parts.base) c = lower(c);
  const std::size_t dot = parts.base.find_last_of('.');
  if (dot != std::string::npos) parts.extension = parts.base.substr(dot + 1);
  return parts;
}

}  // namespace

AlgorithmSet SumFileHint(std::string_view file_name) {
  const NameParts parts = name_parts(file_name);
  const std::string& base = parts.base;
  const std::string_view extension = parts.extension;
  AlgorithmSet hint;
  for (const AlgorithmInfo& row : Algorithms())
    for (std::string_view name : row.sum_file_names) {
      if (name.empty()) continue;
      if (extension == name || base.starts_with(std::string(name) + "sum")) hint.set(row.algorithm);
    }
  return hint;
}

std::string_view UnsupportedSumFileAlgorithm(std::string_view file_name) {
  // The lists the peers write for algorithms we do not have, by the stem their names carry:
  // "B2SUMS", "x.b2", "SHA3-256SUMS", "x.sha3-512", "xxh128sum.txt", ...
  static constexpr std::pair<std::string_view, std::string_view> stems[] = {
      {"b2", "BLAKE2b"},    {"blake2b", "BLAKE2b"}, {"blake2s", "BLAKE2s"}, {"blake2", "BLAKE2"},
      {"b3", "BLAKE3"},     {"blake3", "BLAKE3"},   {"sha3", "SHA3"},       {"xxh", "xxHash"},
      {"crc32c", "CRC32C"}, {"md4", "MD4"},         {"sm3", "SM3"},         {"ripemd", "RIPEMD"},
  };
  const NameParts parts = name_parts(file_name);
  const std::string_view base = parts.base;
  const std::string_view extension = parts.extension;
  // After the stem: a length in digits ("xxh128"; behind a "-" or "_" where the stem ends in a
  // digit, so that "sha384" is not SHA3), then "sum" in a base name, or the end of an extension.
  const auto rest_fits = [](std::string_view stem, std::string_view rest, bool base_name) {
    const bool separated = !rest.empty() && (rest[0] == '-' || rest[0] == '_');
    if (separated) rest.remove_prefix(1);
    const bool digits = !rest.empty() && rest[0] >= '0' && rest[0] <= '9';
    if (digits && !separated && stem.back() >= '0' && stem.back() <= '9') return false;
    while (!rest.empty() && rest[0] >= '0' && rest[0] <= '9') rest.remove_prefix(1);
    return base_name ? rest.starts_with("sum") : rest.empty();
  };
  // A name that points to one of ours is ours ("x.sha384", "SHA384SUMS").
  if (!SumFileHint(file_name).empty()) return {};
  for (const auto& [stem, name] : stems) {
    if (extension.starts_with(stem) && rest_fits(stem, extension.substr(stem.size()), false)) return name;
    if (base.starts_with(stem) && rest_fits(stem, base.substr(stem.size()), true)) return name;
  }
  return {};
}

SumFile ParseSumText(std::string_view text, const SumParseOptions& options) {
  SumFile out;
  out.source = options.from_stdin ? "standard input" : options.file_name;
  out.folder = options.folder;
  std::optional<std::string> decoded;
  if (text.starts_with("\xFF\xFE") || text.starts_with("\xFE\xFF")) {
    decoded = decode_utf16(text);
    if (!decoded) {
      out.error = "not valid UTF-16 text";
      return out;
    }
    text = *decoded;
  }
  if (text.starts_with("\xEF\xBB\xBF")) text.remove_prefix(3);
  const std::vector<std::string_view> lines = split_lines(text, options.record_end);
  Parser(options, out).parse(lines, 0, true);
  return out;
}

namespace {

SumParseOptions options_for(const std::string& name, std::optional<AlgorithmSet> only, char record_end) {
  SumParseOptions options;
  options.only = only;
  options.record_end = record_end;
  options.from_stdin = name == "-";
  if (!options.from_stdin) {
    options.file_name = name;
    options.folder = std::filesystem::path(name).parent_path().string();
  }
  return options;
}

}  // namespace

struct SumReader::Stream {
  SumParseOptions options;
  // The piece being gathered; the parser adds to it.
  SumFile piece;
  Parser parser{options, piece};
  int fd = -1;
  bool own_fd = false;
  bool ended = false;
  bool first_block = true;
  bool regular = false;
  std::function<void()> before_wait;
  // The last read gave less than a block: a pipe's writer has nothing more for now.
  bool short_read = false;
  // The bytes read and not yet parsed, from the start of a line, are pending's first `used`; the
  // rest is room for the next read, kept so that a read does not clear its room first. And the
  // number of lines before.
  std::string pending;
  std::size_t used = 0;
  std::size_t lines_before = 0;
  std::vector<std::string_view> lines;
  // The number of improper lines in the last piece given.
  std::size_t improper_before = 0;

  Stream(const std::string& name, std::optional<AlgorithmSet> only, char record_end)
      : options(options_for(name, only, record_end)) {
    piece.source = options.from_stdin ? "standard input" : name;
    piece.folder = options.folder;
    if (options.from_stdin) {
      fd = STDIN_FILENO;
      struct stat info {};
      regular = ::fstat(fd, &info) == 0 && S_ISREG(info.st_mode);
      return;
    }
    do fd = ::open(name.c_str(), O_RDONLY | O_CLOEXEC);
    while (fd < 0 && errno == EINTR);
    if (fd < 0) fail(std::strerror(errno));
    own_fd = fd >= 0;
    struct stat info {};
    regular = fd >= 0 && ::fstat(fd, &info) == 0 && S_ISREG(info.st_mode);
  }
  ~Stream() {
    if (own_fd) ::close(fd);
  }

  void fail(std::string error) {
    piece.error = std::move(error);
    ended = true;
  }

  // Reads one block; false at the end of the file or on an error.
  bool read_block() {
    // Small enough to stay in the core's cache between the read and the parse, and to keep a
    // piece of short lines small; larger blocks were measured no faster.
    constexpr std::size_t block = std::size_t{64} << 10;
    if (!regular && before_wait) before_wait();
    // Grows only while a line longer than the room is pending (up to MaxLine).
    if (pending.size() - used < block) pending.resize(used + block);
    ssize_t got;
    do got = ::read(fd, pending.data() + used, block);
    while (got < 0 && errno == EINTR);
    used += static_cast<std::size_t>(std::max<ssize_t>(got, 0));
    short_read = got >= 0 && static_cast<std::size_t>(got) < block;
    if (got < 0) {
      piece.error = std::strerror(errno);
      ended = true;
    }
    return got > 0;
  }

  // A UTF-16 file (told by its byte order mark in the first block) is read whole and decoded.
  void read_utf16() {
    while (read_block()) {}
    if (ended) return;
    SumFile whole = ParseSumText(std::string_view(pending.data(), used), options);
    pending.clear();
    used = 0;
    whole.entries.insert(whole.entries.begin(), std::make_move_iterator(piece.entries.begin()),
                         std::make_move_iterator(piece.entries.end()));
    piece = std::move(whole);
    ended = true;
  }

  void step() {
    const bool more = read_block();
    if (ended && !piece.error.empty()) return;
    if (first_block) {
      first_block = false;
      const std::string_view start(pending.data(), used);
      if (start.starts_with("\xFF\xFE") || start.starts_with("\xFE\xFF")) return read_utf16();
      if (start.starts_with("\xEF\xBB\xBF")) {
        pending.erase(0, 3);
        used -= 3;
      }
    }
    // The complete lines, and at the end the last one without its line end.
    lines.clear();
    std::size_t start = 0;
    const char record_end = options.record_end;
    const bool drop_cr = record_end == '\n';
    const char* const data = pending.data();
    for (const char* end; (end = static_cast<const char*>(std::memchr(data + start, record_end, used - start))) != nullptr;
         start = static_cast<std::size_t>(end - data) + 1) {
      std::string_view line(data + start, static_cast<std::size_t>(end - data) - start);
      if (drop_cr && !line.empty() && line.back() == '\r') line.remove_suffix(1);
      lines.push_back(line);
    }
    if (!more && start < used) {
      std::string_view line(data + start, used - start);
      if (drop_cr && line.back() == '\r') line.remove_suffix(1);
      lines.push_back(line);
      start = used;
    }
    if (used - start > SumReader::MaxLine) {
      fail("line " + std::to_string(lines_before + lines.size() + 1) + " is longer than " +
           std::to_string(SumReader::MaxLine) + " bytes: not a sum file");
      return;
    }
    const std::size_t parsed = parser.parse(lines, lines_before, !more);
    lines_before += parsed;
    // Keep the bytes from the first line not parsed on.
    const std::size_t keep = parsed < lines.size() ? static_cast<std::size_t>(lines[parsed].data() - data) : start;
    std::memmove(pending.data(), data + keep, used - keep);
    used -= keep;
    if (!more) ended = true;
  }
};

SumReader::SumReader(const std::string& name, std::optional<AlgorithmSet> only, char record_end)
    : stream_(std::make_unique<Stream>(name, only, record_end)) {}

SumReader::~SumReader() = default;

bool SumReader::done() const { return stream_->ended; }

const std::string& SumReader::source() const { return stream_->piece.source; }

const std::string& SumReader::error() const { return stream_->piece.error; }

void SumReader::set_before_wait(std::function<void()> before_wait) { stream_->before_wait = std::move(before_wait); }

SumFile SumReader::Next(std::size_t entries) {
  Stream& s = *stream_;
  // Where a pipe has nothing more for now, the entries so far are given at once, so that a slow
  // writer's lines are checked as they come.
  // Improperly formatted lines count towards the piece too, so that a file of nothing else (a
  // binary given by mistake) is held a piece at a time as well.
  const auto gathered = [&] { return s.piece.entries.size() + s.piece.improper.size(); };
  // (A regular file's short read is its end, which the next read finds: no writer to wait for.)
  const auto waiting = [&] { return s.short_read && !s.regular && !s.piece.entries.empty(); };
  // Room for as many improper lines as the last piece had, in one allocation, where a vector grown
  // line by line would take a dozen, each of fresh pages past a size (a binary file given by
  // mistake is pieces of improper lines only); none where the last piece had none.
  if (s.piece.improper.capacity() == 0) s.piece.improper.reserve(s.improper_before);
  while (!s.ended && gathered() < std::max<std::size_t>(entries, 1) && !waiting()) s.step();
  SumFile piece;
  piece.source = s.piece.source;
  piece.folder = s.piece.folder;
  piece.error = s.piece.error;
  piece.entries = std::move(s.piece.entries);
  piece.improper = std::move(s.piece.improper);
  s.improper_before = piece.improper.size();
  s.piece.entries.clear();
  s.piece.improper.clear();
  return piece;
}

SumFile ReadSumFile(const std::string& name, std::optional<AlgorithmSet> only) {
  SumParseOptions options;
  options.only = only;
  options.from_stdin = name == "-";
  std::string text;
  const int error = ReadWhole(name, text);
  if (error != 0) {
    SumFile out;
    out.source = options.from_stdin ? "standard input" : name;
    out.error = std::strerror(error);
    return out;
  }
  if (!options.from_stdin) {
    options.file_name = name;
    options.folder = std::filesystem::path(name).parent_path().string();
  }
  return ParseSumText(text, options);
}
