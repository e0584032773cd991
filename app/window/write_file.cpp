// A whole file written through POSIX calls: every byte or the error, a failing close included.
#include "app/window/write_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

std::string write_file(const std::string& name, const std::string& bytes) {
  const int fd = ::open(name.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (fd < 0) return std::strerror(errno);
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t count = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (count < 0 && errno == EINTR) continue;
    if (count <= 0) {
      const int error = count < 0 ? errno : EIO;
      ::close(fd);
      return std::strerror(error);
    }
    done += static_cast<std::size_t>(count);
  }
  // A full disk or a network file system may only tell at the close.
  if (::close(fd) != 0) return std::strerror(errno);
  return {};
}
