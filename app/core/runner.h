// The file runner: these files, in this order, with N threads, results delivered in order. Both
// the command line and the window run their files through it.
#pragma once

#include <algorithm>
#include <atomic>
#include <concepts>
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

#include "app/core/report.h"

class FileLayer;
struct ListedFile;

// One file of a run: the name it is reported under; for a file the walk listed, where it was
// listed, so that it is opened relative to its folder (see ListedFile) instead of by name; and,
// where it needs other algorithms than the run's selection, its own (a sum file that lists it only
// for SHA256 needs SHA256 alone).
struct FileJob {
  FileJob(std::string shown) : name(std::move(shown)) {}  // NOLINT: a plain name is a job
  FileJob(const char* shown) : name(shown) {}             // NOLINT
  FileJob(std::string shown, std::shared_ptr<const ListedFile> where) : name(std::move(shown)), listed(std::move(where)) {}
  FileJob(std::string shown, const AlgorithmSet& own) : name(std::move(shown)), selection(own) {}

  std::string name;
  std::shared_ptr<const ListedFile> listed;
  std::optional<AlgorithmSet> selection;
};

// Files given to a run while it goes on, as a walk lists them: the runner's threads take them in
// order, each waiting until its file is given or the feed has ended. Given from one thread. The
// feed holds only the files given and not yet delivered: those delivered are let go as more are
// given, and Add waits while `limit` files are undelivered, so that a list of millions of names
// takes the memory of a few thousand.
class FileFeed {
 public:
  static constexpr std::size_t default_limit = 16384;
  explicit FileFeed(std::size_t limit = default_limit) : limit_(std::max<std::size_t>(limit, 2)) {}

  // Gives the files in batch (emptying it), with one wake-up for them all; waits first while the
  // feed holds its limit of undelivered files, unless the run has stopped taking files (then they
  // are let go).
  void Add(std::vector<FileJob>& batch);
  void End();
  // File `index` once given (it stays in place until delivered); null when the feed ended before
  // it or was abandoned.
  const FileJob* Await(std::size_t index);
  // From the runner, after each delivery: the files before `count` are delivered, no longer used.
  void Delivered(std::size_t count);
  // From the runner: it takes no more files (the run was stopped), so that Add never waits for it.
  void Abandon();
  // The files held now; for tests.
  std::size_t held() const;

 private:
  // Lets go of the files delivered.
  void let_go_locked();

  const std::size_t limit_;
  mutable std::mutex mutex_;
  std::condition_variable more_;
  std::condition_variable room_;
  // The files from first_ on, given and not yet let go.
  std::deque<FileJob> jobs_;
  std::size_t first_ = 0;
  bool ended_ = false;
  bool abandoned_ = false;
  int waiting_ = 0;
  // Set by the runner without the lock. Add, before it waits for room, sets room_at_ (the count
  // delivered that leaves half the limit held) and then full_; Delivered stores the count and then
  // looks at full_. Both in sequentially consistent order, so that either Add sees the count or
  // Delivered sees full_ and wakes it under the lock: no wake-up is lost.
  std::atomic<std::size_t> delivered_{0};
  std::atomic<std::size_t> room_at_{0};
  std::atomic<bool> full_{false};
};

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
  // Waits for the files started, then ends the kept threads.
  ~FileRunner();
  FileRunner(const FileRunner&) = delete;
  FileRunner& operator=(const FileRunner&) = delete;

  int jobs() const { return jobs_; }

  // Starts computing the files and returns at once (waiting first for files started before).
  // deliver is called once per file, in the order given, one call at a time, on a runner thread;
  // where the system gives no thread at all, everything runs on the calling thread before Start
  // returns. After a stop, the files not yet started are not delivered.
  void Start(std::vector<FileJob> files, const AlgorithmSet& selected, RunControl control, Deliver deliver);
  // Waits until every file started has been delivered.
  void Wait();
  // The same for files given while the run goes on: one file per thread, on every thread (its
  // caller gives the files, so the run's length is not known). False, with nothing started,
  // where the system gives no thread: the files are then to be run as a list.
  bool Start(FileFeed& feed, const AlgorithmSet& selected, RunControl control, Deliver deliver);
  // Start, then Wait.
  void Run(std::vector<FileJob> files, const AlgorithmSet& selected, RunControl control, Deliver deliver);
  // The same for a list of plain names. A template, so that a braced list of names still goes to
  // the overloads above.
  template <class Names>
    requires std::same_as<Names, std::vector<std::string>>
  void Start(const Names& names, const AlgorithmSet& selected, RunControl control, Deliver deliver) {
    Start(std::vector<FileJob>(names.begin(), names.end()), selected, std::move(control), std::move(deliver));
  }
  template <class Names>
    requires std::same_as<Names, std::vector<std::string>>
  void Run(const Names& names, const AlgorithmSet& selected, RunControl control, Deliver deliver) {
    Run(std::vector<FileJob>(names.begin(), names.end()), selected, std::move(control), std::move(deliver));
  }

 private:
  // Gives the run to `workers` threads, started where fewer are kept (or, where none is to be had
  // and may_run_here, runs here).
  bool launch(std::size_t workers, const AlgorithmSet& selected, RunControl control, Deliver deliver,
              bool may_run_here);
  // A kept thread: waits for a run, takes part in it where it is one of the run's workers, and
  // waits for the next, until the runner goes.
  void serve(std::size_t worker);
  void work(std::size_t worker);
  void deliver_ready();

  FileLayer& files_;
  int jobs_;
  MakeFiles make_files_;
  // One per worker, kept from run to run with their read buffers and lane threads.
  std::vector<std::unique_ptr<FileLayer>> own_files_;
  std::vector<std::unique_ptr<FileSummer>> summers_;
  // Kept from run to run, so that a caller that runs its files in batches (a check of millions of
  // lines) starts no thread per batch; each waits on pool_ between runs.
  std::vector<std::thread> threads_;
  std::mutex pool_mutex_;
  std::condition_variable pool_;       // a run given, or the runner going
  std::condition_variable pool_idle_;  // the run's last worker done
  std::uint64_t generation_ = 0;       // counts the runs given
  std::size_t run_workers_ = 0;        // the threads that take part in the run given last
  std::size_t running_ = 0;            // of those, the ones not done with it yet
  bool closing_ = false;

  // The run in progress. Set by Start before the workers start and read-only while they run,
  // except for the counters and slots below, which the workers share without a lock: at many
  // small files a lock taken per file costs more than the files themselves.
  std::vector<FileJob> run_files_;
  FileFeed* feed_ = nullptr;  // instead of run_files_, for a run given its files as it goes
  AlgorithmSet selected_;
  RunControl control_;
  Deliver deliver_;
  // Workers start a file at most max_ahead files beyond the one due, so a long list is never held
  // whole however slow its first file is; the results wait in a ring of as many slots, file i's
  // in slot i % max_ahead, until delivered.
  static constexpr std::size_t max_ahead = 1024;
  static constexpr std::size_t wake_every = max_ahead / 4;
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
