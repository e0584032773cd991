// The window's run queue without a window: a view that writes down what it is told, and a loop that
// makes the calls posted from the runner's thread only when the test says, so that whatever the
// user does "during a file" happens at a known point, before that file's result is taken.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "app/core/file_layer.h"
#include "app/core/report.h"
#include "app/sums/sum_file.h"
#include "app/window/run_queue.h"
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
  // Waits until `count` calls are posted; false when they do not come in time.
  bool wait_for(std::size_t count, std::chrono::milliseconds time = std::chrono::seconds(10)) {
    std::unique_lock lock(mutex_);
    return posted_.wait_for(lock, time, [&] { return calls_.size() >= count; });
  }

 private:
  std::mutex mutex_;
  std::condition_variable posted_;
  std::deque<std::function<void()>> calls_;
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

  Choices CurrentChoices() const override { return choices; }
  void AppendBlock(const std::string& name, const RenderedBlock& block) override {
    blocks.push_back(name);
    texts.push_back(block.text);
    values.push_back(block.values);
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
  void RunEnded() override { events.push_back("end"); }
  void Busy(bool busy) override { events.push_back(busy ? "busy" : "idle"); }
  void AllDone() override { ++done; }
};

class RunQueueTest : public ::testing::Test {
 protected:
  TempDir dir;
  PosixFileLayer files;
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
  // Takes up the current file's result: the point where the user's actions meanwhile count.
  void finish_file() { ASSERT_TRUE(loop.run_one()); }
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
  queue.Report(outer);
  finish_file();  // o0: a redraw point
  std::vector<std::string> inner;
  for (int i = 0; i < 10; ++i) inner.push_back(dir.write("i" + std::to_string(i), "i"));
  queue.Report(inner);  // during o1
  finish_all();
  // o1 then the ten inner files are shown at the outer run's end, no redraw between.
  EXPECT_EQ(view.redraws, (std::vector<std::size_t>{1, 13}));
}

TEST_F(RunQueueTest, AbandonEndsEveryRunAndDropsTheFileBeingRead) {
  queue.Report(make({"a", "b"}));
  finish_file();
  queue.Report(make({"x", "y"}));  // during b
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

// The runner reads a run's files ahead of what is shown; what the user does during a file still
// counts from the next file, as if each file were read only once the one before it was shown.
TEST_F(RunQueueTest, FilesReadAheadFollowABoxTickedDuringTheFileBeforeThem) {
  view.choices.ticked = AlgorithmSet();
  view.choices.ticked.set(Algorithm::CRC32);
  queue.Report(make({"a", "b", "c"}));
  ASSERT_TRUE(loop.wait_for(3));  // all three read, none shown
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
  ASSERT_TRUE(loop.wait_for(3));
  queue.Report(inner);
  finish_all();
  EXPECT_EQ(view.blocks, (std::vector<std::string>{outer[0], inner[0], outer[1], outer[2]}));
}

TEST_F(RunQueueTest, EscapeAfterTheFilesWereReadAheadShowsNoFileAfterTheOneDue) {
  queue.Report(make({"a", "b", "c"}));
  ASSERT_TRUE(loop.wait_for(3));
  finish_file();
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
  ASSERT_TRUE(loop.wait_for(256));
  // (A runner without the bound posts all 300 well within this time.)
  EXPECT_FALSE(loop.wait_for(257, std::chrono::milliseconds(500)));
  finish_all();
  EXPECT_EQ(view.blocks, names);
}

// Escape while the runner waits for room still ends the run.
TEST_F(RunQueueTest, EscapeWhileTheRunnerWaitsForRoomEndsTheRun) {
  std::vector<std::string> names;
  for (int i = 0; i < 300; ++i) names.push_back(dir.write("f" + std::to_string(i), "x"));
  queue.Report(names);
  ASSERT_TRUE(loop.wait_for(256));
  queue.Stop();
  finish_all();
  EXPECT_EQ(view.blocks.size(), 1u);
}

TEST_F(RunQueueTest, AnEmptyListStartsNoRun) {
  queue.Report({});
  EXPECT_FALSE(queue.Running());
  EXPECT_TRUE(view.events.empty());
}

}  // namespace
