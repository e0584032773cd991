// The progress line: plain text redrawn in place after a carriage return and padded with blanks
// over the longer line before it, so that it needs no terminal escapes; cut to the terminal's
// width so that it never wraps (a wrapped line cannot be redrawn in place).
#include "cli/progress.h"

#include <cmath>
#include <cstdio>
#include <sys/ioctl.h>
#include <unistd.h>

namespace {

std::string bytes_text(std::int64_t bytes) {
  static constexpr const char* units[] = {"B", "KiB", "MiB", "GiB", "TiB", "PiB"};
  double value = static_cast<double>(bytes);
  int unit = 0;
  while (value >= 1024 && unit < 5) {
    value /= 1024;
    ++unit;
  }
  char text[32];
  if (unit == 0)
    std::snprintf(text, sizeof text, "%lld B", static_cast<long long>(bytes));
  else
    std::snprintf(text, sizeof text, "%.1f %s", value, units[unit]);
  return text;
}

std::string time_text(double seconds) {
  const auto whole = static_cast<long long>(std::ceil(seconds));
  char text[32];
  if (whole >= 3600)
    std::snprintf(text, sizeof text, "%lld:%02lld:%02lld", whole / 3600, whole / 60 % 60, whole % 60);
  else
    std::snprintf(text, sizeof text, "%lld:%02lld", whole / 60, whole % 60);
  return text;
}

std::size_t terminal_width(int fd) {
  winsize size{};
  if (::ioctl(fd, TIOCGWINSZ, &size) == 0 && size.ws_col > 0) return size.ws_col;
  return 80;
}

void write_all(int fd, const std::string& text) {
  std::size_t at = 0;
  while (at < text.size()) {
    const ssize_t put = ::write(fd, text.data() + at, text.size() - at);
    if (put <= 0) return;  // the line is a courtesy: a failing terminal is no reason to stop
    at += static_cast<std::size_t>(put);
  }
}

}  // namespace

bool ProgressWanted(int forced, int fd) { return forced != 0 ? forced > 0 : ::isatty(fd) == 1; }

ProgressLine::ProgressLine(int fd, std::size_t files, std::int64_t total_bytes, std::chrono::milliseconds interval)
    : fd_(fd), files_(files), total_bytes_(total_bytes), interval_(interval), start_(Clock::now()), last_draw_(start_) {}

ProgressLine::~ProgressLine() {
  std::lock_guard lock(mutex_);
  take_down();
}

std::string ProgressLine::Text(std::size_t file, std::size_t files, std::int64_t done, std::int64_t size,
                               double bytes_per_second, double seconds_left, std::size_t width) {
  std::string text = "file " + std::to_string(file) + " of " + std::to_string(files) + ": " + bytes_text(done);
  if (size >= 0) text += " of " + bytes_text(size);
  if (bytes_per_second > 0) text += ", " + bytes_text(static_cast<std::int64_t>(bytes_per_second)) + "/s";
  if (seconds_left >= 0) text += ", " + time_text(seconds_left) + " left";
  // One column is kept free: a line that fills the last column wraps on some terminals.
  if (width > 0 && text.size() >= width) text.resize(width - 1);
  return text;
}

void ProgressLine::update(std::size_t index, std::int64_t done, std::int64_t size) {
  std::lock_guard lock(mutex_);
  auto& [seen, known_size] = reading_[index];
  all_done_ += done - seen;
  seen = done;
  known_size = size;
  const Clock::time_point now = Clock::now();
  if (now - last_draw_ >= interval_) draw(now);
}

void ProgressLine::finished(std::size_t index, const std::function<void()>& write) {
  std::lock_guard lock(mutex_);
  take_down();
  write();
  reading_.erase(index);
  ++finished_;
  const Clock::time_point now = Clock::now();
  if (now - last_draw_ >= interval_ && finished_ < files_) draw(now);
}

void ProgressLine::draw(Clock::time_point now) {
  last_draw_ = now;
  // The file shown is the first one still being read: the one whose block is due next.
  std::size_t file = finished_;
  std::int64_t done = 0, size = -1;
  if (!reading_.empty()) {
    file = reading_.begin()->first;
    done = reading_.begin()->second.first;
    size = reading_.begin()->second.second;
  }
  const double seconds = std::chrono::duration<double>(now - start_).count();
  const double speed = seconds > 0 ? static_cast<double>(all_done_) / seconds : 0;
  double left = -1;
  if (speed > 0 && total_bytes_ > 0) left = std::max(0.0, static_cast<double>(total_bytes_ - all_done_) / speed);
  const std::string text = Text(file + 1, files_, done, size, speed, left, terminal_width(fd_));
  std::string line = "\r" + text;
  if (shown_ > text.size()) line.append(shown_ - text.size(), ' ');
  write_all(fd_, line);
  shown_ = text.size();
}

void ProgressLine::take_down() {
  if (shown_ == 0) return;
  std::string blank(shown_ + 2, ' ');
  blank.front() = blank.back() = '\r';
  write_all(fd_, blank);
  shown_ = 0;
}
