// A gate for the tests' file layers: a reading thread that comes to it while it is closed waits
// there until the test opens it, so that a chosen read is "under way" for as long as a test needs.
#pragma once

#include <condition_variable>
#include <mutex>

namespace test_support {

class ReadGate {
 public:
  void close() {
    std::lock_guard lock(mutex_);
    open_ = false;
  }
  void open() {
    {
      std::lock_guard lock(mutex_);
      open_ = true;
    }
    opened_.notify_all();
  }
  bool is_open() const {
    std::lock_guard lock(mutex_);
    return open_;
  }
  // True while a thread waits at the gate.
  bool holding() const {
    std::lock_guard lock(mutex_);
    return holding_;
  }
  // Waits while the gate is closed.
  void pass() {
    std::unique_lock lock(mutex_);
    if (open_) return;
    holding_ = true;
    opened_.wait(lock, [this] { return open_; });
    holding_ = false;
  }

 private:
  mutable std::mutex mutex_;
  std::condition_variable opened_;
  bool open_ = true;
  bool holding_ = false;
};

}  // namespace test_support
