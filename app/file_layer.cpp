// The POSIX file layer: stat, open, fstat/lseek, read and close, each retried on EINTR.
#include "app/file_layer.h"

#include <cerrno>
#include <cstdint>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Half the machine's memory: a file larger than this would push everything else out of the page
// cache and still not fit, so its pages are given back as soon as they are read.
std::int64_t page_cache_budget() {
  const long pages = ::sysconf(_SC_PHYS_PAGES);
  const long page_size = ::sysconf(_SC_PAGESIZE);
  if (pages <= 0 || page_size <= 0) return INT64_MAX;
  return static_cast<std::int64_t>(pages) * page_size / 2;
}

// Pages are given back in steps this large, so the advice costs next to nothing per read.
constexpr off_t drop_step = off_t{32} << 20;

}  // namespace

bool PosixFileLayer::FileExists(const std::string& name) {
  struct stat info {};
  return !name.empty() && ::stat(name.c_str(), &info) == 0 && !S_ISDIR(info.st_mode);
}

int PosixFileLayer::Open(const std::string& name, FileHandle& file) {
  if (FileMode != 0) return EINVAL;  // this layer only reads
  // Non-blocking, so that a FIFO with no writer cannot hang the open; only regular files and
  // block devices are read, since a FIFO, socket or character device has no size to read up to.
  int fd;
  do fd = ::open(name.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  while (fd < 0 && errno == EINTR);
  if (fd < 0) return errno;
  struct stat info {};
  if (::fstat(fd, &info) != 0 || !(S_ISREG(info.st_mode) || S_ISBLK(info.st_mode))) {
    ::close(fd);
    return ENOTSUP;
  }
  const int flags = ::fcntl(fd, F_GETFL);
  if (flags < 0 || ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0) {
    const int error = errno;
    ::close(fd);
    return error;
  }
  // Read sequentially once: ask for a larger read-ahead.
  ::posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);
  file.fd = fd;
  file.drop_behind = S_ISREG(info.st_mode) && info.st_size > page_cache_budget();
  return 0;
}

int PosixFileLayer::FileSize(FileHandle file, std::int64_t& size) {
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
