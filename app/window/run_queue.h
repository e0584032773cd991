// The window's run queue, without Qt: the runs over files that "Calc", dropped files and sum-file
// checks ask for, computed one file at a time on a FileRunner, with the order a run done between
// events would give (a run asked for during a file goes first once that file is done, Escape drops
// what was asked before it, a format or "Clear" chosen during a file applies from the next). What
// to show goes out through a RunView; the queue never reaches into the widget.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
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
  // Lines other than a block's, each without its line end.
  virtual void AppendLines(const std::vector<std::string>& lines) = 0;
  // Updates of the output area nest: what is appended reaches it when the outermost one ends, which
  // is a redraw point (after the 1st, 9th, 17th ... file of a run, and at the end of every run).
  virtual void BeginUpdate() = 0;
  virtual void EndUpdate() = 0;

  // A run starts (runs nest: a run asked for during a file runs inside the one that reads it).
  virtual void RunStarted() = 0;
  // File `index` (from 0) of the innermost run's `count` starts.
  virtual void FileStarted(std::size_t index, std::size_t count) = 0;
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

  RunQueue(FileLayer& files, int jobs, RunView& view, Post post);
  // Stops the file being read and waits for it; nothing more is shown.
  ~RunQueue();
  RunQueue(const RunQueue&) = delete;
  RunQueue& operator=(const RunQueue&) = delete;

  // A run over the files (none: nothing). During a file it is taken up once that file is done.
  void Report(std::vector<std::string> names);
  // A run that computes the files the check lists, shows a verdict per file as quorvel-cli -c does
  // and, at its end, the summary's warnings and an empty line.
  void Check(std::unique_ptr<SumCheck> check);
  // A run that reads the files of an audit (prepared, see SumAudit::Prepare) in their order and
  // shows a line per file as quorvel-cli --audit does, then the missing entries, the summary's
  // warnings and an empty line.
  void Audit(std::unique_ptr<SumAudit> audit, std::vector<std::string> files);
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
  // The bytes of the current file read so far and its size, as the reading thread last told them.
  std::int64_t DoneBytes() const { return done_bytes_.load(std::memory_order_relaxed); }
  std::int64_t FileSize() const { return file_size_.load(std::memory_order_relaxed); }

 private:
  struct Run {
    std::vector<std::string> files;
    std::size_t next = 0;
    // A check of a sum file: its files are computed for it, and its verdicts shown instead of
    // report blocks.
    std::unique_ptr<SumCheck> check;
    // An audit: its lines shown instead of report blocks.
    std::unique_ptr<SumAudit> audit;
  };

  void queue_run(Run run);
  void start_run(Run run);
  // Starts the innermost run's next file, or ends the runs that are done.
  void advance();
  void start_file();
  // What the run's current file is computed for: the ticked boxes, or what its sum file lists.
  const AlgorithmSet& selection(const Run& run) const;
  void file_done(unsigned serial, FileResult result);
  void finish_run();
  // The first of the runs asked for meanwhile, started; false when there is none.
  bool start_pending();
  // After a stop: the runner takes no file once the stop is set, so a file not yet taken then is
  // never delivered; it is computed here as the runner would have, stopped before its first read.
  void settle_stopped(unsigned serial);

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
  // Tells the current file's result from that of a file abandoned before it.
  unsigned file_serial_ = 0;
  // The choices of the file being read, for its block.
  RunView::Choices choices_;

  std::atomic<bool> stop_{false};
  // The serial of the file the runner delivered last, set on its thread before the result is posted.
  std::atomic<unsigned> delivered_serial_{0};
  std::atomic<std::int64_t> done_bytes_{0};
  std::atomic<std::int64_t> file_size_{0};
  // Last, so that it is gone (its file waited for) before what its threads touch.
  FileRunner runner_;
};
