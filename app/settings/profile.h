// The window's settings file: where it lives, the profile-file calls over it (read a key with a
// default, write a key, erase a section), and the choices it keeps. The text is edited by
// ini_text.h and the file replaced whole by app/core/file_replace.h.
#pragma once

#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>

#include "app/core/algorithms.h"
#include "app/core/file_replace.h"
#include "app/settings/ini_text.h"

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
// reads and scans it once, a write or an erase reads it, edits its text (ini_text.h) and replaces it
// once (ChangeFile: a temporary file beside it, fsynced and renamed over it, under a lock, owner,
// group and mode kept; a link followed and its target replaced).
class IniFile {
 public:
  // The disk is the real one unless a test gives its own; it must outlive the object.
  explicit IniFile(std::string path, ReplaceSeam* disk = nullptr) : path_(std::move(path)), disk_(disk) {}

  const std::string& FileName() const { return path_; }

  // The value of the key in the section, blanks around it removed; the default when the file, the
  // section or the key does not exist or the file cannot be read.
  [[nodiscard]] std::string ReadString(std::string_view section, std::string_view key,
                                       std::string_view default_value) const;
  // The value read as a boolean by ProfileBool.
  [[nodiscard]] bool ReadBool(std::string_view section, std::string_view key, bool default_value) const;

  // Sets the key, creating the file, the section and the key when they do not exist.
  void WriteString(std::string_view section, std::string_view key, std::string_view value);
  // "1" or "0".
  void WriteBool(std::string_view section, std::string_view key, bool value);
  // Removes the section with all its lines; a section or file that does not exist is no error.
  void EraseSection(std::string_view section);

 private:
  std::string path_;
  ReplaceSeam* disk_;
};

// The full path of the running executable ("" when the system cannot tell).
[[nodiscard]] std::string ExecutablePath();
// The executable's path with its extension replaced by ".INI": the extension is the part from the
// last "." behind the last "/", and a name without one gets ".INI" appended.
[[nodiscard]] std::string SettingsPathFor(std::string_view executable_path);
// The user's configuration folder for the settings: "$XDG_CONFIG_HOME/quorvel" where that variable
// holds an absolute path, else "~/.config/quorvel"; "" when there is no home folder either.
[[nodiscard]] std::string UserSettingsFolder();
// The folder that an installation puts the executables in, as the build was configured.
[[nodiscard]] std::string_view InstallBinFolder();
// Whether the executable is an installed one, whose folder belongs to the installation and not to
// the user: anything under /usr (the package manager's, /usr/local included), or the folder the
// build installs its executables in.
[[nodiscard]] bool InstalledExecutable(std::string_view executable_path, std::string_view install_bin_folder);
// Where the window keeps its settings. An installed executable keeps them in the user's folder
// (UserSettingsFolder(), which the first save makes), whoever runs it, root included: nothing is
// written beside it. Any other copy (a portable copy, the build folder) keeps them beside the
// executable (SettingsPathFor) where that file exists and can be written, or does not exist and its
// folder can be written; where it cannot, in the user's folder too. Beside the executable whenever
// there is no user folder.
[[nodiscard]] std::string ChooseSettingsPath(std::string_view executable_path,
                                             std::string_view install_bin_folder = InstallBinFolder());

// The user's choices that the settings file keeps.
struct WindowChoices {
  AlgorithmSet ticked;
  bool upcase = false;
  bool base64 = false;
  bool operator==(const WindowChoices&) const = default;
};

// The choices with no settings file: every check sum ticked, hexadecimal, lower case.
[[nodiscard]] WindowChoices DefaultChoices();
// Reads section "Options", reading and scanning the file once; a missing file, key or unreadable
// value gives the key's default.
[[nodiscard]] WindowChoices LoadChoices(const std::string& path, ReplaceSeam* disk = nullptr);
// Erases section "Options" and writes its thirteen keys in their fixed order at the end of the file,
// other sections untouched, as one replacement of the file (IniFile). A failure raises IniFileError
// and leaves the old file as it was; so does a lock that another process holds past the time limit.
// A file in UserSettingsFolder() gets that folder made first.
void SaveChoices(const std::string& path, const WindowChoices& choices, ReplaceSeam* disk = nullptr);
