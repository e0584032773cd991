// The window's run queue. The runner reads the innermost run's files on its threads, several at
// once, ahead of what is shown (a stream), and delivers them in order; the results wait in a list
// that one posted call takes whole, each result taken when its file is due, and everything else
// happens on the queue's own thread, so the state below needs no lock. The stream's serial lets
// the results of a stream given up (a box ticked meanwhile, a run that came between, a stop) be
// told apart and dropped.
#include "app/window/run_queue.h"

#include <chrono>
#include <filesystem>
#include <system_error>
#include <thread>
#include <utility>

#include "app/core/file_layer.h"
#include "app/sums/check.h"

namespace {

// The output area is redrawn after the 1st, 9th, 17th ... file of a run.
constexpr std::size_t redraw_every = 8;
// A check's verdicts are short lines of many small files: after its 1st file, its redraw points
// are at least redraw_every files apart, and while the next file's result is already there (the
// runner is ahead), at least check_redraw_gap apart, so that a list of many thousands is shown in
// few insertions and a slow file still shows the verdicts before it.
constexpr auto check_redraw_gap = std::chrono::milliseconds(100);

// The folder that the sum file's relative names are read from, as its entries were resolved: the
// first relative entry's path without its name, made absolute (the current folder when the path is
// the name itself); empty when every name is absolute.
std::string names_folder(const SumFile& sums) {
  for (const SumEntry& entry : sums.entries) {
    if (entry.name.empty() || entry.name.front() == '/') continue;
    if (entry.path.size() < entry.name.size() || !entry.path.ends_with(entry.name)) continue;
    std::string folder = entry.path.substr(0, entry.path.size() - entry.name.size());
    if (folder.empty()) folder = ".";
    std::error_code error;
    const std::filesystem::path absolute = std::filesystem::absolute(folder, error);
    if (!error) folder = absolute.lexically_normal().string();
    if (folder.size() > 1 && folder.back() == '/') folder.pop_back();
    return folder;
  }
  return {};
}

// The check's first line. It begins with "Checking " and ends with ':', so that no sum-file reader
// takes it for a value line (an SFV line ends with eight hexadecimal digits, the others begin with
// a value or an algorithm's name).
std::string check_heading(const SumFile& sums) {
  std::string line = "Checking " + TerminalText(sums.source);
  if (const std::string folder = names_folder(sums); !folder.empty()) line += ", names read from " + TerminalText(folder);
  return line + ":";
}

// The entries a reading thread parses between two looks at its stop.
constexpr std::size_t sum_read_piece = 4096;

// The queue's file layer for every reading thread of the runner beyond its first, so that all of
// them read through it. Every call of FileLayer is passed on, those with a default too: a call left
// to its default would answer for the queue's layer without asking it (FileStatus's default, say,
// loses the reason a file cannot be read, which the check then asks again).
class SharedLayer final : public FileLayer {
 public:
  explicit SharedLayer(FileLayer& files) : files_(files) {}
  bool FileExists(const std::string& name) override { return files_.FileExists(name); }
  int FileStatus(const std::string& name) override { return files_.FileStatus(name); }
  int Open(const std::string& name, FileHandle& file) override { return files_.Open(name, file); }
  int OpenListed(const ListedFile& file, FileHandle& handle) override { return files_.OpenListed(file, handle); }
  int FileSize(FileHandle file, std::int64_t& size) override { return files_.FileSize(file, size); }
  int BlockRead(FileHandle file, void* buffer, std::int32_t count, std::int32_t& done) override {
    return files_.BlockRead(file, buffer, count, done);
  }
  int Close(FileHandle file) override { return files_.Close(file); }
  int Stamp(FileHandle file, FileStamp& stamp) override { return files_.Stamp(file, stamp); }
  int OpenedStamp(FileHandle file, FileStamp& stamp) override { return files_.OpenedStamp(file, stamp); }

 private:
  FileLayer& files_;
};

}  // namespace

// Shared by the queue and the thread that reads a sum file for it. The thread is detached: a read
// from a FIFO whose writer holds may never return, and neither Escape nor the queue's end waits
// for it. It posts its result only while `wanted` holds, under the mutex, so that once the queue
// has given it up (or is gone) nothing reaches the queue.
struct RunQueue::SumRead {
  std::atomic<bool> stop{false};
  std::atomic<std::size_t> entries{0};
  std::mutex mutex;
  bool wanted = true;  // under mutex
  Post post;
};

std::size_t RunQueue::EntriesRead() const { return sum_read_ ? sum_read_->entries.load(std::memory_order_relaxed) : 0; }

RunQueue::RunQueue(FileLayer& files, int jobs, RunView& view, Post post)
    : files_(files),
      view_(view),
      post_(std::move(post)),
      progress_(std::make_unique<ProgressSlot[]>(progress_slots)),
      runner_(files, jobs, [&files] { return std::make_unique<SharedLayer>(files); }) {
  // Room for every result the runner may have waiting, made here once: grown on the runner's
  // threads and freed on this one, the lists would leave their memory spread over the threads'
  // heaps.
  ready_.reserve(max_posted + 1);
  spare_.reserve(max_posted + 1);
}

std::size_t RunQueue::ResultsWaiting() const {
  std::lock_guard lock(posted_mutex_);
  return posted_;
}

RunQueue::Progress RunQueue::due_progress() const {
  if (!streaming_) return {};
  const std::size_t due = due_.load(std::memory_order_relaxed);
  const ProgressSlot& slot = progress_[due % progress_slots];
  // The file's size is set with its first progress and stays; a file that has told nothing yet
  // finds a slot of an earlier file.
  if (slot.file.load(std::memory_order_acquire) != due) return {};
  return {slot.done.load(std::memory_order_relaxed), slot.size.load(std::memory_order_relaxed)};
}

RunQueue::~RunQueue() {
  drop_sum_read();
  stop_ = true;
  stop_runner();
  runner_.Wait();
}

void RunQueue::stop_runner() {
  runner_stop_ = true;
  // Under the lock, so that a runner about to wait sees the stop or is woken by the notify.
  { std::lock_guard lock(posted_mutex_); }
  posted_room_.notify_all();
}

void RunQueue::taken() {
  bool room = false;
  {
    std::lock_guard lock(posted_mutex_);
    room = --posted_ == resume_posted;
  }
  // Only where a waiting runner goes on: waking it for every result taken would switch threads
  // twice per file while the window is behind.
  if (room) posted_room_.notify_all();
}

void RunQueue::Report(std::vector<std::string> names) {
  if (names.empty()) return;
  Run run;
  run.files = std::move(names);
  queue_run(std::move(run));
}

void RunQueue::Audit(std::unique_ptr<SumAudit> audit, std::vector<std::string> files) {
  Run run;
  run.files = std::move(files);
  run.audit = std::move(audit);
  queue_run(std::move(run));
}

void RunQueue::Check(std::unique_ptr<SumCheck> check) {
  Run run;
  run.files = check->files();
  run.check = std::move(check);
  queue_run(std::move(run));
}

void RunQueue::CheckFile(std::string name) {
  Run run;
  run.sum_file = std::move(name);
  queue_run(std::move(run));
}

void RunQueue::queue_run(Run run) {
  // During a file: a run of its own once that file is done, inside the run that reads it, as the
  // window takes up a second "Calc" between files; likewise while a sum file is read.
  if (file_running_ || sum_read_)
    pending_runs_.push_back(std::move(run));
  else
    start_run(std::move(run));
}

void RunQueue::Stop() {
  if (!Running()) return;
  stopping_ = true;
  stop_ = true;
  stop_runner();
  // What was asked for before the stop goes with the run; what is asked for after it comes
  // once the stopped file is done.
  pending_runs_.clear();
  if (file_running_) {
    const unsigned stream = stream_;
    const std::size_t index = runs_.back().next - 1;
    post_([this, stream, index] { settle_stopped(stream, index); });
  } else if (sum_read_) {
    // Nothing is being computed: the run ends here, its reading thread left to end by itself.
    drop_sum_read();
    advance();
  }
}

void RunQueue::drop_sum_read() {
  if (!sum_read_) return;
  stopped_entries_ = sum_read_->entries.load();
  sum_read_->stop = true;
  {
    std::lock_guard lock(sum_read_->mutex);
    sum_read_->wanted = false;
  }
  sum_read_.reset();
}

void RunQueue::start_sum_read() {
  auto read = std::make_shared<SumRead>();
  read->post = post_;
  sum_read_ = read;
  view_.SumFileReading(runs_.back().sum_file);
  std::thread([this, read, name = runs_.back().sum_file] {
    SumReader reader(name);
    auto sums = std::make_shared<SumFile>();
    // The pieces joined as ReadSumFile would give them whole; the stop is looked at between them.
    while (!read->stop.load()) {
      SumFile piece = reader.Next(sum_read_piece);
      if (sums->entries.empty()) sums->entries = std::move(piece.entries);
      else sums->entries.insert(sums->entries.end(), std::make_move_iterator(piece.entries.begin()),
                                std::make_move_iterator(piece.entries.end()));
      sums->improper.insert(sums->improper.end(), piece.improper.begin(), piece.improper.end());
      sums->source = std::move(piece.source);
      sums->folder = std::move(piece.folder);
      sums->error = std::move(piece.error);
      read->entries.store(sums->entries.size(), std::memory_order_relaxed);
      if (reader.done() || !sums->error.empty()) break;
    }
    // An error leaves nothing to check, as a sum file that could not be read whole.
    if (!sums->error.empty()) {
      sums->entries.clear();
      sums->improper.clear();
    }
    std::lock_guard lock(read->mutex);
    if (read->wanted && !read->stop.load()) read->post([this, read, sums] { sum_file_read(read, sums); });
  }).detach();
}

void RunQueue::sum_file_read(const std::shared_ptr<SumRead>& read, std::shared_ptr<SumFile> sums) {
  if (read != sum_read_ || runs_.empty()) return;
  sum_read_.reset();
  Run& run = runs_.back();
  run.sum_file.clear();
  run.check = std::make_unique<SumCheck>(std::move(*sums));
  run.files = run.check->files();
  view_.AppendLines({{check_heading(run.check->sums())}});
  advance();
}

void RunQueue::settle_stopped(unsigned stream, std::size_t index) {
  if (!file_running_ || stream != stream_ || index != runs_.back().next - 1) return;
  // The stop ends the runner soon: at once before a file, after at most one read within it.
  runner_.Wait();
  if (delivered_.load() > index - stream_first_) return;  // its result is on its way
  const Run& run = runs_.back();
  FileControl control;
  control.stop = &stop_;
  FileSummer summer(files_, 1);
  file_done(stream, index, summer.Compute(run.files[index], file_selection(run, index), control));
}

void RunQueue::Abandon() {
  if (!Running()) return;
  Stop();
  // Stopped while a sum file was read, the runs have ended already.
  if (!Running()) return;
  runner_.Wait();
  // The stop makes advance finish every run at once; the stopped file's block goes unshown, and
  // its posted result finds a serial that is no longer due.
  file_running_ = false;
  clear_current_ = false;
  advance();
}

void RunQueue::Clear() {
  // A click during a file is handled once its block is in, so the block goes too.
  if (file_running_) clear_current_ = true;
}

void RunQueue::ChooseFormat(bool base64) {
  // The report reads the format while it works; a change during a file waits for its end.
  if (file_running_)
    pending_base64_ = base64;
  else
    use_base64_ = base64;
}

void RunQueue::start_run(Run run) {
  const bool first = runs_.empty();
  view_.RunStarted();
  use_base64_ = view_.CurrentChoices().base64;
  pending_base64_.reset();
  view_.BeginUpdate();
  if (run.check) view_.AppendLines({{check_heading(run.check->sums())}});
  const bool read_first = !run.sum_file.empty();
  runs_.push_back(std::move(run));
  if (first) {
    stopping_ = false;
    stop_ = false;
    runner_stop_ = false;
    view_.Busy(true);
  }
  if (read_first)
    start_sum_read();
  else
    advance();
}

bool RunQueue::start_pending() {
  if (pending_runs_.empty()) return false;
  Run next = std::move(pending_runs_.front());
  pending_runs_.pop_front();
  start_run(std::move(next));
  return true;
}

void RunQueue::advance() {
  while (!runs_.empty()) {
    const Run& run = runs_.back();
    if (!stopping_ && run.next < run.files.size()) {
      start_file();
      return;
    }
    finish_run();
  }
  end_stream();
  view_.Busy(false);
  stopping_ = false;
  stop_ = false;
  runner_stop_ = false;
  // Asked for after Escape, while the stopped file came to its end: a run of its own.
  if (start_pending()) return;
  view_.AllDone();
}

void RunQueue::start_file() {
  Run& run = runs_.back();
  const std::size_t index = run.next++;
  choices_ = view_.CurrentChoices();
  pending_text_.clear();
  view_.FileStarted(index, run.files.size());
  file_running_ = true;
  clear_current_ = false;
  // The file was read ahead for this run with the boxes ticked then; where they have changed
  // since, or another run came between, the reading starts again here with what holds now.
  const AlgorithmSet& wanted = selection(run);
  if (!streaming_ || stream_depth_ != runs_.size() || !(stream_selection_ == wanted)) {
    end_stream();
    begin_stream(index, wanted);
  }
  due_.store(index - stream_first_, std::memory_order_relaxed);
}

void RunQueue::begin_stream(std::size_t index, const AlgorithmSet& selected) {
  const Run& run = runs_.back();
  const unsigned stream = ++stream_;
  streaming_ = true;
  stream_depth_ = runs_.size();
  stream_first_ = index;
  stream_selection_ = selected;
  // No worker runs now: the counters start again for the stream's files.
  delivered_.store(0);
  due_.store(0, std::memory_order_relaxed);
  for (std::size_t i = 0; i < progress_slots; ++i) progress_[i].file.store(SIZE_MAX, std::memory_order_relaxed);
  RunControl control;
  control.stop = &runner_stop_;
  // Several files at once (one per job, as quorvel-cli reads them), all through the queue's file
  // layer; one at a time, each with all the jobs, where the layer asks for its files in order.
  control.workers = files_.OneFileAtATime ? 1 : 0;
  control.progress = [this](std::size_t file, std::int64_t done, std::int64_t size) {
    // Only the thread reading `file` writes its slot: the file number goes last, so that a reader
    // that finds it finds the file's own size.
    ProgressSlot& slot = progress_[file % progress_slots];
    slot.done.store(done, std::memory_order_relaxed);
    slot.size.store(size, std::memory_order_relaxed);
    slot.file.store(file, std::memory_order_release);
  };
  std::vector<FileJob> jobs;
  jobs.reserve(run.files.size() - index);
  for (std::size_t i = index; i < run.files.size(); ++i)
    if (run.check)
      jobs.push_back(run.check->job(i));
    else
      jobs.emplace_back(run.files[i]);
  runner_.Start(std::move(jobs), selected, std::move(control), [this, stream, index](std::size_t file, FileResult&& result) {
    bool first = false;
    {
      std::unique_lock lock(posted_mutex_);
      if (posted_ >= max_posted)
        posted_room_.wait(lock, [this] { return posted_ <= resume_posted || runner_stop_.load(); });
      ++posted_;
      delivered_.store(file + 1);
      first = ready_.empty();
      ready_.push_back({stream, index + file, std::move(result)});
    }
    // One call for all the results that come before it runs.
    if (first) post_([this] { take_ready(); });
  });
}

void RunQueue::take_ready() {
  std::vector<Ready> batch;
  batch.swap(spare_);
  {
    std::lock_guard lock(posted_mutex_);
    batch.swap(ready_);
  }
  // Each in turn as a result posted on its own would be taken; what one does (a stop, a run that
  // comes between) makes the ones after it results of a stream given up, dropped.
  for (Ready& ready : batch) {
    taken();
    file_done(ready.stream, ready.index, std::move(ready.result));
  }
  batch.clear();
  if (spare_.capacity() < batch.capacity()) spare_.swap(batch);
}

void RunQueue::end_stream() {
  if (!streaming_) return;
  streaming_ = false;
  ++stream_;
  const bool stopped = stop_.load();
  stop_runner();
  runner_.Wait();
  runner_stop_ = stopped;
}

const AlgorithmSet& RunQueue::selection(const Run& run) const {
  if (run.audit) return run.audit->selected();
  return run.check ? run.check->selected() : choices_.ticked;
}

const AlgorithmSet& RunQueue::file_selection(const Run& run, std::size_t index) const {
  return run.check ? run.check->selection(index) : selection(run);
}

void RunQueue::file_done(unsigned stream, std::size_t index, FileResult result) {
  // Only the file due: a result read ahead for a stream given up, or after the runs ended, is dropped.
  if (!file_running_ || stream != stream_ || runs_.empty() || index != runs_.back().next - 1) return;
  file_running_ = false;
  Run& run = runs_.back();
  if (run.check) {
    std::vector<RunView::Line> lines;
    for (const CheckVerdict& verdict : run.check->Take(run.next - 1, std::move(result))) {
      const bool missing = verdict.verdict == Verdict::Missing ||
                           (verdict.verdict == Verdict::Unreadable && verdict.error == FileError::NotFound);
      const bool failure = verdict.verdict == Verdict::Failed || verdict.verdict == Verdict::Unreadable || missing;
      if (verdict.verdict == Verdict::OK) ++run.ok;
      if (verdict.verdict == Verdict::Failed) ++run.failed;
      if (missing) ++run.missing;
      else if (verdict.verdict == Verdict::Unreadable) ++run.unreadable;
      // As quorvel-cli -c shows them on a terminal: why a listed file was not read, then its verdict.
      if (verdict.verdict == Verdict::Unreadable)
        lines.push_back({TerminalText(verdict.name) + ": " + verdict.reason, false});
      if (std::string line = VerdictLine(verdict); !line.empty()) lines.push_back({std::move(line), failure});
    }
    if (!clear_current_ && !lines.empty()) view_.AppendLines(lines);
  } else if (run.audit) {
    const AuditLine line = run.audit->Take(result);
    std::vector<RunView::Line> lines;
    if (line.verdict == AuditVerdict::Unreadable)
      lines.push_back({TerminalText(line.name) + ": " + std::string(ErrorReason(line.error))});
    lines.push_back({AuditLineText(line)});
    if (!clear_current_) view_.AppendLines(lines);
  } else {
    RenderedBlock block = RenderBlock(result, ValueFormat{use_base64_, choices_.upcase}, "\r\n");
    pending_text_ = block.text;
    if (!clear_current_) view_.AppendBlock(result.name, block);
  }
  clear_current_ = false;
  if (redraw_point(run)) {
    view_.EndUpdate();
    view_.BeginUpdate();
    run.last_redraw = run.next;
    run.redrawn_at = std::chrono::steady_clock::now();
  }
  if (pending_base64_) {
    use_base64_ = *pending_base64_;
    pending_base64_.reset();
  }
  // Where a run done between events would let them in: the runs asked for during the file.
  if (!stopping_ && start_pending()) return;
  advance();
}

bool RunQueue::redraw_point(const Run& run) const {
  const std::size_t done = run.next;  // files done, the one just taken included
  if (!run.check) return (done - 1) % redraw_every == 0;
  if (done == 1) return true;
  if (done - run.last_redraw < redraw_every) return false;
  // The next file's result not yet delivered: the window may wait for it, so show what it has.
  const bool next_here = streaming_ && delivered_.load() > done - stream_first_;
  return !next_here || std::chrono::steady_clock::now() - run.redrawn_at >= check_redraw_gap;
}

void RunQueue::finish_run() {
  if (SumAudit* audit = runs_.back().audit.get()) {
    std::vector<RunView::Line> lines;
    // After a stop the files not read are not seen: no entry is called missing for them.
    if (!stopping_)
      for (const AuditLine& line : audit->Missing()) lines.push_back({AuditLineText(line)});
    for (std::string& line : AuditSummaryLines(audit->summary())) lines.push_back({std::move(line)});
    lines.emplace_back();
    view_.AppendLines(lines);
  }
  if (const Run& run = runs_.back(); !run.sum_file.empty()) {
    // Stopped while its sum file was read: nothing was checked.
    view_.AppendLines({{"Checking " + TerminalText(run.sum_file) + ":"},
                       {"*** stopped while reading the sum file, after " + std::to_string(stopped_entries_) +
                        (stopped_entries_ == 1 ? " entry" : " entries")},
                       {}});
  } else if (run.check) {
    const CheckSummary summary = run.check->Summary();
    // The counts, the parts that are not 0 after the OK ones; then the warnings of quorvel-cli -c.
    std::string counts = std::to_string(run.ok) + " OK";
    const std::pair<std::size_t, const char*> parts[] = {{run.failed, "FAILED"},
                                                         {run.missing, "missing"},
                                                         {run.unreadable, "unreadable"},
                                                         {summary.not_checked, "not checked"}};
    for (const auto& [count, what] : parts)
      if (count > 0) counts += ", " + std::to_string(count) + " " + what;
    // A sum file with nothing to check gets its warning alone.
    std::vector<RunView::Line> lines;
    if (summary.entries > 0) lines.push_back({counts});
    for (std::string& warning : SummaryLines(run.check->sums(), summary, CheckOptions{})) lines.push_back({std::move(warning)});
    lines.emplace_back();
    view_.AppendLines(lines);
  }
  runs_.pop_back();
  view_.EndUpdate();
  view_.RunEnded();
}
