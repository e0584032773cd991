// The window's run queue, without Qt: the runs over files that "Calc", dropped files and sum-file
// checks ask for, read several files at once on a FileRunner ahead of what is shown and shown in
// their order, with what a run done between events would give (a run asked for during a file goes
// first once that file is done, Escape drops what was asked before it, a box, a format or "Clear"
// chosen during a file applies from the next). What to show goes out through a RunView; the queue
// never reaches into the widget.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "app/core/report.h"
#include "app/core/runner.h"
#include "app/sums/audit.h"
#include "app/sums/check.h"

// What the queue asks of the window and tells it. Every call comes on the thread that owns the
// queue (the user-interface thread).
class RunView {
 public:
  virtual ~RunView() = default;

  // The user's choices as they stand: the ticked boxes and "Upcase", read when a file starts; the
  // format selected, read when a run starts.
  struct Choices {
    AlgorithmSet ticked;
    bool upcase = false;
    bool base64 = false;
  };
  virtual Choices CurrentChoices() const = 0;

  // A file's report block, with its value lines (see RenderedBlock), its lines ended by CR LF.
  virtual void AppendBlock(const std::string& name, const RenderedBlock& block) = 0;
  // A line other than a block's, without its line end; a failure (a check's FAILED or missing
  // file) is marked where it is shown, while its text stays what quorvel-cli -c writes.
  struct Line {
    std::string text;
    bool failure = false;
  };
  // Lines other than a block's.
  virtual void AppendLines(const std::vector<Line>& lines) = 0;
  // Updates of the output area nest: what is appended reaches it when the outermost one ends, which
  // is a redraw point (after the 1st, 9th, 17th ... file of a run, and at the end of every run).
  virtual void BeginUpdate() = 0;
  virtual void EndUpdate() = 0;

  // A run starts (runs nest: a run asked for during a file runs inside the one that reads it).
  virtual void RunStarted() = 0;
  // File `index` (from 0) of the innermost run's `count` starts.
  virtual void FileStarted(std::size_t index, std::size_t count) = 0;
  // The innermost run is a check whose sum file is being read; EntriesRead tells how far.
  virtual void SumFileReading(const std::string& source) = 0;
  // The innermost run has ended, its update ended.
  virtual void RunEnded() = 0;
  // The first run starts (busy) or the last has ended (not busy).
  virtual void Busy(bool busy) = 0;
  // The last run has ended and nothing is left to do.
  virtual void AllDone() = 0;
};

class RunQueue {
 public:
  // Hands a call to the queue's own thread, to be made later, after the caller has returned;
  // results of the runner's threads come back through it.
  using Post = std::function<void(std::function<void()>)>;

  // Up to `jobs` files are read at once, all through `files` (one at a time where the layer asks
  // for it, see FileLayer::OneFileAtATime); the results go to the queue's thread in batches, one
  // posted call for all those read while the call before was waiting to run.
  RunQueue(FileLayer& files, int jobs, RunView& view, Post post);
  // Stops the file being read and waits for it; nothing more is shown.
  ~RunQueue();
  RunQueue(const RunQueue&) = delete;
  RunQueue& operator=(const RunQueue&) = delete;

  // A run over the files (none: nothing). During a file it is taken up once that file is done.
  void Report(std::vector<std::string> names);
  // A run that computes the files the check lists: a first line naming the sum file and the folder
  // its relative names are read from, a verdict per file as quorvel-cli -c shows it (FAILED and
  // missing files marked), then a line of counts ("10 OK, 1 FAILED, 2 missing"), the summary's
  // warnings and an empty line. Neither added line can be read as a sum line, so a saved report
  // of a check still checks.
  void Check(std::unique_ptr<SumCheck> check);
  // A run that reads the files of an audit (prepared, see SumAudit::Prepare) in their order and
  // shows a line per file as quorvel-cli --audit does, then the missing entries, the summary's
  // warnings and an empty line.
  void Audit(std::unique_ptr<SumAudit> audit, std::vector<std::string> files);
  // The same check of the sum file `name`, which is read and parsed on a thread of its own as the
  // run's first step, so that the queue's thread never waits for it (a FIFO whose writer holds, a
  // list of millions, a large binary picked by mistake). An unreadable sum file gives the lines a
  // check of what ReadSumFile gives shows. Escape while it is read ends the run at once with the
  // lines "Checking NAME:" and "*** stopped while reading the sum file, after N entries"; the
  // reading thread ends by itself, at the next piece or when its read returns, and nothing of it
  // is shown.
  void CheckFile(std::string name);
  // Escape: the current file ends "*** stopped", no further file starts, and the runs asked for
  // before the stop are dropped; those asked for after it run once the stopped file is done.
  void Stop();
  // Stops, waits for the file being read and ends every run at once, showing nothing more of it.
  void Abandon();
  // "Clear" has emptied the output area: the block of the file being read goes with the rest.
  void Clear();
  // The format chosen by the user: at once between files, from the next file during one.
  void ChooseFormat(bool base64);

  // The format the current file is written in.
  bool UseBase64() const { return use_base64_; }
  // The format chosen last, also during a file.
  bool ChosenBase64() const { return pending_base64_.value_or(use_base64_); }
  // The last file's block, with CR LF line ends.
  const std::string& PendingText() const { return pending_text_; }

  // True from the start of a run until its last file has been shown.
  bool Running() const { return !runs_.empty(); }
  // The runs inside one another.
  std::size_t Depth() const { return runs_.size(); }
  // The bytes of the current file read so far and its size, as its reading thread last told them
  // (0 and 0 before it has told any).
  std::int64_t DoneBytes() const { return due_progress().done; }
  std::int64_t FileSize() const { return due_progress().size; }
  // The results read ahead and not yet shown.
  std::size_t ResultsWaiting() const;
  // True while the innermost run's sum file is being read; the entries read of it so far.
  bool ReadingSumFile() const { return sum_read_ != nullptr; }
  std::size_t EntriesRead() const;

 private:
  struct Run {
    std::vector<std::string> files;
    std::size_t next = 0;
    // A check of a sum file: its files are computed for it, and its verdicts shown instead of
    // report blocks.
    std::unique_ptr<SumCheck> check;
    // A check's verdicts so far, for its line of counts.
    std::size_t ok = 0, failed = 0, missing = 0, unreadable = 0;
    // An audit: its lines shown instead of report blocks.
    std::unique_ptr<SumAudit> audit;
    // A check whose sum file is still to be read (CheckFile): its name.
    std::string sum_file;
    // A check's last redraw point: the files done then, and when.
    std::size_t last_redraw = 0;
    std::chrono::steady_clock::time_point redrawn_at;
  };
  // The reading of a sum file on its thread, shared with it; see CheckFile.
  struct SumRead;

  void queue_run(Run run);
  void start_run(Run run);
  // Starts the innermost run's next file, or ends the runs that are done.
  void advance();
  void start_file();
  // The runner reads the innermost run's files from `index` on, several at once through the
  // queue's file layer, ahead of what is shown; its results come back in order.
  void begin_stream(std::size_t index, const AlgorithmSet& selected);
  // The posted call: takes the results read since the last one, in order.
  void take_ready();
  // Stops the files being read ahead, waits for the runner, and drops what it still delivers.
  void end_stream();
  // The runner's stop set: a runner waiting for room for its results goes on.
  void stop_runner();
  // A posted result taken (shown or dropped): room for another.
  void taken();
  struct Progress {
    std::int64_t done = 0, size = 0;
  };
  Progress due_progress() const;
  // What the run's current file is computed for: the ticked boxes, or what its sum file lists
  // (the union of what its files need; each file is read for its own, see file_selection).
  const AlgorithmSet& selection(const Run& run) const;
  const AlgorithmSet& file_selection(const Run& run, std::size_t index) const;
  // The result of file `index` of the runs_ stream `stream` read.
  void file_done(unsigned stream, std::size_t index, FileResult result);
  void finish_run();
  // Whether the file just taken ends at a redraw point (see redraw_every).
  bool redraw_point(const Run& run) const;
  // The sum file of the innermost run: read on a thread of its own, or, read, taken up.
  void start_sum_read();
  void sum_file_read(const std::shared_ptr<SumRead>& read, std::shared_ptr<SumFile> sums);
  // The reading given up (Escape, the queue's end): its thread shows nothing more.
  void drop_sum_read();
  // The first of the runs asked for meanwhile, started; false when there is none.
  bool start_pending();
  // After a stop: the runner takes no file once the stop is set, so a file not yet taken then is
  // never delivered; it is computed here as the runner would have, stopped before its first read.
  void settle_stopped(unsigned stream, std::size_t index);

  FileLayer& files_;
  RunView& view_;
  Post post_;

  std::vector<Run> runs_;  // the innermost run last
  // Runs asked for during a file, taken up when the file is done; asked for after Escape, they
  // start once the stopped run has ended.
  std::deque<Run> pending_runs_;
  bool use_base64_ = false;
  // A format chosen during a file, for use_base64_ once the file is done.
  std::optional<bool> pending_base64_;
  std::string pending_text_;
  bool file_running_ = false;
  bool stopping_ = false;
  // "Clear" was pressed during the current file: its block goes with the rest.
  bool clear_current_ = false;
  // The runner's reading ahead: its serial (a result of an earlier one is dropped), whether one is
  // going, the run it reads (its depth in runs_), the first file it was given and what it computes.
  unsigned stream_ = 0;
  bool streaming_ = false;
  std::size_t stream_depth_ = 0;
  std::size_t stream_first_ = 0;
  AlgorithmSet stream_selection_;
  // The sum file being read for the innermost run, while it is (nothing runs meanwhile).
  std::shared_ptr<SumRead> sum_read_;
  // The entries the last reading had read when it was stopped.
  std::size_t stopped_entries_ = 0;
  // The choices of the file being read, for its block.
  RunView::Choices choices_;

  // Escape: the file being read ends "*** stopped".
  std::atomic<bool> stop_{false};
  // The runner's stop: Escape's, or the end of a stream whose files are no longer wanted.
  std::atomic<bool> runner_stop_{false};
  // The files of the current stream the runner has delivered, set on its thread as the result
  // goes into the list of those waiting; and the one due to be shown (counted from the stream's
  // first), whose progress shows.
  std::atomic<std::size_t> delivered_{0};
  std::atomic<std::size_t> due_{0};
  // Results read and not yet taken: the runner waits while there are as many as max_posted, so
  // that a long run read faster than it is shown holds only so many; a stop lets it go on.
  static constexpr std::size_t max_posted = 256;
  // A runner held at max_posted goes on once the window has taken the results down to this many.
  static constexpr std::size_t resume_posted = max_posted / 2;
  mutable std::mutex posted_mutex_;
  std::condition_variable posted_room_;
  std::size_t posted_ = 0;  // under posted_mutex_, the batch being taken included
  // The results read since the last posted call began, in file order, under posted_mutex_; a call
  // is posted when the first goes in, so that one is always on its way while any wait here.
  struct Ready {
    unsigned stream;
    std::size_t index;
    FileResult result;
  };
  std::vector<Ready> ready_;
  // The storage of the list taken last, kept for the next (used on the queue's thread only).
  std::vector<Ready> spare_;
  // The progress of the files being read, file i's in slot i % progress_slots (counted as due_
  // is), written by its reading thread. The files being read lie within the runner's reach
  // beyond the last delivered (1024 files) and the results waiting (max_posted) beyond the one
  // due, so no file from the one due on shares a slot with another.
  static constexpr std::size_t progress_slots = 4096;
  struct ProgressSlot {
    std::atomic<std::size_t> file{SIZE_MAX};
    std::atomic<std::int64_t> done{0};
    std::atomic<std::int64_t> size{0};
  };
  std::unique_ptr<ProgressSlot[]> progress_;
  // Last, so that it is gone (its file waited for) before what its threads touch.
  FileRunner runner_;
};
