// Fakes of the window tests: a file layer that holds a chosen read until the test lets it go, and
// a file dialog answered from a queue.
#pragma once

#include <QString>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "app/core/file_layer.h"
#include "app/window/dialogs.h"
#include "tests/support/read_gate.h"

namespace test_support {

// The real files, and two things a real disk will not do on demand: hold a chosen read of a file
// until the test lets it go, and an endless file whose every read takes a millisecond. Several
// threads may read through it at once; once a read is to be held, it asks for the files one after
// another, so that the held file holds the reading of the files after it too and the files before
// it are all shown once it is reached (see wait_held).
class TestFileLayer final : public FileLayer {
 public:
  static constexpr const char* endless = "/quorvel-test/endless";

  void hold(const std::string& name, int read_index) {
    OneFileAtATime = true;
    std::lock_guard lock(mutex_);
    held_name_ = name;
    held_read_ = read_index;
    gate_.close();
  }
  bool held() const { return gate_.holding(); }
  void release() { gate_.open(); }
  int reads() const { return reads_; }

  bool FileExists(const std::string& name) override { return name == endless || real_.FileExists(name); }
  int Open(const std::string& name, FileHandle& file) override {
    if (name == endless) {
      file.fd = endless_fd;
    } else if (const int error = real_.Open(name, file); error != 0) {
      return error;
    }
    std::lock_guard lock(mutex_);
    names_[file.fd] = name;
    reads_of_file_[file.fd] = 0;
    return 0;
  }
  int FileSize(FileHandle file, std::int64_t& size) override {
    if (file.fd != endless_fd) return real_.FileSize(file, size);
    size = std::int64_t{1} << 40;
    return 0;
  }
  int BlockRead(FileHandle file, void* buffer, std::int32_t count, std::int32_t& done) override {
    ++reads_;
    bool at_gate = false;
    {
      std::lock_guard lock(mutex_);
      at_gate = names_[file.fd] == held_name_ && reads_of_file_[file.fd]++ == held_read_;
    }
    if (at_gate) gate_.pass();
    if (file.fd != endless_fd) return real_.BlockRead(file, buffer, count, done);
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
    std::memset(buffer, 0, static_cast<std::size_t>(count));
    done = count;
    return 0;
  }
  int Close(FileHandle file) override {
    {
      std::lock_guard lock(mutex_);
      names_.erase(file.fd);
    }
    return file.fd == endless_fd ? 0 : real_.Close(file);
  }

 private:
  static constexpr int endless_fd = -100;
  PosixFileLayer real_;
  mutable std::mutex mutex_;
  ReadGate gate_;
  std::map<int, std::string> names_;
  std::map<int, int> reads_of_file_;
  std::string held_name_;
  int held_read_ = -1;
  std::atomic<int> reads_{0};
};

// Answers a file dialog with the files queued for it; nothing queued is a cancel. Keeps the
// folder it was opened in each time.
class FakeDialog final : public TOpenDialog {
 public:
  std::deque<std::optional<std::vector<std::string>>> answers;
  int shown = 0;
  std::vector<QString> folders;

  bool Execute(QWidget*, std::vector<std::string>& Files) override {
    ++shown;
    folders.push_back(InitialDir);
    if (answers.empty()) return false;
    std::optional<std::vector<std::string>> answer = answers.front();
    answers.pop_front();
    if (!answer) return false;
    Files = *answer;
    return true;
  }
};

}  // namespace test_support
