// The window's run queue without a window: a view that writes down what it is told, a loop that
// makes the calls posted from the runner's threads only when the test says, and a file layer that
// holds a chosen file, so that whatever the user does "during a file" happens at a known point,
// before that file's result is taken.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <filesystem>
#include <map>
#include <random>
#include <thread>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include <openssl/evp.h>

#include "app/core/file_layer.h"
#include "app/core/report.h"
#include "app/sums/sum_file.h"
#include "app/window/run_queue.h"
#include "tests/support/openssl_digest.h"
#include "tests/support/read_gate.h"
#include "tests/support/seed.h"
#include "tests/support/temp_dir.h"
#include "util/mem_util.h"

namespace {

using namespace test_support;

// The queue's own thread: posted calls wait here until the test runs them.
class Loop {
 public:
  RunQueue::Post post() {
    return [this](std::function<void()> call) {
      std::lock_guard lock(mutex_);
      calls_.push_back(std::move(call));
      ++posted_count_;
      posted_.notify_one();
    };
  }
  // Runs the next posted call, waiting for it; false when none comes in time.
  bool run_one() {
    std::function<void()> call;
    {
      std::unique_lock lock(mutex_);
      if (!posted_.wait_for(lock, std::chrono::seconds(10), [this] { return !calls_.empty(); })) return false;
      call = std::move(calls_.front());
      calls_.pop_front();
    }
    call();
    return true;
  }
  bool empty() {
    std::lock_guard lock(mutex_);
    return calls_.empty();
  }
  // The calls posted so far.
  std::size_t posted() {
    std::lock_guard lock(mutex_);
    return posted_count_;
  }
  // Waits until `count` calls are posted; false when they do not come in time.
  bool wait_for(std::size_t count, std::chrono::milliseconds time = std::chrono::seconds(10)) {
    std::unique_lock lock(mutex_);
    return posted_.wait_for(lock, time, [&] { return calls_.size() >= count; });
  }

 private:
  std::mutex mutex_;
  std::condition_variable posted_;
  std::deque<std::function<void()>> calls_;
  std::size_t posted_count_ = 0;
};

// Waits until the condition holds; false when it does not within 10 s.
bool wait_until(const std::function<bool()>& condition) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (!condition()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

// The real files, read from several threads at once, with what a real disk will not do on
// demand: hold the first read of a chosen file until the test lets it go, and fail every read of
// another. It writes down the files opened, in the order opened.
class GateLayer final : public FileLayer {
 public:
  void hold(const std::string& name) {
    std::lock_guard lock(mutex_);
    held_name_ = name;
    gate_.close();
  }
  bool held() const { return gate_.holding(); }
  void release() { gate_.open(); }
  void fail(const std::string& name) {
    std::lock_guard lock(mutex_);
    failing_ = name;
  }
  std::vector<std::string> opened() {
    std::lock_guard lock(mutex_);
    return opened_;
  }

  bool FileExists(const std::string& name) override { return real_.FileExists(name); }
  int Open(const std::string& name, FileHandle& file) override {
    const int error = real_.Open(name, file);
    std::lock_guard lock(mutex_);
    opened_.push_back(name);
    if (error == 0) names_[file.fd] = {name, 0};
    return error;
  }
  int FileSize(FileHandle file, std::int64_t& size) override { return real_.FileSize(file, size); }
  int BlockRead(FileHandle file, void* buffer, std::int32_t count, std::int32_t& done) override {
    bool at_gate = false;
    {
      std::lock_guard lock(mutex_);
      auto& [name, reads] = names_[file.fd];
      if (name == failing_) return EIO;
      at_gate = name == held_name_ && reads++ == 0;
    }
    if (at_gate) gate_.pass();
    return real_.BlockRead(file, buffer, count, done);
  }
  int Close(FileHandle file) override {
    {
      std::lock_guard lock(mutex_);
      names_.erase(file.fd);
    }
    return real_.Close(file);
  }
  int Stamp(FileHandle file, FileStamp& stamp) override { return real_.Stamp(file, stamp); }
  int OpenedStamp(FileHandle file, FileStamp& stamp) override { return real_.OpenedStamp(file, stamp); }

 private:
  PosixFileLayer real_;
  std::mutex mutex_;
  ReadGate gate_;
  std::map<int, std::pair<std::string, int>> names_;  // by descriptor: the name and its reads
  std::vector<std::string> opened_;
  std::string held_name_, failing_;
};

// Writes down what the queue tells: the blocks and lines in the order shown, the redraw points
// (the blocks shown by then), and how the runs nest.
class Recorder final : public RunView {
 public:
  Choices choices{AlgorithmSet::All(), false, false};
  std::vector<std::string> blocks;  // the names of the blocks appended
  std::vector<std::string> texts;   // their text
  std::vector<std::vector<ValueLine>> values;
  std::vector<std::string> lines;
  // The lines marked as failures.
  std::vector<std::string> failures;
  std::vector<std::size_t> redraws;  // blocks appended at each redraw point
  std::vector<std::string> events;
  int depth = 0;
  int done = 0;
  // Called with the count of blocks appended so far, after each: a test's look, or its action,
  // between two results of one batch.
  std::function<void(std::size_t)> on_block;

  Choices CurrentChoices() const override { return choices; }
  void AppendBlock(const std::string& name, const RenderedBlock& block) override {
    blocks.push_back(name);
    texts.push_back(block.text);
    values.push_back(block.values);
    if (on_block) on_block(blocks.size());
  }
  void AppendLines(const std::vector<Line>& more) override {
    for (const Line& line : more) {
      lines.push_back(line.text);
      if (line.failure) failures.push_back(line.text);
    }
  }
  void BeginUpdate() override { ++depth; }
  void EndUpdate() override {
    ASSERT_GT(depth, 0);
    if (--depth == 0) redraws.push_back(blocks.size());
  }
  void RunStarted() override { events.push_back("run"); }
  void FileStarted(std::size_t index, std::size_t count) override {
    events.push_back("file " + std::to_string(index + 1) + "/" + std::to_string(count));
  }
  void SumFileReading(const std::string& source) override { events.push_back("reading " + source); }
  void RunEnded() override { events.push_back("end"); }
  void Busy(bool busy) override { events.push_back(busy ? "busy" : "idle"); }
  void AllDone() override { ++done; }
};

class RunQueueTest : public ::testing::Test {
 protected:
  ~RunQueueTest() override { files.release(); }

  TempDir dir;
  GateLayer files;
  Loop loop;
  Recorder view;
  RunQueue queue{files, 2, view, loop.post()};

  std::vector<std::string> make(std::initializer_list<const char*> names) {
    std::vector<std::string> made;
    for (const char* name : names) made.push_back(dir.write(name, name));
    return made;
  }
  std::vector<std::string> names_of(std::initializer_list<const char*> names) {
    std::vector<std::string> full;
    for (const char* name : names) full.push_back((dir.path() / name).string());
    return full;
  }
  // Takes up the results read so far (at least the current file's): the point where the user's
  // actions meanwhile count.
  void finish_file() { ASSERT_TRUE(loop.run_one()); }
  // Waits until the runner has read this many results ahead of what is shown.
  bool wait_read(std::size_t count) {
    return wait_until([&] { return queue.ResultsWaiting() >= count; });
  }
  // Runs the posted calls until the runs have ended; calls still posted then (a stop's look at a
  // file delivered meanwhile) must show nothing.
  void finish_all() {
    while (queue.Running()) ASSERT_TRUE(loop.run_one());
    const std::vector<std::string> events = view.events;
    const std::size_t blocks = view.blocks.size(), lines = view.lines.size();
    while (!loop.empty()) ASSERT_TRUE(loop.run_one());
    EXPECT_FALSE(queue.Running());
    EXPECT_EQ(view.events, events);
    EXPECT_EQ(view.blocks.size(), blocks);
    EXPECT_EQ(view.lines.size(), lines);
  }
};

TEST_F(RunQueueTest, ACalcDuringAFileRunsInsideTheRunBeforeItsNextFile) {
  queue.Report(make({"a", "b", "c"}));
  queue.Report(make({"x", "y"}));  // during a
  finish_file();
  // During x, inside the inner run: it goes before y.
  queue.Report(make({"z"}));
  finish_all();
  EXPECT_EQ(view.blocks, names_of({"a", "x", "z", "y", "b", "c"}));
  EXPECT_EQ(view.events, (std::vector<std::string>{"run", "busy", "file 1/3", "run", "file 1/2", "run", "file 1/1", "end",
                                                   "file 2/2", "end", "file 2/3", "file 3/3", "end", "idle"}));
  EXPECT_EQ(view.depth, 0);
  EXPECT_EQ(view.done, 1);
}

TEST_F(RunQueueTest, EscapeDropsWhatWasAskedBeforeItAndKeepsWhatCameAfter) {
  queue.Report(make({"a", "b", "c"}));
  queue.Report(make({"before"}));
  queue.Stop();
  queue.Report(make({"after1", "after2"}));
  finish_all();
  EXPECT_EQ(view.blocks, names_of({"a", "after1", "after2"}));
  // The stopped run ends before the one asked for after the stop starts, on a fresh stop flag.
  EXPECT_EQ(view.events, (std::vector<std::string>{"run", "busy", "file 1/3", "end", "idle", "run", "busy", "file 1/2",
                                                   "file 2/2", "end", "idle"}));
  EXPECT_EQ(view.done, 1);
  // Nothing stays stopped: the next run reads its files whole.
  queue.Report(make({"later"}));
  finish_all();
  EXPECT_EQ(view.texts.back().find("*** stopped"), std::string::npos);
}

// Escape at once after the start: the runner may not have taken the file yet, and then never
// delivers it; the run must end all the same, with the file's block.
TEST_F(RunQueueTest, EscapeBeforeTheFileIsTakenStillEndsTheRun) {
  const std::vector<std::string> names = make({"a", "b"});
  constexpr int attempts = 40;
  for (int i = 0; i < attempts; ++i) {
    queue.Report(names);
    queue.Stop();
    finish_all();
    ASSERT_EQ(view.done, i + 1);
  }
  EXPECT_EQ(view.blocks, std::vector<std::string>(attempts, names[0]));
  for (const std::string& text : view.texts) {
    // Stopped before its first read, or read whole before the stop was seen.
    const bool stopped = text.find("\r\n*** stopped\r\n") != std::string::npos;
    const bool whole = text.find("***") == std::string::npos;
    EXPECT_TRUE(stopped || whole) << text;
  }
}

TEST_F(RunQueueTest, EscapeWithoutARunDoesNothing) {
  queue.Stop();
  queue.Report(make({"a"}));
  finish_all();
  EXPECT_EQ(view.blocks, names_of({"a"}));
}

TEST_F(RunQueueTest, AFormatChosenDuringAFileAppliesFromTheNext) {
  view.choices.ticked = AlgorithmSet();
  view.choices.ticked.set(Algorithm::CRC32);
  queue.Report(make({"abc", "def"}));
  queue.ChooseFormat(true);  // during abc
  EXPECT_FALSE(queue.UseBase64());
  EXPECT_TRUE(queue.ChosenBase64());
  finish_all();
  ASSERT_EQ(view.texts.size(), 2u);
  // zlib's crc32: 352441c2 for "abc", 0cc4e161 for "def", whose bytes as held (least significant
  // first) are YeHEDA== in Base64.
  EXPECT_NE(view.texts[0].find("CRC32: 352441c2\r\n"), std::string::npos) << view.texts[0];
  EXPECT_NE(view.texts[1].find("CRC32: YeHEDA==\r\n"), std::string::npos) << view.texts[1];
  EXPECT_TRUE(queue.UseBase64());
  EXPECT_EQ(queue.PendingText(), view.texts[1]);
  // A run takes the format selected in the window at its start, whatever was chosen before.
  queue.Report(make({"ghi"}));
  finish_all();
  EXPECT_FALSE(queue.UseBase64());
  EXPECT_NE(view.texts.back().find("CRC32: "), std::string::npos);
  EXPECT_EQ(view.texts.back().find("=="), std::string::npos);
}

TEST_F(RunQueueTest, TheChoicesAreTakenWhenAFileStarts) {
  view.choices.ticked = AlgorithmSet();
  view.choices.ticked.set(Algorithm::CRC32);
  queue.Report(make({"abc", "def"}));
  view.choices.ticked.set(Algorithm::MD5);
  view.choices.upcase = true;
  finish_all();
  ASSERT_EQ(view.values.size(), 2u);
  EXPECT_EQ(view.values[0].size(), 1u);
  EXPECT_EQ(view.values[1].size(), 2u);
  EXPECT_NE(view.texts[1].find("CRC32: 0CC4E161\r\n"), std::string::npos) << view.texts[1];
}

TEST_F(RunQueueTest, ClearDuringAFileDropsItsBlockOnly) {
  queue.Report(make({"a", "b"}));
  queue.Clear();  // during a
  finish_all();
  EXPECT_EQ(view.blocks, names_of({"b"}));
  // Between runs "Clear" has no file to drop.
  queue.Clear();
  queue.Report(make({"c"}));
  finish_all();
  EXPECT_EQ(view.blocks, names_of({"b", "c"}));
}

TEST_F(RunQueueTest, RedrawPointsAfterThe1st9th17thFileAndAtTheEnd) {
  std::vector<std::string> names;
  for (int i = 0; i < 18; ++i) names.push_back(dir.write("f" + std::to_string(i), std::to_string(i)));
  queue.Report(names);
  finish_all();
  EXPECT_EQ(view.redraws, (std::vector<std::size_t>{1, 9, 17, 18}));
}

TEST_F(RunQueueTest, ANestedRunHoldsTheRedrawUntilTheOuterRunsNextPoint) {
  std::vector<std::string> outer;
  for (int i = 0; i < 3; ++i) outer.push_back(dir.write("o" + std::to_string(i), "o"));
  files.hold(outer[1]);
  queue.Report(outer);
  finish_file();  // o0: a redraw point
  std::vector<std::string> inner;
  for (int i = 0; i < 10; ++i) inner.push_back(dir.write("i" + std::to_string(i), "i"));
  queue.Report(inner);  // during o1
  files.release();
  finish_all();
  // o1 then the ten inner files are shown at the outer run's end, no redraw between.
  EXPECT_EQ(view.redraws, (std::vector<std::size_t>{1, 13}));
}

TEST_F(RunQueueTest, AbandonEndsEveryRunAndDropsTheFileBeingRead) {
  files.hold(names_of({"b"})[0]);
  queue.Report(make({"a", "b"}));
  finish_file();
  queue.Report(make({"x", "y"}));  // during b
  files.release();  // (Abandon waits for the read under way)
  queue.Abandon();
  EXPECT_FALSE(queue.Running());
  EXPECT_EQ(view.depth, 0);
  EXPECT_EQ(view.done, 1);
  // b's result, posted meanwhile, finds no file due.
  finish_all();
  EXPECT_EQ(view.blocks, names_of({"a"}));
  EXPECT_EQ(view.events.back(), "idle");
}

TEST_F(RunQueueTest, TheBlockTellsWhereItsValueLinesStand) {
  view.choices.ticked = AlgorithmSet();
  view.choices.ticked.set(Algorithm::SHA1);
  view.choices.ticked.set(Algorithm::CRC16);
  queue.Report(make({"abc"}));
  queue.Report({(dir.path() / "missing").string()});
  finish_all();
  ASSERT_EQ(view.values.size(), 2u);
  ASSERT_EQ(view.values[0].size(), 2u);
  // The name is line 0; the lines follow in the line order.
  EXPECT_EQ(view.values[0][0].line, 1);
  EXPECT_EQ(view.values[0][0].algorithm, Algorithm::CRC16);
  EXPECT_EQ(view.values[0][1].line, 2);
  EXPECT_EQ(view.values[0][1].algorithm, Algorithm::SHA1);
  EXPECT_EQ(ValueText(Algorithm::SHA1, view.values[0][1].value, {}), "a9993e364706816aba3e25717850c26c9cd0d89d");
  EXPECT_TRUE(view.values[1].empty());
}

TEST_F(RunQueueTest, ACheckShowsVerdictsInTheSumFilesOrderThenItsSummary) {
  make({"abc", "def", "ghi"});
  const std::string abc_sha256 = "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad";
  const std::string sums = dir.write("SHA256SUMS", abc_sha256 + "  abc\n" + abc_sha256 + "  def\n" + abc_sha256 +
                                                       "  gone\n" + abc_sha256 + "  abc\n");
  queue.Check(std::make_unique<SumCheck>(ReadSumFile(sums)));
  finish_all();
  EXPECT_TRUE(view.blocks.empty());
  // The sum file and the folder of its names first; the verdicts with the names as the sum file
  // lists them, as sha256sum -c shows them; the counts; the warnings of quorvel-cli -c.
  const std::vector<std::string> expected = {"Checking " + sums + ", names read from " + dir.path().string() + ":",
                                             "abc: OK",
                                             "def: FAILED",
                                             "gone: No such file or directory",
                                             "gone: FAILED open or read",
                                             "abc: OK",
                                             "2 OK, 1 FAILED, 1 missing",
                                             "WARNING: 1 listed file could not be read",
                                             "WARNING: 1 computed checksum did NOT match",
                                             ""};
  EXPECT_EQ(view.lines, expected);
  EXPECT_EQ(view.failures, (std::vector<std::string>{"def: FAILED", "gone: FAILED open or read"}));
}

TEST_F(RunQueueTest, ClearDuringACheckedFileDropsItsVerdictButNotTheSummary) {
  make({"abc"});
  const std::string sums =
      dir.write("SHA256SUMS", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad  abc\n");
  queue.Check(std::make_unique<SumCheck>(ReadSumFile(sums)));
  queue.Clear();
  finish_all();
  // The first line came before the Clear (the window drops it with the rest).
  EXPECT_EQ(view.lines, (std::vector<std::string>{"Checking " + sums + ", names read from " + dir.path().string() + ":",
                                                  "1 OK", ""}));
}

// A sum file read on the reading thread as part of the run gives the lines of the same sum file
// read whole beforehand: unreadable ones, one of several pieces (a report block across the edge
// between two), one that gives nothing to check.
TEST_F(RunQueueTest, ASumFileReadAsPartOfTheRunGivesTheLinesOfOneReadWhole) {
  make({"abc"});
  const std::string abc_sha256 = "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad";
  std::string many;
  for (int i = 0; i < 4095; ++i) many += abc_sha256 + "  gone" + std::to_string(i) + "\n";
  many += dir.path().string() + "/abc\r\n    SHA256: " + abc_sha256 + "\r\n\r\n";
  for (int i = 0; i < 10; ++i) many += "no sum line\n" + abc_sha256 + "  abc\n";
  std::filesystem::create_directory(dir.path() / "folder");
  const struct {
    const char* what;
    std::string name;
  } rows[] = {
      {"a few entries", dir.write("SHA256SUMS", abc_sha256 + "  abc\n" + abc_sha256 + "  gone\nxyz\n")},
      {"several pieces", dir.write("MANY", many)},
      {"nothing to check", dir.write("NONE", "no sums here\n")},
      {"empty", dir.write("EMPTY", "")},
      {"missing", (dir.path() / "no such file").string()},
      {"a folder", (dir.path() / "folder").string()},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    queue.Check(std::make_unique<SumCheck>(ReadSumFile(row.name)));
    finish_all();
    const std::vector<std::string> whole = view.lines, whole_failures = view.failures;
    view.lines.clear();
    view.failures.clear();
    view.events.clear();
    queue.CheckFile(row.name);
    EXPECT_EQ(view.events, (std::vector<std::string>{"run", "busy", "reading " + row.name}));
    finish_all();
    EXPECT_EQ(view.lines, whole);
    EXPECT_EQ(view.failures, whole_failures);
    EXPECT_EQ(view.events.back(), "idle");
    view.lines.clear();
    view.failures.clear();
  }
}

// A FIFO whose writer holds: the queue's thread never waits for it. Escape ends the run at once,
// saying how many entries had been read; what the reading thread does after it shows nothing.
TEST_F(RunQueueTest, EscapeWhileTheSumFileIsReadEndsTheRunAtOnce) {
  const std::string fifo = (dir.path() / "SHA256SUMS").string();
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  // Read and write, so that neither this open nor the reader's waits for the other end.
  const int writer = ::open(fifo.c_str(), O_RDWR | O_CLOEXEC);
  ASSERT_GE(writer, 0);
  const std::string lines = std::string(64, '0') + "  a\n" + std::string(64, '1') + "  b\n";
  ASSERT_EQ(::write(writer, lines.data(), lines.size()), static_cast<ssize_t>(lines.size()));
  queue.CheckFile(fifo);
  EXPECT_TRUE(queue.Running());
  EXPECT_TRUE(queue.ReadingSumFile());
  // The last line written may wait for the next to be parsed (a report block may go on).
  for (int i = 0; i < 1000 && queue.EntriesRead() == 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  const std::size_t read = queue.EntriesRead();
  ASSERT_GE(read, 1u);
  // A run asked for meanwhile waits for the check; Escape drops it with the check.
  queue.Report(make({"asked"}));
  queue.Stop();
  EXPECT_FALSE(queue.Running());
  EXPECT_FALSE(queue.ReadingSumFile());
  EXPECT_EQ(view.lines, (std::vector<std::string>{"Checking " + fifo + ":",
                                                  "*** stopped while reading the sum file, after " +
                                                      std::to_string(read) + (read == 1 ? " entry" : " entries"),
                                                  ""}));
  EXPECT_EQ(view.done, 1);
  EXPECT_TRUE(view.blocks.empty());
  // The writer ends: the reading thread comes to the end of the file and posts nothing.
  ::close(writer);
  EXPECT_FALSE(loop.wait_for(1, std::chrono::milliseconds(300)));
  // The queue takes the next check as its own.
  const std::string sums = dir.write("SUMS", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad  abc\n");
  make({"abc"});
  view.lines.clear();
  queue.CheckFile(sums);
  finish_all();
  EXPECT_EQ(view.lines, (std::vector<std::string>{"Checking " + sums + ", names read from " + dir.path().string() + ":",
                                                  "abc: OK", "1 OK", ""}));
}

// The runner reads a run's files ahead of what is shown; what the user does during a file still
// counts from the next file, as if each file were read only once the one before it was shown.
TEST_F(RunQueueTest, FilesReadAheadFollowABoxTickedDuringTheFileBeforeThem) {
  view.choices.ticked = AlgorithmSet();
  view.choices.ticked.set(Algorithm::CRC32);
  queue.Report(make({"a", "b", "c"}));
  ASSERT_TRUE(wait_read(3));  // all three read, none shown
  view.choices.ticked = AlgorithmSet();
  view.choices.ticked.set(Algorithm::MD5);
  finish_all();
  ASSERT_EQ(view.values.size(), 3u);
  const std::vector<std::vector<Algorithm>> expected = {{Algorithm::CRC32}, {Algorithm::MD5}, {Algorithm::MD5}};
  for (std::size_t i = 0; i < 3; ++i) {
    std::vector<Algorithm> shown;
    for (const ValueLine& value : view.values[i]) shown.push_back(value.algorithm);
    EXPECT_EQ(shown, expected[i]) << i;
  }
}

TEST_F(RunQueueTest, ARunAskedForDuringAFileGoesBeforeTheFilesReadAheadAfterIt) {
  const std::vector<std::string> outer = make({"a", "b", "c"});
  const std::vector<std::string> inner = make({"x"});
  queue.Report(outer);
  ASSERT_TRUE(wait_read(3));
  queue.Report(inner);
  finish_all();
  EXPECT_EQ(view.blocks, (std::vector<std::string>{outer[0], inner[0], outer[1], outer[2]}));
}

TEST_F(RunQueueTest, EscapeAfterTheFilesWereReadAheadShowsNoFileAfterTheOneDue) {
  files.hold(names_of({"b"})[0]);
  queue.Report(make({"a", "b", "c"}));
  finish_file();  // a
  files.release();
  ASSERT_TRUE(wait_read(2));
  queue.Stop();
  finish_all();
  // The file due (b) was read whole before the stop: it is shown as read; c is not.
  EXPECT_EQ(view.blocks, (std::vector<std::string>{(dir.path() / "a").string(), (dir.path() / "b").string()}));
}

// A long run read faster than it is shown holds only so many results: the runner waits for room.
TEST_F(RunQueueTest, TheResultsReadAheadAreBoundedAndAllShownInOrder) {
  std::vector<std::string> names;
  for (int i = 0; i < 300; ++i) names.push_back(dir.write("f" + std::to_string(i), std::to_string(i)));
  view.choices.ticked = AlgorithmSet();
  view.choices.ticked.set(Algorithm::CRC16);
  queue.Report(names);
  ASSERT_TRUE(wait_read(256));
  // (A runner without the bound reads all 300 well within this time.)
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  EXPECT_EQ(queue.ResultsWaiting(), 256u);
  finish_all();
  EXPECT_EQ(view.blocks, names);
}

// A runner held at the bound goes on only once half of the results waiting have been taken, not
// for every one taken: it is woken once per half, not once per file.
TEST_F(RunQueueTest, ARunnerHeldAtTheBoundGoesOnOnceHalfTheResultsAreTaken) {
  std::vector<std::string> names;
  for (int i = 0; i < 600; ++i) names.push_back(dir.write("f" + std::to_string(i), "x"));
  queue.Report(names);
  ASSERT_TRUE(wait_read(256));
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  ASSERT_EQ(queue.ResultsWaiting(), 256u);  // held at the bound
  // The results are taken one by one within the batch: the runner is looked at between them.
  std::size_t after_127 = 0, after_128 = 0;
  view.on_block = [&](std::size_t shown) {
    if (shown == 127) {
      std::this_thread::sleep_for(std::chrono::milliseconds(300));
      after_127 = queue.ResultsWaiting();  // 129 wait
    } else if (shown == 128) {
      wait_until([&] { return queue.ResultsWaiting() > 128; });
      after_128 = queue.ResultsWaiting();
    }
  };
  finish_all();
  EXPECT_EQ(after_127, 129u);
  EXPECT_GT(after_128, 128u);
  EXPECT_EQ(view.blocks, names);
}

// Escape while the runner waits for room still ends the run.
TEST_F(RunQueueTest, EscapeWhileTheRunnerWaitsForRoomEndsTheRun) {
  std::vector<std::string> names;
  for (int i = 0; i < 300; ++i) names.push_back(dir.write("f" + std::to_string(i), "x"));
  queue.Report(names);
  ASSERT_TRUE(wait_read(256));
  queue.Stop();
  finish_all();
  EXPECT_EQ(view.blocks.size(), 1u);
}

// ---- Results in batches ----

// The results read while no call is waiting go to the queue's thread in one posted call, taken in
// order with the redraw points of one result per call.
TEST_F(RunQueueTest, ResultsReadMeanwhileArriveInOnePostedCall) {
  std::vector<std::string> names;
  for (int i = 0; i < 40; ++i) names.push_back(dir.write("f" + std::to_string(i), std::to_string(i)));
  queue.Report(names);
  ASSERT_TRUE(wait_read(names.size()));
  EXPECT_EQ(loop.posted(), 1u);
  finish_file();
  EXPECT_FALSE(queue.Running());
  EXPECT_EQ(view.blocks, names);
  EXPECT_EQ(view.redraws, (std::vector<std::size_t>{1, 9, 17, 25, 33, 40}));
  EXPECT_EQ(view.done, 1);
  EXPECT_TRUE(loop.empty());
}

// What the user does while a batch waits, or what comes between two results of one batch, counts
// as it would between two files taken one by one: a stop shows the file due as read and no file
// after it, a Clear drops the block of the file due only.
TEST_F(RunQueueTest, AStopOrAClearWithinABatchCountsFromTheFileDue) {
  const std::vector<std::string> names = make({"a", "b", "c", "d", "e"});
  const struct {
    const char* what;
    std::function<void()> before;       // while the batch waits
    std::size_t at_block;               // after this many blocks of the batch (0: none)
    std::function<void()> within;
    std::vector<std::string> shown;
  } rows[] = {
      {"Escape while the batch waits", [&] { queue.Stop(); }, 0, {}, {names[0]}},
      {"a stop after the 2nd result", {}, 2, [&] { queue.Stop(); }, {names[0], names[1]}},
      {"Clear while the batch waits", [&] { queue.Clear(); }, 0, {}, {names[1], names[2], names[3], names[4]}},
      {"Clear after the 2nd result, between files", {}, 2, [&] { queue.Clear(); }, names},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    view.blocks.clear();
    view.on_block = [&](std::size_t shown) {
      if (shown == row.at_block) row.within();
    };
    queue.Report(names);
    ASSERT_TRUE(wait_read(names.size()));
    if (row.before) row.before();
    finish_all();
    EXPECT_EQ(view.blocks, row.shown);
    EXPECT_EQ(queue.ResultsWaiting(), 0u);
  }
  // Nothing stays stopped or cleared.
  view.on_block = {};
  view.blocks.clear();
  queue.Report(names);
  finish_all();
  EXPECT_EQ(view.blocks, names);
  EXPECT_EQ(view.texts.back().find("***"), std::string::npos);
}

// A run asked for between two batches, while the file due is held, goes inside the run after
// that file; the files read ahead after it are read again once the inner run is done.
TEST_F(RunQueueTest, ARunAskedForBetweenBatchesGoesAfterTheFileDue) {
  const std::vector<std::string> outer = make({"a", "b", "c", "d", "e"});
  const std::vector<std::string> inner = make({"x", "y"});
  files.hold(outer[2]);
  queue.Report(outer);
  ASSERT_TRUE(wait_until([&] { return files.held(); }));
  ASSERT_TRUE(wait_read(2));
  finish_file();
  EXPECT_EQ(view.blocks, (std::vector<std::string>{outer[0], outer[1]}));
  queue.Report(inner);  // during c
  files.release();
  finish_all();
  EXPECT_EQ(view.blocks, (std::vector<std::string>{outer[0], outer[1], outer[2], inner[0], inner[1], outer[3], outer[4]}));
  EXPECT_EQ(view.events, (std::vector<std::string>{"run", "busy", "file 1/5", "file 2/5", "file 3/5", "run", "file 1/2",
                                                   "file 2/2", "end", "file 4/5", "file 5/5", "end", "idle"}));
}

// ---- Several files at once ----

// A held file holds the run's display but not the reading of the files after it; a layer that
// asks for its files one at a time gets the next only once the one before is read.
TEST_F(RunQueueTest, AHeldFileHoldsWhatIsShownAndTheReadingOnlyWhereTheLayerAsks) {
  const std::vector<std::string> names = make({"a", "b", "c", "d"});
  for (const bool one_at_a_time : {false, true}) {
    SCOPED_TRACE(one_at_a_time ? "one at a time" : "several at once");
    files.OneFileAtATime = one_at_a_time;
    view.blocks.clear();
    const std::size_t opened_before = files.opened().size();
    files.hold(names[0]);
    queue.Report(names);
    ASSERT_TRUE(wait_until([&] { return files.held(); }));
    if (one_at_a_time) {
      std::this_thread::sleep_for(std::chrono::milliseconds(200));
      EXPECT_EQ(files.opened().size(), opened_before + 1);
    } else {
      EXPECT_TRUE(wait_until([&] { return files.opened().size() == opened_before + names.size(); }));
    }
    // Nothing is shown before the file due.
    EXPECT_FALSE(loop.wait_for(1, std::chrono::milliseconds(100)));
    EXPECT_EQ(queue.ResultsWaiting(), 0u);
    files.release();
    finish_all();
    EXPECT_EQ(view.blocks, names);
  }
}

// Read several at once, the files give the blocks, in order, that one thread reading them one
// after another gives: files of random sizes (several blocks, a block and one byte, empty), a
// file whose reads fail and a missing file among them.
TEST_F(RunQueueTest, SeveralFilesAtOnceGiveTheBlocksOfOneAtATimeInOrder) {
  const std::uint64_t seed = test_seed();
  SCOPED_TRACE(seed_note(seed));
  std::mt19937_64 random(seed);
  std::vector<std::string> names;
  for (int i = 0; i < 48; ++i) {
    const std::size_t sizes[] = {0, 1, 300, 61440, 61441, 3 * 61440 + 7};
    const std::size_t size = i % 4 == 0 ? sizes[random() % 6] : random() % 200000;
    std::string content(size, '\0');
    for (char& byte : content) byte = static_cast<char>(random());
    names.push_back(dir.write("f" + std::to_string(i), content));
  }
  names[17] = (dir.path() / "missing").string();
  files.fail(names[30]);
  std::vector<std::string> expected;
  FileSummer summer(files, 1);
  for (const std::string& name : names)
    expected.push_back(RenderBlock(summer.Compute(name, AlgorithmSet::All()), ValueFormat{}, "\r\n").text);
  ASSERT_NE(expected[30].find("***"), std::string::npos) << expected[30];
  ASSERT_NE(expected[17].find("***"), std::string::npos) << expected[17];
  for (const bool one_at_a_time : {false, true}) {
    SCOPED_TRACE(one_at_a_time ? "one at a time" : "several at once");
    files.OneFileAtATime = one_at_a_time;
    view.blocks.clear();
    view.texts.clear();
    queue.Report(names);
    finish_all();
    EXPECT_EQ(view.blocks, names);
    EXPECT_EQ(view.texts, expected);
  }
}

// The progress is the file due's, whatever the files read beside it tell.
TEST_F(RunQueueTest, TheProgressIsTheFileDuesWhileLaterFilesAreRead) {
  const std::string first = dir.write("first", "abc");
  const std::string big = dir.write("big", std::string(3 * 61440, 'z'));
  std::vector<std::string> names = {first, big};
  for (int i = 0; i < 6; ++i) names.push_back(dir.write("after" + std::to_string(i), std::string(1000 * i, 'a')));
  files.hold(big);
  queue.Report(names);
  ASSERT_TRUE(wait_until([&] { return files.held(); }));
  EXPECT_TRUE(wait_until([&] { return files.opened().size() == names.size(); }));
  finish_file();  // first
  ASSERT_EQ(view.blocks, (std::vector<std::string>{first}));
  // Held at its first read, big has told nothing of its bytes yet; the files after it, read
  // meanwhile, have told theirs.
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_TRUE(queue.FileSize() == 0 || queue.FileSize() == 3 * 61440) << queue.FileSize();
  EXPECT_EQ(queue.DoneBytes(), 0);
  files.release();
  EXPECT_TRUE(wait_until([&] { return queue.DoneBytes() == 3 * 61440; }));
  EXPECT_EQ(queue.FileSize(), 3 * 61440);
  finish_all();
  EXPECT_EQ(view.blocks, names);
}

// A check read several files at once: each file with the algorithms its lines name, the verdicts
// in the sum file's order, checked against libcrypto's values.
TEST_F(RunQueueTest, ACheckReadSeveralFilesAtOnceGivesItsVerdictsInOrder) {
  const std::uint64_t seed = test_seed();
  SCOPED_TRACE(seed_note(seed));
  std::mt19937_64 random(seed);
  std::string list;
  std::vector<std::string> expected = {"Checking " + (dir.path() / "SUMS").string() + ", names read from " +
                                       dir.path().string() + ":"};
  for (int i = 0; i < 40; ++i) {
    Bytes content(random() % 150000);
    for (auto& byte : content) byte = static_cast<std::uint8_t>(random());
    const std::string name = "f" + std::to_string(i);
    dir.write(name, std::string(content.begin(), content.end()));
    const bool md5 = i % 3 == 0;
    Bytes value = openssl_digest(md5 ? EVP_md5() : EVP_sha256(), content);
    if (i == 25) value[0] ^= 1;
    list += to_hex(value) + "  " + name + "\n";
    expected.push_back(name + (i == 25 ? ": FAILED" : ": OK"));
  }
  list += std::string(64, '0') + "  gone\n";
  expected.insert(expected.end(), {"gone: No such file or directory", "gone: FAILED open or read",
                                   "39 OK, 1 FAILED, 1 missing", "WARNING: 1 listed file could not be read",
                                   "WARNING: 1 computed checksum did NOT match", ""});
  queue.CheckFile(dir.write("SUMS", list));
  finish_all();
  EXPECT_EQ(view.lines, expected);
}

TEST_F(RunQueueTest, AnEmptyListStartsNoRun) {
  queue.Report({});
  EXPECT_FALSE(queue.Running());
  EXPECT_TRUE(view.events.empty());
}

}  // namespace
