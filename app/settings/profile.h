// Profile (INI) files and the window's settings file: sections of "key=value" lines, read with a
// default, rewritten by one atomic replacement per change under an advisory lock; the settings path
// beside the executable or in the user's configuration folder, and the boolean reading rule
// (decimal or "$"/"0x" hexadecimal signed 32-bit integers, non-zero is true).
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>

#include "app/core/algorithms.h"

// Raised by a write or an erase that could not be done; the message is "Unable to write to <path>".
class IniFileError : public std::runtime_error {
 public:
  IniFileError(const std::string& path, int error);
  // The errno value of the failure.
  int error() const { return error_; }

 private:
  int error_;
};

// A step that the profile layer takes on the disk.
enum class DiskStep {
  Lock,             // the advisory lock on the file's folder (or on the file itself)
  Read,             // reading the whole file, once per change or load
  RemoveStale,      // removing a temporary file left by a save that was killed
  MakeFolder,       // making the user's configuration folder
  CreateTemporary,  // the new file beside the old one
  Chown,            // giving the new file the old one's owner and group
  Write,            // the new content, into the temporary file or, in the fallback, the file itself
  Sync,             // fsync of the written file
  Close,
  Rename,           // the temporary file over the old name: the moment of the change
  SyncFolder,       // fsync of the folder, so that the rename itself lasts
  Remove,           // removing the temporary file of a save that failed
  Allocate,         // in the fallback: room for a longer content before anything is overwritten
  Truncate,         // in the fallback: cutting the file to the new content's length
};

// The profile layer's way to the disk. Every step is announced, with the file it concerns, before
// it is taken; the default lets every step be taken. Tests record the steps, fail one as the
// system would, or stop the process between two of them.
class ProfileDisk {
 public:
  virtual ~ProfileDisk() = default;
  // 0 to take the step, or the errno value with which it fails instead.
  virtual int Before(DiskStep step, const std::string& path);
};

// One profile file, named by its full path. Every call works on the file as it is on disk: a read
// reads and scans it once, a write or an erase reads it, edits it in memory and replaces it once.
// Sections and keys match without regard to ASCII case; a line ends in LF, CR LF or a lone CR, and
// the file may begin with a UTF-8 byte-order mark. Lines of other sections, comments and blank
// lines are kept as they were, and so are the file's line ends and its mark.
//
// A change is one replacement: the new content goes to a temporary file beside the old one
// ("<name>.tmp-<pid>-<n>"), is fsynced, and is renamed over the old name, so that a reader, a kill
// or a full disk finds the old file or the new one whole. The old file's mode, owner and group
// carry over; a link is followed and its target replaced. Changes are serialised by an flock on the
// file's folder (the file itself where the folder cannot be opened); under it, temporary files
// that killed saves left behind are removed. Where the folder cannot take the temporary file but
// the file itself can be written, or where the owner cannot be carried over, the file is rewritten
// in place instead: room for the new content is reserved first and the old content is put back
// when a write fails.
class IniFile {
 public:
  // The disk is the real one unless a test gives its own; it must outlive the object.
  explicit IniFile(std::string path, ProfileDisk* disk = nullptr) : path_(std::move(path)), disk_(disk) {}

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
  ProfileDisk* disk_;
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
// The user's configuration folder for the settings: "$XDG_CONFIG_HOME/quorvel" where that variable
// holds an absolute path, else "~/.config/quorvel"; "" when there is no home folder either.
std::string UserSettingsFolder();
// Where the window keeps its settings. Beside the executable (SettingsPathFor) where that file
// exists and can be written, or does not exist and its folder can be written: a portable copy keeps
// its settings with it. Otherwise, as for an installed program, the file of the same name in
// UserSettingsFolder(), which the first save makes.
std::string ChooseSettingsPath(std::string_view executable_path);

// The user's choices that the settings file keeps.
struct WindowChoices {
  // Indexed by Algorithm.
  std::array<bool, AlgorithmCount> ticked{};
  bool upcase = false;
  bool base64 = false;
};

// The choices with no settings file: every check sum ticked, hexadecimal, lower case.
WindowChoices DefaultChoices();
// Reads section "Options", reading and scanning the file once; a missing file, key or unreadable
// value gives the key's default.
WindowChoices LoadChoices(const std::string& path, ProfileDisk* disk = nullptr);
// Erases section "Options" and writes its thirteen keys in their fixed order at the end of the file,
// other sections untouched, as one replacement of the file (IniFile). A failure raises IniFileError
// and leaves the old file as it was. A file in UserSettingsFolder() gets that folder made first.
void SaveChoices(const std::string& path, const WindowChoices& choices, ProfileDisk* disk = nullptr);
