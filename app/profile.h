// Profile (INI) files and the window's settings file: sections of "key=value" lines, read with a
// default, written by atomic replacement; the settings path beside the executable and the boolean
// reading rule (decimal or "$"/"0x" hexadecimal signed 32-bit integers, non-zero is true).
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>

#include "app/algorithms.h"

// Raised by a write or an erase that could not be done; the message is "Unable to write to <path>".
class IniFileError : public std::runtime_error {
 public:
  IniFileError(const std::string& path, int error);
  // The errno value of the failure.
  int error() const { return error_; }

 private:
  int error_;
};

// One profile file, named by its full path. Every call works on the file as it is on disk: a read
// parses it afresh, a write or an erase rewrites it whole. Sections and keys match without regard
// to ASCII case; lines may end in LF or CR LF and the file may begin with a UTF-8 byte-order mark.
// Lines of other sections, comments and blank lines are kept as they were, and so are the file's
// line ends and its mark.
class IniFile {
 public:
  explicit IniFile(std::string path) : path_(std::move(path)) {}

  const std::string& FileName() const { return path_; }

  // The value of the key in the section, blanks around it removed; the default when the file, the
  // section or the key does not exist or the file cannot be read.
  std::string ReadString(std::string_view section, std::string_view key, std::string_view default_value) const;
  // The value read as a boolean by ProfileBool.
  bool ReadBool(std::string_view section, std::string_view key, bool default_value) const;

  // Sets the key, creating the file, the section and the key when they do not exist.
  void WriteString(std::string_view section, std::string_view key, std::string_view value);
  // "1" or "0".
  void WriteBool(std::string_view section, std::string_view key, bool value);
  // Removes the section with all its lines; a section or file that does not exist is no error.
  void EraseSection(std::string_view section);

 private:
  std::string path_;
};

// The reading rule for a boolean: a text longer than two characters that starts with "0x" or "0X"
// is read as "$" and the rest; then leading blanks are skipped, and the text must be an optional
// "+" or "-" and decimal digits within the signed 32-bit range, or "$" and hexadecimal digits of at
// most 32 bits (the top bit set giving a negative number), with nothing after the digits. Anything
// else gives the default; a number gives true exactly when it is not 0.
bool ProfileBool(std::string_view text, bool default_value);
// The same text as a signed 32-bit integer, or nothing when it is not one.
std::optional<std::int32_t> ProfileInteger(std::string_view text);

// The full path of the running executable ("" when the system cannot tell).
std::string ExecutablePath();
// The executable's path with its extension replaced by ".INI": the extension is the part from the
// last "." behind the last "/", and a name without one gets ".INI" appended.
std::string SettingsPathFor(std::string_view executable_path);

// The user's choices that the settings file keeps.
struct WindowChoices {
  // Indexed by Algorithm.
  std::array<bool, AlgorithmCount> ticked{};
  bool upcase = false;
  bool base64 = false;
};

// The choices with no settings file: every check sum ticked, hexadecimal, lower case.
WindowChoices DefaultChoices();
// Reads section "Options"; a missing file, key or unreadable value gives the key's default.
WindowChoices LoadChoices(const std::string& path);
// Erases section "Options" and writes its thirteen keys in their fixed order; the first write that
// fails raises IniFileError and no further key is written.
void SaveChoices(const std::string& path, const WindowChoices& choices);
