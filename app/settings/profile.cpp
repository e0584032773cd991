// The window's settings file over the INI text functions and the whole-file replacement: the
// profile-file calls, the settings path rule and the choices' keys in their orders.
#include "app/settings/profile.h"

#include <array>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <vector>

#include <pwd.h>
#include <unistd.h>

#ifndef QUORVEL_INSTALL_BINDIR
// Applies only when the build does not define the folder itself.
#define QUORVEL_INSTALL_BINDIR "/usr/local/bin"
#endif

namespace {

constexpr std::string_view options_section = "Options";

// Gives a folder that can be handed to a system call: "a.INI" gives ".", "/a.INI" gives "/" and
// "/etc/a.INI" gives "/etc".
std::string folder_of(std::string_view path) {
  const std::size_t slash = path.rfind('/');
  if (slash == std::string_view::npos) return ".";
  return slash == 0 ? "/" : std::string(path.substr(0, slash));
}

std::string name_of(std::string_view path) {
  const std::size_t slash = path.rfind('/');
  return std::string(slash == std::string_view::npos ? path : path.substr(slash + 1));
}

// One change of the file through ChangeFile; a failure raises IniFileError.
void change(const std::string& path, ReplaceSeam* disk, const FileEdit& edit) {
  if (const int error = ChangeFile(path, edit, disk); error != 0) throw IniFileError(path, error);
}

}  // namespace

IniFileError::IniFileError(const std::string& path, int error)
    : std::runtime_error("Unable to write to " + path), error_(error) {}

// Reads the whole file anew on each call, so a change on disk shows at the next lookup. A file
// that cannot be read gives the default, just as a missing key does.
std::string IniFile::ReadString(std::string_view section, std::string_view key, std::string_view default_value) const {
  std::string content;
  if (ReadWholeFile(path_, content, disk_) != 0) return std::string(default_value);
  return IniReadString(content, section, key, default_value);
}

bool IniFile::ReadBool(std::string_view section, std::string_view key, bool default_value) const {
  // A missing key comes back as "", which is no number, so it ends in the default just like an
  // unreadable value.
  return ProfileBool(ReadString(section, key, ""), default_value);
}

void IniFile::WriteString(std::string_view section, std::string_view key, std::string_view value) {
  // Checked before the file is touched: a line end inside a name or value would split the entry
  // into further lines and change what later reads find.
  if (!IniWritable(section, key, value)) throw IniFileError(path_, EINVAL);
  change(path_, disk_, [&](const std::string& content, bool) -> std::optional<std::string> {
    return IniWrite(content, section, key, value);
  });
}

void IniFile::WriteBool(std::string_view section, std::string_view key, bool value) {
  WriteString(section, key, value ? "1" : "0");
}

void IniFile::EraseSection(std::string_view section) {
  change(path_, disk_, [&](const std::string& content, bool exists) -> std::optional<std::string> {
    // Nothing is returned both for an absent file and for a text without the section. A text that
    // held only this section gives an empty string instead, which is a real edit.
    if (!exists) return std::nullopt;
    return IniEraseSection(content, section);
  });
}

std::string ExecutablePath() {
  std::vector<char> buffer(PATH_MAX);
  while (true) {
    const ssize_t length = ::readlink("/proc/self/exe", buffer.data(), buffer.size());
    if (length < 0) return {};
    // readlink cuts a long path without an error and adds no terminating zero. A length equal to
    // the buffer's may therefore be a cut path, and only a shorter one is accepted; otherwise the
    // buffer doubles and the call is repeated.
    if (static_cast<std::size_t>(length) < buffer.size()) return std::string(buffer.data(), static_cast<std::size_t>(length));
    buffer.resize(buffer.size() * 2);
  }
}

std::string SettingsPathFor(std::string_view executable_path) {
  const std::size_t slash = executable_path.rfind('/');
  const std::size_t dot = executable_path.rfind('.');
  std::string path(executable_path);
  // Only a dot behind the last slash starts an extension: "/opt/tool.bin" gives "/opt/tool.INI",
  // while "/opt/app.d/tool" keeps its whole name and gives "/opt/app.d/tool.INI".
  if (dot != std::string_view::npos && (slash == std::string_view::npos || dot > slash)) path.resize(dot);
  return path + ".INI";
}

// Tries XDG_CONFIG_HOME, then HOME, then the password database, and takes only absolute paths. An
// empty result means no user folder is known, which callers must test for.
std::string UserSettingsFolder() {
  // Relative values are to be ignored, as the XDG base-directory rules say.
  if (const char* config = std::getenv("XDG_CONFIG_HOME"); config != nullptr && config[0] == '/')
    return std::string(config) + "/quorvel";
  std::string home;
  if (const char* variable = std::getenv("HOME"); variable != nullptr && variable[0] == '/') {
    home = variable;
  } else {
    std::vector<char> buffer(16384);
    passwd entry {};
    passwd* found = nullptr;
    // getpwuid_r also returns 0 when the user has no entry, so found is tested too. The entry's
    // strings lie in buffer, hence the copy into home before buffer goes.
    if (::getpwuid_r(::geteuid(), &entry, buffer.data(), buffer.size(), &found) == 0 && found != nullptr &&
        found->pw_dir != nullptr && found->pw_dir[0] == '/')
      home = found->pw_dir;
  }
  if (home.empty()) return {};
  if (home.size() > 1 && home.back() == '/') home.pop_back();
  // Root alone becomes empty, so that "/" gives "/.config/quorvel" without a doubled slash.
  return (home == "/" ? "" : home) + "/.config/quorvel";
}

std::string_view InstallBinFolder() { return QUORVEL_INSTALL_BINDIR; }

bool InstalledExecutable(std::string_view executable_path, std::string_view install_bin_folder) {
  namespace fs = std::filesystem;
  // Lexical forms, so that "/usr//bin/" and "/usr/bin" compare equal; "/usr" itself is no
  // executable's folder but a name under it is.
  const fs::path executable = fs::path(executable_path).lexically_normal();
  // An empty path, as ExecutablePath gives on failure, also ends here.
  if (!executable.is_absolute()) return false;
  const fs::path folder = executable.parent_path();
  auto stripped = [](fs::path path) {
    std::string text = path.lexically_normal().string();
    while (text.size() > 1 && text.back() == '/') text.pop_back();
    return text;
  };
  const std::string folder_text = stripped(folder);
  // The slash in the prefix keeps a folder such as "/usrdata" from counting as one under "/usr".
  if (folder_text == "/usr" || folder_text.rfind("/usr/", 0) == 0) return true;
  return !install_bin_folder.empty() && folder_text == stripped(fs::path(install_bin_folder));
}

std::string ChooseSettingsPath(std::string_view executable_path, std::string_view install_bin_folder) {
  const std::string beside = SettingsPathFor(executable_path);
  const std::string folder = UserSettingsFolder();
  if (folder.empty()) return beside;
  const std::string in_user_folder = folder + "/" + name_of(beside);
  if (InstalledExecutable(executable_path, install_bin_folder)) return in_user_folder;
  std::string target;
  // Where the settings file is a link, the access test must look at the file it leads to and at
  // that file's folder. If the link cannot be resolved, the path itself is tested.
  if (ResolveLinks(beside, target) != 0) target = beside;
  // The same test as a save makes: a file that can be written (in place if need be), or a folder
  // that can take a new one.
  const bool writable = ::access(target.c_str(), F_OK) == 0 ? ::access(target.c_str(), W_OK) == 0
                                                            : ::access(folder_of(target).c_str(), W_OK | X_OK) == 0;
  // The unresolved path is returned, not target, which served only the test.
  return writable ? beside : in_user_folder;
}

WindowChoices DefaultChoices() {
  WindowChoices choices;
  choices.ticked = AlgorithmSet::All();
  return choices;
}

WindowChoices LoadChoices(const std::string& path, ReplaceSeam* disk) {
  WindowChoices choices = DefaultChoices();
  std::string content;
  if (ReadWholeFile(path, content, disk) != 0) return choices;
  // The first line of each key counts, as a lookup of that key alone would find it.
  // The algorithms' keys in their order, then "Base64" and "Upcase".
  constexpr std::size_t key_count = SettingsOrder.size() + 2;
  // The values are views into content, which must stay unchanged while they are used. An unset
  // slot means the key has not been seen; an empty value fills its slot, so with "MD5=" before
  // "MD5=0" the second line is ignored and MD5 takes its default.
  std::array<std::optional<std::string_view>, key_count> values;
  auto key_name = [](std::size_t i) -> std::string_view {
    if (i < SettingsOrder.size()) return AlgorithmName(SettingsOrder[i]);
    return i == SettingsOrder.size() ? "Base64" : "Upcase";
  };
  for (const IniEntry& entry : IniSectionEntries(content, options_section))
    for (std::size_t i = 0; i < key_count; ++i)
      if (!values[i] && IniSameName(entry.key, key_name(i))) values[i] = entry.value;
  auto value = [&](std::size_t i, bool default_value) { return ProfileBool(values[i].value_or(""), default_value); };
  // An algorithm without a readable number stays ticked: "MD5=0" unticks it, "MD5=no" does not.
  for (std::size_t i = 0; i < SettingsOrder.size(); ++i) choices.ticked.set(SettingsOrder[i], value(i, true));
  choices.base64 = value(SettingsOrder.size(), false);
  choices.upcase = value(SettingsOrder.size() + 1, false);
  return choices;
}

// Creates the folder only when the path lies directly in the user's settings folder; any other
// folder must already exist.
void SaveChoices(const std::string& path, const WindowChoices& choices, ReplaceSeam* disk) {
  if (const std::string folder = UserSettingsFolder(); !folder.empty() && folder_of(path) == folder)
    // For the user's eyes only.
    if (const int error = MakeFolders(folder, 0700, disk); error != 0) throw IniFileError(path, error);
  std::vector<std::pair<std::string_view, std::string_view>> entries;
  auto flag = [](bool value) -> std::string_view { return value ? "1" : "0"; };
  for (Algorithm algorithm : SettingsOrder) entries.emplace_back(AlgorithmName(algorithm), flag(choices.ticked.has(algorithm)));
  // These two stand in the opposite order to LoadChoices' slots, which does no harm because
  // loading matches keys by name.
  entries.emplace_back("Upcase", flag(choices.upcase));
  entries.emplace_back("Base64", flag(choices.base64));
  change(path, disk, [&](const std::string& content, bool) -> std::optional<std::string> {
    // Erasing and appending form a single edit, so the old section is not given up in a separate
    // write. Every copy of the section goes, along with any other keys in it, and the new one
    // stands at the end. Without an old section, the content is taken as it is.
    return IniAppendSection(IniEraseSection(content, options_section).value_or(content), options_section, entries);
  });
}
