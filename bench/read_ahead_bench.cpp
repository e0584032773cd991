// read_ahead_bench: reading overlapped with computing, shown with a reader throttled through the
// file layer's seam, so that the overlap shows whatever the disk underneath. Each selection is
// timed reading alone (nothing ticked), computing alone (an unthrottled reader) and both: with
// the reading overlapped, both take max(read, compute), not their sum.
//
//   build/bench/read_ahead_bench [MiB] [MB/s]        # defaults: 1024 MiB at 1000 MB/s
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "app/core/file_layer.h"
#include "app/core/lanes.h"
#include "app/core/report.h"

namespace {

using Clock = std::chrono::steady_clock;

// A file of `size` bytes served from a pattern at `rate` bytes a second (0: as fast as memory):
// each read returns once the bytes before its end are due.
class ThrottledFile final : public FileLayer {
 public:
  ThrottledFile(std::int64_t size, double rate) : size_(size), rate_(rate), pattern_(1 << 20) {
    for (std::size_t i = 0; i < pattern_.size(); ++i) pattern_[i] = static_cast<std::uint8_t>(i * 131 + (i >> 9));
  }
  bool FileExists(const std::string&) override { return true; }
  int Open(const std::string&, FileHandle& f) override {
    f.fd = 3;
    at_ = 0;
    start_ = Clock::now();
    return 0;
  }
  int FileSize(FileHandle, std::int64_t& size) override {
    size = size_;
    return 0;
  }
  int BlockRead(FileHandle, void* buffer, std::int32_t count, std::int32_t& done) override {
    done = static_cast<std::int32_t>(std::min<std::int64_t>(count, size_ - at_));
    auto* out = static_cast<std::uint8_t*>(buffer);
    for (std::int32_t i = 0; i < done;) {
      const auto from = static_cast<std::size_t>((at_ + i) % static_cast<std::int64_t>(pattern_.size()));
      const auto n = static_cast<std::int32_t>(std::min<std::size_t>(static_cast<std::size_t>(done - i), pattern_.size() - from));
      std::memcpy(out + i, pattern_.data() + from, static_cast<std::size_t>(n));
      i += n;
    }
    at_ += done;
    if (rate_ > 0)
      std::this_thread::sleep_until(start_ + std::chrono::duration_cast<Clock::duration>(
                                                 std::chrono::duration<double>(static_cast<double>(at_) / rate_)));
    return 0;
  }
  int Close(FileHandle) override { return 0; }

 private:
  std::int64_t size_;
  double rate_;
  std::vector<std::uint8_t> pattern_;
  std::int64_t at_ = 0;
  Clock::time_point start_;
};

double seconds_of(FileLayer& files, const AlgorithmSet& selected, int jobs) {
  FileSummer summer(files, jobs);
  const auto start = Clock::now();
  const FileResult result = summer.Compute("throttled", selected);
  const double s = std::chrono::duration<double>(Clock::now() - start).count();
  if (result.error != FileError::None) std::fprintf(stderr, "error: %s\n", std::string(ErrorReason(result.error)).c_str());
  return s;
}

}  // namespace

int main(int argc, char** argv) {
  const std::int64_t mib = argc > 1 ? std::atoll(argv[1]) : 1024;
  const double mbps = argc > 2 ? std::atof(argv[2]) : 1000;
  const std::int64_t size = mib << 20;
  ThrottledFile throttled(size, mbps * 1e6), fast(size, 0);
  std::printf("%lld MiB read at %.0f MB/s; default jobs %d\n\n", static_cast<long long>(mib), mbps, DefaultJobs());
  std::printf("| %-24s | %4s | %7s | %9s | %6s | %15s | %12s |\n", "selection", "jobs", "read s", "compute s", "both s",
              "both / max", "both / sum");
  std::printf("| %-24s | %4s | %7s | %9s | %6s | %15s | %12s |\n", "---", "---:", "---:", "---:", "---:", "---:", "---:");
  const double read = seconds_of(throttled, AlgorithmSet(), 1);
  struct Row {
    const char* name;
    std::vector<Algorithm> algorithms;
  };
  const Row rows[] = {{"CRC32", {Algorithm::CRC32}},
                      {"SHA256", {Algorithm::SHA256}},
                      {"MD5", {Algorithm::MD5}},
                      {"Whirlpool", {Algorithm::Whirlpool}},
                      {"all eleven", {}}};
  for (const Row& row : rows) {
    AlgorithmSet selected = row.algorithms.empty() ? AlgorithmSet::All() : AlgorithmSet();
    for (Algorithm a : row.algorithms) selected.set(a);
    for (int jobs : {1, DefaultJobs()}) {
      if (jobs > 1 && selected.count() == 1) continue;
      const double compute = seconds_of(fast, selected, jobs);
      const double both = seconds_of(throttled, selected, jobs);
      std::printf("| %-24s | %4d | %7.3f | %9.3f | %6.3f | %15.2f | %12.2f |\n", row.name, jobs, read, compute, both,
                  both / std::max(read, compute), both / (read + compute));
    }
  }
  std::printf("\noverlapped: both / max near 1.00; one after the other: both / sum near 1.00\n");
  return 0;
}
