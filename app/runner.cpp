// The file runner: workers take the next file in turn, and whichever worker completes the file
// that is due delivers it and every completed one behind it, so results leave in order without a
// thread of their own.
#include "app/runner.h"

#include <algorithm>
#include <system_error>

#include "app/file_layer.h"

FileRunner::FileRunner(FileLayer& files, int jobs, MakeFiles make_files)
    : files_(files), jobs_(std::max(jobs, 1)), make_files_(std::move(make_files)) {}

FileRunner::~FileRunner() { Wait(); }

void FileRunner::Run(std::vector<std::string> names, const AlgorithmSet& selected, RunControl control,
                     Deliver deliver) {
  Start(std::move(names), selected, std::move(control), std::move(deliver));
  Wait();
}

void FileRunner::Start(std::vector<std::string> names, const AlgorithmSet& selected, RunControl control,
                       Deliver deliver) {
  Wait();
  const std::size_t count = names.size();
  if (count == 0) return;
  const auto workers = static_cast<std::size_t>(std::min<std::size_t>(static_cast<std::size_t>(jobs_), count));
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
  {
    std::lock_guard lock(mutex_);
    names_ = std::move(names);
    selected_ = selected;
    control_ = std::move(control);
    deliver_ = std::move(deliver);
    results_.clear();
    next_file_ = 0;
    next_delivery_ = 0;
    delivering_ = false;
  }
  for (std::size_t w = 0; w < workers; ++w) {
    try {
      threads_.emplace_back([this, w] { work(w); });
    } catch (const std::system_error&) {
      break;  // no more threads to be had: the ones started share the files
    }
  }
  // Not even one: the files are computed here, with the same values.
  if (threads_.empty()) work(0);
}

void FileRunner::Wait() {
  for (std::thread& t : threads_) t.join();
  threads_.clear();
}

void FileRunner::work(std::size_t worker) {
  FileSummer& summer = *summers_[worker];
  std::unique_lock lock(mutex_);
  while (true) {
    room_.wait(lock, [this] { return next_file_ == names_.size() || next_file_ < next_delivery_ + max_ahead; });
    const bool stopped = control_.stop != nullptr && control_.stop->load(std::memory_order_relaxed);
    if (stopped || next_file_ == names_.size()) return;
    const std::size_t index = next_file_++;
    FileControl file_control;
    file_control.stop = control_.stop;
    if (control_.progress)
      file_control.progress = [this, index](std::int64_t done, std::int64_t size) { control_.progress(index, done, size); };
    lock.unlock();
    FileResult result = summer.Compute(names_[index], selected_, file_control);
    lock.lock();
    const std::size_t slot = index - next_delivery_;
    if (results_.size() <= slot) results_.resize(slot + 1);
    results_[slot] = std::move(result);
    deliver_ready(lock);
  }
}

void FileRunner::deliver_ready(std::unique_lock<std::mutex>& lock) {
  // One delivery at a time: a worker that finds another delivering leaves its result to it.
  if (delivering_) return;
  delivering_ = true;
  while (!results_.empty() && results_.front()) {
    FileResult result = std::move(*results_.front());
    results_.pop_front();
    const std::size_t index = next_delivery_++;
    lock.unlock();
    deliver_(index, std::move(result));
    lock.lock();
    room_.notify_all();
  }
  delivering_ = false;
}
