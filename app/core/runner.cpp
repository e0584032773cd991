// The file runner: workers take the next file in turn from a shared counter, and whichever worker
// completes the file that is due delivers it and every completed one behind it, so results leave
// in order without a thread of their own, and without a lock while files keep coming.
#include "app/core/runner.h"

#include <algorithm>
#include <system_error>

#include "app/core/file_layer.h"

FileRunner::FileRunner(FileLayer& files, int jobs, MakeFiles make_files)
    : files_(files), jobs_(std::max(jobs, 1)), make_files_(std::move(make_files)) {}

FileRunner::~FileRunner() {
  Wait();
  {
    std::lock_guard lock(pool_mutex_);
    closing_ = true;
  }
  pool_.notify_all();
  for (std::thread& t : threads_) t.join();
}

void FileRunner::Run(std::vector<FileJob> names, const AlgorithmSet& selected, RunControl control,
                     Deliver deliver) {
  Start(std::move(names), selected, std::move(control), std::move(deliver));
  Wait();
}

void FileRunner::Start(std::vector<FileJob> names, const AlgorithmSet& selected, RunControl control, Deliver deliver) {
  Wait();
  const std::size_t count = names.size();
  if (count == 0) return;
  // No worker runs now, so the run's fields are set without a lock; starting the threads
  // publishes them.
  run_files_ = std::move(names);
  feed_ = nullptr;
  const int limit = control.workers > 0 ? std::min(control.workers, jobs_) : jobs_;
  launch(std::min<std::size_t>(static_cast<std::size_t>(limit), count), selected, std::move(control),
         std::move(deliver), true);
}

bool FileRunner::Start(FileFeed& feed, const AlgorithmSet& selected, RunControl control, Deliver deliver) {
  Wait();
  run_files_.clear();
  feed_ = &feed;
  return launch(static_cast<std::size_t>(jobs_), selected, std::move(control), std::move(deliver), false);
}

bool FileRunner::launch(std::size_t workers, const AlgorithmSet& selected, RunControl control, Deliver deliver,
                        bool may_run_here) {
  const int lanes = std::max(1, jobs_ / static_cast<int>(workers));
  while (summers_.size() < workers) {
    FileLayer* layer = &files_;
    if (!summers_.empty()) {
      own_files_.push_back(make_files_ ? make_files_() : std::make_unique<PosixFileLayer>());
      layer = own_files_.back().get();
    }
    summers_.push_back(std::make_unique<FileSummer>(*layer, lanes));
  }
  for (auto& summer : summers_) summer->set_lanes(lanes);
  selected_ = selected;
  control_ = std::move(control);
  deliver_ = std::move(deliver);
  if (!slots_) slots_ = std::make_unique<Slot[]>(max_ahead);
  for (std::size_t i = 0; i < max_ahead; ++i) {
    slots_[i].result.reset();
    slots_[i].ready.store(false, std::memory_order_relaxed);
  }
  next_file_.store(0, std::memory_order_relaxed);
  next_delivery_.store(0, std::memory_order_relaxed);
  delivering_.store(false, std::memory_order_relaxed);
  std::size_t taking_part = 0;
  {
    // Threads started here wait for the lock, then find the run given.
    std::lock_guard lock(pool_mutex_);
    while (threads_.size() < workers) {
      try {
        threads_.emplace_back([this, w = threads_.size()] { serve(w); });
      } catch (const std::system_error&) {
        break;  // no more threads to be had: the ones there share the files
      }
    }
    taking_part = std::min(workers, threads_.size());
    if (taking_part > 0) {
      ++generation_;
      run_workers_ = taking_part;
      running_ = taking_part;
    }
  }
  if (taking_part > 0) {
    pool_.notify_all();
    return true;
  }
  // Not even one: the files are computed here, with the same values (a feed would wait here for
  // files its own caller is to give, so it is refused instead).
  if (may_run_here) work(0);
  return may_run_here;
}

void FileRunner::Wait() {
  std::unique_lock lock(pool_mutex_);
  pool_idle_.wait(lock, [&] { return running_ == 0; });
}

void FileRunner::serve(std::size_t worker) {
  std::uint64_t seen = 0;
  while (true) {
    {
      std::unique_lock lock(pool_mutex_);
      pool_.wait(lock, [&] { return closing_ || generation_ != seen; });
      if (closing_) return;
      seen = generation_;
      if (worker >= run_workers_) continue;
    }
    work(worker);
    std::lock_guard lock(pool_mutex_);
    if (--running_ == 0) pool_idle_.notify_all();
  }
}

void FileRunner::work(std::size_t worker) {
  FileSummer& summer = *summers_[worker];
  const std::size_t count = run_files_.size();
  while (true) {
    // The stop is looked at before a file is taken: a file once taken is computed (it ends at
    // once with FileError::Stopped) and delivered, so the files delivered are always a prefix.
    if (control_.stop != nullptr && control_.stop->load(std::memory_order_relaxed)) {
      if (feed_ != nullptr) feed_->Abandon();
      return;
    }
    const std::size_t index = next_file_.fetch_add(1);
    // Known to exist before any wait for room below: a wait for a file past the end would last.
    const FileJob* job = feed_ != nullptr ? feed_->Await(index) : index < count ? &run_files_[index] : nullptr;
    if (job == nullptr) return;
    if (index >= next_delivery_.load() + max_ahead) {
      // The delivery moves on, since every file before this one is taken by a worker that does
      // not wait: the one due is within max_ahead of itself.
      std::unique_lock lock(mutex_);
      waiting_.fetch_add(1);
      room_.wait(lock, [&] { return index < next_delivery_.load() + max_ahead; });
      waiting_.fetch_sub(1);
    }
    FileControl file_control;
    file_control.stop = control_.stop;
    if (control_.progress)
      file_control.progress = [this, index](std::int64_t done, std::int64_t size) { control_.progress(index, done, size); };
    Slot& slot = slots_[index % max_ahead];
    slot.result = summer.Compute(job->name, job->listed.get(), job->selection ? *job->selection : selected_, file_control);
    slot.ready.store(true);
    deliver_ready();
  }
}

void FileRunner::deliver_ready() {
  // One delivery at a time: a worker that finds another delivering leaves its result to it. The
  // deliverer looks at the slot due once more after letting go, since a result that became ready
  // in between was left to it; with sequentially consistent order on ready and delivering_, one
  // of the two always sees the other's store.
  while (!delivering_.exchange(true)) {
    std::size_t due = next_delivery_.load(std::memory_order_relaxed);
    Slot* slot = &slots_[due % max_ahead];
    while (slot->ready.load()) {
      FileResult result = std::move(*slot->result);
      slot->result.reset();
      slot->ready.store(false, std::memory_order_relaxed);
      next_delivery_.store(due + 1);
      // Waiting workers are woken a quarter of the ring at a time, not for every file: a worker
      // waits only while it is a whole ring ahead, so the deliveries up to its file cross several
      // such points; waking all of them per file costs more than many small files themselves.
      if ((due + 1) % wake_every == 0 && waiting_.load() > 0) {
        std::lock_guard lock(mutex_);
        room_.notify_all();
      }
      deliver_(due, std::move(result));
      slot = &slots_[++due % max_ahead];
      if (feed_ != nullptr) feed_->Delivered(due);
    }
    delivering_.store(false);
    if (!slot->ready.load()) return;
  }
}

void FileFeed::Add(std::vector<FileJob>& batch) {
  std::unique_lock lock(mutex_);
  let_go_locked();
  // Once full, the feed waits until it holds half its limit, so that it is woken once per half a
  // limit of files delivered, not once per delivery.
  if (jobs_.size() >= limit_ && !abandoned_) {
    room_at_.store(first_ + jobs_.size() - limit_ / 2);
    full_.store(true);
    room_.wait(lock, [&] {
      let_go_locked();
      return jobs_.size() <= limit_ / 2 || abandoned_;
    });
    full_.store(false);
  }
  if (!abandoned_)
    for (FileJob& job : batch) jobs_.push_back(std::move(job));
  batch.clear();
  if (waiting_ > 0) more_.notify_all();
}

void FileFeed::End() {
  std::lock_guard lock(mutex_);
  ended_ = true;
  more_.notify_all();
}

const FileJob* FileFeed::Await(std::size_t index) {
  std::unique_lock lock(mutex_);
  ++waiting_;
  more_.wait(lock, [&] { return index < first_ + jobs_.size() || ended_ || abandoned_; });
  --waiting_;
  if (abandoned_) return nullptr;
  // A deque keeps its elements in place as it grows at its end and as it lets go of its front;
  // the file asked for is not delivered yet, so it is not let go.
  return index < first_ + jobs_.size() ? &jobs_[index - first_] : nullptr;
}

void FileFeed::Delivered(std::size_t count) {
  delivered_.store(count);
  if (full_.load() && count >= room_at_.load()) {
    std::lock_guard lock(mutex_);
    room_.notify_all();
  }
}

void FileFeed::let_go_locked() {
  const std::size_t delivered = delivered_.load();
  while (first_ < delivered && !jobs_.empty()) {
    jobs_.pop_front();
    ++first_;
  }
}

void FileFeed::Abandon() {
  std::lock_guard lock(mutex_);
  abandoned_ = true;
  room_.notify_all();
  more_.notify_all();
}

std::size_t FileFeed::held() const {
  std::lock_guard lock(mutex_);
  return jobs_.size();
}
