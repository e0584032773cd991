// The progress line: plain text redrawn in place after a carriage return and padded with blanks
// over the longer line before it, so that it needs no terminal escapes but one; cut to the
// terminal's width so that it never wraps (a wrapped line cannot be redrawn in place). Where the
// terminal narrows below the line on screen, blanks up to the old length would wrap, so the line
// is erased to its end instead (EL, ESC [ K, which every terminal since the VT100 knows).
#include "cli/progress.h"

#include <atomic>
#include <cmath>
#include <csignal>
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

// Counted by the SIGWINCH handler: a lock-free counter is all a handler may touch.
std::atomic<unsigned> resizes{0};
static_assert(std::atomic<unsigned>::is_always_lock_free);

void count_resize(int) { resizes.fetch_add(1, std::memory_order_relaxed); }

}  // namespace

bool ProgressWanted(int forced, int fd) { return forced != 0 ? forced > 0 : ::isatty(fd) == 1; }

ProgressLine::ProgressLine(int fd, std::size_t files, std::int64_t total_bytes, std::chrono::milliseconds interval,
                           Surroundings surroundings)
    : fd_(fd),
      files_(files),
      total_bytes_(total_bytes),
      interval_(interval),
      surroundings_(std::move(surroundings)),
      start_(now()),
      last_draw_(start_),
      resizes_seen_(resizes.load()) {
  struct sigaction action {};
  action.sa_handler = count_resize;
  action.sa_flags = SA_RESTART;
  sigemptyset(&action.sa_mask);
  replaced_ = new struct sigaction;
  if (::sigaction(SIGWINCH, &action, replaced_) != 0) {
    delete replaced_;
    replaced_ = nullptr;
  }
}

ProgressLine::~ProgressLine() {
  std::lock_guard lock(mutex_);
  take_down();
  if (replaced_ != nullptr) {
    ::sigaction(SIGWINCH, replaced_, nullptr);
    delete replaced_;
  }
}

std::size_t ProgressLine::width() const { return surroundings_.width ? surroundings_.width() : terminal_width(fd_); }

ProgressLine::Clock::time_point ProgressLine::now() const {
  return surroundings_.now ? surroundings_.now() : Clock::now();
}

void ProgressLine::follow_resize() {
  const unsigned count = resizes.load(std::memory_order_relaxed);
  if (count == resizes_seen_) return;
  resizes_seen_ = count;
  // Narrower than the line on screen: the terminal has cut it (or wrapped it), and blanks up to
  // its old length would wrap onto lines of their own. The whole line is erased instead.
  const std::size_t columns = width();
  if (shown_ > 0 && shown_ + 1 > columns) cut_by_resize_ = true;
}

std::string ProgressLine::Text(std::size_t file, std::size_t files, std::int64_t done, std::int64_t size,
                               double bytes_per_second, double seconds_left, std::size_t width) {
  std::string text = "file " + std::to_string(file) + " of " + std::to_string(files) + ": " + bytes_text(done);
  if (size >= 0)
    text += " of " + bytes_text(size);
  else if (size == UnknownSize)
    text += " (size unknown)";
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
  const Clock::time_point at = now();
  if (at - last_draw_ >= interval_ || resizes.load(std::memory_order_relaxed) != resizes_seen_) draw(at);
}

void ProgressLine::AddFiles(std::size_t files, std::int64_t bytes) {
  std::lock_guard lock(mutex_);
  files_ += files;
  total_bytes_ += bytes;
}

void ProgressLine::Aside(const std::function<void()>& write) {
  std::lock_guard lock(mutex_);
  take_down();
  write();
}

void ProgressLine::finished(std::size_t index, const std::function<void()>& write) {
  std::lock_guard lock(mutex_);
  take_down();
  write();
  reading_.erase(index);
  ++finished_;
  const Clock::time_point at = now();
  if ((at - last_draw_ >= interval_ || resizes.load(std::memory_order_relaxed) != resizes_seen_) && finished_ < files_)
    draw(at);
}

void ProgressLine::draw(Clock::time_point at) {
  last_draw_ = at;
  follow_resize();
  // The file shown is the first one still being read: the one whose block is due next.
  std::size_t file = finished_;
  std::int64_t done = 0, size = NotBegun;
  if (!reading_.empty()) {
    file = reading_.begin()->first;
    done = reading_.begin()->second.first;
    size = reading_.begin()->second.second;
  }
  const double seconds = std::chrono::duration<double>(at - start_).count();
  const double speed = seconds > 0 ? static_cast<double>(all_done_) / seconds : 0;
  double left = -1;
  // A file read to an end nobody knows leaves the time left unknown too.
  if (speed > 0 && total_bytes_ > 0 && size != UnknownSize)
    left = std::max(0.0, static_cast<double>(total_bytes_ - all_done_) / speed);
  const std::size_t columns = width();
  const std::string text = Text(file + 1, files_, done, size, speed, left, columns);
  std::string line = "\r";
  if (cut_by_resize_) line += "\x1b[K";
  line += text;
  if (!cut_by_resize_ && shown_ > text.size()) {
    // Blanks over the rest of the longer line before, never past the last column but one.
    const std::size_t cover = std::min(shown_, columns > 0 ? columns - 1 : shown_);
    if (cover > text.size()) line.append(cover - text.size(), ' ');
  }
  cut_by_resize_ = false;
  write_all(fd_, line);
  shown_ = text.size();
}

void ProgressLine::take_down() {
  if (shown_ == 0) return;
  follow_resize();
  if (cut_by_resize_) {
    write_all(fd_, "\r\x1b[K");
    cut_by_resize_ = false;
  } else {
    std::string blank(shown_ + 2, ' ');
    blank.front() = blank.back() = '\r';
    write_all(fd_, blank);
  }
  shown_ = 0;
}
