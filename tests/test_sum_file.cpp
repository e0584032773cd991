// The sum-file parser: every layout as one table of texts and what they list, the readings of a
// value's text, the name hints, escaping, and names taken relative to the sum file's folder.
#include "app/sums/sum_file.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>

#include "app/core/report.h"
#include "app/sums/escape.h"
#include "tests/support/seed.h"
#include "tests/support/temp_dir.h"

namespace {

// The values of "abc", hexadecimal as the report shows them.
constexpr const char* crc32 = "352441c2";
// These are plain pointers, so the tables wrap one operand in std::string before joining texts
// with +.
constexpr const char* md5 = "900150983cd24fb0d6963f7d28e17f72";
constexpr const char* sha1 = "a9993e364706816aba3e25717850c26c9cd0d89d";
constexpr const char* sha256 = "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad";
// The parser tells untagged values apart by length, not content, so these 128 digits also serve
// wherever a test needs a Whirlpool value.
constexpr const char* sha512 =
    "ddaf35a193617abacc417349ae20413112e6fa4e89a97ea20a9eeee64b55d39a2192992a274fc1a836ba3c23a3feebbd454d4423643ce80e2a9ac94fa54ca49f";
// The same 16 bytes as md5: the first four characters, kAFQ, decode to 90 01 50.
constexpr const char* md5_base64 = "kAFQmDzST7DWlj99KOF/cg==";

// The switch has no default, so a compiler that warns about unhandled enumerators can point out a
// new layout. The "?" is reached only by a value outside the cases.
std::string layout_name(SumLayout layout) {
  switch (layout) {
    case SumLayout::TwoColumn: return "two";
    case SumLayout::Tagged: return "tag";
    case SumLayout::Sfv: return "sfv";
    case SumLayout::ReportBlock: return "block";
    case SumLayout::Hashdeep: return "hashdeep";
  }
  return "?";
}

// One line per entry, "<line> <layout> [*]<name> <value>,<value>" where a value lists its choices
// as "CRC32/Adler32", and "<line> improper" per improperly formatted line; names escaped.
std::string describe(const SumFile& sums) {
  std::string text;
  // Just the fact of an error is recorded, so the parse tables do not depend on its wording.
  if (!sums.error.empty()) text += "error\n";
  for (const SumEntry& entry : sums.entries) {
    text += std::to_string(entry.line) + " " + layout_name(entry.layout) + " " + (entry.binary ? "*" : "") +
            EscapeName(entry.name) + " ";
    for (std::size_t v = 0; v < entry.values.size(); ++v) {
      if (v != 0) text += ",";
      // Several choices mean that the value's length fits more than one algorithm and nothing has
      // settled which. Their order is part of the expected text.
      for (std::size_t c = 0; c < entry.values[v].choices.size(); ++c) {
        if (c != 0) text += "/";
        text += AlgorithmName(entry.values[v].choices[c].algorithm);
      }
    }
    text += "\n";
  }
  for (const SumProblem& problem : sums.improper) text += std::to_string(problem.line) + " improper\n";
  return text;
}

// The result holds a set even for an empty list, which differs from std::nullopt, where no
// restriction is given at all.
std::optional<AlgorithmSet> only(std::initializer_list<Algorithm> algorithms) {
  AlgorithmSet set;
  for (Algorithm a : algorithms) set.set(a);
  return set;
}

// Widening a character by one zero byte is correct for ASCII alone. The zero goes before the
// character in big-endian order and after it in little-endian, so "a" becomes FF FE 61 00 in the
// latter.
std::string utf16(std::string_view ascii, bool big_endian) {
  std::string out = big_endian ? "\xFE\xFF" : "\xFF\xFE";
  for (char c : ascii) {
    if (big_endian) out += '\0';
    out += c;
    if (!big_endian) out += '\0';
  }
  return out;
}

// Rows are filled by position and leave out trailing members that keep their defaults, so
// reordering the members would change what the rows mean.
struct ParseCase {
  const char* what;
  std::string text;
  // Written in the form describe() gives.
  std::string expected;
  // This name carries no hint about the algorithm, so by default only the text decides.
  std::string file_name = "list.txt";
  // Stands for -a; std::nullopt means that it was not given.
  std::optional<AlgorithmSet> only = std::nullopt;
  bool from_stdin = false;
};

TEST(SumFile, ParsesEveryLayout) {
  const std::string s = std::string(" ");
  // Eight hex digits fit CRC32 and Adler32, and 128 fit SHA512 and Whirlpool; the file name or -a
  // narrows the choice. 64 hex digits would also be valid Base64 for 48 bytes, the length of
  // SHA384, so hexadecimal has to win. In the Base64 row ending in "ch==", the h sets a bit below
  // the last whole byte, where g sets none. UTF-16 without its mark splits at the byte 0A, leaving
  // the 00 behind it as a second improper line.
  const ParseCase cases[] = {
      {"two columns", std::string(md5) + "  a b\n", "1 two a b MD5\n"},
      {"binary marker", std::string(md5) + " *a b\n", "1 two *a b MD5\n"},
      {"name after one blank, as BSD tools write", std::string(md5) + " a b\n", "1 two a b MD5\n"},
      {"a leading blank in the name is kept", std::string(md5) + "   a\n", "1 two  a MD5\n"},
      {"shasum's modes are not names", std::string(sha1) + " Ua\n" + sha1 + " ^b\n" + md5 + " Uc\n",
       "3 two Uc MD5\n1 improper\n2 improper\n"},
      {"... but after two blanks a U starts the name", std::string(sha1) + "  Ua\n", "1 two Ua SHA1\n"},
      {"one file does not mix the marked and unmarked layouts",
       std::string(md5) + "  a\n" + md5 + " b\n" + md5 + " *c\n", "1 two a MD5\n3 two *c MD5\n2 improper\n"},
      {"leading blanks and a tab before the name", std::string("  ") + md5 + "\t a\n", "1 two a MD5\n"},
      {"escaped name", std::string("\\") + md5 + "  back\\\\slash\\nline\\rend\n", "1 two back\\\\slash\\nline\\rend MD5\n"},
      {"escape of another character", std::string("\\") + md5 + "  a\\tb\n", "1 improper\n"},
      {"escape at the end", std::string("\\") + md5 + "  a\\\n", "1 improper\n"},
      {"backslash without the escape mark is a name character", std::string(md5) + "  a\\nb\n", "1 two a\\\\nb MD5\n"},
      {"hexadecimal in upper case", "900150983CD24FB0D6963F7D28E17F72  a\n", "1 two a MD5\n"},
      {"CR LF line ends", std::string(md5) + "  a b\r\n" + sha1 + "  c\r\n", "1 two a b MD5\n2 two c SHA1\n"},
      {"last line without a line end", std::string(sha256) + "  a", "1 two a SHA256\n"},
      {"byte order mark, comments, blank lines", "\xEF\xBB\xBF# made by hand\n\n" + std::string(md5) + "  a\n\n#\n",
       "3 two a MD5\n"},
      {"empty file", "", ""},
      {"tagged", std::string("MD5 (a b) = ") + md5 + "\nSHA256 (c) = " + sha256 + "\n", "1 tag a b MD5\n2 tag c SHA256\n"},
      {"tags in any case, and our labels", std::string("md5 (a) = ") + md5 + "\nWhirlpool (b) = " + sha512 +
                                               "\nwhirlpool (c) = " + sha512 + "\nAdler32 (d) = 024d0127\n",
       "1 tag a MD5\n2 tag b Whirlpool\n3 tag c Whirlpool\n4 tag d Adler32\n"},
      {"rhash pads its tags", std::string("MD5   (a b) = ") + md5 + "\nSHA1  (a b) = " + sha1 + "\n",
       "1 tag a b MD5\n2 tag a b SHA1\n"},
      {"the name runs to the last parenthesis", std::string("SHA1 (x (1).iso) = ") + sha1 + "\n", "1 tag x (1).iso SHA1\n"},
      {"escaped tagged line", std::string("\\SHA1 (a\\nb\\\\c) = ") + sha1 + "\n", "1 tag a\\nb\\\\c SHA1\n"},
      {"tag and length disagree", std::string("SHA1 (a) = ") + md5 + "\n", "1 improper\n"},
      {"unknown tag", std::string("SHA3 (a) = ") + sha256 + "\n", "1 improper\n"},
      {"an unknown tag with a CRC32's length", "CRC32C (f) = 5f762674\n", "1 improper\n"},
      {"... also in an SFV file", "CRC32C (f) = 5f762674\n", "1 improper\n", "set.sfv"},
      {"a list named for BLAKE2 still reads our tags", std::string(sha512) + "  a\nSHA256 (c) = " + sha256 + "\n",
       "2 tag c SHA256\n1 improper\n", "B2SUMS"},
      {"openssl dgst", std::string("SHA2-256(a b)= ") + sha256 + "\nMD5(c)= " + md5 + "\nSHA256(d)= " + sha256 + "\n",
       "1 tag a b SHA256\n2 tag c MD5\n3 tag d SHA256\n"},
      {"SFV with comments", "; made by rhash\n;\na b 352441C2\nc  cbf43926\n", "3 sfv a b CRC32\n4 sfv c CRC32\n",
       "set.sfv"},
      {"an SFV line in any file", "file.bin 352441C2\n", "1 sfv file.bin CRC32\n"},
      {"in an SFV file, a name of eight hex digits is a name", "0123abcd 352441c2\n", "1 sfv 0123abcd CRC32\n",
       "set.sfv"},
      {"... also where the extension is in capitals", "0123abcd 352441c2\n", "1 sfv 0123abcd CRC32\n", "/x/SET.SFV"},
      {"eight hex digits untagged: CRC32 or Adler32", std::string(crc32) + "  a\n", "1 two a CRC32/Adler32\n"},
      {"... CRC32 in an SFV file", std::string(crc32) + "  a\n", "1 two a CRC32\n", "SET.SFV"},
      {"... Adler32 by the file's extension", std::string(crc32) + "  a\n", "1 two a Adler32\n", "/x/y.adler32"},
      {"... Adler32 by -a", std::string(crc32) + "  a\n", "1 two a Adler32\n", "list.txt", only({Algorithm::Adler32})},
      {"128 hex digits: SHA512 or Whirlpool", std::string(sha512) + "  a\n", "1 two a SHA512/Whirlpool\n"},
      {"... SHA512 by SHA512SUMS", std::string(sha512) + "  a\n", "1 two a SHA512\n", "SHA512SUMS"},
      {"... Whirlpool by its extension", std::string(sha512) + "  a\n", "1 two a Whirlpool\n", "x.whirlpool"},
      {"a hint that fits no choice is passed over", std::string(md5) + "  a\n", "1 two a MD5\n", "x.sha256"},
      {"-a takes only its algorithms", std::string(md5) + "  a\nMD5 (b) = " + md5 + "\n" + sha256 + "  c\n",
       "3 two c SHA256\n1 improper\n2 improper\n", "list.txt", only({Algorithm::SHA256})},
      {"every untagged length", "9dd6  a\n0297f4f93a818b04  b\n23097d223405d8228642a477bda255b32aadbce4bda0b3f7e36c9da7  c\n"
                                "cb00753f45a35e8bb5a03d699ac65007272c32ab0eded1631a8b605a43ff5bed8086072ba1e7cc2358baeca134c825a7  d\n",
       "1 two a CRC16\n2 two b CRC64\n3 two c SHA224\n4 two d SHA384\n"},
      {"64 hex digits are SHA256, not Base64 of SHA384", std::string(sha256) + "  a\n", "1 two a SHA256\n"},
      {"Base64", std::string(md5_base64) + "  a\nwkEkNQ==  b\nMD5 (c) = " + md5_base64 + "\n",
       "1 two a MD5\n2 two b CRC32/Adler32\n3 tag c MD5\n"},
      {"wrong lengths", std::string(md5).substr(1) + "  a\n" + md5 + "0  b\n" + "kAFQmDzST7DWlj99KOF/cg=  c\n",
       "1 improper\n2 improper\n3 improper\n"},
      {"non-hex characters", std::string("g") + std::string(md5).substr(1) + "  a\n" + "kAFQmDzST7DWlj99KOF/c*==  b\n",
       "1 improper\n2 improper\n"},
      {"Base64 with bits our encoder never sets", "kAFQmDzST7DWlj99KOF/ch==  a\n", "1 improper\n"},
      {"a value alone, a value and a blank", std::string(md5) + "\n" + md5 + " \n", "1 improper\n2 improper\n"},
      {"NUL in a name", std::string(md5) + "  a" + std::string(1, '\0') + "b\n", "1 improper\n"},
      {"standard input cannot be listed when read from it", std::string(md5) + "  -\n" + md5 + "  a\n",
       "2 two a MD5\n1 improper\n", "", std::nullopt, true},
      {"UTF-16 little-endian", utf16(std::string(md5) + "  a b\r\n", false), "1 two a b MD5\n"},
      {"UTF-16 big-endian", utf16(std::string(md5) + "  a b\n" + md5 + "  c\n", true), "1 two a b MD5\n2 two c MD5\n"},
      {"UTF-16 with a lone surrogate is refused", std::string("\xFF\xFE" "a\0\0\xD8" "b\0", 8), "error\n"},
      {"UTF-16 without its byte order mark checks nothing", utf16(std::string(md5) + "  a\n", false).substr(2),
       "1 improper\n2 improper\n"},
      {"UTF-16 cut in a unit is refused", utf16(std::string(md5) + "  a\n", false) + "x", "error\n"},
  };
  for (const ParseCase& c : cases) {
    // The options are built afresh for each row, so nothing carries over from the one before.
    SumParseOptions options;
    options.file_name = c.file_name;
    options.only = c.only;
    options.from_stdin = c.from_stdin;
    // Flattening the result to text lets one comparison cover names, layouts, choices and line
    // numbers together. EXPECT_EQ lets the remaining rows run after a failure.
    EXPECT_EQ(describe(ParseSumText(c.text, options)), c.expected) << c.what;
  }
}

TEST(SumFile, ParsesHashdeepFiles) {
  // Five header lines, so the first file line is number 6. The second line names the columns, and
  // the values below it are matched to algorithms by that order.
  const std::string header = "%%%% HASHDEEP-1.0\n%%%% size,md5,sha256,filename\n## Invoked from: /x\n## $ hashdeep -r .\n##\n";
  // The filename column takes the rest of the line, which is how "/x/a,b c" keeps its comma. The
  // 48 letters stand in a tiger column, which is skipped while whirlpool beside it is still read.
  // A bad value in a column we do have makes the whole line improper, even if another value is
  // good.
  const ParseCase cases[] = {
      {"names with commas and blanks", header + "3," + md5 + "," + sha256 + ",/x/a,b c\n3," + md5 + "," + sha256 + ",rel\n",
       "6 hashdeep /x/a,b c MD5,SHA256\n7 hashdeep rel MD5,SHA256\n"},
      {"columns we do not have are passed over",
       "%%%% HASHDEEP-1.0\r\n%%%% size,tiger,whirlpool,filename\r\n5," + std::string(48, 'a') + "," + sha512 + ",/x/y\r\n",
       "3 hashdeep /x/y Whirlpool\n"},
      {"... and a line of none of ours says so", "%%%% HASHDEEP-1.0\n%%%% size,tiger,filename\n5," + std::string(48, 'a') + ",y\n",
       "3 improper\n"},
      {"a bad value, too few columns, no name", header + "3,xyz," + sha256 + ",a\n3," + md5 + "\n3," + md5 + "," + sha256 + ",\n",
       "6 improper\n7 improper\n8 improper\n"},
      {"-a takes its algorithms' columns", header + "3," + md5 + "," + sha256 + ",a\n", "6 hashdeep a SHA256\n", "list.txt",
       only({Algorithm::SHA256})},
      {"without its first line it is no hashdeep file", "%%%% size,md5,filename\n3," + std::string(md5) + ",a\n",
       "1 improper\n2 improper\n"},
  };
  for (const ParseCase& c : cases) {
    SumParseOptions options;
    options.file_name = c.file_name;
    options.only = c.only;
    // No row here sets from_stdin, so it is not passed on.
    EXPECT_EQ(describe(ParseSumText(c.text, options)), c.expected) << c.what;
  }
}

TEST(SumFile, ParsesReportBlocksAsTheCommandLineAndTheWindowWriteThem) {
  const std::string block = std::string("/data/a b\n    CRC32: ") + crc32 + "\n      MD5: " + md5 + "\n\n";
  const ParseCase cases[] = {
      {"LF", block + "/data/c\n   SHA256: " + sha256 + "\n\n", "1 block /data/a b CRC32,MD5\n5 block /data/c SHA256\n"},
      {"CR LF, upper case", "a\r\n    CRC32: 352441C2\r\nWhirlpool: " + std::string(sha512) + "\r\n\r\n",
       "1 block a CRC32,Whirlpool\n"},
      {"Base64", "a\n    CRC16: 1p0=\n    CRC32: wkEkNQ==\n  Adler32: JwFNAg==\n      MD5: " + std::string(md5_base64) + "\n\n",
       "1 block a CRC16,CRC32,Adler32,MD5\n"},
      {"the last block without its empty line", "a\n    CRC32: " + std::string(crc32) + "\n", "1 block a CRC32\n"},
      {"a name that looks like a sum line", std::string(md5) + "  x\n    CRC32: " + crc32 + "\n\n",
       "1 block " + std::string(md5) + "  x CRC32\n"},
      {"error blocks check nothing and count as improper",
       "gone\n*** file not found\n\nshut\n***  could not be opened\n\nshort\n*** read error\n\n    CRC32: " +
           std::string(crc32) + "\n\n" + block,
       "12 block /data/a b CRC32,MD5\n1 improper\n4 improper\n7 improper\n"},
      {"a garbled value spoils its block", "a\n    CRC32: 352441c\n      MD5: " + std::string(md5) + "\n\n",
       "1 improper\n"},
      {"-a takes the block's values of its algorithms", block, "1 block /data/a b MD5\n", "list.txt",
       only({Algorithm::MD5})},
      {"... and a block with none of them is improper", block, "1 improper\n", "list.txt", only({Algorithm::SHA1})},
      {"a value line without its name line", std::string("    CRC32: ") + crc32 + "\n      MD5: " + md5 + "\n", "1 improper\n2 improper\n"},
  };
  for (const ParseCase& c : cases) {
    SumParseOptions options;
    options.file_name = c.file_name;
    options.only = c.only;
    EXPECT_EQ(describe(ParseSumText(c.text, options)), c.expected) << c.what;
  }
}

// Every error line the report writes, in the block shapes it writes them in, reads back as one
// block with an error line: improper, checking nothing, and the block after it still read.
TEST(SumFile, EveryErrorLineOfTheReportReadsBackAsOneBlock) {
  // The texts are spelled out here instead of being taken from the report code, so a change of
  // wording on the writing side alone makes the test fail.
  const struct {
    FileError error;
    const char* line;
  } cases[] = {
      {FileError::NotFound, "*** file not found"},
      {FileError::NotOpened, "***  could not be opened"},
      {FileError::Size, "*** unable to get file size"},
      {FileError::Read, "*** read error"},
      {FileError::Stopped, "*** stopped"},
      {FileError::Changed, "*** file changed while read"},
  };
  for (const auto& c : cases) {
    // The line must lead back to the very error it was written for, not merely be recognised as
    // some error.
    EXPECT_EQ(ReadErrorLine(c.line), c.error) << c.line;
    FileResult result;
    result.name = "/data/x y";
    result.error = c.error;
    // Values are filled in although the file failed, so that the report has the chance to write
    // them beside the error line. Whatever it writes must still read back as a block that checks
    // nothing.
    result.selected.set(Algorithm::CRC32);
    result.selected.set(Algorithm::MD5);
    // The array is indexed by the algorithm's number. Dereferencing is fine because the constants
    // are well-formed values.
    result.values[static_cast<std::size_t>(Algorithm::CRC32)] = *ParseValue(Algorithm::CRC32, crc32);
    result.values[static_cast<std::size_t>(Algorithm::MD5)] = *ParseValue(Algorithm::MD5, md5);
    const std::string written = ReportBlock(result, ValueFormat{}, "\r\n");
    // Without the error line in the written text, the reading below would prove nothing about it,
    // so the test stops here.
    ASSERT_NE(written.find(c.line), std::string::npos) << c.line;
    const std::string next = std::string("/data/b\r\n    CRC32: ") + crc32 + "\r\n\r\n";
    // Counting the line feeds gives the line on which the next block starts, however many lines
    // this error's block takes.
    const std::size_t next_line = static_cast<std::size_t>(std::count(written.begin(), written.end(), '\n')) + 1;
    // A single "1 improper" shows that the written block was taken as one unit; a stray value line
    // would add an improper line of its own.
    EXPECT_EQ(describe(ParseSumText(written + next, {})), std::to_string(next_line) + " block /data/b CRC32\n1 improper\n")
        << c.line;
  }
}

TEST(SumFile, ValuesAreTheBytesTheReportShows) {
  // Check sums are shown most significant byte first and held least significant first; CRC64 is
  // shown as held.
  const auto crc = ParseValue(Algorithm::CRC32, "352441C2");
  // The checks below dereference the result, so the test has to stop if parsing failed.
  ASSERT_TRUE(crc);
  EXPECT_EQ(crc->length, 4);
  // The text 35 24 41 C2 is held as C2 41 24 35, so the last pair of digits becomes byte 0.
  EXPECT_EQ(crc->bytes[0], 0xc2);
  EXPECT_EQ(crc->bytes[3], 0x35);
  const auto crc64 = ParseValue(Algorithm::CRC64, "0297f4f93a818b04");
  ASSERT_TRUE(crc64);
  // CRC64 is not reversed: the first pair of digits, 02, is byte 0.
  EXPECT_EQ(crc64->bytes[0], 0x02);
  // Base64 encodes the bytes in the order they are held: wkEkNQ== decodes to C2 41 24 35, the same
  // value as the hexadecimal text above.
  EXPECT_EQ(ParseValue(Algorithm::CRC32, "wkEkNQ=="), crc);
  // Seven digits are one short of four bytes.
  EXPECT_FALSE(ParseValue(Algorithm::CRC32, "352441c"));
  // Two bytes in Base64 need the padding, as in "AAA=", so the three characters alone are refused.
  EXPECT_FALSE(ParseValue(Algorithm::CRC16, "AAA"));
}

TEST(SumFile, EveryValueTheReportWritesReadsBack) {
  const std::uint64_t seed = test_support::test_seed();
  std::mt19937_64 random(seed);
  // Random bytes in each algorithm's full length reach digits and Base64 characters that the fixed
  // values of "abc" do not contain.
  for (int round = 0; round < 200; ++round) {
    for (const AlgorithmInfo& row : Algorithms()) {
      AlgorithmValue value;
      value.length = row.length;
      for (int i = 0; i < row.length; ++i) value.bytes[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(random());
      // Three of the four combinations of the two flags are tried; both set together is left out.
      for (const ValueFormat format : {ValueFormat{false, false}, ValueFormat{false, true}, ValueFormat{true, false}}) {
        const std::string text = ValueText(row.algorithm, value, format);
        // The seed is part of the message, so that a failing run can be repeated with the same
        // values.
        EXPECT_EQ(ParseValue(row.algorithm, text), value) << row.name << " " << text << ", " << test_support::seed_note(seed);
      }
    }
  }
}

TEST(SumFile, HintsFromTheSumFileName) {
  // A hint comes from the extension or from a name like SHA512SUMS or sha512sum.txt, in either
  // case of letters. The bare name "sha512" gives none, and neither does a folder: "sfv/list.txt"
  // is judged by "list.txt" alone.
  const struct {
    const char* name;
    std::vector<Algorithm> hinted;
  } cases[] = {
      {"list.sfv", {Algorithm::CRC32}},
      {"/downloads/CD.SFV", {Algorithm::CRC32}},
      {"x.crc32", {Algorithm::CRC32}},
      {"x.adler32", {Algorithm::Adler32}},
      {"SHA512SUMS", {Algorithm::SHA512}},
      {"sha512sum.txt", {Algorithm::SHA512}},
      {"x.iso.sha256", {Algorithm::SHA256}},
      {"MD5SUMS", {Algorithm::MD5}},
      {"release.whirlpool", {Algorithm::Whirlpool}},
      {"list.txt", {}},
      {"sha512", {}},
      {"sfv/list.txt", {}},
  };
  for (const auto& c : cases) {
    // The set starts empty, so a row without algorithms expects no hint at all.
    AlgorithmSet expected;
    for (Algorithm a : c.hinted) expected.set(a);
    EXPECT_EQ(SumFileHint(c.name), expected) << c.name;
  }
}

TEST(SumFile, NamesOfListsOfAlgorithmsWeDoNotHave) {
  // The answer is the family's name without its size, so "x.sha3-512" gives "SHA3"; an empty text
  // means that the name points to no unsupported algorithm. Close spellings must stay apart:
  // "x.crc32c" is unsupported while "x.crc32" is ours, and "x.sha3256" without a separator is not
  // taken for SHA3.
  const struct {
    const char* name;
    const char* algorithm;
  } cases[] = {
      {"B2SUMS", "BLAKE2b"},     {"/x/b2sum.txt", "BLAKE2b"}, {"x.b2", "BLAKE2b"},        {"x.blake2s", "BLAKE2s"},
      {"SHA3-256SUMS", "SHA3"},  {"x.sha3-512", "SHA3"},      {"x.sha3", "SHA3"},         {"sha3_384sums", "SHA3"},
      {"xxh128sum.txt", "xxHash"}, {"x.xxh64", "xxHash"},     {"B3SUMS", "BLAKE3"},       {"x.md4", "MD4"},
      {"x.crc32c", "CRC32C"},
      // Ours, or no algorithm at all.
      {"x.sha384", ""},          {"SHA384SUMS", ""},          {"x.crc32", ""},            {"SHA256SUMS", ""},
      {"b2.txt", ""},            {"sha3", ""},                {"crc32c.txt", ""},         {"list.sfv", ""},
      {"b2/list.txt", ""},       {"x.sha3256", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(UnsupportedSumFileAlgorithm(c.name), c.algorithm) << c.name;
}

// Lines we cannot check say why, under --warn.
TEST(SumFile, ImproperLinesSayWhy) {
  using namespace std::string_literals;
  const struct {
    const char* what;
    std::string text;
    const char* file_name;
    std::string expected;
  } cases[] = {
      {"a tagged line of an algorithm we do not have is not an SFV line", "CRC32C (f) = 5f762674\n", "list.txt",
       "1 unsupported algorithm CRC32C\n"},
      {"... whatever its layout", "\\SHA3-256 (a\\nb) = " + std::string(sha256) + "\nBLAKE2b(c)= " + sha512 +
                                      "\nXXH32  (d) = 12345678\n",
       "set.sfv", "1 unsupported algorithm SHA3-256\n2 unsupported algorithm BLAKE2b\n3 unsupported algorithm XXH32\n"},
      {"a list named for BLAKE2 holds no value we can check untagged",
       std::string(sha512) + "  a\n" + crc32 + "  b\nb 352441c2\nSHA256 (c) = " + sha256 + "\n", "B2SUMS",
       "1 unsupported algorithm BLAKE2b\n2 unsupported algorithm BLAKE2b\n3 unsupported algorithm BLAKE2b\n"},
      {"a value that starts a tagged-looking line is a two-column line", std::string(md5) + " (a) = x\n", "list.txt", ""},
      {"shasum's universal newlines and bits modes", std::string(sha1) + " Ua b\n" + sha256 + " ^c\n", "list.txt",
       "1 shasum's universal newlines mode (U) is not supported\n2 shasum's bits mode (^) is not supported\n"},
      {"... but an MD5 name that starts with U is a name", std::string(md5) + " Ufoo\n", "list.txt", ""},
      {"a line of our tag with a value of another length", std::string("SHA1 (a) = ") + md5 + "\n", "list.txt",
       "1 no check-sum layout\n"},
      // No name holds a NUL byte: every layout with one in its name, escaped or not, is improper,
      // and the reasons that name such a line otherwise stand.
      {"NUL bytes in the names of every layout",
       std::string(md5) + "  a\0b\n\\"s + md5 + "  a\0\\nb\n"s + "MD5 (a\0b) = "s + md5 + "\na\0b "s + crc32 +
           "\nSHA3-256 (a\0b) = "s + sha256 + "\n" + sha1 + " Ua\0b\n"s,
       "list.txt",
       "1 no check-sum layout\n2 no check-sum layout\n3 no check-sum layout\n4 no check-sum layout\n"
       "5 unsupported algorithm SHA3-256\n6 shasum's universal newlines mode (U) is not supported\n"},
      // Opened as a C string, the name would be cut at the NUL byte and another file checked.
      {"a report block whose name holds a NUL byte", "a\0b\n    CRC32: "s + crc32 + "\n\n", "list.txt",
       "1 report block whose name holds a NUL byte\n"},
  };
  for (const auto& c : cases) {
    SumParseOptions options;
    options.file_name = c.file_name;
    const SumFile sums = ParseSumText(c.text, options);
    std::string problems;
    // Entries are not looked at here, so an empty expected text says only that no line was
    // reported as improper.
    for (const SumProblem& problem : sums.improper) problems += std::to_string(problem.line) + " " + problem.reason + "\n";
    EXPECT_EQ(problems, c.expected) << c.what;
  }
}

TEST(SumFile, EscapesAsCoreutils) {
  // Blanks, asterisks and parentheses have a role in some layouts but need no escape; backslash,
  // line feed and carriage return do.
  EXPECT_FALSE(NeedsEscape("a b*(x)"));
  EXPECT_TRUE(NeedsEscape("a\\b"));
  EXPECT_TRUE(NeedsEscape("a\nb"));
  EXPECT_TRUE(NeedsEscape("a\rb"));
  EXPECT_EQ(EscapeName("a\\b\nc\rd"), "a\\\\b\\nc\\rd");
  // The fourth name is two backslashes and an n. Escaped, it has four backslashes before the n,
  // and reading it back must not turn the last of them and the n into a line feed.
  for (const std::string name : {"", "plain", "a\\b\nc\rd", "\\\\n", "tab\tand \xff byte"})
    EXPECT_EQ(UnescapeName(EscapeName(name)), name) << EscapeName(name);
  // Refused are an escape other than the three in use, a backslash with nothing after it, and a
  // NUL byte. The last text gives its length, 5, because it would otherwise end at the NUL.
  for (const std::string text : {std::string("a\\tb"), std::string("end\\"), std::string("nul\0x", 5)}) EXPECT_FALSE(UnescapeName(text)) << text;
}

TEST(SumFile, NamesAreRelativeToTheSumFilesFolder) {
  test_support::TempDir dir;
  const std::string list =
      dir.write("list.md5", std::string(md5) + "  a b\n" + md5 + "  /abs/c\n" + md5 + "  sub/d\n");
  const SumFile sums = ReadSumFile(list);
  // The entries are indexed below, so a wrong count has to end the test.
  ASSERT_EQ(sums.entries.size(), 3u);
  EXPECT_EQ(sums.source, list);
  // The name stays as the file gives it, for display, while the path is what the folder has been
  // applied to.
  EXPECT_EQ(sums.entries[0].name, "a b");
  EXPECT_EQ(sums.entries[0].path, (dir.path() / "a b").string());
  // An absolute name is not joined to the folder.
  EXPECT_EQ(sums.entries[1].path, "/abs/c");
  EXPECT_EQ(sums.entries[2].path, (dir.path() / "sub/d").string());
}

// Read as a stream, a piece at a time, a sum file gives what the whole text gives, wherever its
// blocks of 64 KiB cut its lines and report blocks, whatever the piece asked for.
TEST(SumFile, ReadAsAStreamItGivesWhatTheWholeTextGives) {
  const std::uint64_t seed = test_support::test_seed();
  std::mt19937_64 random(seed);
  std::string text = "\xEF\xBB\xBF";
  // 600000 bytes span more than nine blocks of 64 KiB, and the varied line lengths move the cuts
  // to different places within lines and report blocks.
  for (int i = 0; text.size() < 600000; ++i) {
    // One name in five contains two blanks in a row, which must not be mistaken for the gap
    // between value and name.
    const std::string name = "f" + std::to_string(i) + (random() % 5 == 0 ? " with  blanks" : "");
    // Of the eight kinds, the failed block, the junk line and the CRC32C line are improper, and
    // the comment adds nothing but line numbers. The rest give one entry each, with LF and CR LF
    // line ends mixed.
    switch (random() % 8) {
      case 0: text += std::string(md5) + "  " + name + "\n"; break;
      case 1: text += "SHA1 (" + name + ") = " + sha1 + "\r\n"; break;
      case 2: text += "/data/" + name + "\n    CRC32: " + crc32 + "\n      MD5: " + md5 + "\n\n"; break;
      case 3: text += name + "\n*** file changed while read\n\n    CRC32: " + crc32 + "\n\n"; break;
      case 4: text += "junk " + name + "\n"; break;
      case 5: text += "# comment\n\n"; break;
      case 6: text += "CRC32C (" + name + ") = 12345678\n"; break;
      default: text += std::string(sha256) + "  " + name + "\n";
    }
  }
  // The final entry has no line feed to complete it, so the reader must still hand it out at the
  // end of the file.
  text += std::string(md5) + "  last without a line end";
  test_support::TempDir dir;
  const std::string list = dir.write("list.txt", text);
  SumParseOptions options;
  // The name and folder must match what the reader works out from the path, or the two results
  // could differ for reasons other than the cutting.
  options.file_name = list;
  options.folder = dir.path().string();
  const std::string whole = describe(ParseSumText(text, options));
  // The small sizes make the reader stop often, so it has to carry its position and line count
  // from one call to the next.
  for (const std::size_t piece : {std::size_t{1}, std::size_t{7}, std::size_t{4096}}) {
    SumReader reader(list);
    SumFile all;
    std::size_t pieces = 0;
    while (!reader.done()) {
      SumFile next = reader.Next(piece);
      EXPECT_EQ(next.source, list);
      // describe() does not show the folder, so it is checked on each piece.
      EXPECT_EQ(next.folder, dir.path().string());
      all.entries.insert(all.entries.end(), next.entries.begin(), next.entries.end());
      all.improper.insert(all.improper.end(), next.improper.begin(), next.improper.end());
      ++pieces;
    }
    // describe() lists the improper lines after the entries, so the order of pieces does not matter.
    EXPECT_EQ(describe(all), whole) << piece << " " << test_support::seed_note(seed);
    // A single piece would mean that the text was never read in parts, and the comparison above
    // would show nothing about streaming.
    EXPECT_GT(pieces, 1u);
  }
}

TEST(SumFile, AStreamEndsWithAnErrorAtALineTooLongForASumFile) {
  test_support::TempDir dir;
  // The second line is ten bytes over the limit and has no line end, so the reader has to give up
  // by length instead of waiting for one.
  const std::string list = dir.write("list.md5", std::string(md5) + "  a\n" + std::string(SumReader::MaxLine + 10, 'x'));
  SumReader reader(list);
  // The valid first line may be handed out before the error, so the loop goes on until a piece
  // carries an error or the reader is done.
  SumFile piece = reader.Next(4096);
  while (!reader.done() && piece.error.empty()) piece = reader.Next(4096);
  EXPECT_TRUE(reader.done());
  // The message counts lines from 1, as entries do, and gives the limit in bytes: 1048576 is 1024
  // * 1024.
  EXPECT_EQ(piece.error, "line 2 is longer than 1048576 bytes: not a sum file");
  // A file without line ends that never ends.
  SumReader zero("/dev/zero");
  // One call must be enough to end this: the input holds no line feed and never runs out, so the
  // length limit alone stops the reading.
  SumFile endless = zero.Next(4096);
  EXPECT_TRUE(zero.done());
  EXPECT_NE(endless.error.find("is longer than"), std::string::npos) << endless.error;
  SumReader missing((dir.path() / "missing").string());
  // A file that cannot be opened is reported by the first piece, in the system's own words, and
  // the reader is then done, so a loop on done() ends.
  EXPECT_EQ(missing.Next(1).error, "No such file or directory");
  EXPECT_TRUE(missing.done());
}

TEST(SumFile, ASumFileThatCannotBeReadSaysSo) {
  test_support::TempDir dir;
  const SumFile missing = ReadSumFile((dir.path() / "nothing.sha256").string());
  EXPECT_FALSE(missing.error.empty());
  EXPECT_TRUE(missing.entries.empty());
  // On Linux a folder can be opened for reading and fails only when it is read, so this reaches a
  // different failure from the missing file above.
  const SumFile folder = ReadSumFile(dir.path().string());
  EXPECT_FALSE(folder.error.empty());
}

}  // namespace
