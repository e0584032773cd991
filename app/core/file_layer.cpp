// The POSIX file layer: stat, open, fstat/lseek, read and close, each retried on EINTR.
#include "app/core/file_layer.h"

#include <cerrno>
#include <cstdint>
#include <fcntl.h>
#include <string>
#include <linux/magic.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <unistd.h>

namespace {

// Half the machine's memory: a file larger than this would push everything else out of the page
// cache and still not fit, so its pages are given back as soon as they are read. Asked once: the
// question costs a system call.
std::int64_t page_cache_budget() {
  static const std::int64_t budget = [] {
    const long pages = ::sysconf(_SC_PHYS_PAGES);
    const long page_size = ::sysconf(_SC_PAGESIZE);
    if (pages <= 0 || page_size <= 0) return INT64_MAX;
    return static_cast<std::int64_t>(pages) * page_size / 2;
  }();
  return budget;
}

// A file read in a few reads gains nothing from a larger read-ahead, so it is not asked for.
constexpr off_t sequential_advice_from = off_t{1} << 20;

// Pages are given back in steps this large, so the advice costs next to nothing per read.
constexpr off_t drop_step = off_t{32} << 20;

// Kernel file systems whose files are made as they are read: their sizes are 0 or a page
// (4096) whatever the content, so only reading to the end tells how much there is.
bool sizes_are_made_up(int fd) {
  struct statfs info {};
  if (::fstatfs(fd, &info) != 0) return false;
  switch (static_cast<unsigned long>(info.f_type)) {
    case PROC_SUPER_MAGIC:
    case SYSFS_MAGIC:
    case DEBUGFS_MAGIC:
    case TRACEFS_MAGIC:
    case SECURITYFS_MAGIC:
    case SELINUX_MAGIC:
    case SMACK_MAGIC:
    case CGROUP_SUPER_MAGIC:
    case CGROUP2_SUPER_MAGIC:
    case 0x62656570:  // configfs
      return true;
    default:
      return false;
  }
}

// Only regular files and block devices are read: a FIFO, socket or character device has no size
// to read up to.
bool readable_kind(mode_t mode) { return S_ISREG(mode) || S_ISBLK(mode); }

// The name that FileExists last found on this thread, and its kind, which Open takes for the same
// name instead of a second stat. Per thread, so that one layer may serve several threads.
struct CheckedName {
  const PosixFileLayer* layer = nullptr;
  std::string name;
  mode_t mode = 0;
};
thread_local CheckedName checked;

FileStamp stamp_of(const struct stat& info) {
  return {info.st_size, std::int64_t{info.st_mtim.tv_sec} * 1000000000 + info.st_mtim.tv_nsec};
}

}  // namespace

int FileLayer::Stamp(FileHandle, FileStamp& stamp) {
  stamp = FileStamp{};
  return 0;
}

bool PosixFileLayer::FileExists(const std::string& name) {
  struct stat info {};
  checked.layer = nullptr;
  if (name.empty() || ::stat(name.c_str(), &info) != 0) return false;
  checked.layer = this;
  checked.name = name;
  checked.mode = info.st_mode;
  return !S_ISDIR(info.st_mode);
}

int PosixFileLayer::Open(const std::string& name, FileHandle& file) {
  if (FileMode != 0) return EINVAL;  // this layer only reads
  // The kind is told from the name before anything is opened: opening a FIFO, even to learn what
  // it is, completes the open of a writer waiting on it, which then finds its reader gone. The
  // existence test has just asked, so its answer is taken for the name it asked about.
  mode_t named_mode = checked.mode;
  if (checked.layer != this || name != checked.name) {
    struct stat named {};
    if (::stat(name.c_str(), &named) != 0) return errno;
    named_mode = named.st_mode;
  }
  checked.layer = nullptr;
  if (!readable_kind(named_mode)) return ENOTSUP;
  // Non-blocking all the same, and the kind checked again on the descriptor, in case the name was
  // replaced by a FIFO in between.
  int fd;
  do fd = ::open(name.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  while (fd < 0 && errno == EINTR);
  if (fd < 0) return errno;
  struct stat info {};
  if (::fstat(fd, &info) != 0 || !readable_kind(info.st_mode)) {
    ::close(fd);
    return ENOTSUP;
  }
  // Opened with no status flag but O_NONBLOCK, so clearing them all clears just that one.
  if (::fcntl(fd, F_SETFL, 0) != 0) {
    const int error = errno;
    ::close(fd);
    return error;
  }
  const bool regular = S_ISREG(info.st_mode);
  // Read sequentially once: ask for a larger read-ahead.
  if (!regular || info.st_size >= sequential_advice_from) ::posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);
  file.fd = fd;
  file.drop_behind = regular && info.st_size > page_cache_budget();
  // The kernel's file systems keep their files in no blocks: only a file without any needs the
  // file system's kind asked.
  file.size_is_real = !(regular && info.st_blocks == 0 && sizes_are_made_up(fd));
  file.opened_known = regular;
  file.opened = stamp_of(info);
  return 0;
}

int PosixFileLayer::FileSize(FileHandle file, std::int64_t& size) {
  if (!file.size_is_real) {
    size = UnknownSize;
    return 0;
  }
  if (file.opened_known) {
    size = file.opened.size;
    return 0;
  }
  struct stat info {};
  if (::fstat(file.fd, &info) != 0) return errno;
  if (S_ISREG(info.st_mode)) {
    size = info.st_size;
    return 0;
  }
  // A block device reports its size only through its end.
  const off_t end = ::lseek(file.fd, 0, SEEK_END);
  if (end < 0 || ::lseek(file.fd, 0, SEEK_SET) != 0) return errno;
  size = end;
  return 0;
}

int PosixFileLayer::BlockRead(FileHandle file, void* buffer, std::int32_t count, std::int32_t& done) {
  ssize_t got;
  do got = ::read(file.fd, buffer, static_cast<std::size_t>(count));
  while (got < 0 && errno == EINTR);
  if (got < 0) {
    done = 0;
    return errno;
  }
  done = static_cast<std::int32_t>(got);
  if (file.drop_behind && got > 0) {
    const off_t end = ::lseek(file.fd, 0, SEEK_CUR);
    if (end > 0 && end / drop_step != (end - got) / drop_step)
      ::posix_fadvise(file.fd, (end / drop_step - 1) * drop_step, drop_step, POSIX_FADV_DONTNEED);
  }
  return 0;
}

int PosixFileLayer::Close(FileHandle file) {
  // Not retried on EINTR: on Linux the descriptor is released whatever close returns.
  return ::close(file.fd) == 0 ? 0 : errno;
}

int PosixFileLayer::Stamp(FileHandle file, FileStamp& stamp) {
  struct stat info {};
  if (::fstat(file.fd, &info) != 0) return errno;
  stamp = stamp_of(info);
  return 0;
}

int PosixFileLayer::OpenedStamp(FileHandle file, FileStamp& stamp) {
  if (!file.opened_known) return Stamp(file, stamp);
  stamp = file.opened;
  return 0;
}

int ReadWhole(const std::string& name, std::string& text) {
  const bool standard_input = name == "-";
  int fd = STDIN_FILENO;
  if (!standard_input) {
    do fd = ::open(name.c_str(), O_RDONLY | O_CLOEXEC);
    while (fd < 0 && errno == EINTR);
    if (fd < 0) return errno;
  }
  int error = 0;
  char block[65536];
  while (true) {
    const ssize_t got = ::read(fd, block, sizeof block);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) error = errno;
    if (got <= 0) break;
    text.append(block, static_cast<std::size_t>(got));
  }
  if (!standard_input) ::close(fd);
  return error;
}
