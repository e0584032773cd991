// Sum files read back: the lines coreutils' *sum tools, rhash, openssl dgst and SFV tools write,
// and Quorvel's own report blocks, parsed line by line (each line's layout found on its own) into
// the files they list and the values expected of them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/core/algorithms.h"

enum class SumLayout : std::uint8_t {
  // "<value>  <name>", "<value> *<name>" (binary marker) or "<value> <name>", and the form
  // starting with "\" whose name is escaped (coreutils).
  TwoColumn,
  // "<ALG> (<name>) = <value>" (coreutils --tag, rhash --bsd) or "<ALG>(<name>)= <value>" (openssl).
  Tagged,
  // "<name> <CRC32>".
  Sfv,
  // A name line, labelled value lines ("    CRC32: ..."), an empty line.
  ReportBlock,
  // hashdeep's "size,md5,sha256,...,name" lines under its "%%%% HASHDEEP-1.0" header, which
  // names the columns.
  Hashdeep,
};

// One reading of a value: the algorithm and the bytes the text stands for, as held (see
// AlgorithmValue).
struct SumChoice {
  Algorithm algorithm;
  AlgorithmValue value;
  bool operator==(const SumChoice&) const = default;
};

// One value expected of a file. It has several choices only when an untagged value's length fits
// more than one algorithm (CRC32 and Adler32; SHA512 and Whirlpool) and nothing said which: the
// value matches when any choice does.
struct SumValue {
  std::vector<SumChoice> choices;
};

// A listed file and the values expected of it.
struct SumEntry {
  // The number of its (first) line, from 1.
  std::size_t line = 0;
  // The name as listed, unescaped.
  std::string name;
  // The name beside the sum file: a relative name joined to the sum file's folder (absolute names
  // and names read from standard input as they stand). Which of name and path is opened is the
  // check's rule (CheckOptions::names).
  std::string path;
  SumLayout layout = SumLayout::TwoColumn;
  bool binary = false;
  std::vector<SumValue> values;
};

// Why a line is improperly formatted, as the warning says it. Most reasons are fixed texts, held
// by reference without a copy (a binary file given by mistake has millions of such lines, and
// every fixed reason is longer than a short string holds); the few that name something of the
// line ("unsupported algorithm CRC32C") hold their own text.
class SumReason {
 public:
  SumReason() = default;
  // A string literal.
  template <std::size_t N>
  SumReason(const char (&literal)[N]) : text_(literal, N - 1) {}  // NOLINT: a literal reads as its text
  // A text of static storage duration.
  static SumReason Fixed(std::string_view text) {
    SumReason reason;
    reason.text_ = text;
    return reason;
  }
  // A text made for the line; copies share it (it is never changed, so the view stays valid).
  explicit SumReason(std::string made)
      : made_(std::make_shared<const std::string>(std::move(made))), text_(*made_) {}

  std::string_view text() const { return text_; }
  operator std::string_view() const { return text_; }  // NOLINT: read wherever a text is

  // Compared and joined as the string it stands for, so that the text of a warning is made only
  // where one is printed.
  friend bool operator==(const SumReason& a, std::string_view b) { return a.text_ == b; }
  friend std::string operator+(std::string left, const SumReason& right) { return left.append(right.text_); }
  friend std::string operator+(const SumReason& left, std::string_view right) {
    return std::string(left.text_).append(right);
  }

 private:
  std::shared_ptr<const std::string> made_;
  std::string_view text_;
};

// An improperly formatted line (or report block), by number and what is wrong with it.
struct SumProblem {
  std::size_t line = 0;
  SumReason reason;
};

struct SumFile {
  // The sum file's name as given, or "standard input".
  std::string source;
  std::vector<SumEntry> entries;
  std::vector<SumProblem> improper;
  // Set when the sum file could not be read or was refused (an undecodable UTF-16 file): then
  // there are no entries, and nothing was checked.
  std::string error;
  // The folder relative names were joined to (SumParseOptions::folder).
  std::string folder;
};

struct SumParseOptions {
  // When set, only values of these algorithms are taken (a line with none is improperly formatted),
  // and they settle the ambiguous lengths.
  std::optional<AlgorithmSet> only;
  // The sum file's name, for the hint it gives on ambiguous lengths (".sfv", "SHA512SUMS").
  std::string file_name;
  // Relative names are joined to this folder; empty: taken as they stand.
  std::string folder;
  // Read from standard input: a file named "-" is refused, as coreutils does.
  bool from_stdin = false;
  // What ends a record: a line feed (a carriage return before it is dropped too), or a NUL byte
  // for the records sha256sum -z writes, taken whole (a name may then end in a carriage return).
  char record_end = '\n';
  // Every layout is tried on every line, without the quick refusal of lines that no layout can
  // take: for tests that compare the two readings, which give the same.
  bool try_every_layout = false;
};

// Parses a sum file's text. A UTF-8 byte order mark is skipped; UTF-16 text (with its byte order
// mark) is decoded first, or refused with an error when it does not decode.
SumFile ParseSumText(std::string_view text, const SumParseOptions& options);

// A sum file read as a stream, a piece at a time, in memory bounded by the piece asked for
// whatever the file's size: lines are read in blocks and parsed as they come (a report block
// needs only its own lines). A line longer than MaxLine ends the file with an error (a sum file
// has none, and a file without line ends, such as /dev/zero, would never end one). A UTF-16 file
// is read whole and decoded, as ReadSumFile does.
class SumReader {
 public:
  static constexpr std::size_t MaxLine = std::size_t{1} << 20;

  // "-" reads standard input; options as ReadSumFile takes them; record_end as
  // SumParseOptions::record_end.
  explicit SumReader(const std::string& name, std::optional<AlgorithmSet> only = std::nullopt, char record_end = '\n');
  ~SumReader();
  SumReader(const SumReader&) = delete;
  SumReader& operator=(const SumReader&) = delete;

  // The next piece: the entries and improperly formatted lines of the lines read since the last
  // call, at least `entries` of them (entries and lines together) unless the file has ended (then
  // done() is true) or a pipe has no more for now (then at least one entry), with the
  // file's source and folder; error set when the file could not be read on (the entries before
  // stand, nothing after them is read).
  SumFile Next(std::size_t entries);
  bool done() const;
  // The sum file's name as given, or "standard input"; why it could not be read on, if it could not.
  const std::string& source() const;
  const std::string& error() const;
  // Called before every read of a sum file that is no regular file (a pipe, a terminal), where the
  // read may wait for its writer: a front end writes out what it holds (stdout's buffer), so that
  // the verdicts so far show while the writer is still at work.
  void set_before_wait(std::function<void()> before_wait);

 private:
  struct Stream;
  std::unique_ptr<Stream> stream_;
};

// Reads and parses a sum file; "-" reads standard input (names then relative to the current
// folder). Names are taken relative to the sum file's folder; absolute names as they stand.
SumFile ReadSumFile(const std::string& name, std::optional<AlgorithmSet> only = std::nullopt);

// The algorithms the sum file's name points to: "list.sfv" CRC32, "x.adler32" Adler32,
// "SHA512SUMS" SHA512; empty when it points to none.
AlgorithmSet SumFileHint(std::string_view file_name);

// The algorithm, not one of ours, that the sum file's name says its untagged lines are of
// ("BLAKE2b" for "B2SUMS" or "x.b2", "SHA3" for "SHA3-256SUMS"); empty when it says none.
std::string_view UnsupportedSumFileAlgorithm(std::string_view file_name);

// Reads a value's text for an algorithm: hexadecimal in either case, in the order the report shows
// it, or Base64 of the bytes as held.
std::optional<AlgorithmValue> ParseValue(Algorithm algorithm, std::string_view text);
