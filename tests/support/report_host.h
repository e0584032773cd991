// A report host for tests: the window services as plain fields, the blocks it was told of counted,
// and a stop asked before a chosen read.
#pragma once

#include <atomic>
#include <cstdint>
#include <initializer_list>
#include <string>
#include <vector>

#include "app/core/report.h"

namespace test_support {

class TestReport : public ReportWindow {
 public:
  explicit TestReport(FileLayer& files, int jobs = 1) : ReportWindow(files) {
    Jobs = jobs;
    Control.stop = &stop;
    Control.progress = [this](std::int64_t done, std::int64_t) {
      progress.push_back(done);
      if (static_cast<int>(progress.size()) == stop_before_read) stop = true;
    };
  }
  // The read before which a stop is asked, counted from 0; -1 for none.
  int stop_before_read = -1;
  std::atomic<bool> stop{false};
  // The bytes done after each block of the last report.
  std::vector<std::int64_t> progress;

  void tick_only(std::initializer_list<Algorithm> algorithms) {
    Ticked = AlgorithmSet();
    for (Algorithm a : algorithms) Ticked.set(a);
  }
  std::string report(const std::string& name) {
    PendingText.clear();
    progress.clear();
    stop = stop_before_read == 0;
    ReportFile(name);
    return PendingText;
  }
};

}  // namespace test_support
