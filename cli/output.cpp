// Standard output in whole lines: a buffer flushed at the end of the last unit that fits, each
// flush one write(2) retried from where a short write stopped.
#include "cli/output.h"

#include <cerrno>
#include <unistd.h>

bool LineOutput::write(std::string_view lines) {
  std::lock_guard lock(mutex_);
  if (error_ != 0) return false;
  if (buffer_.size() + lines.size() > capacity_ && !buffer_.empty()) {
    if (!write_out_locked(buffer_)) return false;
    buffer_.clear();
  }
  if (lines.size() > capacity_) return write_out_locked(lines);
  if (buffer_.capacity() < capacity_) buffer_.reserve(capacity_);
  buffer_ += lines;
  return true;
}

bool LineOutput::flush() {
  std::lock_guard lock(mutex_);
  if (error_ != 0) return false;
  if (buffer_.empty()) return true;
  const bool written = write_out_locked(buffer_);
  buffer_.clear();
  return written;
}

bool LineOutput::pending() const {
  std::lock_guard lock(mutex_);
  return !buffer_.empty();
}

int LineOutput::error() const {
  std::lock_guard lock(mutex_);
  return error_;
}

bool LineOutput::write_out_locked(std::string_view bytes) {
  // A short write (a signal, a full disk) leaves the rest to a further write; only then can a
  // unit end up in two writes, and the second one fails or ends on the line end.
  while (!bytes.empty()) {
    const ssize_t put = ::write(fd_, bytes.data(), bytes.size());
    if (put < 0 && errno == EINTR) continue;
    if (put <= 0) {
      error_ = put < 0 && errno != 0 ? errno : EIO;
      return false;
    }
    bytes.remove_prefix(static_cast<std::size_t>(put));
  }
  return true;
}
