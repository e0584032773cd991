// Profile (INI) files over POSIX: read and scan once, edit in memory, replace the file once under an
// advisory lock (a temporary file in the same folder, written, fsynced, renamed over the old one);
// the settings file's path, reading rule and key orders.
#include "app/settings/profile.h"

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <vector>

#include <dirent.h>
#include <fcntl.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr std::string_view utf8_bom = "\xEF\xBB\xBF";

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

// One line of a profile file with its own line end ("\r\n", "\n", "\r", or "" for a last line
// without one), both views into the file's content, so that lines this layer does not touch are
// written back byte for byte.
struct Line {
  std::string_view text;
  std::string_view end;
};

// The content after its byte-order mark, if it has one.
std::string_view body_of(std::string_view content) {
  if (content.substr(0, utf8_bom.size()) == utf8_bom) content.remove_prefix(utf8_bom.size());
  return content;
}

// Takes the first line off the body. A lone CR ends a line as LF and CR LF do: a file from an
// editor that writes CR alone is lines, not one long line.
Line take_line(std::string_view& body) {
  const std::size_t stop = body.find_first_of("\r\n");
  Line line;
  if (stop == std::string_view::npos) {
    line.text = body;
    body = {};
    return line;
  }
  const std::size_t end_length = body[stop] == '\r' && stop + 1 < body.size() && body[stop + 1] == '\n' ? 2 : 1;
  line.text = body.substr(0, stop);
  line.end = body.substr(stop, end_length);
  body.remove_prefix(stop + end_length);
  return line;
}

// The line end for new lines: the file's first one, LF for a file without any.
std::string_view first_end(std::string_view content) {
  for (std::string_view body = body_of(content); !body.empty();)
    if (const Line line = take_line(body); !line.end.empty()) return line.end;
  return "\n";
}

// Calls f(line, inside) for every line in order, where inside tells whether the line belongs to the
// section (its header included). One pass, so that a large file costs time in proportion to it.
template <class F>
void scan(std::string_view content, std::string_view section, F&& f) {
  bool inside = false;
  for (std::string_view body = body_of(content); !body.empty();) {
    const Line line = take_line(body);
    if (auto name = section_of(line.text)) inside = same_name(*name, section);
    f(line, inside);
  }
}

// The content without every copy of the section; nothing when it has none.
std::optional<std::string> without_section(std::string_view content, std::string_view section) {
  std::string kept(content.substr(0, content.size() - body_of(content).size()));
  kept.reserve(content.size());
  bool erased = false;
  scan(content, section, [&](const Line& line, bool inside) {
    if (inside) {
      erased = true;
      return;
    }
    kept += line.text;
    kept += line.end;
  });
  if (!erased) return std::nullopt;
  return kept;
}

// Appends a new section at the end, parted from what stands before by a blank line.
void append_section(std::string& content, std::string_view section,
                    const std::vector<std::pair<std::string_view, std::string_view>>& entries) {
  const std::string end(first_end(content));
  const std::size_t body_start = content.size() - body_of(content).size();
  if (body_start < content.size()) {
    if (content.back() != '\n' && content.back() != '\r') content += end;
    std::string_view before = std::string_view(content).substr(body_start);
    // The last line's text: what stands between the two last line ends.
    before.remove_suffix(before.size() >= 2 && before.substr(before.size() - 2) == "\r\n" ? 2 : 1);
    const std::size_t stop = before.find_last_of("\r\n");
    if (!trim(stop == std::string_view::npos ? before : before.substr(stop + 1)).empty()) content += end;
  }
  content += '[';
  content += section;
  content += ']';
  content += end;
  for (const auto& [key, value] : entries) {
    content += key;
    content += '=';
    content += value;
    content += end;
  }
}

// The system calls of a change, each announced to the test's disk first. A failed step gives its
// errno value, whether the system or the announcement failed it.
class Disk {
 public:
  explicit Disk(ProfileDisk* hooks) : hooks_(hooks) {}

  int step(DiskStep step, const std::string& path) const {
    return hooks_ != nullptr ? hooks_->Before(step, path) : 0;
  }

  // The whole file; 0, or ENOENT for a file that does not exist, or another errno value.
  int read_file(const std::string& path, std::string& content) const;
  int write_all(int fd, const std::string& path, std::string_view data, off_t offset) const;

 private:
  ProfileDisk* hooks_;
};

int Disk::read_file(const std::string& path, std::string& content) const {
  content.clear();
  if (const int error = step(DiskStep::Read, path); error != 0) return error;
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
  // One allocation for the size the file has now; the loop still takes what it grows by.
  content.reserve(static_cast<std::size_t>(info.st_size));
  char buffer[65536];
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

int Disk::write_all(int fd, const std::string& path, std::string_view data, off_t offset) const {
  if (const int error = step(DiskStep::Write, path); error != 0) return error;
  while (!data.empty()) {
    const ssize_t put = ::pwrite(fd, data.data(), data.size(), offset);
    if (put < 0 && errno == EINTR) continue;
    if (put < 0) return errno;
    data.remove_prefix(static_cast<std::size_t>(put));
    offset += put;
  }
  return 0;
}

std::string folder_of(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

std::string name_of(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// The file that a change replaces: the path itself, or the end of its chain of links, which need
// not exist yet (a link to a file still to be made makes it there). 0 or an errno value.
int resolve_links(const std::string& path, std::string& target) {
  target = path;
  for (int hops = 0;; ++hops) {
    struct stat info {};
    if (::lstat(target.c_str(), &info) != 0 || !S_ISLNK(info.st_mode)) return 0;
    if (hops == 40) return ELOOP;
    std::vector<char> buffer(static_cast<std::size_t>(info.st_size > 0 ? info.st_size : PATH_MAX) + 1);
    const ssize_t length = ::readlink(target.c_str(), buffer.data(), buffer.size());
    if (length < 0) return errno;
    if (static_cast<std::size_t>(length) == buffer.size()) return ENAMETOOLONG;
    const std::string link(buffer.data(), static_cast<std::size_t>(length));
    target = link.front() == '/' ? link : folder_of(target) + "/" + link;
  }
}

// An exclusive flock held for the length of a change, so that two processes never interleave their
// reads and replacements and none removes the other's temporary file. It is taken on the folder,
// which exists whether or not the file does; where the folder cannot be opened, on the file itself.
// Where neither can be locked, the change goes on without: the replacement stays whole.
class ChangeLock {
 public:
  ChangeLock(const Disk& disk, const std::string& target) {
    if (disk.step(DiskStep::Lock, target) != 0) return;
    for (const std::string& place : {folder_of(target), target}) {
      do fd_ = ::open(place.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
      while (fd_ < 0 && errno == EINTR);
      if (fd_ < 0) continue;
      int locked;
      do locked = ::flock(fd_, LOCK_EX);
      while (locked != 0 && errno == EINTR);
      if (locked == 0) {
        folder_ = place != target;
        return;
      }
      ::close(fd_);
      fd_ = -1;
    }
  }
  ~ChangeLock() {
    if (fd_ >= 0) ::close(fd_);
  }
  ChangeLock(const ChangeLock&) = delete;
  ChangeLock& operator=(const ChangeLock&) = delete;

  bool held() const { return fd_ >= 0; }
  // The folder's descriptor while the lock is on the folder, else -1.
  int folder() const { return folder_ ? fd_ : -1; }

 private:
  int fd_ = -1;
  bool folder_ = false;
};

constexpr std::string_view temporary_mark = ".tmp-";

// Removes the temporary files of the target that a killed save left behind. Only under the lock on
// the folder: every save in progress holds it, so no temporary file found then is still wanted.
void remove_stale_temporaries(const Disk& disk, const ChangeLock& lock, const std::string& target) {
  if (lock.folder() < 0) return;
  const int listing = ::dup(lock.folder());
  if (listing < 0) return;
  DIR* folder = ::fdopendir(listing);
  if (folder == nullptr) {
    ::close(listing);
    return;
  }
  const std::string prefix = name_of(target) + std::string(temporary_mark);
  std::vector<std::string> stale;
  while (const dirent* entry = ::readdir(folder))
    if (std::string_view(entry->d_name).substr(0, prefix.size()) == prefix) stale.emplace_back(entry->d_name);
  ::closedir(folder);
  for (const std::string& name : stale) {
    const std::string path = folder_of(target) + "/" + name;
    if (disk.step(DiskStep::RemoveStale, path) == 0) ::unlink(path.c_str());
  }
}

// Closes the descriptor whatever the announcement says; 0 or the errno value of the close.
int close_file(const Disk& disk, int fd, const std::string& path) {
  const int announced = disk.step(DiskStep::Close, path);
  const int closed = ::close(fd) != 0 ? errno : 0;
  return announced != 0 ? announced : closed;
}

// Rewrites the file where it stands, for a folder that cannot take a temporary file or an owner
// that a new file cannot be given. Not atomic, so as careful as it can be: the room for a longer
// content is reserved before a byte is overwritten (a full disk fails here, the file unchanged),
// and a failed write puts the old content back.
int rewrite_in_place(const Disk& disk, const std::string& target, std::string_view content, std::string_view old) {
  int fd;
  do fd = ::open(target.c_str(), O_WRONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
  while (fd < 0 && errno == EINTR);
  if (fd < 0) return errno;
  int error = 0;
  if (content.size() > old.size()) {
    error = disk.step(DiskStep::Allocate, target);
    if (error == 0 && ::fallocate(fd, FALLOC_FL_KEEP_SIZE, 0, static_cast<off_t>(content.size())) != 0 &&
        errno != EOPNOTSUPP && errno != ENOSYS)
      error = errno;
  }
  if (error == 0 && (error = disk.write_all(fd, target, content, 0)) != 0) {
    disk.write_all(fd, target, old, 0);
    ::ftruncate(fd, static_cast<off_t>(old.size()));
  }
  if (error == 0 && (error = disk.step(DiskStep::Truncate, target)) == 0 &&
      ::ftruncate(fd, static_cast<off_t>(content.size())) != 0)
    error = errno;
  if (error == 0 && (error = disk.step(DiskStep::Sync, target)) == 0 && ::fsync(fd) != 0) error = errno;
  if (const int closing = close_file(disk, fd, target); error == 0) error = closing;
  return error;
}

// Replaces the file by the content so that a reader, a kill or a full disk finds either the old
// file or the new one whole, never a part: the content goes to a new file beside it, reaches the
// disk, and is then renamed over the old name. 0, or the errno value of the first failed step; a
// failure leaves the old file as it was and no temporary file.
int replace_file(const Disk& disk, const std::string& target, std::string_view content, std::string_view old) {
  struct stat info {};
  bool exists = false;
  if (::stat(target.c_str(), &info) == 0) {
    if (!S_ISREG(info.st_mode)) return EISDIR;
    // A rename would replace a file that its owner made read-only; respect the protection.
    if (::access(target.c_str(), W_OK) != 0) return errno;
    exists = true;
  }

  static std::atomic<unsigned> serial{0};
  std::string temporary;
  int fd = -1;
  for (int attempt = 0; attempt < 100 && fd < 0; ++attempt) {
    temporary = target + std::string(temporary_mark) + std::to_string(::getpid()) + "-" + std::to_string(serial++);
    if (const int error = disk.step(DiskStep::CreateTemporary, temporary); error != 0) {
      errno = error;
    } else {
      // A new file takes 0666 less the umask; a replacement starts closed and gets the old mode below.
      do fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOCTTY, exists ? 0600 : 0666);
      while (fd < 0 && errno == EINTR);
    }
    if (fd < 0 && errno != EEXIST) {
      // The folder takes no new file, yet the file itself can be written.
      if (exists && (errno == EACCES || errno == EPERM)) return rewrite_in_place(disk, target, content, old);
      return errno;
    }
  }
  if (fd < 0) return EEXIST;

  int error = 0;
  bool in_place = false;
  if (exists) {
    struct stat made {};
    if (::fstat(fd, &made) != 0) {
      error = errno;
    } else if (made.st_uid != info.st_uid || made.st_gid != info.st_gid) {
      // Root saving a user's file must leave it the user's. Where the owner cannot be carried over,
      // a replacement would take the file from its owner: it is rewritten where it stands instead.
      error = disk.step(DiskStep::Chown, temporary);
      if (error == 0 && ::fchown(fd, info.st_uid, info.st_gid) != 0) error = errno;
      in_place = error == EPERM;
    }
    // After the owner, which clears the set-id bits.
    if (error == 0 && ::fchmod(fd, info.st_mode & 07777) != 0) error = errno;
  }
  if (error == 0) error = disk.write_all(fd, temporary, content, 0);
  if (error == 0 && (error = disk.step(DiskStep::Sync, temporary)) == 0 && ::fsync(fd) != 0) error = errno;
  if (const int closing = close_file(disk, fd, temporary); error == 0) error = closing;
  if (error == 0 && (error = disk.step(DiskStep::Rename, temporary)) == 0 &&
      ::rename(temporary.c_str(), target.c_str()) != 0)
    error = errno;
  if (error != 0) {
    if (disk.step(DiskStep::Remove, temporary) == 0) ::unlink(temporary.c_str());
    return in_place ? rewrite_in_place(disk, target, content, old) : error;
  }
  // The rename itself reaches the disk with the folder's entry; a failure here loses nothing.
  if (disk.step(DiskStep::SyncFolder, folder_of(target)) == 0) {
    const int folder = ::open(folder_of(target).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (folder >= 0) {
      ::fsync(folder);
      ::close(folder);
    }
  }
  return 0;
}

// One change of the file at path: under the lock, the file is read, the edit makes the new content
// from the old (nothing for no change), and the file is replaced once. Raises IniFileError.
void change_file(const std::string& path, ProfileDisk* hooks,
                 const std::function<std::optional<std::string>(const std::string& content, bool exists)>& edit) {
  const Disk disk(hooks);
  std::string target;
  if (const int error = resolve_links(path, target); error != 0) throw IniFileError(path, error);
  const ChangeLock lock(disk, target);
  std::string content;
  const int read_error = disk.read_file(target, content);
  // A file that exists but cannot be read is not rewritten: its other lines would be lost.
  if (read_error != 0 && read_error != ENOENT) throw IniFileError(path, read_error);
  const std::optional<std::string> next = edit(content, read_error == 0);
  if (!next) return;
  remove_stale_temporaries(disk, lock, target);
  if (const int error = replace_file(disk, target, *next, content); error != 0) throw IniFileError(path, error);
}

bool fits_on_a_line(std::string_view text) { return text.find_first_of("\r\n") == std::string_view::npos; }

constexpr std::string_view options_section = "Options";

// Makes the folder and those above it that are missing, for the user's eyes only.
int make_folders(const Disk& disk, const std::string& folder) {
  struct stat info {};
  if (folder.empty() || ::stat(folder.c_str(), &info) == 0) return 0;
  if (const int error = make_folders(disk, folder_of(folder)); error != 0) return error;
  if (const int error = disk.step(DiskStep::MakeFolder, folder); error != 0) return error;
  if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) return errno;
  return 0;
}

}  // namespace

int ProfileDisk::Before(DiskStep, const std::string&) { return 0; }

IniFileError::IniFileError(const std::string& path, int error)
    : std::runtime_error("Unable to write to " + path), error_(error) {}

std::string IniFile::ReadString(std::string_view section, std::string_view key, std::string_view default_value) const {
  std::string content;
  if (Disk(disk_).read_file(path_, content) != 0) return std::string(default_value);
  std::optional<std::string_view> found;
  scan(content, section, [&](const Line& line, bool inside) {
    if (!inside || found) return;
    if (auto entry = key_of(line.text); entry && same_name(entry->key, key)) found = entry->value;
  });
  return std::string(found.value_or(default_value));
}

bool IniFile::ReadBool(std::string_view section, std::string_view key, bool default_value) const {
  return ProfileBool(ReadString(section, key, ""), default_value);
}

void IniFile::WriteString(std::string_view section, std::string_view key, std::string_view value) {
  if (!fits_on_a_line(section) || !fits_on_a_line(key) || !fits_on_a_line(value) ||
      key.find('=') != std::string_view::npos || trim(key).empty())
    throw IniFileError(path_, EINVAL);
  change_file(path_, disk_, [&](const std::string& content, bool) -> std::optional<std::string> {
    std::string line_text(key);
    line_text += '=';
    line_text += value;
    // Where the key stands in its section, or where a new one goes: behind the section's last line
    // that holds anything, before the blank lines that part it from the next section.
    std::optional<std::size_t> header, insert;
    std::size_t offset = content.size() - body_of(content).size();
    for (std::string_view body = body_of(content); !body.empty();) {
      const Line line = take_line(body);
      const std::size_t next = offset + line.text.size() + line.end.size();
      if (auto name = section_of(line.text)) {
        if (header) break;
        if (!header && same_name(*name, section)) {
          header = offset;
          insert = next;
        }
      } else if (header) {
        if (auto entry = key_of(line.text); entry && same_name(entry->key, key)) {
          std::string out = content.substr(0, offset) + line_text;
          out += line.end;
          out += content.substr(next);
          return out;
        }
        if (!trim(line.text).empty()) insert = next;
      }
      offset = next;
    }
    if (!header) {
      std::string out = content;
      append_section(out, section, {{key, value}});
      return out;
    }
    // The line before the new one may be the last one, without an end.
    std::string out = content.substr(0, *insert);
    const std::string_view end = first_end(content);
    if (!out.empty() && out.back() != '\n' && out.back() != '\r') out += end;
    out += line_text;
    out += end;
    out += content.substr(*insert);
    return out;
  });
}

void IniFile::WriteBool(std::string_view section, std::string_view key, bool value) {
  WriteString(section, key, value ? "1" : "0");
}

void IniFile::EraseSection(std::string_view section) {
  change_file(path_, disk_, [&](const std::string& content, bool exists) -> std::optional<std::string> {
    if (!exists) return std::nullopt;
    return without_section(content, section);
  });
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
    if (::getpwuid_r(::geteuid(), &entry, buffer.data(), buffer.size(), &found) == 0 && found != nullptr &&
        found->pw_dir != nullptr && found->pw_dir[0] == '/')
      home = found->pw_dir;
  }
  if (home.empty()) return {};
  if (home.size() > 1 && home.back() == '/') home.pop_back();
  return (home == "/" ? "" : home) + "/.config/quorvel";
}

std::string ChooseSettingsPath(std::string_view executable_path) {
  const std::string beside = SettingsPathFor(executable_path);
  std::string target;
  if (resolve_links(beside, target) != 0) target = beside;
  // The same test as a save makes: a file that can be written (in place if need be), or a folder
  // that can take a new one.
  const bool writable = ::access(target.c_str(), F_OK) == 0 ? ::access(target.c_str(), W_OK) == 0
                                                            : ::access(folder_of(target).c_str(), W_OK | X_OK) == 0;
  const std::string folder = UserSettingsFolder();
  if (writable || folder.empty()) return beside;
  return folder + "/" + name_of(beside);
}

WindowChoices DefaultChoices() {
  WindowChoices choices;
  choices.ticked.fill(true);
  return choices;
}

WindowChoices LoadChoices(const std::string& path, ProfileDisk* disk) {
  WindowChoices choices = DefaultChoices();
  std::string content;
  if (Disk(disk).read_file(path, content) != 0) return choices;
  // The first line of each key counts, as a lookup of that key alone would find it.
  // The algorithms' keys in their order, then "Base64" and "Upcase".
  constexpr std::size_t key_count = SettingsOrder.size() + 2;
  std::array<std::optional<std::string_view>, key_count> values;
  auto key_name = [](std::size_t i) -> std::string_view {
    if (i < SettingsOrder.size()) return AlgorithmName(SettingsOrder[i]);
    return i == SettingsOrder.size() ? "Base64" : "Upcase";
  };
  scan(content, options_section, [&](const Line& line, bool inside) {
    if (!inside) return;
    const std::optional<KeyValue> entry = key_of(line.text);
    if (!entry) return;
    for (std::size_t i = 0; i < key_count; ++i)
      if (!values[i] && same_name(entry->key, key_name(i))) values[i] = entry->value;
  });
  auto value = [&](std::size_t i, bool default_value) { return ProfileBool(values[i].value_or(""), default_value); };
  for (std::size_t i = 0; i < SettingsOrder.size(); ++i)
    choices.ticked[static_cast<std::size_t>(SettingsOrder[i])] = value(i, true);
  choices.base64 = value(SettingsOrder.size(), false);
  choices.upcase = value(SettingsOrder.size() + 1, false);
  return choices;
}

void SaveChoices(const std::string& path, const WindowChoices& choices, ProfileDisk* disk) {
  if (const std::string folder = UserSettingsFolder(); !folder.empty() && folder_of(path) == folder)
    if (const int error = make_folders(Disk(disk), folder); error != 0) throw IniFileError(path, error);
  std::vector<std::pair<std::string_view, std::string_view>> entries;
  auto flag = [](bool value) -> std::string_view { return value ? "1" : "0"; };
  for (Algorithm algorithm : SettingsOrder)
    entries.emplace_back(AlgorithmName(algorithm), flag(choices.ticked[static_cast<std::size_t>(algorithm)]));
  entries.emplace_back("Upcase", flag(choices.upcase));
  entries.emplace_back("Base64", flag(choices.base64));
  change_file(path, disk, [&](const std::string& content, bool) -> std::optional<std::string> {
    std::string next = without_section(content, options_section).value_or(content);
    append_section(next, options_section, entries);
    return next;
  });
}
