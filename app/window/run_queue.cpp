// The window's run queue. The runner reads the innermost run's files in order on its thread, ahead
// of what is shown (a stream); each result comes back through a posted call and is taken when its
// file is due, and everything else happens on the queue's own thread, so the state below needs no
// lock. The stream's serial lets the results of a stream given up (a box ticked meanwhile, a run
// that came between, a stop) be told apart and dropped.
#include "app/window/run_queue.h"

#include <filesystem>
#include <system_error>
#include <utility>

#include "app/sums/check.h"

namespace {

// The output area is redrawn after the 1st, 9th, 17th ... file of a run.
constexpr std::size_t redraw_every = 8;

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

}  // namespace

RunQueue::RunQueue(FileLayer& files, int jobs, RunView& view, Post post)
    : files_(files), view_(view), post_(std::move(post)), runner_(files, jobs) {}

RunQueue::~RunQueue() {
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
  {
    std::lock_guard lock(posted_mutex_);
    --posted_;
  }
  posted_room_.notify_all();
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

void RunQueue::queue_run(Run run) {
  // During a file: a run of its own once that file is done, inside the run that reads it, as the
  // window takes up a second "Calc" between files.
  if (file_running_)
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
  }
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
  file_done(stream, index, summer.Compute(run.files[index], selection(run), control));
}

void RunQueue::Abandon() {
  if (!Running()) return;
  Stop();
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
  runs_.push_back(std::move(run));
  if (first) {
    stopping_ = false;
    stop_ = false;
    runner_stop_ = false;
    view_.Busy(true);
  }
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
  progress_file_.store(0, std::memory_order_relaxed);
  done_bytes_.store(0, std::memory_order_relaxed);
  file_size_.store(0, std::memory_order_relaxed);
  RunControl control;
  control.stop = &runner_stop_;
  // One file at a time, each with all the jobs, in order and through the queue's file layer.
  control.workers = 1;
  control.progress = [this](std::size_t file, std::int64_t done, std::int64_t size) {
    progress_file_.store(file, std::memory_order_relaxed);
    done_bytes_.store(done, std::memory_order_relaxed);
    file_size_.store(size, std::memory_order_relaxed);
  };
  std::vector<std::string> names(run.files.begin() + static_cast<std::ptrdiff_t>(index), run.files.end());
  runner_.Start(std::move(names), selected, std::move(control), [this, stream, index](std::size_t file, FileResult&& result) {
    {
      std::unique_lock lock(posted_mutex_);
      posted_room_.wait(lock, [this] { return posted_ < max_posted || runner_stop_.load(); });
      ++posted_;
    }
    delivered_.store(file + 1);
    post_([this, stream, at = index + file, result = std::move(result)]() mutable {
      taken();
      file_done(stream, at, std::move(result));
    });
  });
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
  if ((run.next - 1) % redraw_every == 0) {
    view_.EndUpdate();
    view_.BeginUpdate();
  }
  if (pending_base64_) {
    use_base64_ = *pending_base64_;
    pending_base64_.reset();
  }
  // Where a run done between events would let them in: the runs asked for during the file.
  if (!stopping_ && start_pending()) return;
  advance();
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
  if (const Run& run = runs_.back(); run.check) {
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
