// Standard output in whole lines: every write(2) ends on a line end, so that runs appending to
// one file (>>) interleave only whole lines and whole blocks, as sha256sum's and rhash's do.
#pragma once

#include <cstddef>
#include <mutex>
#include <string>
#include <string_view>

class LineOutput {
 public:
  static constexpr std::size_t default_capacity = std::size_t{1} << 16;

  explicit LineOutput(int fd, std::size_t capacity = default_capacity) : fd_(fd), capacity_(capacity) {}
  ~LineOutput() = default;
  LineOutput(const LineOutput&) = delete;
  LineOutput& operator=(const LineOutput&) = delete;

  // Adds a unit of whole lines (a report block, a file's sum lines), never split from itself: what
  // is buffered goes out first where the unit would not fit beside it, and a unit larger than the
  // buffer goes out in a write of its own. False once a write has failed (see error).
  bool write(std::string_view lines);
  // Writes out what is buffered; false once a write has failed.
  bool flush();
  // Whether anything waits in the buffer.
  bool pending() const;
  // The errno value of the first failed write, 0 while none has failed.
  int error() const;

 private:
  bool write_out_locked(std::string_view bytes);

  const int fd_;
  const std::size_t capacity_;
  mutable std::mutex mutex_;
  std::string buffer_;
  int error_ = 0;
};
