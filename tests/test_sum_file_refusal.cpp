// The parser's quick refusal of lines that no layout can take, against every layout tried on every
// line: random bytes and near misses of every layout (values one character short or long, tags of
// other algorithms, SFV-like endings, NUL and CR bytes, long lines) read the same both ways.
#include "app/sums/sum_file.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <random>

#include "app/core/report.h"
#include "app/sums/escape.h"
#include "tests/support/seed.h"
#include "tests/support/temp_dir.h"
#include "util/mem_util.h"

namespace {

using namespace std::string_literals;

// Everything a reading gives, one line per entry and per improper line.
std::string describe(const SumFile& sums) {
  std::string text = sums.error.empty() ? "" : "error " + sums.error + "\n";
  for (const SumEntry& entry : sums.entries) {
    text += std::to_string(entry.line) + " layout " + std::to_string(static_cast<int>(entry.layout)) +
            (entry.binary ? " *" : " ") + EscapeName(entry.name) + " path " + EscapeName(entry.path);
    for (const SumValue& value : entry.values) {
      text += " [";
      for (const SumChoice& choice : value.choices)
        text.append(" ").append(AlgorithmName(choice.algorithm)).append(":").append(
            HexOfBytes(choice.value.bytes.data(), choice.value.length));
      text += " ]";
    }
    text += "\n";
  }
  for (const SumProblem& problem : sums.improper)
    text += std::to_string(problem.line) + " improper " + problem.reason + "\n";
  return text;
}

class Lines {
 public:
  explicit Lines(std::uint64_t seed) : random_(seed) {}

  std::size_t below(std::size_t n) { return static_cast<std::size_t>(random_() % n); }

  std::string hex(std::size_t n) {
    static constexpr std::string_view digits = "0123456789abcdefABCDEF";
    std::string out;
    for (std::size_t i = 0; i < n; ++i) out += digits[below(digits.size())];
    return out;
  }

  std::string bytes(std::size_t n) {
    std::string out;
    for (std::size_t i = 0; i < n; ++i) out += static_cast<char>(random_());
    return out;
  }

  // The Base64 text of n random bytes, as our encoder writes it.
  std::string base64(std::size_t n) {
    const std::string held = bytes(n);
    return Base64OfBytes(held.data(), static_cast<std::int32_t>(n));
  }

  // Random bytes, most of them the ones the layouts look for.
  std::string shaped(std::size_t n) {
    static constexpr std::string_view favoured = " \t()=\\*#;:U^-_0123456789abcdefABCDEFxyzXYZ+/\r\0";
    std::string out;
    for (std::size_t i = 0; i < n; ++i)
      out += below(4) == 0 ? static_cast<char>(random_()) : favoured[below(favoured.size())];
    return out;
  }

  // The line with one byte changed, inserted or taken out.
  std::string mutated(std::string line) {
    const std::size_t at = line.empty() ? 0 : below(line.size());
    switch (below(3)) {
      case 0:
        if (!line.empty()) line[at] = shaped(1)[0];
        break;
      case 1: line.insert(at, 1, shaped(1)[0]); break;
      default:
        if (!line.empty()) line.erase(at, 1);
    }
    return line;
  }

 private:
  std::mt19937_64 random_;
};

// Lines near every layout: each layout's own lines and the ones a character away from them.
std::vector<std::string> near_misses(Lines& make) {
  std::vector<std::string> lines;
  const std::vector<std::string> after_value = {"  a", " *a", " a", "\ta", "  a b", " U a", " Ua", " ^a", "",
                                                " ", "  ", " *", "  -", "  a\0b"s};
  for (const AlgorithmInfo& row : Algorithms()) {
    const std::size_t length = row.length;
    std::vector<std::string> values;
    for (const std::size_t n : {2 * length - 1, 2 * length, 2 * length + 1}) values.push_back(make.hex(n));
    const std::string base64 = make.base64(length);
    values.push_back(base64);
    values.push_back(base64.substr(1));
    values.push_back(base64 + "A");
    for (const std::string& value : values) {
      for (const std::string& rest : after_value) {
        lines.push_back(value + rest);
        lines.push_back(" \t" + value + rest);
        lines.push_back("\\" + value + rest);
      }
      // SFV: the value last.
      for (const std::string& name : {"a"s, "a b"s, " a"s, "a\0b"s}) {
        lines.push_back(name + " " + value);
        lines.push_back(name + "\t" + value);
        lines.push_back(name + " " + value + " ");
      }
      lines.push_back(" " + value);
    }
    std::vector<std::string> tags = {std::string(row.name), std::string(row.tag)};
    for (std::string_view alias : row.tag_aliases)
      if (!alias.empty()) tags.emplace_back(alias);
    std::string lower = tags.back();
    std::transform(lower.begin(), lower.end(), lower.begin(), [](char c) { return static_cast<char>(std::tolower(c)); });
    tags.push_back(lower);
    for (const std::string& tag : tags)
      for (const std::string& value : {values[1], values[0], base64}) {
        lines.push_back(tag + " (a) = " + value);
        lines.push_back(tag + "(a)= " + value);
        lines.push_back(tag + "  (a (b)) =  " + value);
        lines.push_back("\\" + tag + " (a\\nb) = " + value);
        lines.push_back(" " + tag + " (a)=" + value);
        lines.push_back(tag + "\t(a) = " + value);
        lines.push_back(tag + " (a)\t=\t" + value);
        lines.push_back(tag + " (a = " + value);
        lines.push_back(tag + " (a) " + value);
        lines.push_back(tag + " (a) = " + value + " x");
        lines.push_back(tag + " (a\0) = "s + value);
        lines.push_back(tag + "x (a) = " + value);
      }
  }
  // Tags of algorithms we do not have, and words that are not tags.
  for (const std::string& tag : {"CRC32C"s, "XXH32"s, "BLAKE2b"s, "SHA3-256"s, "SM3"s, "x_y"s, "9abc"s, "\xE9t"s, "a b"s, "("s, ""s}) {
    lines.push_back(tag + " (f) = 1234abcd");
    lines.push_back(tag + "(f)= 1234abcd");
    lines.push_back(tag + " (f)\t= 1234abcd");
    lines.push_back(tag + " (f) = 12 34");
    lines.push_back(tag + " (f) 1234abcd");
    lines.push_back(tag + " (f = 1234abcd");
    lines.push_back("\\" + tag + " (f) = x");
  }
  // The report's lines, comments and blanks.
  for (const std::string_view line : {"    CRC32: 352441c2", "      MD5: x", "*** file not found", "# 352441c2  a",
                                     "; a 352441c2", "", " ", "\t", "\r", "a\rb 352441c2", "352441c2\r  a"})
    lines.emplace_back(line);
  // Long lines: a long name in each layout, and long words that are no value.
  const std::string long_name(100000, 'n');
  lines.push_back(make.hex(64) + "  " + long_name);
  lines.push_back("SHA256 (" + long_name + ") = " + make.hex(64));
  lines.push_back(long_name + " " + make.hex(8));
  lines.push_back(make.hex(100000) + "  a");
  lines.push_back(std::string(100000, ' ') + make.hex(32) + "  a");
  lines.push_back(std::string(100000, ')') + "=");
  return lines;
}

// The first line where two descriptions differ, both ways; empty when they are the same.
std::string first_difference(const std::string& a, const std::string& b) {
  std::size_t at = 0;
  while (at < a.size() && at < b.size() && a[at] == b[at]) ++at;
  if (at == a.size() && at == b.size()) return "";
  const std::size_t start = a.rfind('\n', at) == std::string::npos ? 0 : a.rfind('\n', at) + 1;
  const auto line_of = [&](const std::string& text) { return text.substr(start, text.find('\n', start) - start).substr(0, 300); };
  return "quick: " + line_of(a) + "\nevery layout: " + line_of(b);
}

std::vector<std::string> corpus(std::uint64_t seed) {
  Lines make(seed);
  std::vector<std::string> lines = near_misses(make);
  const std::size_t exact = lines.size();
  for (std::size_t i = 0; i < exact; ++i)
    for (int k = 0; k < 3; ++k) lines.push_back(make.mutated(lines[i]));
  for (int i = 0; i < 4000; ++i) lines.push_back(make.below(2) == 0 ? make.bytes(make.below(300)) : make.shaped(make.below(80)));
  // Record ends are the text's own business: a line feed inside a line would split it.
  for (std::string& line : lines) std::erase(line, '\n');
  return lines;
}

struct Reading {
  const char* what;
  SumParseOptions options;
};

std::vector<Reading> readings() {
  const auto with = [](const char* file_name, std::optional<AlgorithmSet> only = std::nullopt) {
    SumParseOptions options;
    options.file_name = file_name;
    options.folder = "folder";
    options.only = only;
    return options;
  };
  AlgorithmSet sha256;
  sha256.set(Algorithm::SHA256);
  AlgorithmSet crc32_md5;
  crc32_md5.set(Algorithm::CRC32);
  crc32_md5.set(Algorithm::MD5);
  std::vector<Reading> all = {
      {"a list", with("list.txt")},
      {"SHA256 asked for", with("list.txt", sha256)},
      {"CRC32 and MD5 asked for", with("list.txt", crc32_md5)},
      {"an SFV file", with("x.sfv")},
      {"a BLAKE2 list", with("B2SUMS")},
      {"a SHA512 list", with("SHA512SUMS")},
      {"standard input", with("")},
  };
  all.back().options.from_stdin = true;
  all.back().options.folder.clear();
  return all;
}

SumFile read(std::string_view text, SumParseOptions options, bool every_layout) {
  options.try_every_layout = every_layout;
  return ParseSumText(text, options);
}

std::string joined(const std::vector<std::string>& lines, char end) {
  std::string text;
  for (const std::string& line : lines) text += line + end;
  return text;
}

// Each line read alone (so that the first two-column line of a file does not settle the layout of
// the others) and the corpus read whole, under every option that changes what a line is.
TEST(SumFileRefusal, EveryLineReadsAsWhenEveryLayoutIsTried) {
  const std::uint64_t seed = test_support::test_seed();
  const std::vector<std::string> lines = corpus(seed);
  const std::vector<std::string_view> reasons = {"no check-sum layout", "unsupported algorithm", "shasum's universal",
                                                 "shasum's bits", "value line outside", "standard input cannot"};
  std::map<std::string, std::size_t> outcomes;
  for (const Reading& reading : readings()) {
    for (const std::string& line : lines) {
      const SumFile full = read(line, reading.options, true);
      const std::string expected = describe(full);
      ASSERT_EQ(describe(read(line, reading.options, false)), expected)
          << reading.what << ", line " << EscapeName(line.substr(0, 200)) << ", " << test_support::seed_note(seed);
      for (const SumEntry& entry : full.entries) ++outcomes["layout " + std::to_string(static_cast<int>(entry.layout))];
      for (const SumProblem& problem : full.improper)
        for (const std::string_view reason : reasons)
          if (problem.reason.text().starts_with(reason)) ++outcomes[std::string(reason)];
    }
    for (const char end : {'\n', '\0'}) {
      SumParseOptions options = reading.options;
      options.record_end = end;
      std::vector<std::string> records = lines;
      if (end == '\0')
        for (std::string& record : records) std::erase(record, '\0');
      const std::string text = joined(records, end);
      EXPECT_EQ(first_difference(describe(read(text, options, false)), describe(read(text, options, true))), "")
          << reading.what << ", the corpus whole, records ending in " << (end == '\n' ? "LF" : "NUL") << ", "
          << test_support::seed_note(seed);
    }
  }
  // The corpus holds lines each layout takes and lines refused for each reason, so that a refusal
  // that took too much would show.
  for (const SumLayout layout : {SumLayout::TwoColumn, SumLayout::Tagged, SumLayout::Sfv})
    EXPECT_GT(outcomes["layout " + std::to_string(static_cast<int>(layout))], 100u) << static_cast<int>(layout);
  for (const std::string_view reason : reasons) EXPECT_GT(outcomes[std::string(reason)], 0u) << reason;
}

// Read as a stream in blocks, the corpus gives what every layout tried on the whole text gives.
TEST(SumFileRefusal, AStreamReadsAsWhenEveryLayoutIsTried) {
  const std::uint64_t seed = test_support::test_seed();
  std::vector<std::string> lines = corpus(seed);
  // Enough lines to fill several of the reader's blocks.
  Lines make(seed + 1);
  for (int i = 0; i < 20000; ++i) {
    std::string line = make.bytes(make.below(300));
    std::erase(line, '\n');
    lines.push_back(line);
  }
  const std::string text = joined(lines, '\n');
  test_support::TempDir dir;
  const std::string list = dir.write("list.txt", text);
  SumParseOptions options;
  options.file_name = list;
  options.folder = dir.path().string();
  SumReader reader(list);
  SumFile all;
  while (!reader.done()) {
    SumFile piece = reader.Next(4096);
    all.entries.insert(all.entries.end(), piece.entries.begin(), piece.entries.end());
    all.improper.insert(all.improper.end(), piece.improper.begin(), piece.improper.end());
  }
  EXPECT_EQ(first_difference(describe(all), describe(read(text, options, true))), "") << test_support::seed_note(seed);
}

// The reasons as the warnings print them, fixed or made for the line, also once copied.
TEST(SumFileRefusal, AReasonReadsAsItsText) {
  const SumReason fixed = "no check-sum layout";
  const SumReason made(std::string("unsupported algorithm ") + "CRC32C");
  const SumReason copy = made;
  EXPECT_EQ(fixed.text(), "no check-sum layout");
  EXPECT_EQ(copy, "unsupported algorithm CRC32C");
  EXPECT_EQ(std::string("(") + copy + ")", "(unsupported algorithm CRC32C)");
  EXPECT_EQ(fixed + ")", "no check-sum layout)");
  EXPECT_EQ(SumReason::Fixed(std::string_view("abc", 2)), "ab");
}

}  // namespace
