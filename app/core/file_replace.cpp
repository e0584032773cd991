// Whole-file replacement over POSIX: read once, edit in memory, replace once under an advisory lock
// (a temporary file in the same folder, written, fsynced, renamed over the old one, the folder
// fsynced), with an in-place rewrite for folders that take no new file.
#include "app/core/file_replace.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <csignal>
#include <thread>
#include <vector>

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// The seam's steps, or the default's where no seam is given.
class Disk {
 public:
  explicit Disk(ReplaceSeam* seam) : seam_(seam != nullptr ? seam : &default_seam_) {}

  int step(ReplaceStep step, const std::string& path) const { return seam_->Before(step, path); }
  int fsync(int fd, const std::string& path) const { return seam_->Fsync(fd, path); }
  std::chrono::milliseconds lock_wait() const { return seam_->LockWait(); }

  int write_all(int fd, const std::string& path, std::string_view data, off_t offset) const;

 private:
  static inline ReplaceSeam default_seam_;
  ReplaceSeam* seam_;
};

int Disk::write_all(int fd, const std::string& path, std::string_view data, off_t offset) const {
  if (const int error = step(ReplaceStep::Write, path); error != 0) return error;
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

int open_retrying(const char* path, int flags, mode_t mode = 0) {
  int fd;
  do fd = ::open(path, flags, mode);
  while (fd < 0 && errno == EINTR);
  return fd;
}

// An exclusive flock held for the length of a change, so that two processes never interleave their
// reads and replacements and none removes the other's temporary file. It is taken on the folder,
// which exists whether or not the file does; where the folder cannot be opened, on the file itself.
// Where neither can be opened or locked at all, the change goes on without: the replacement stays
// whole. A lock that another process holds is retried without blocking until the seam's time
// limit, so that nobody who can merely read the folder can hang the caller; past it, the change
// fails with EWOULDBLOCK.
class ChangeLock {
 public:
  ChangeLock(const Disk& disk, const std::string& target) {
    if (disk.step(ReplaceStep::Lock, target) != 0) return;
    for (const std::string& place : {folder_of(target), target}) {
      fd_ = open_retrying(place.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
      if (fd_ < 0) continue;
      const int error = lock_within(fd_, disk.lock_wait());
      if (error == 0) {
        folder_ = place != target;
        return;
      }
      ::close(fd_);
      fd_ = -1;
      if (error == EWOULDBLOCK) {
        busy_ = true;
        return;
      }
    }
  }
  ~ChangeLock() {
    if (fd_ >= 0) ::close(fd_);
  }
  ChangeLock(const ChangeLock&) = delete;
  ChangeLock& operator=(const ChangeLock&) = delete;

  // Another process held the lock past the time limit.
  bool busy() const { return busy_; }
  // The folder's descriptor while the lock is on the folder, else -1.
  int folder() const { return folder_ ? fd_ : -1; }

 private:
  // 0 once locked, EWOULDBLOCK when still held by another past the limit, or another errno value.
  static int lock_within(int fd, std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    // Short pauses first, so that a lock freed at once costs little; then a steady pace.
    auto pause = std::chrono::milliseconds(1);
    while (true) {
      if (::flock(fd, LOCK_EX | LOCK_NB) == 0) return 0;
      if (errno == EINTR) continue;
      if (errno != EWOULDBLOCK) return errno;
      const auto now = std::chrono::steady_clock::now();
      if (now >= deadline) return EWOULDBLOCK;
      std::this_thread::sleep_for(std::min<std::chrono::steady_clock::duration>(pause, deadline - now));
      pause = std::min(pause * 2, std::chrono::milliseconds(50));
    }
  }

  int fd_ = -1;
  bool folder_ = false;
  bool busy_ = false;
};

constexpr std::string_view temporary_mark = ".tmp-";

std::string temporary_name(const std::string& target, unsigned serial) {
  return target + std::string(temporary_mark) + std::to_string(::getpid()) + "-" + std::to_string(serial);
}

// Removes the temporary files of the target that killed replacements left behind: only names of
// the pattern this layer makes, and only those whose process is gone (kill(pid, 0) finds no such
// process), so that a live process's file, or any other file that merely looks alike, stays. Only
// under the lock on the folder, which every replacement in progress holds.
void remove_stale_temporaries(const Disk& disk, const ChangeLock& lock, const std::string& target) {
  if (lock.folder() < 0) return;
  const int listing = ::dup(lock.folder());
  if (listing < 0) return;
  DIR* folder = ::fdopendir(listing);
  if (folder == nullptr) {
    ::close(listing);
    return;
  }
  const std::string name = name_of(target);
  std::vector<std::string> stale;
  while (const dirent* entry = ::readdir(folder))
    if (const std::optional<long> pid = TemporaryOwner(name, entry->d_name);
        pid && ::kill(static_cast<pid_t>(*pid), 0) != 0 && errno == ESRCH)
      stale.emplace_back(entry->d_name);
  ::closedir(folder);
  for (const std::string& entry : stale) {
    const std::string path = folder_of(target) + "/" + entry;
    if (disk.step(ReplaceStep::RemoveStale, path) == 0) ::unlink(path.c_str());
  }
}

// Closes the descriptor whatever the announcement says; 0 or the errno value of the close.
int close_file(const Disk& disk, int fd, const std::string& path) {
  const int announced = disk.step(ReplaceStep::Close, path);
  const int closed = ::close(fd) != 0 ? errno : 0;
  return announced != 0 ? announced : closed;
}

int sync_file(const Disk& disk, int fd, const std::string& path) {
  if (const int error = disk.step(ReplaceStep::Sync, path); error != 0) return error;
  return disk.fsync(fd, path);
}

// Rewrites the file where it stands, for a folder that cannot take a temporary file or an owner
// that a new file cannot be given. Not atomic, so as careful as it can be: the room for a longer
// content is reserved before a byte is overwritten (a full disk fails here, the file unchanged),
// and a failed write puts the old content back.
int rewrite_in_place(const Disk& disk, const std::string& target, std::string_view content, std::string_view old) {
  const int fd = open_retrying(target.c_str(), O_WRONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
  if (fd < 0) return errno;
  int error = 0;
  if (content.size() > old.size()) {
    error = disk.step(ReplaceStep::Allocate, target);
    if (error == 0 && ::fallocate(fd, FALLOC_FL_KEEP_SIZE, 0, static_cast<off_t>(content.size())) != 0 &&
        errno != EOPNOTSUPP && errno != ENOSYS)
      error = errno;
  }
  if (error == 0 && (error = disk.write_all(fd, target, content, 0)) != 0) {
    // Best effort: the first error is the one reported.
    (void)disk.write_all(fd, target, old, 0);
    (void)::ftruncate(fd, static_cast<off_t>(old.size()));
  }
  if (error == 0 && (error = disk.step(ReplaceStep::Truncate, target)) == 0 &&
      ::ftruncate(fd, static_cast<off_t>(content.size())) != 0)
    error = errno;
  if (error == 0) error = sync_file(disk, fd, target);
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
    temporary = temporary_name(target, serial++);
    if (const int error = disk.step(ReplaceStep::CreateTemporary, temporary); error != 0) {
      errno = error;
    } else {
      // A new file takes 0666 less the umask; a replacement starts closed and gets the old mode below.
      fd = open_retrying(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOCTTY, exists ? 0600 : 0666);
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
      // Root saving a user's file must leave it the user's, its group too. Where the owner cannot be
      // carried over, a replacement would take the file from its owner: it is rewritten where it
      // stands instead.
      error = disk.step(ReplaceStep::Chown, temporary);
      if (error == 0 && ::fchown(fd, info.st_uid, info.st_gid) != 0) error = errno;
      in_place = error == EPERM;
    }
    // After the owner, which clears the set-id bits.
    if (error == 0 && ::fchmod(fd, info.st_mode & 07777) != 0) error = errno;
  }
  if (error == 0) error = disk.write_all(fd, temporary, content, 0);
  if (error == 0) error = sync_file(disk, fd, temporary);
  if (const int closing = close_file(disk, fd, temporary); error == 0) error = closing;
  if (error == 0 && (error = disk.step(ReplaceStep::Rename, temporary)) == 0 &&
      ::rename(temporary.c_str(), target.c_str()) != 0)
    error = errno;
  if (error != 0) {
    if (disk.step(ReplaceStep::Remove, temporary) == 0) ::unlink(temporary.c_str());
    return in_place ? rewrite_in_place(disk, target, content, old) : error;
  }
  // The rename itself reaches the disk with the folder's entry; a failure here loses nothing.
  const std::string folder_path = folder_of(target);
  if (disk.step(ReplaceStep::SyncFolder, folder_path) == 0) {
    const int folder = open_retrying(folder_path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (folder >= 0) {
      (void)disk.fsync(folder, folder_path);
      ::close(folder);
    }
  }
  return 0;
}

}  // namespace

int ReplaceSeam::Before(ReplaceStep, const std::string&) { return 0; }

int ReplaceSeam::Fsync(int fd, const std::string&) { return ::fsync(fd) == 0 ? 0 : errno; }

std::chrono::milliseconds ReplaceSeam::LockWait() const { return DefaultLockWait; }

int ReadWholeFile(const std::string& path, std::string& content, ReplaceSeam* seam) {
  content.clear();
  if (const int error = Disk(seam).step(ReplaceStep::Read, path); error != 0) return error;
  // Non-blocking, so that a FIFO in the file's place cannot hang the caller; it is refused below.
  const int fd = open_retrying(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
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

int MakeFolders(const std::string& folder, unsigned mode, ReplaceSeam* seam) {
  struct stat info {};
  if (folder.empty() || ::stat(folder.c_str(), &info) == 0) return 0;
  if (const int error = MakeFolders(folder_of(folder), mode, seam); error != 0) return error;
  if (const int error = Disk(seam).step(ReplaceStep::MakeFolder, folder); error != 0) return error;
  if (::mkdir(folder.c_str(), static_cast<mode_t>(mode)) != 0 && errno != EEXIST) return errno;
  return 0;
}

int ResolveLinks(const std::string& path, std::string& target) {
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

std::optional<long> TemporaryOwner(std::string_view file_name, std::string_view entry_name) {
  if (entry_name.substr(0, file_name.size()) != file_name) return std::nullopt;
  entry_name.remove_prefix(file_name.size());
  if (entry_name.substr(0, temporary_mark.size()) != temporary_mark) return std::nullopt;
  entry_name.remove_prefix(temporary_mark.size());
  // "<pid>-<n>": two runs of decimal digits; a pid of at most nine digits fits every pid_t.
  const std::size_t dash = entry_name.find('-');
  if (dash == std::string_view::npos || dash == 0 || dash > 9 || dash + 1 == entry_name.size()) return std::nullopt;
  auto digits = [](std::string_view text) {
    for (const char c : text)
      if (c < '0' || c > '9') return false;
    return true;
  };
  const std::string_view pid = entry_name.substr(0, dash), serial = entry_name.substr(dash + 1);
  if (!digits(pid) || !digits(serial) || serial.size() > 10) return std::nullopt;
  long value = 0;
  for (const char c : pid) value = value * 10 + (c - '0');
  if (value <= 0) return std::nullopt;
  return value;
}

int ChangeFile(const std::string& path, const FileEdit& edit, ReplaceSeam* seam) {
  const Disk disk(seam);
  std::string target;
  if (const int error = ResolveLinks(path, target); error != 0) return error;
  const ChangeLock lock(disk, target);
  if (lock.busy()) return EWOULDBLOCK;
  std::string content;
  const int read_error = ReadWholeFile(target, content, seam);
  // A file that exists but cannot be read is not rewritten: its other lines would be lost.
  if (read_error != 0 && read_error != ENOENT) return read_error;
  const std::optional<std::string> next = edit(content, read_error == 0);
  if (!next) return 0;
  remove_stale_temporaries(disk, lock, target);
  return replace_file(disk, target, *next, content);
}

int ReplaceFile(const std::string& path, std::string_view content, ReplaceSeam* seam) {
  return ChangeFile(path, [&](const std::string&, bool) { return std::optional<std::string>(content); }, seam);
}
