// The file runner: these files, in this order, with N threads, results delivered in order. Both
// the command line and the window run their files through it.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "app/report.h"

class FileLayer;

struct RunControl {
  // Looked at before every read and before every file: once true, the file being read ends with
  // FileError::Stopped and no further file is started.
  const std::atomic<bool>* stop = nullptr;
  // Told after every block of file `index`, on the thread that reads it.
  std::function<void(std::size_t index, std::int64_t done, std::int64_t size)> progress;
};

class FileRunner {
 public:
  using Deliver = std::function<void(std::size_t index, FileResult&& result)>;
  using MakeFiles = std::function<std::unique_ptr<FileLayer>()>;

  // Up to `jobs` threads: with many files, one file per thread; with fewer files than threads, each
  // file's algorithms share the threads left over. The first thread reads through `files`, the
  // others through file layers of their own from make_files (POSIX ones when none is given).
  FileRunner(FileLayer& files, int jobs, MakeFiles make_files = {});
  // Waits for the files started.
  ~FileRunner();
  FileRunner(const FileRunner&) = delete;
  FileRunner& operator=(const FileRunner&) = delete;

  int jobs() const { return jobs_; }

  // Starts computing the files and returns at once (waiting first for files started before).
  // deliver is called once per file, in the order given, one call at a time, on a runner thread;
  // where the system gives no thread at all, everything runs on the calling thread before Start
  // returns. After a stop, the files not yet started are not delivered.
  void Start(std::vector<std::string> names, const AlgorithmSet& selected, RunControl control, Deliver deliver);
  // Waits until every file started has been delivered.
  void Wait();
  // Start, then Wait.
  void Run(std::vector<std::string> names, const AlgorithmSet& selected, RunControl control, Deliver deliver);

 private:
  void work(std::size_t worker);
  void deliver_ready(std::unique_lock<std::mutex>& lock);

  FileLayer& files_;
  int jobs_;
  MakeFiles make_files_;
  // One per worker, kept from run to run with their read buffers and lane threads.
  std::vector<std::unique_ptr<FileLayer>> own_files_;
  std::vector<std::unique_ptr<FileSummer>> summers_;
  std::vector<std::thread> threads_;

  // The run in progress, under mutex_.
  std::mutex mutex_;
  std::vector<std::string> names_;
  AlgorithmSet selected_;
  RunControl control_;
  Deliver deliver_;
  // The results not yet delivered, from file next_delivery_ on. Workers start a file at most
  // max_ahead files beyond the one due, so a long list is never held whole however slow its first
  // file is.
  static constexpr std::size_t max_ahead = 1024;
  std::deque<std::optional<FileResult>> results_;
  std::condition_variable room_;
  std::size_t next_file_ = 0;
  std::size_t next_delivery_ = 0;
  bool delivering_ = false;
};
