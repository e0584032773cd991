// Profile (INI) files over POSIX: parse, edit in memory, replace the file atomically (a temporary
// file in the same folder, written, fsynced, renamed over the old one); the settings file's path,
// reading rule and key orders.
#include "app/profile.h"

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// One line of a profile file with its own line end ("\r\n", "\n", or "" for a last line without
// one), so that lines this layer does not touch are written back byte for byte.
struct Line {
  std::string text;
  std::string end;
};

constexpr std::string_view utf8_bom = "\xEF\xBB\xBF";

struct Profile {
  bool bom = false;
  // The line end for new lines: the file's first one, LF for a new file.
  std::string end = "\n";
  std::vector<Line> lines;
};

bool is_blank(char c) { return c == ' ' || c == '\t'; }

std::string_view trim(std::string_view text) {
  while (!text.empty() && is_blank(text.front())) text.remove_prefix(1);
  while (!text.empty() && is_blank(text.back())) text.remove_suffix(1);
  return text;
}

bool same_name(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

// The name of a "[section]" line.
std::optional<std::string_view> section_of(std::string_view line) {
  line = trim(line);
  if (line.size() < 2 || line.front() != '[') return std::nullopt;
  const std::size_t close = line.find(']');
  if (close == std::string_view::npos) return std::nullopt;
  return trim(line.substr(1, close - 1));
}

struct KeyValue {
  std::string_view key;
  std::string_view value;
};

// A "key=value" line; comments (";") and lines without "=" or without a key are not keys.
std::optional<KeyValue> key_of(std::string_view line) {
  const std::string_view trimmed = trim(line);
  if (trimmed.empty() || trimmed.front() == ';' || trimmed.front() == '[') return std::nullopt;
  const std::size_t equals = line.find('=');
  if (equals == std::string_view::npos) return std::nullopt;
  const std::string_view key = trim(line.substr(0, equals));
  if (key.empty()) return std::nullopt;
  return KeyValue{key, trim(line.substr(equals + 1))};
}

Profile parse(std::string_view content) {
  Profile profile;
  if (content.substr(0, utf8_bom.size()) == utf8_bom) {
    profile.bom = true;
    content.remove_prefix(utf8_bom.size());
  }
  bool end_known = false;
  while (!content.empty()) {
    const std::size_t feed = content.find('\n');
    Line line;
    if (feed == std::string_view::npos) {
      line.text = content;
      content = {};
    } else {
      const bool crlf = feed > 0 && content[feed - 1] == '\r';
      line.text = content.substr(0, crlf ? feed - 1 : feed);
      line.end = crlf ? "\r\n" : "\n";
      content.remove_prefix(feed + 1);
      if (!end_known) {
        profile.end = line.end;
        end_known = true;
      }
    }
    profile.lines.push_back(std::move(line));
  }
  return profile;
}

std::string render(const Profile& profile) {
  std::string out;
  if (profile.bom) out += utf8_bom;
  for (const Line& line : profile.lines) {
    out += line.text;
    out += line.end;
  }
  return out;
}

// The whole file; 0, or ENOENT for a file that does not exist, or another errno value.
int read_file(const std::string& path, std::string& content) {
  content.clear();
  int fd;
  // Non-blocking, so that a FIFO in the file's place cannot hang the window; it is refused below.
  do fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
  while (fd < 0 && errno == EINTR);
  if (fd < 0) return errno;
  struct stat info {};
  if (::fstat(fd, &info) != 0) {
    const int error = errno;
    ::close(fd);
    return error;
  }
  if (!S_ISREG(info.st_mode)) {
    ::close(fd);
    return EISDIR;
  }
  char buffer[16384];
  while (true) {
    const ssize_t got = ::read(fd, buffer, sizeof buffer);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) {
      const int error = errno;
      ::close(fd);
      return error;
    }
    if (got == 0) break;
    content.append(buffer, static_cast<std::size_t>(got));
  }
  ::close(fd);
  return 0;
}

int write_all(int fd, std::string_view data) {
  while (!data.empty()) {
    const ssize_t put = ::write(fd, data.data(), data.size());
    if (put < 0 && errno == EINTR) continue;
    if (put < 0) return errno;
    data.remove_prefix(static_cast<std::size_t>(put));
  }
  return 0;
}

std::string folder_of(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

// Replaces the file by the content so that a reader, a crash or a full disk finds either the old
// file or the new one whole, never a part: the content goes to a new file beside it, reaches the
// disk, and is then renamed over the old name.
int replace_file(const std::string& path, std::string_view content) {
  // A settings file kept as a link to another place stays a link: its target is replaced.
  std::string target = path;
  struct stat info {};
  if (::lstat(path.c_str(), &info) == 0 && S_ISLNK(info.st_mode)) {
    if (char* resolved = ::realpath(path.c_str(), nullptr)) {
      target = resolved;
      std::free(resolved);
    }
  }
  mode_t mode = 0666;  // less the umask, for a new file
  bool exists = false;
  if (::stat(target.c_str(), &info) == 0) {
    if (!S_ISREG(info.st_mode)) return EISDIR;
    // A rename would replace a file that its owner made read-only; respect the protection.
    if (::access(target.c_str(), W_OK) != 0) return errno;
    mode = info.st_mode & 07777;
    exists = true;
  }

  static std::atomic<unsigned> serial{0};
  std::string temporary;
  int fd = -1;
  for (int attempt = 0; attempt < 100 && fd < 0; ++attempt) {
    temporary = target + ".tmp-" + std::to_string(::getpid()) + "-" + std::to_string(serial++);
    do fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOCTTY, mode);
    while (fd < 0 && errno == EINTR);
    if (fd < 0 && errno != EEXIST) return errno;
  }
  if (fd < 0) return EEXIST;

  int error = 0;
  if (exists && ::fchmod(fd, mode) != 0) error = errno;
  if (error == 0) error = write_all(fd, content);
  if (error == 0 && ::fsync(fd) != 0) error = errno;
  if (::close(fd) != 0 && error == 0) error = errno;
  if (error == 0 && ::rename(temporary.c_str(), target.c_str()) != 0) error = errno;
  if (error != 0) {
    ::unlink(temporary.c_str());
    return error;
  }
  // The rename itself reaches the disk with the folder's entry; a failure here loses nothing.
  const int folder = ::open(folder_of(target).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (folder >= 0) {
    ::fsync(folder);
    ::close(folder);
  }
  return 0;
}

bool fits_on_a_line(std::string_view text) { return text.find_first_of("\r\n") == std::string_view::npos; }

// A key of the settings file and its Algorithm, in the order of LoadIni and SaveIni.
struct AlgorithmKey {
  const char* key;
  Algorithm algorithm;
};

constexpr AlgorithmKey algorithm_keys[] = {
    {"Adler32", Algorithm::Adler32}, {"CRC16", Algorithm::CRC16},         {"CRC32", Algorithm::CRC32},
    {"CRC64", Algorithm::CRC64},     {"MD5", Algorithm::MD5},             {"SHA1", Algorithm::SHA1},
    {"SHA224", Algorithm::SHA224},   {"SHA256", Algorithm::SHA256},       {"SHA384", Algorithm::SHA384},
    {"SHA512", Algorithm::SHA512},   {"Whirlpool", Algorithm::Whirlpool},
};
static_assert(std::size(algorithm_keys) == AlgorithmCount);

constexpr std::string_view options_section = "Options";

}  // namespace

IniFileError::IniFileError(const std::string& path, int error)
    : std::runtime_error("Unable to write to " + path), error_(error) {}

std::string IniFile::ReadString(std::string_view section, std::string_view key, std::string_view default_value) const {
  std::string content;
  if (read_file(path_, content) != 0) return std::string(default_value);
  const Profile profile = parse(content);
  bool inside = false;
  for (const Line& line : profile.lines) {
    if (auto name = section_of(line.text)) {
      inside = same_name(*name, section);
      continue;
    }
    if (!inside) continue;
    if (auto entry = key_of(line.text); entry && same_name(entry->key, key)) return std::string(entry->value);
  }
  return std::string(default_value);
}

bool IniFile::ReadBool(std::string_view section, std::string_view key, bool default_value) const {
  return ProfileBool(ReadString(section, key, ""), default_value);
}

void IniFile::WriteString(std::string_view section, std::string_view key, std::string_view value) {
  if (!fits_on_a_line(section) || !fits_on_a_line(key) || !fits_on_a_line(value) ||
      key.find('=') != std::string_view::npos || trim(key).empty())
    throw IniFileError(path_, EINVAL);
  std::string content;
  // A file that exists but cannot be read is not rewritten: its other lines would be lost.
  if (const int error = read_file(path_, content); error != 0 && error != ENOENT) throw IniFileError(path_, error);
  Profile profile = parse(content);
  std::string line_text(key);
  line_text += '=';
  line_text += value;

  std::size_t header = profile.lines.size();
  for (std::size_t i = 0; i < profile.lines.size(); ++i)
    if (auto name = section_of(profile.lines[i].text); name && same_name(*name, section)) {
      header = i;
      break;
    }

  if (header == profile.lines.size()) {
    std::vector<Line>& lines = profile.lines;
    if (!lines.empty()) {
      if (lines.back().end.empty()) lines.back().end = profile.end;
      // A blank line between sections, as people write them.
      if (!trim(lines.back().text).empty()) lines.push_back({"", profile.end});
    }
    std::string header_text = "[";
    header_text += section;
    header_text += ']';
    lines.push_back({std::move(header_text), profile.end});
    lines.push_back({std::move(line_text), profile.end});
  } else {
    std::size_t last_filled = header;
    bool replaced = false;
    for (std::size_t i = header + 1; i < profile.lines.size() && !section_of(profile.lines[i].text); ++i) {
      if (auto entry = key_of(profile.lines[i].text); entry && same_name(entry->key, key)) {
        profile.lines[i].text = std::move(line_text);
        replaced = true;
        break;
      }
      if (!trim(profile.lines[i].text).empty()) last_filled = i;
    }
    if (!replaced) {
      // New keys go behind the section's last line that holds anything, before the blank lines
      // that part it from the next section.
      Line& before = profile.lines[last_filled];
      if (before.end.empty()) before.end = profile.end;
      profile.lines.insert(profile.lines.begin() + static_cast<std::ptrdiff_t>(last_filled) + 1,
                           Line{std::move(line_text), profile.end});
    }
  }
  if (const int error = replace_file(path_, render(profile)); error != 0) throw IniFileError(path_, error);
}

void IniFile::WriteBool(std::string_view section, std::string_view key, bool value) {
  WriteString(section, key, value ? "1" : "0");
}

void IniFile::EraseSection(std::string_view section) {
  std::string content;
  const int read_error = read_file(path_, content);
  if (read_error == ENOENT) return;
  if (read_error != 0) throw IniFileError(path_, read_error);
  Profile profile = parse(content);
  std::vector<Line> kept;
  bool inside = false;
  bool erased = false;
  for (Line& line : profile.lines) {
    if (auto name = section_of(line.text)) inside = same_name(*name, section);
    if (inside) {
      erased = true;
      continue;
    }
    kept.push_back(std::move(line));
  }
  if (!erased) return;
  profile.lines = std::move(kept);
  if (const int error = replace_file(path_, render(profile)); error != 0) throw IniFileError(path_, error);
}

std::optional<std::int32_t> ProfileInteger(std::string_view text) {
  std::string buffer;
  if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
    buffer = "$";
    buffer += text.substr(2);
    text = buffer;
  }
  std::size_t i = 0;
  while (i < text.size() && text[i] == ' ') ++i;
  if (i == text.size()) return std::nullopt;

  if (text[i] == '$') {
    if (++i == text.size()) return std::nullopt;
    std::uint64_t value = 0;
    for (; i < text.size(); ++i) {
      const char c = text[i];
      int digit;
      if (c >= '0' && c <= '9') digit = c - '0';
      else if (c >= 'a' && c <= 'f') digit = c - 'a' + 10;
      else if (c >= 'A' && c <= 'F') digit = c - 'A' + 10;
      else return std::nullopt;
      value = value * 16 + static_cast<std::uint64_t>(digit);
      if (value > 0xFFFFFFFFu) return std::nullopt;
    }
    return static_cast<std::int32_t>(static_cast<std::uint32_t>(value));
  }

  bool negative = false;
  if (text[i] == '+' || text[i] == '-') negative = text[i++] == '-';
  if (i == text.size()) return std::nullopt;
  std::int64_t value = 0;
  for (; i < text.size(); ++i) {
    const char c = text[i];
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + (c - '0');
    if (value > std::int64_t{INT32_MAX} + 1) return std::nullopt;
  }
  if (negative) value = -value;
  if (value > INT32_MAX) return std::nullopt;
  return static_cast<std::int32_t>(value);
}

bool ProfileBool(std::string_view text, bool default_value) {
  const std::optional<std::int32_t> value = ProfileInteger(text);
  return value ? *value != 0 : default_value;
}

std::string ExecutablePath() {
  std::vector<char> buffer(PATH_MAX);
  while (true) {
    const ssize_t length = ::readlink("/proc/self/exe", buffer.data(), buffer.size());
    if (length < 0) return {};
    if (static_cast<std::size_t>(length) < buffer.size()) return std::string(buffer.data(), static_cast<std::size_t>(length));
    buffer.resize(buffer.size() * 2);
  }
}

std::string SettingsPathFor(std::string_view executable_path) {
  const std::size_t slash = executable_path.rfind('/');
  const std::size_t dot = executable_path.rfind('.');
  std::string path(executable_path);
  if (dot != std::string_view::npos && (slash == std::string_view::npos || dot > slash)) path.resize(dot);
  return path + ".INI";
}

WindowChoices DefaultChoices() {
  WindowChoices choices;
  choices.ticked.fill(true);
  return choices;
}

WindowChoices LoadChoices(const std::string& path) {
  const IniFile ini(path);
  WindowChoices choices;
  for (const AlgorithmKey& entry : algorithm_keys)
    choices.ticked[static_cast<int>(entry.algorithm)] = ini.ReadBool(options_section, entry.key, true);
  choices.base64 = ini.ReadBool(options_section, "Base64", false);
  choices.upcase = ini.ReadBool(options_section, "Upcase", false);
  return choices;
}

void SaveChoices(const std::string& path, const WindowChoices& choices) {
  IniFile ini(path);
  ini.EraseSection(options_section);
  for (const AlgorithmKey& entry : algorithm_keys)
    ini.WriteBool(options_section, entry.key, choices.ticked[static_cast<int>(entry.algorithm)]);
  ini.WriteBool(options_section, "Upcase", choices.upcase);
  ini.WriteBool(options_section, "Base64", choices.base64);
}
