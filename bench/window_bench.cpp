// window_bench: the window beside quorvel-cli on the same files, in one run. Many small files
// reported through ReportFiles (what "Calc" and a drop start) and sum files of many entries
// checked through CheckSumFile (ENTRIES and BIG entries of small files, BIG entries of missing
// files), each timed from the call to RunFinished on Qt's offscreen platform; the command line is
// timed on the same files with its output thrown away. Beside them, the window's run queue alone
// on the same event loop, with a view that takes what it is told and shows nothing: what is left
// of the window's time beyond it is the widget's (the output area, the progress). Memory is the
// window's resident set after the report, beside the bytes of the text it shows; the output
// area's paints and the lines it laid out are counted over each row's runs.
//
//   QT_QPA_PLATFORM=offscreen build/bench/quorvel_window_bench [FILES [ENTRIES [RUNS [BIG [one]]]]]
//
// Every time is the best of RUNS (default 5) after one warm-up; the files are in the page cache.
// With "one", the window reads its files one at a time (see FileLayer::OneFileAtATime).
#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "app/core/file_layer.h"
#include "app/core/lanes.h"
#include "app/window/chksum_u.h"
#include "app/window/output_view.h"
#include "app/window/run_queue.h"

namespace {

namespace fs = std::filesystem;

// Counts the paint events a widget receives.
class PaintCounter : public QObject {
 public:
  long paints = 0;

 protected:
  bool eventFilter(QObject*, QEvent* event) override {
    if (event->type() == QEvent::Paint) ++paints;
    return false;
  }
};

long resident_kib() {
  std::ifstream status("/proc/self/status");
  std::string key;
  long value = 0;
  while (status >> key)
    if (key == "VmRSS:") {
      status >> value;
      break;
    }
  return value;
}

// The program with its arguments, standard output to /dev/null; its wall time in milliseconds.
double run_cli(const std::vector<std::string>& args) {
  std::vector<char*> argv;
  for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
  argv.push_back(nullptr);
  QElapsedTimer timer;
  timer.start();
  const pid_t child = ::fork();
  if (child == 0) {
    const int null = ::open("/dev/null", O_WRONLY);
    ::dup2(null, 1);
    ::dup2(null, 2);
    ::execv(argv[0], argv.data());
    ::_exit(127);
  }
  int status = 0;
  ::waitpid(child, &status, 0);
  const double ms = static_cast<double>(timer.nsecsElapsed()) / 1e6;
  if (!WIFEXITED(status) || (WEXITSTATUS(status) != 0 && WEXITSTATUS(status) != 1)) {
    std::fprintf(stderr, "%s failed\n", args[0].c_str());
    std::exit(1);
  }
  return ms;
}

// The window's run that start begins, from the call to RunFinished, in milliseconds.
double run_window(TCS_Main& window, const std::function<void()>& start) {
  QEventLoop loop;
  const auto connection = QObject::connect(&window, &TCS_Main::RunFinished, &loop, &QEventLoop::quit);
  QElapsedTimer timer;
  timer.start();
  start();
  if (window.Running()) loop.exec();
  const double ms = static_cast<double>(timer.nsecsElapsed()) / 1e6;
  QObject::disconnect(connection);
  return ms;
}

// A view that keeps nothing of what it is told, for the run queue alone.
class NullView final : public RunView {
 public:
  std::function<void()> done;
  Choices CurrentChoices() const override { return {AlgorithmSet::All(), false, false}; }
  void AppendBlock(const std::string&, const RenderedBlock&) override {}
  void AppendLines(const std::vector<Line>&) override {}
  void BeginUpdate() override {}
  void EndUpdate() override {}
  void RunStarted() override {}
  void FileStarted(std::size_t, std::size_t) override {}
  void SumFileReading(const std::string&) override {}
  void RunEnded() override {}
  void Busy(bool) override {}
  void AllDone() override { done(); }
};

// The queue's run that start begins, from the call to AllDone, in milliseconds.
double run_queue(RunQueue& queue, NullView& view, const std::function<void()>& start) {
  QEventLoop loop;
  view.done = [&] { loop.quit(); };
  QElapsedTimer timer;
  timer.start();
  start();
  if (queue.Running()) loop.exec();
  return static_cast<double>(timer.nsecsElapsed()) / 1e6;
}

double best_of(int runs, const std::function<double()>& once) {
  once();  // warm-up: page cache, threads, fonts
  double best = 1e300;
  for (int i = 0; i < runs; ++i) best = std::min(best, once());
  return best;
}

std::vector<std::string> small_files(const fs::path& folder, int count) {
  fs::create_directories(folder);
  std::mt19937 random(1);
  std::vector<std::string> names;
  for (int i = 0; i < count; ++i) {
    std::string content(300, '\0');
    for (char& byte : content) byte = static_cast<char>(random());
    char name[32];
    std::snprintf(name, sizeof name, "f%05d", i);
    names.push_back((folder / name).string());
    std::ofstream(names.back(), std::ios::binary) << content;
  }
  return names;
}

// A folder of `count` small files and the SHA256SUMS beside them that quorvel-cli writes.
std::string sum_file(const fs::path& folder, int count) {
  const std::vector<std::string> entries = small_files(folder, count);
  const std::string sums = (folder / "SHA256SUMS").string();
  std::vector<std::string> args = {QUORVEL_CLI, "--format", "gnu", "-a", "sha256"};
  for (const std::string& name : entries) args.push_back(fs::path(name).filename().string());
  std::vector<char*> argv_list;
  for (std::string& arg : args) argv_list.push_back(arg.data());
  argv_list.push_back(nullptr);
  if (::fork() == 0) {
    if (::chdir(folder.c_str()) != 0) ::_exit(127);
    const int out = ::open(sums.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ::dup2(out, 1);
    ::execv(argv_list[0], argv_list.data());
    ::_exit(127);
  }
  int status = 0;
  ::wait(&status);
  return sums;
}

}  // namespace

int main(int argc, char** argv) {
  const int file_count = argc > 1 ? std::atoi(argv[1]) : 2000;
  const int entry_count = argc > 2 ? std::atoi(argv[2]) : 10000;
  const int runs = argc > 3 ? std::atoi(argv[3]) : 5;
  const int big_count = argc > 4 ? std::atoi(argv[4]) : 100000;
  const bool one_at_a_time = argc > 5 && std::string(argv[5]) == "one";
  int qt_argc = 1;
  QApplication application(qt_argc, argv);

  char pattern[] = "/tmp/quorvel-window-bench.XXXXXX";
  if (::mkdtemp(pattern) == nullptr) return 1;
  const fs::path work = pattern;
  const std::vector<std::string> files = small_files(work / "small", file_count);
  // Each sum file lists its files by name relative to its folder, as sha256sum writes them.
  const std::string sums = sum_file(work / "check", entry_count);
  const std::string big_sums = sum_file(work / "big", big_count);
  const std::string missing_sums = (work / "missing" / "SHA256SUMS").string();
  {
    fs::create_directories(work / "missing");
    std::ofstream list(missing_sums);
    for (int i = 0; i < big_count; ++i)
      list << "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad  gone" << i << "\n";
  }
  if (::chdir((work / "check").c_str()) != 0) return 1;

  PosixFileLayer layer;
  layer.OneFileAtATime = one_at_a_time;
  TCS_Main window(layer);
  window.SettingsPath = (work / "quorvel.INI").string();
  window.show();
  QApplication::processEvents();
  const long resident_before = resident_kib();
  auto* output = window.findChild<OutputView*>("Memo1");
  if (output == nullptr) return 1;
  PaintCounter output_paints;
  output->viewport()->installEventFilter(&output_paints);
  // The output area's paints and lines laid out over the runs of one row.
  struct Drawn {
    long paints = 0;
    std::size_t laid_out = 0;
  };
  const auto drawn_by = [&](const std::function<void()>& runs_of_row) {
    const long paints = output_paints.paints;
    const std::size_t laid_out = output->LinesLaidOut();
    runs_of_row();
    return Drawn{output_paints.paints - paints, output->LinesLaidOut() - laid_out};
  };
  NullView null_view;
  QObject receiver;
  RunQueue queue(layer, DefaultJobs(), null_view, [&receiver](std::function<void()> call) {
    QMetaObject::invokeMethod(&receiver, std::move(call), Qt::QueuedConnection);
  });

  std::vector<std::string> cli_report = {QUORVEL_CLI, "--crlf"};
  cli_report.insert(cli_report.end(), files.begin(), files.end());
  const double cli_files = best_of(runs, [&] { return run_cli(cli_report); });
  double window_files = 0;
  const Drawn report_drawn = drawn_by([&] {
    window_files = best_of(runs, [&] {
      window.SpeedButton1Click();
      return run_window(window, [&] { window.ReportFiles(files); });
    });
  });
  const long resident = resident_kib();
  const std::size_t text = window.ReportText().size();
  const double queue_files = best_of(runs, [&] { return run_queue(queue, null_view, [&] { queue.Report(files); }); });

  // Each check from its list's folder, so that both read the names from there.
  struct CheckRow {
    std::string what;
    std::string list;
    double cli = 0, window = 0, queue = 0;
    Drawn drawn{};
  };
  std::vector<CheckRow> checks = {
      {"check of " + std::to_string(entry_count) + " SHA256 entries", sums},
      {"check of " + std::to_string(big_count) + " SHA256 entries", big_sums},
      {"check of " + std::to_string(big_count) + " entries of missing files", missing_sums},
  };
  for (CheckRow& row : checks) {
    if (::chdir(fs::path(row.list).parent_path().c_str()) != 0) return 1;
    row.cli = best_of(runs, [&] { return run_cli({QUORVEL_CLI, "-c", row.list}); });
    row.drawn = drawn_by([&] {
      row.window = best_of(runs, [&] {
        window.SpeedButton1Click();
        return run_window(window, [&] { window.CheckSumFile(row.list); });
      });
    });
    window.SpeedButton1Click();
    row.queue = best_of(runs, [&] { return run_queue(queue, null_view, [&] { queue.CheckFile(row.list); }); });
  }

  std::printf("| what | quorvel-cli | window | ratio | the queue alone | ratio |\n|---|---:|---:|---:|---:|---:|\n");
  std::printf("| %d files of 300 bytes, all eleven | %.1f ms | %.1f ms | %.2fx | %.1f ms | %.2fx |\n", file_count,
              cli_files, window_files, window_files / cli_files, queue_files, queue_files / cli_files);
  for (const CheckRow& row : checks)
    std::printf("| %s | %.1f ms | %.1f ms | %.2fx | %.1f ms | %.2fx |\n", row.what.c_str(), row.cli, row.window,
                row.window / row.cli, row.queue, row.queue / row.cli);
  std::printf("\nresident: %.1f MiB with the window shown, %.1f MiB after the %d-file run; its text %.1f MiB, "
              "the growth beyond it %.1f MiB\n",
              resident_before / 1024.0, resident / 1024.0, file_count, text / 1048576.0,
              (resident - resident_before) / 1024.0 - text / 1048576.0);
  std::printf("\nthe output area over the %d runs of each row (the warm-up included):\n\n"
              "| what | paints | lines laid out |\n|---|---:|---:|\n", runs + 1);
  std::printf("| %d files of 300 bytes | %ld | %zu |\n", file_count, report_drawn.paints, report_drawn.laid_out);
  for (const CheckRow& row : checks)
    std::printf("| %s | %ld | %zu |\n", row.what.c_str(), row.drawn.paints, row.drawn.laid_out);
  window.close();
  fs::remove_all(work);
  return 0;
}
