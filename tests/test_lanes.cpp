// Algorithms computed on lane threads give byte-identical reports to the one-thread report, with
// the same error lines, for fixtures and random files.
#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <random>

#include "app/file_layer.h"
#include "app/report.h"
#include "hash/cpu.h"
#include "tests/support/bytes.h"
#include "tests/support/report_host.h"
#include "tests/support/seed.h"
#include "tests/support/temp_dir.h"

namespace {

using namespace test_support;

using LaneReport = TestReport;

TEST(Lanes, SameReportsAsOneThreadForRandomFilesAndSelections) {
  const std::uint64_t seed = test_seed();
  SCOPED_TRACE(seed_note(seed));
  std::mt19937_64 random(seed);
  TempDir dir;
  PosixFileLayer files;
  LaneReport serial(files, 1), lanes(files, 4), many(files, 16);
  // Sizes around the lanes' slot edge (245760 bytes) and past the ring of 32 slots, so that slots
  // are read into again while lanes still work on others.
  const std::size_t sizes[] = {0, 1, 245760, 245761, 9 * 245760 - 1, 33 * 245760 + 1};
  int round = 0;
  for (std::size_t size : sizes) {
    const Bytes content = pattern(size, static_cast<std::uint32_t>(size));
    const std::string name = dir.write("file" + std::to_string(round++), std::string(content.begin(), content.end()));
    for (int selection = 0; selection < 3; ++selection) {
      AlgorithmSet ticked;
      for (const AlgorithmInfo& row : Algorithms()) ticked.set(row.algorithm, selection == 0 || (random() & 1));
      for (auto* r : {&serial, &lanes, &many}) r->Ticked = ticked;
      const std::string expected = serial.report(name);
      EXPECT_EQ(lanes.report(name), expected) << size << " bytes, selection " << selection;
      EXPECT_EQ(many.report(name), expected) << size << " bytes, selection " << selection;
    }
  }
}

TEST(Lanes, PortableKernelsGiveTheSameReports) {
  TempDir dir;
  PosixFileLayer files;
  const Bytes content = pattern(3 * 1024 * 1024 + 5);
  const std::string name = dir.write("big", std::string(content.begin(), content.end()));
  LaneReport fast(files, 4), reference(files, 1);
  const std::string expected = fast.report(name);
  const KernelSet chosen = active_kernels();
  set_active_kernels(portable_kernels());
  EXPECT_EQ(reference.report(name), expected);
  set_active_kernels(chosen);
}

// Serves a byte string and fails the given read call.
class FailingLayer : public FileLayer {
 public:
  Bytes content;
  int fail_read = -1;
  std::size_t at = 0;
  int calls = 0;
  bool FileExists(const std::string&) override { return true; }
  int Open(const std::string&, FileHandle& f) override {
    f.fd = 3;
    at = 0;
    calls = 0;
    return 0;
  }
  int FileSize(FileHandle, std::int64_t& size) override {
    size = static_cast<std::int64_t>(content.size());
    return 0;
  }
  int BlockRead(FileHandle, void* buffer, std::int32_t count, std::int32_t& done) override {
    done = 0;
    if (calls++ == fail_read) return EIO;
    const std::size_t n = std::min<std::size_t>(static_cast<std::size_t>(count), content.size() - at);
    std::memcpy(buffer, content.data() + at, n);
    at += n;
    done = static_cast<std::int32_t>(n);
    return 0;
  }
  int Close(FileHandle) override { return 0; }
};

TEST(Lanes, ReadErrorAndStopKeepTheBytesReadBefore) {
  FailingLayer failing;
  failing.content = pattern(20 * 245760);
  LaneReport lanes(failing, 4);
  failing.fail_read = 3;
  const std::string with_error = lanes.report("f");
  const std::size_t fed = failing.at;
  ASSERT_GT(fed, 0u);

  // The same bytes, read without a fault, in one thread.
  FailingLayer clean;
  clean.content.assign(failing.content.begin(), failing.content.begin() + static_cast<std::ptrdiff_t>(fed));
  LaneReport serial(clean, 1);
  const std::string values = serial.report("f").substr(3);  // without the name line "f\r\n"
  EXPECT_EQ(with_error, "f\r\n*** read error\r\n\r\n" + values);

  failing.fail_read = -1;
  lanes.stop_before_read = 2;
  const std::string stopped = lanes.report("f");
  clean.content.assign(failing.content.begin(), failing.content.begin() + static_cast<std::ptrdiff_t>(failing.at));
  EXPECT_EQ(stopped, "f\r\n*** stopped\r\n\r\n" + serial.report("f").substr(3));
}

}  // namespace
