// The file runner: these files, in this order, with N threads, results delivered in order. Both
// the command line and the window run their files through it.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "app/core/report.h"

class FileLayer;

struct RunControl {
  // Looked at before every read and before every file: once true, the file being read ends with
  // FileError::Stopped and no further file is started.
  const std::atomic<bool>* stop = nullptr;
  // Told after every block of file `index`, on the thread that reads it.
  std::function<void(std::size_t index, std::int64_t done, std::int64_t size)> progress;
  // At most this many files read at once (0: one per job), the jobs left over shared by each file's
  // algorithms; 1 reads every file through the runner's own file layer, in order.
  int workers = 0;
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
  void deliver_ready();

  FileLayer& files_;
  int jobs_;
  MakeFiles make_files_;
  // One per worker, kept from run to run with their read buffers and lane threads.
  std::vector<std::unique_ptr<FileLayer>> own_files_;
  std::vector<std::unique_ptr<FileSummer>> summers_;
  std::vector<std::thread> threads_;

  // The run in progress. Set by Start before the workers start and read-only while they run,
  // except for the counters and slots below, which the workers share without a lock: at many
  // small files a lock taken per file costs more than the files themselves.
  std::vector<std::string> names_;
  AlgorithmSet selected_;
  RunControl control_;
  Deliver deliver_;
  // Workers start a file at most max_ahead files beyond the one due, so a long list is never held
  // whole however slow its first file is; the results wait in a ring of as many slots, file i's
  // in slot i % max_ahead, until delivered.
  static constexpr std::size_t max_ahead = 1024;
  struct Slot {
    std::optional<FileResult> result;
    // Set once result holds the file's result; cleared when it is taken.
    std::atomic<bool> ready{false};
  };
  std::unique_ptr<Slot[]> slots_;
  std::atomic<std::size_t> next_file_{0};
  std::atomic<std::size_t> next_delivery_{0};
  // Held by the worker that delivers; the others leave their results to it.
  std::atomic<bool> delivering_{false};
  // Workers waiting for the delivery to come within max_ahead of their file, under mutex_.
  std::atomic<int> waiting_{0};
  std::mutex mutex_;
  std::condition_variable room_;
};
