// The window's run queue. One file is read at a time, on the runner's thread; its result comes back
// through the posted call, and everything else happens on the queue's own thread, so the state
// below needs no lock. The serial number of each file lets a result of a file abandoned meanwhile
// be told apart and dropped.
#include "app/window/run_queue.h"

#include <utility>

#include "app/sums/check.h"
#include "util/mem_util.h"

namespace {

// The output area is redrawn after the 1st, 9th, 17th ... file of a run.
constexpr std::size_t redraw_every = 8;

}  // namespace

RunQueue::RunQueue(FileLayer& files, int jobs, RunView& view, Post post)
    : files_(files), view_(view), post_(std::move(post)), runner_(files, jobs) {}

RunQueue::~RunQueue() {
  stop_ = true;
  runner_.Wait();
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
  // What was asked for before the stop goes with the run; what is asked for after it comes
  // once the stopped file is done.
  pending_runs_.clear();
  if (file_running_) {
    const unsigned serial = file_serial_;
    post_([this, serial] { settle_stopped(serial); });
  }
}

void RunQueue::settle_stopped(unsigned serial) {
  if (!file_running_ || serial != file_serial_) return;
  // The stop ends the runner soon: at once before a file, after at most one read within it.
  runner_.Wait();
  if (delivered_serial_.load() == serial) return;  // its result is on its way
  const Run& run = runs_.back();
  FileControl control;
  control.stop = &stop_;
  FileSummer summer(files_, 1);
  file_done(serial, summer.Compute(run.files[run.next - 1], selection(run), control));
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
  runs_.push_back(std::move(run));
  if (first) {
    stopping_ = false;
    stop_ = false;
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
  view_.Busy(false);
  stopping_ = false;
  stop_ = false;
  // Asked for after Escape, while the stopped file came to its end: a run of its own.
  if (start_pending()) return;
  view_.AllDone();
}

void RunQueue::start_file() {
  Run& run = runs_.back();
  const std::size_t index = run.next++;
  choices_ = view_.CurrentChoices();
  pending_text_.clear();
  done_bytes_ = 0;
  file_size_ = 0;
  view_.FileStarted(index, run.files.size());
  file_running_ = true;
  clear_current_ = false;
  const unsigned serial = ++file_serial_;
  RunControl control;
  control.stop = &stop_;
  control.progress = [this](std::size_t, std::int64_t done, std::int64_t size) {
    done_bytes_.store(done, std::memory_order_relaxed);
    file_size_.store(size, std::memory_order_relaxed);
  };
  runner_.Start({run.files[index]}, selection(run), std::move(control), [this, serial](std::size_t, FileResult&& result) {
    delivered_serial_.store(serial);
    post_([this, serial, result = std::move(result)]() mutable { file_done(serial, std::move(result)); });
  });
}

const AlgorithmSet& RunQueue::selection(const Run& run) const {
  if (run.audit) return run.audit->selected();
  return run.check ? run.check->selected() : choices_.ticked;
}

void RunQueue::file_done(unsigned serial, FileResult result) {
  if (!file_running_ || serial != file_serial_) return;
  file_running_ = false;
  Run& run = runs_.back();
  if (run.check) {
    std::vector<std::string> lines;
    for (const CheckVerdict& verdict : run.check->Take(run.next - 1, std::move(result))) {
      // As quorvel-cli -c shows them on a terminal: why a listed file was not read, then its verdict.
      if (verdict.verdict == Verdict::Unreadable) lines.push_back(TerminalText(verdict.name) + ": " + verdict.reason);
      if (std::string line = VerdictLine(verdict); !line.empty()) lines.push_back(std::move(line));
    }
    if (!clear_current_ && !lines.empty()) view_.AppendLines(lines);
  } else if (run.audit) {
    const AuditLine line = run.audit->Take(result);
    std::vector<std::string> lines;
    if (line.verdict == AuditVerdict::Unreadable)
      lines.push_back(TerminalText(line.name) + ": " + std::string(ErrorReason(line.error)));
    lines.push_back(AuditLineText(line));
    if (!clear_current_) view_.AppendLines(lines);
  } else {
    if (!use_base64_) HexInCaps = choices_.upcase;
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
    std::vector<std::string> lines;
    // After a stop the files not read are not seen: no entry is called missing for them.
    if (!stopping_)
      for (const AuditLine& line : audit->Missing()) lines.push_back(AuditLineText(line));
    for (std::string& line : AuditSummaryLines(audit->summary())) lines.push_back(std::move(line));
    lines.emplace_back();
    view_.AppendLines(lines);
  }
  if (const SumCheck* check = runs_.back().check.get()) {
    std::vector<std::string> lines = SummaryLines(check->sums(), check->Summary(), CheckOptions{});
    lines.emplace_back();
    view_.AppendLines(lines);
  }
  runs_.pop_back();
  view_.EndUpdate();
  view_.RunEnded();
}
