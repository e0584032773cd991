// The INI text functions over strings: reads, writes and erases, each a row of text before, the
// call and the text after, across line ends, byte-order marks, case and untouched lines.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "app/settings/ini_text.h"

namespace {

using namespace std::string_literals;

// Gives the INI functions whole texts as strings and compares their results; no file is involved.
// The read, write and erase tests walk tables whose row names show up in a failure through
// SCOPED_TRACE. A written text is also read back, which ties IniWrite, IniWritable and
// IniReadString to the same rules. The byte-order mark below is joined to the texts with +, as it
// has to survive every change at the very start and counts as ordinary bytes elsewhere.
const std::string bom = "\xEF\xBB\xBF";

struct ReadCase {
  const char* name;
  // A std::string and not a char pointer, so that a row made with the s suffix can hold a NUL byte
  // without ending there.
  std::string text;
  const char* section;
  const char* key;
  // Nothing means that no such key was found, which is different from "", a key whose value is
  // empty.
  std::optional<std::string> value;
};

TEST(IniRead, FindsTheFirstLineOfTheKeyInTheSection) {
  // Names match without regard to case, and blanks around key and value are dropped: "  X =  v w
  // " under "[ a ]" gives "v w" for A and x. A section may come in several copies: when the first
  // [A] has no x, the search passes over [B] and finds x=2 in [a]. A mark in the middle of the
  // text becomes part of the key, so that line does not match.
  const ReadCase cases[] = {
      {"empty text", "", "A", "x", std::nullopt},
      {"plain", "[A]\nx=1\n", "A", "x", "1"},
      {"case of section and key", "[ a ]\n  X =  v w  \n", "A", "x", "v w"},
      {"other section", "[B]\nx=1\n", "A", "x", std::nullopt},
      {"key before any section", "x=1\n[A]\n", "A", "x", std::nullopt},
      {"first of two lines", "[A]\nx=1\nx=2\n", "A", "x", "1"},
      {"second copy of the section", "[A]\ny=1\n[B]\nx=0\n[a]\nx=2\n", "A", "x", "2"},
      {"CR LF", "[A]\r\nx=1\r\n", "A", "x", "1"},
      {"lone CR", "[A]\rx=1\ry=2", "A", "y", "2"},
      {"mark", bom + "[A]\nx=1", "A", "x", "1"},
      {"mark only at the start", "[A]\n" + bom + "x=1\n", "A", "x", std::nullopt},
      {"comment", "[A]\n;x=1\n", "A", "x", std::nullopt},
      {"no equals sign", "[A]\nx\n", "A", "x", std::nullopt},
      {"empty value", "[A]\nx=\n", "A", "x", ""},
      {"value holding '='", "[A]\nx=a=b\n", "A", "x", "a=b"},
      {"tab around the value", "[A]\nx=\t1\t\n", "A", "x", "1"},
      {"header with text behind", "[A] ; note\nx=1\n", "A", "x", "1"},
      {"unclosed header is no header", "[B]\n[A\nx=1\n", "A", "x", std::nullopt},
      {"NUL bytes kept in the value", "[A]\nx=a\0b\n"s, "A", "x", "a\0b"s},
      {"non-UTF-8 bytes", "[A]\nx=\xff\xfe\n", "A", "x", "\xff\xfe"},
  };
  for (const ReadCase& c : cases) {
    SCOPED_TRACE(c.name);
    const std::optional<std::string_view> found = IniRead(c.text, c.section, c.key);
    EXPECT_EQ(found ? std::optional<std::string>(std::string(*found)) : std::nullopt, c.value);
    // The default stands in only for a missing key: the row "x=" has to give "" and not "default".
    EXPECT_EQ(IniReadString(c.text, c.section, c.key, "default"), c.value.value_or("default"));
  }
}

TEST(IniSectionEntries, EveryKeyLineOfEveryCopyInOrder) {
  // The comment line and z=9 of the other section are left out, [a] counts as a second copy of A,
  // and "y = 2" loses its blanks.
  const std::string text = "[A]\nx=1\n;c=0\n[B]\nz=9\n[a]\ny = 2\nx=3\n";
  const std::vector<IniEntry> entries = IniSectionEntries(text, "A");
  std::vector<std::string> seen;
  for (const IniEntry& e : entries) seen.push_back(std::string(e.key) + "=" + std::string(e.value));
  EXPECT_EQ(seen, (std::vector<std::string>{"x=1", "y=2", "x=3"}));
  // A missing section gives an empty list, not an error.
  EXPECT_TRUE(IniSectionEntries(text, "C").empty());
}

struct WriteCase {
  const char* name;
  std::string before;
  const char* section;
  const char* key;
  const char* value;
  std::string after;
};

TEST(IniWrite, SetsTheKeyAndKeepsEveryOtherByte) {
  // A new line takes the first line end found in the text, and existing lines keep theirs: in
  // "[A]\r\nx=1\n" the added y=2 ends in CR LF while x=1 keeps its LF. A last line without an end
  // is given one first, or the new key would run on into it. A text with no line end at all gets
  // LF.
  const WriteCase cases[] = {
      {"empty text", "", "A", "x", "1", "[A]\nx=1\n"},
      {"new key", "[A]\nx=1\n", "A", "y", "2", "[A]\nx=1\ny=2\n"},
      {"key replaced in place, its case taken from the call", "[A]\n X = 1 \ny=2\n", "a", "x", "3", "[A]\nx=3\ny=2\n"},
      {"new key before the blank lines", "[A]\nx=1\n\n\n[B]\nk=v\n", "A", "y", "2", "[A]\nx=1\ny=2\n\n\n[B]\nk=v\n"},
      {"new section behind a blank line", "[B]\nk=v\n", "A", "x", "1", "[B]\nk=v\n\n[A]\nx=1\n"},
      {"new section after a blank last line", "[B]\nk=v\n\n", "A", "x", "1", "[B]\nk=v\n\n[A]\nx=1\n"},
      {"only the first copy of the section", "[A]\nx=1\n[a]\ny=2\n", "A", "y", "3", "[A]\nx=1\ny=3\n[a]\ny=2\n"},
      {"CR LF", "[A]\r\nx=1\r\n", "A", "y", "2", "[A]\r\nx=1\r\ny=2\r\n"},
      {"mark and CR LF", bom + "[A]\r\nx=1\r\n", "A", "y", "2", bom + "[A]\r\nx=1\r\ny=2\r\n"},
      {"mark and LF", bom + "[A]\nx=1\n", "A", "y", "2", bom + "[A]\nx=1\ny=2\n"},
      {"mark alone", bom, "A", "x", "1", bom + "[A]\nx=1\n"},
      {"no last line end", "[A]\r\nx=1", "A", "y", "2", "[A]\r\nx=1\r\ny=2\r\n"},
      {"mixed ends: the first one for new lines", "[A]\r\nx=1\n", "A", "y", "2", "[A]\r\nx=1\ny=2\r\n"},
      {"lone CR", "[A]\rx=1\r", "A", "y", "2", "[A]\rx=1\ry=2\r"},
      {"lone CR, no last line end", "[A]\rx=1", "A", "y", "2", "[A]\rx=1\ry=2\r"},
      {"CR then LF", "[A]\rx=1\n", "A", "y", "2", "[A]\rx=1\ny=2\r"},
      {"replaced key keeps its line end", "[A]\nx=1\r\ny=2\n", "A", "x", "0", "[A]\nx=0\r\ny=2\n"},
      {"comments and loose lines kept", "; c\nloose\n[A]\n;x=9\nx=1\n", "A", "x", "2", "; c\nloose\n[A]\n;x=9\nx=2\n"},
      {"key in another section untouched", "[B]\nx=1\n[A]\n", "A", "x", "2", "[B]\nx=1\n[A]\nx=2\n"},
  };
  for (const WriteCase& c : cases) {
    SCOPED_TRACE(c.name);
    // The write is tried only with names and values that IniWritable accepts; others could not be
    // read back as they were given.
    ASSERT_TRUE(IniWritable(c.section, c.key, c.value));
    const std::string after = IniWrite(c.before, c.section, c.key, c.value);
    EXPECT_EQ(after, c.after);
    // Reading takes the first match, so this also holds when a later copy has the key: with y=3
    // added to [A] and y=2 left in [a], the answer is 3.
    EXPECT_EQ(IniReadString(after, c.section, c.key, "none"), c.value);
  }
}

TEST(IniWritable, RefusesWhatWouldBreakALine) {
  // A line is split at its first equals sign, so a value may hold one but a key may not: key "x=y"
  // with value 1 would read back as x with "y=1". A line end in the value "1\n[B]" would start a
  // new section, and a key of blanks would be trimmed to nothing.
  const struct {
    const char* section;
    const char* key;
    const char* value;
    bool writable;
  } cases[] = {
      {"A", "x", "1", true},      {"A", "x", "", true},         {"A", "x", "a=b", true},
      {"A", "x", "1\n[B]", false}, {"A", "x", "1\r", false},    {"A\r", "x", "1", false},
      {"A\n", "x", "1", false},   {"A", "x=y", "1", false},     {"A", "", "1", false},
      {"A", "  ", "1", false},    {"A", "x\ny", "1", false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(IniWritable(c.section, c.key, c.value), c.writable) << c.section << "|" << c.key << "|" << c.value;
}

struct EraseCase {
  const char* name;
  std::string before;
  std::optional<std::string> after;  // nothing: no such section, no change
};

TEST(IniEraseSection, RemovesEveryCopyAndNothingElse) {
  // A section runs from its header to the next one, blank lines included, and lines ahead of the
  // first header belong to none. Erasing the only section gives "", which is a change, while a
  // text without the section gives nothing.
  const EraseCase cases[] = {
      {"empty text", "", std::nullopt},
      {"no such section", "[B]\nk=1", std::nullopt},
      {"the only section", "[A]\nx=1\n", ""},
      {"every copy, any case", "[A]\nx=1\n[Keep]\nk=1\n[a]\ny=2\n", "[Keep]\nk=1\n"},
      {"lines before any section kept", "; note\r\nloose\r\n[A]\r\nx=1\r\n\r\n[B]\r\nb=2", "; note\r\nloose\r\n[B]\r\nb=2"},
      {"blank lines of the section go with it", "[A]\nx=1\n\n[B]\n", "[B]\n"},
      {"mark kept", bom + "[A]\nx=1\n[B]\n", bom + "[B]\n"},
      {"lone CR", "[B]\rk=1\r[A]\rx=1\r", "[B]\rk=1\r"},
      {"header with blanks", "  [ a ]  \nx=1\n[B]\n", "[B]\n"},
  };
  for (const EraseCase& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(IniEraseSection(c.before, "A"), c.after);
  }
}

TEST(IniAppendSection, PartedByOneBlankLineInTheTextsLineEnd) {
  const std::vector<std::pair<std::string_view, std::string_view>> entries = {{"x", "1"}, {"y", "0"}};
  // The blank line is added only where it is needed: "[B]\nk=v" first gets its missing line end
  // and then the blank line, while a text already ending in a blank line gets neither. A text that
  // is empty or only a mark starts with the header directly.
  const std::pair<std::string, std::string> cases[] = {
      {"", "[A]\nx=1\ny=0\n"},
      {"[B]\nk=v\n", "[B]\nk=v\n\n[A]\nx=1\ny=0\n"},
      {"[B]\nk=v", "[B]\nk=v\n\n[A]\nx=1\ny=0\n"},
      {"[B]\nk=v\n\n", "[B]\nk=v\n\n[A]\nx=1\ny=0\n"},
      {"[B]\r\nk=v\r\n", "[B]\r\nk=v\r\n\r\n[A]\r\nx=1\r\ny=0\r\n"},
      {"[B]\rk=v\r", "[B]\rk=v\r\r[A]\rx=1\ry=0\r"},
      {bom, bom + "[A]\nx=1\ny=0\n"},
      {bom + "[B]\r\n", bom + "[B]\r\n\r\n[A]\r\nx=1\r\ny=0\r\n"},
      {"[B]\n  \t\n", "[B]\n  \t\n[A]\nx=1\ny=0\n"},  // a last line of blanks counts as blank
  };
  for (const auto& [before, after] : cases) EXPECT_EQ(IniAppendSection(before, "A", entries), after) << before;
}

TEST(IniSameName, AsciiCaseOnly) {
  EXPECT_TRUE(IniSameName("Options", "OPTIONS"));
  EXPECT_TRUE(IniSameName("", ""));
  EXPECT_FALSE(IniSameName("Options", "Option"));
  // The second bytes, 0xA9 and 0x89, also differ by 0x20 alone, so folding by that bit would
  // wrongly make the two equal.
  EXPECT_FALSE(IniSameName("\xc3\xa9", "\xc3\x89"));  // é and É: not ASCII, not folded
  EXPECT_FALSE(IniSameName("[", "{"));                 // 0x5B and 0x7B differ by the case bit only
}

}  // namespace
