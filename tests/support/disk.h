// Helpers for tests of files on a real disk: whole contents, folder listings, the fsync calls that
// reach the system, child processes that die mid-way, a lock held by another process, a small disk
// that is full. Include it from one source file per test program: it defines the program's fsync.
#pragma once

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/mount.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

// Every descriptor that fsync was really called on, by the name it had then. This definition takes
// the place of the C library's in the test program, so the code under test comes here and goes on
// to the system.
inline std::vector<std::string> fsynced_files;

extern "C" int fsync(int fd) {
  char name[PATH_MAX] = {};
  const std::string link = "/proc/self/fd/" + std::to_string(fd);
  if (::readlink(link.c_str(), name, sizeof name - 1) > 0) fsynced_files.emplace_back(name);
  return static_cast<int>(::syscall(SYS_fsync, fd));
}

namespace test_support {

inline std::string read_all(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

// The names in the folder, sorted.
inline std::vector<std::string> folder_names(const std::filesystem::path& folder) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(folder))
    names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

// Runs the action in a child process; its result as the exit status (1 for an exception), or 128
// and the signal that ended it.
inline int in_child(const std::function<int()>& action) {
  const pid_t pid = ::fork();
  if (pid == 0) {
    int status = 1;
    try {
      status = action();
    } catch (...) {
    }
    ::_exit(status);
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  return WIFSIGNALED(status) ? 128 + WTERMSIG(status) : WEXITSTATUS(status);
}

// The pid of a process that has ended and been reaped.
inline pid_t gone_pid() {
  const pid_t pid = ::fork();
  if (pid == 0) ::_exit(0);
  ::waitpid(pid, nullptr, 0);
  return pid;
}

// An exclusive flock on a folder, held by another process as any user who can read the folder can
// hold one: until release(), or for the given time, after which the holder ends by itself.
class LockHolder {
 public:
  explicit LockHolder(const std::filesystem::path& folder, int hold_ms = -1) {
    int locked[2];
    if (::pipe(locked) != 0) return;
    if (::pipe(release_) != 0) {
      ::close(locked[0]);
      ::close(locked[1]);
      return;
    }
    pid_ = ::fork();
    if (pid_ == 0) {
      const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY);
      if (fd < 0 || ::flock(fd, LOCK_EX) != 0 || ::write(locked[1], "l", 1) != 1) ::_exit(1);
      if (hold_ms >= 0) {
        ::usleep(static_cast<useconds_t>(hold_ms) * 1000);
      } else {
        char byte;
        (void)!::read(release_[0], &byte, 1);
      }
      ::_exit(0);
    }
    char byte = 0;
    held_ = pid_ > 0 && ::read(locked[0], &byte, 1) == 1;
    ::close(locked[0]);
    ::close(locked[1]);
  }
  ~LockHolder() {
    release();
    if (release_[0] >= 0) ::close(release_[0]);
    if (release_[1] >= 0) ::close(release_[1]);
  }
  LockHolder(const LockHolder&) = delete;
  LockHolder& operator=(const LockHolder&) = delete;

  bool held() const { return held_; }
  // Ends the holder (at once, or when its time is up) and waits for it.
  void release() {
    if (pid_ <= 0) return;
    (void)!::write(release_[1], "r", 1);
    ::waitpid(pid_, nullptr, 0);
    pid_ = -1;
  }

 private:
  pid_t pid_ = -1;
  int release_[2] = {-1, -1};
  bool held_ = false;
};

// A tmpfs of 64 KiB mounted on the folder and filled to the last page by a file "filler", as a
// full disk. Needs root; mounted() tells whether it could be made, error() why not.
class FullDisk {
 public:
  explicit FullDisk(const std::filesystem::path& folder) : folder_(folder) {
    std::filesystem::create_directories(folder_);
    if (::mount("tmpfs", folder_.c_str(), "tmpfs", 0, "size=64k") != 0) {
      error_ = errno;
      return;
    }
    mounted_ = true;
  }
  ~FullDisk() {
    if (mounted_) ::umount2(folder_.c_str(), MNT_DETACH);
  }
  FullDisk(const FullDisk&) = delete;
  FullDisk& operator=(const FullDisk&) = delete;

  bool mounted() const { return mounted_; }
  std::string error() const { return std::strerror(error_); }
  // Fills what room is left; remove filler() to make room again.
  void fill() const {
    const int fd = ::open(filler().c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
    if (fd < 0) return;
    const std::string block(4096, 'f');
    while (::write(fd, block.data(), block.size()) > 0) {
    }
    ::close(fd);
  }
  std::string filler() const { return (folder_ / "filler").string(); }

 private:
  std::filesystem::path folder_;
  bool mounted_ = false;
  int error_ = 0;
};

}  // namespace test_support
