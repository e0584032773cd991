// INI text as pure string functions: sections of "key=value" lines, read, edited and written back
// with every line this layer does not touch kept byte for byte; and the reading rule for booleans
// (decimal or "$"/"0x" hexadecimal signed 32-bit integers, non-zero is true).
//
// Sections and keys match without regard to ASCII case, with blanks around them ignored; a line
// ends in LF, CR LF or a lone CR, and the text may begin with a UTF-8 byte-order mark. New lines
// take the text's first line end (LF for a text without any); the mark and the other line ends
// stay as they were.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

// One key and its value, blanks around both removed; views into the text they were read from.
struct IniEntry {
  std::string_view key;
  std::string_view value;
};

// ASCII case-insensitive equality, as section and key names compare.
[[nodiscard]] bool IniSameName(std::string_view a, std::string_view b);

// The key's value in the section: the first line of that key in the first copy of the section that
// has it; nothing where the section or the key does not exist.
[[nodiscard]] std::optional<std::string_view> IniRead(std::string_view text, std::string_view section,
                                                      std::string_view key);
// The same with a default in place of nothing.
[[nodiscard]] std::string IniReadString(std::string_view text, std::string_view section, std::string_view key,
                                        std::string_view default_value);
// Every key line of every copy of the section, in the order of the text. One pass, so that a caller
// wanting many keys reads a large text once.
[[nodiscard]] std::vector<IniEntry> IniSectionEntries(std::string_view text, std::string_view section);

// Whether the section, key and value can be written: none holds a line end, and the key is not
// blank and holds no "=". IniWrite takes only such names.
[[nodiscard]] bool IniWritable(std::string_view section, std::string_view key, std::string_view value);
// The text with the key set: its first line in the section rewritten in place, or a new line behind
// the section's last line that holds anything (before the blank lines that part it from the next),
// or a new section at the end.
[[nodiscard]] std::string IniWrite(std::string_view text, std::string_view section, std::string_view key,
                                   std::string_view value);
// The text without every copy of the section; nothing when it has none.
[[nodiscard]] std::optional<std::string> IniEraseSection(std::string_view text, std::string_view section);
// The text with a new section of these keys at its end, parted from what stands before by a blank
// line.
[[nodiscard]] std::string IniAppendSection(std::string_view text, std::string_view section,
                                           const std::vector<std::pair<std::string_view, std::string_view>>& entries);

// The reading rule for a boolean: a text longer than two characters that starts with "0x" or "0X"
// is read as "$" and the rest; then leading blanks are skipped, and the text must be an optional
// "+" or "-" and decimal digits within the signed 32-bit range, or "$" and hexadecimal digits of at
// most 32 bits (the top bit set giving a negative number), with nothing after the digits. Anything
// else gives the default; a number gives true exactly when it is not 0.
[[nodiscard]] bool ProfileBool(std::string_view text, bool default_value);
// The same text as a signed 32-bit integer, or nothing when it is not one.
[[nodiscard]] std::optional<std::int32_t> ProfileInteger(std::string_view text);
