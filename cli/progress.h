// The command line's progress line on a terminal: which file of how many, the bytes done of the
// file being read, the speed and the time left; redrawn a few times a second, taken down while a
// report block is written and at the end.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <csignal>

class ProgressLine {
 public:
  using Clock = std::chrono::steady_clock;
  // Redrawn at most this often; the first time only after as long, so that quick runs show none.
  static constexpr std::chrono::milliseconds redraw_interval{250};

  // What the line asks of its surroundings: the terminal's width in columns and the time. Tests
  // give their own; by default the terminal on the line's descriptor and the steady clock.
  struct Surroundings {
    std::function<std::size_t()> width;
    std::function<Clock::time_point()> now;
  };

  // The line goes to descriptor fd; files is the count of files, total_bytes their sizes as far
  // as known (0 when unknown: no time left is shown then). A change of the terminal's size
  // (SIGWINCH) redraws the line at the next update, at the new width.
  ProgressLine(int fd, std::size_t files, std::int64_t total_bytes,
               std::chrono::milliseconds interval = redraw_interval, Surroundings surroundings = {});
  // Takes the line down.
  ~ProgressLine();
  ProgressLine(const ProgressLine&) = delete;
  ProgressLine& operator=(const ProgressLine&) = delete;

  // More files to come, and their sizes as far as known: for a run whose files are learnt as it
  // goes (a sum file checked a batch at a time).
  void AddFiles(std::size_t files, std::int64_t bytes);
  // Writes other lines (by calling write) with the line taken down, counting no file as done.
  void Aside(const std::function<void()>& write);

  // From the reading threads: file `index` has `done` of `size` bytes (size < 0: unknown).
  void update(std::size_t index, std::int64_t done, std::int64_t size);
  // Writes a file's report block (by calling write) with the line taken down, so that the two
  // never mix on a terminal, and counts the file as done.
  void finished(std::size_t index, const std::function<void()>& write);

  // The size of a file read to an end nobody knows (as the file layer gives it): "size unknown"
  // stands in for its total, and no time left is shown. NotBegun: no file is being read.
  static constexpr std::int64_t UnknownSize = -1;
  static constexpr std::int64_t NotBegun = -2;

  // The line for a state, cut to width columns: exposed for tests of its wording.
  static std::string Text(std::size_t file, std::size_t files, std::int64_t done, std::int64_t size,
                          double bytes_per_second, double seconds_left, std::size_t width);

 private:
  void draw(Clock::time_point now);
  void take_down();
  std::size_t width() const;
  Clock::time_point now() const;
  // Where the terminal changed its size since the last drawing, the columns the line may hold
  // now, and whether the old line may stand beyond them.
  void follow_resize();

  const int fd_;
  std::size_t files_;
  std::int64_t total_bytes_;
  const Clock::duration interval_;
  const Surroundings surroundings_;
  const Clock::time_point start_;
  std::mutex mutex_;
  // Bytes done of each file being read, by index, and of every file so far.
  std::map<std::size_t, std::pair<std::int64_t, std::int64_t>> reading_;
  std::int64_t all_done_ = 0;
  std::size_t finished_ = 0;
  Clock::time_point last_draw_;
  std::size_t shown_ = 0;  // columns on screen now
  // The terminal narrowed below the line on screen: the next drawing erases the whole line.
  bool cut_by_resize_ = false;
  // The count of SIGWINCH signals when the line last looked.
  unsigned resizes_seen_ = 0;
  // The handler the line replaced, put back when it goes.
  struct sigaction* replaced_ = nullptr;
};

// Whether the line is shown: forced by --progress or --no-progress, else only on a terminal.
bool ProgressWanted(int forced, int fd);
