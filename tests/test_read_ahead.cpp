// Reading ahead of the computing: the ring hands every block to every consumer in the order read,
// and a file read ahead of its lanes (one or several) ends with the same error, at the same place,
// with the values of the bytes before it, as the same bytes fed in one go on one thread.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>
#include <cstring>
#include <random>
#include <thread>
#include <vector>

#include "app/core/file_layer.h"
#include "app/core/lanes.h"
#include "app/core/read_ahead.h"
#include "app/core/report.h"
#include "tests/support/bytes.h"
#include "tests/support/seed.h"
#include "tests/support/temp_dir.h"

namespace {

using namespace test_support;

// Several consumers, each on its own thread and at its own pace, see every block once, in order,
// with the bytes the reader wrote into it, though slots are read into again many times over.
TEST(BlockRing, EveryConsumerSeesEveryBlockInOrderThroughManyTurnsOfTheRing) {
  BlockRing ring;
  const std::uint32_t blocks = 5 * BlockRing::slot_count + 3;
  for (int consumers : {1, 3}) {
    ring.reset(consumers);
    std::vector<std::vector<std::uint32_t>> seen(static_cast<std::size_t>(consumers));
    std::atomic<int> wrong{0};
    std::vector<std::thread> threads;
    for (int c = 0; c < consumers; ++c)
      threads.emplace_back([&, c] {
        for (std::uint32_t block = 0;; ++block) {
          const std::span<const std::uint8_t> bytes = ring.wait(block);
          if (bytes.empty()) return;
          std::uint32_t tag;
          std::memcpy(&tag, bytes.data(), sizeof tag);
          // Every byte after the tag is the block's number mod 251: a slot overwritten too early
          // shows as a mix.
          if (bytes.size() != 64 + block % 100 ||
              std::any_of(bytes.begin() + 4, bytes.end(), [&](std::uint8_t b) { return b != block % 251; }))
            wrong.fetch_add(1);
          seen[static_cast<std::size_t>(c)].push_back(tag);
          if (c == 1 && block % 7 == 0) std::this_thread::yield();  // one consumer lags
          ring.done(c, block);
        }
      });
    BlockRing::Sink sink(ring);
    for (std::uint32_t block = 0; block < blocks; ++block) {
      std::uint8_t* slot = sink.buffer();
      const auto count = static_cast<std::int32_t>(64 + block % 100);
      std::memset(slot, static_cast<int>(block % 251), static_cast<std::size_t>(count));
      std::memcpy(slot, &block, sizeof block);
      sink.fed(count);
    }
    ring.close(sink.blocks());
    for (std::thread& t : threads) t.join();
    EXPECT_EQ(wrong.load(), 0) << consumers << " consumers";
    std::vector<std::uint32_t> all(blocks);
    for (std::uint32_t b = 0; b < blocks; ++b) all[b] = b;
    for (const auto& s : seen) EXPECT_EQ(s, all) << consumers << " consumers";
  }
}

TEST(BlockRing, AClosedRingWithNoBlockEndsAtOnce) {
  BlockRing ring;
  ring.reset(2);
  ring.close(0);
  EXPECT_TRUE(ring.wait(0).empty());
}

// A file served from memory with its faults: reads answered short, a failing read, a stop asked
// before a given read, a file that ends early or keeps going past the size it gave. Each read
// records the thread it ran on.
class ScriptedFile : public FileLayer {
 public:
  Bytes content;
  std::int64_t told_size = -2;  // -2: the content's size
  std::uint32_t short_seed = 0;  // non-zero: each read answers a random count up to the one asked
  int fail_read = -1;            // this read call fails with EIO
  int end_at_read = -1;          // from this read call on, no bytes (the file shrank)
  bool grows = false;            // past the content, every read is answered in full
  int stop_after_read = -1;      // the stop flag is set during this read call
  std::atomic<bool>* stop = nullptr;

  std::size_t at = 0;
  int calls = 0;
  std::thread::id reader;

  bool FileExists(const std::string&) override { return true; }
  int Open(const std::string&, FileHandle& f) override {
    f.fd = 7;
    at = 0;
    calls = 0;
    random_.seed(short_seed);
    return 0;
  }
  int FileSize(FileHandle, std::int64_t& size) override {
    size = told_size == -2 ? static_cast<std::int64_t>(content.size()) : told_size;
    return 0;
  }
  int BlockRead(FileHandle, void* buffer, std::int32_t count, std::int32_t& done) override {
    reader = std::this_thread::get_id();
    done = 0;
    const int call = calls++;
    if (call == stop_after_read && stop != nullptr) *stop = true;
    if (call == fail_read) return EIO;
    if (call >= end_at_read && end_at_read >= 0) return 0;
    std::size_t n = static_cast<std::size_t>(count);
    if (short_seed != 0) n = std::uniform_int_distribution<std::size_t>(1, n)(random_);
    auto* out = static_cast<std::uint8_t*>(buffer);
    const std::size_t have = at < content.size() ? std::min(n, content.size() - at) : 0;
    std::memcpy(out, content.data() + std::min(at, content.size()), have);
    if (grows && have < n) std::memset(out + have, 0x5A, n - have);
    else n = have;
    at += n;
    done = static_cast<std::int32_t>(n);
    return 0;
  }
  int Close(FileHandle) override { return 0; }

 private:
  std::mt19937 random_;
};

// The values of bytes fed in one go on this thread, without any ring.
FileResult fed_at_once(const Bytes& bytes, const AlgorithmSet& selected) {
  AlgorithmStates states;
  for (Algorithm a : FeedingOrder) AlgorithmRow(a).start(states);
  const std::vector<Feeder> feeders = FeedersOf(selected);
  for (std::size_t at = 0; at < bytes.size(); at += ReadBufSize)
    FeedAll(feeders, states, bytes.data() + at,
            static_cast<std::int32_t>(std::min<std::size_t>(ReadBufSize, bytes.size() - at)));
  FileResult result;
  for (Algorithm a : FeedingOrder)
    if (selected.has(a)) result.values[static_cast<std::size_t>(a)] = AlgorithmRow(a).finish(states);
  return result;
}

struct FaultCase {
  const char* what;
  int fail_read = -1;
  int end_at_read = -1;
  int stop_after_read = -1;
  bool grows = false;
  std::uint32_t short_seed = 0;
  FileError error = FileError::None;
};

// Files of 3 MiB and a little: read ahead with one lane as with several.
TEST(ReadAhead, FaultsEndTheFileAtTheSamePlaceWithTheValuesOfTheBytesBefore) {
  const std::uint64_t seed = test_seed();
  SCOPED_TRACE(seed_note(seed));
  const FaultCase cases[] = {
      {.what = "clean"},
      {.what = "clean, short reads", .short_seed = static_cast<std::uint32_t>(seed) | 1},
      {.what = "read error on the fifth read", .fail_read = 4, .error = FileError::Read},
      {.what = "read error on the first read", .fail_read = 0, .error = FileError::Read},
      {.what = "read error after short reads", .fail_read = 9, .short_seed = 77, .error = FileError::Read},
      {.what = "no bytes before the size is used up", .end_at_read = 6, .error = FileError::Read},
      {.what = "stop asked during the third read", .stop_after_read = 2, .error = FileError::Stopped},
      {.what = "stop asked with short reads", .stop_after_read = 11, .short_seed = 5, .error = FileError::Stopped},
      {.what = "a file that grows while read", .grows = true, .error = FileError::Changed},
      {.what = "a file that grows, short reads", .grows = true, .short_seed = 9, .error = FileError::Changed},
  };
  const Bytes content = pattern(3 * 1024 * 1024 + 4321, 17);
  AlgorithmSet some;
  for (Algorithm a : {Algorithm::CRC32, Algorithm::SHA256, Algorithm::SHA512, Algorithm::Whirlpool}) some.set(a);
  for (const FaultCase& c : cases) {
    for (const AlgorithmSet& selected : {AlgorithmSet::All(), some}) {
      for (int lanes : {1, 3, 11}) {
        ScriptedFile file;
        std::atomic<bool> stop{false};
        file.content = content;
        file.fail_read = c.fail_read;
        file.end_at_read = c.end_at_read;
        file.stop_after_read = c.stop_after_read;
        file.stop = &stop;
        file.grows = c.grows;
        file.short_seed = c.short_seed;
        FileSummer summer(file, lanes);
        FileControl control;
        control.stop = &stop;
        const FileResult result = summer.Compute("f", selected, control);
        SCOPED_TRACE(std::string(c.what) + ", " + std::to_string(lanes) + " lanes, " +
                     std::to_string(selected.count()) + " algorithms");
        EXPECT_EQ(result.error, c.error);
        // What the reader took in before the end, at most the size the file gave.
        const auto fed = static_cast<std::size_t>(std::min<std::int64_t>(file.at, content.size()));
        EXPECT_EQ(result.bytes_read, static_cast<std::int64_t>(fed));
        if (c.error == FileError::None || c.error == FileError::Changed) {
          EXPECT_EQ(fed, content.size());
        } else {
          EXPECT_LT(fed, content.size());
        }
        const FileResult expected = fed_at_once(Bytes(content.begin(), content.begin() + static_cast<std::ptrdiff_t>(fed)), selected);
        for (const AlgorithmInfo& row : Algorithms())
          if (selected.has(row.algorithm)) {
            EXPECT_EQ(result.value(row.algorithm), expected.value(row.algorithm)) << row.name;
          }
      }
    }
  }
}

// With one lane the file is still read on a thread other than the one computing it, so a file on
// disk is read while it is computed; a file of a few blocks stays on the calling thread.
TEST(ReadAhead, OneLaneComputesOffTheReadingThreadExceptForSmallFiles) {
  AlgorithmSet sha256;
  sha256.set(Algorithm::SHA256);
  struct SizeCase {
    std::size_t size;
    bool read_ahead;
  };
  for (const SizeCase c : {SizeCase{3 * 1024 * 1024, true}, SizeCase{1024 * 1024 + 1, true},
                           SizeCase{1024 * 1024, false}, SizeCase{300000, false}, SizeCase{10, false}}) {
    ScriptedFile file;
    file.content = pattern(c.size, 3);
    FileSummer summer(file, 1);
    std::atomic<int> fed_elsewhere{0}, fed_here{0};
    const std::thread::id caller = std::this_thread::get_id();
    summer.set_lane_hook([&](int, std::uint32_t) {
      (std::this_thread::get_id() == caller ? fed_here : fed_elsewhere).fetch_add(1);
    });
    const FileResult result = summer.Compute("f", sha256);
    EXPECT_EQ(result.error, FileError::None) << c.size;
    EXPECT_EQ(file.reader, caller) << "the reads are the calling thread's, " << c.size << " bytes";
    EXPECT_EQ(fed_here.load(), 0) << c.size;
    if (c.read_ahead) {
      EXPECT_EQ(fed_elsewhere.load(), static_cast<int>((c.size + BlockRing::slot_size - 1) / BlockRing::slot_size))
          << c.size << " bytes: not computed on a thread of its own";
    } else {
      EXPECT_EQ(fed_elsewhere.load(), 0) << c.size << " bytes: a small file handed to a thread";
    }
    EXPECT_EQ(result.value(Algorithm::SHA256), fed_at_once(file.content, sha256).value(Algorithm::SHA256)) << c.size;
  }
}

// Where the plan takes every thread given, the reading thread feeds lane 0 itself, each block
// once, and the crew the other lanes; where a thread is left over (or with one lane), the reading
// thread only reads. The values are those of one thread either way.
TEST(ReadAhead, TheReaderFeedsLaneZeroOnlyWhereEveryThreadIsALane) {
  AlgorithmSet two;  // two lanes' worth on any CPU, no pair among them
  two.set(Algorithm::SHA1);
  two.set(Algorithm::SHA384);
  struct LaneCase {
    int lanes;
    bool reader_feeds;
  };
  const std::size_t size = 3 * 1024 * 1024 + 5;
  const int blocks = static_cast<int>((size + BlockRing::slot_size - 1) / BlockRing::slot_size);
  for (const LaneCase c : {LaneCase{2, true}, LaneCase{4, false}, LaneCase{1, false}}) {
    ScriptedFile file;
    file.content = pattern(size, 9);
    FileSummer summer(file, c.lanes);
    std::atomic<int> lane0_here{0}, lane0_elsewhere{0}, others_here{0}, others_elsewhere{0};
    const std::thread::id caller = std::this_thread::get_id();
    summer.set_lane_hook([&](int lane, std::uint32_t) {
      const bool here = std::this_thread::get_id() == caller;
      (lane == 0 ? (here ? lane0_here : lane0_elsewhere) : (here ? others_here : others_elsewhere)).fetch_add(1);
    });
    const FileResult result = summer.Compute("f", two);
    EXPECT_EQ(result.error, FileError::None) << c.lanes << " lanes";
    EXPECT_EQ(file.reader, caller) << c.lanes << " lanes";
    EXPECT_EQ(lane0_here.load(), c.reader_feeds ? blocks : 0) << c.lanes << " lanes";
    EXPECT_EQ(lane0_elsewhere.load(), c.reader_feeds ? 0 : blocks) << c.lanes << " lanes";
    EXPECT_EQ(others_here.load(), 0) << c.lanes << " lanes";
    EXPECT_EQ(others_elsewhere.load(), c.lanes == 1 ? 0 : blocks) << c.lanes << " lanes";
    const FileResult expected = fed_at_once(file.content, two);
    for (Algorithm a : {Algorithm::SHA1, Algorithm::SHA384})
      EXPECT_EQ(result.value(a), expected.value(a)) << AlgorithmName(a) << ", " << c.lanes << " lanes";
  }
}

// The pages of [from, to) of the file that are in the page cache, in pages.
std::size_t resident_pages(int fd, std::size_t length, std::size_t from, std::size_t to) {
  void* map = ::mmap(nullptr, length, PROT_READ, MAP_SHARED, fd, 0);
  if (map == MAP_FAILED) return SIZE_MAX;
  const std::size_t page = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
  std::vector<unsigned char> in((length + page - 1) / page);
  const bool ok = ::mincore(map, length, in.data()) == 0;
  ::munmap(map, length);
  if (!ok) return SIZE_MAX;
  std::size_t count = 0;
  for (std::size_t p = from / page; p < (to + page - 1) / page && p < in.size(); ++p) count += in[p] & 1;
  return count;
}

// Dropping the pages read behind a large file never reaches past what was read: the pages ahead,
// read ahead by the kernel or cached already, stay for the reads to come, and only whole steps
// behind the offset go.
TEST(DropBehind, OnlyPagesBehindTheReadsAreGivenBack) {
  TempDir dir;
  constexpr std::size_t mib = 1 << 20;
  const std::size_t length = 48 * mib, read_to = 36 * mib;
  const Bytes content = pattern(length, 5);
  const std::string name = dir.write("large", std::string(content.begin(), content.end()));
  PosixFileLayer files;
  FileHandle file;
  ASSERT_TRUE(files.FileExists(name));
  ASSERT_EQ(files.Open(name, file), 0);
  // Written back, so that the advice can drop the pages at all, and cached whole.
  ASSERT_EQ(::fdatasync(file.fd), 0);
  const std::size_t page = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
  if (resident_pages(file.fd, length, 0, length) != length / page) {
    static_cast<void>(files.Close(file));
    GTEST_SKIP() << "the file system here does not keep a written file in the page cache";
  }
  file.drop_behind = true;  // as for a file larger than the page cache can hold
  std::vector<std::uint8_t> buffer(BlockRing::slot_size);
  std::size_t at = 0;
  while (at < read_to) {
    std::int32_t done = 0;
    ASSERT_EQ(files.BlockRead(file, buffer.data(), static_cast<std::int32_t>(std::min(buffer.size(), read_to - at)), done), 0);
    ASSERT_GT(done, 0);
    at += static_cast<std::size_t>(done);
  }
  const std::size_t ahead = resident_pages(file.fd, length, read_to, length);
  const std::size_t first_step = resident_pages(file.fd, length, 0, 32 * mib);
  static_cast<void>(files.Close(file));
  if (first_step == 32 * mib / page) GTEST_SKIP() << "the file system here ignores POSIX_FADV_DONTNEED";
  EXPECT_EQ(ahead, (length - read_to) / page) << "pages ahead of the reads were given back";
  EXPECT_EQ(first_step, 0u) << "the step read whole stays cached";
}

// Whether a large file is read through a few pages given back behind the reads is told by what
// the page cache holds of it at the open: a file mostly cached stays cached (the next run reads
// it from memory again), one mostly not is dropped behind, and a small one is read into the cache
// whatever it holds. The files are sparse (no disk blocks to write), their pages cached by reading.
TEST(DropBehind, LargeFilesMostlyOutOfThePageCacheAreDroppedBehind) {
  struct Case {
    std::size_t mib;
    std::size_t cached_mib;  // from the start
    bool dropped;
  };
  const Case cases[] = {
      {16, 0, false},   // small: read into the cache
      {96, 0, true},    // not in the cache at all
      {96, 96, false},  // cached whole
      {96, 24, true},   // a quarter cached
      {96, 72, false},  // three quarters cached
  };
  TempDir dir;
  constexpr std::size_t mib = 1 << 20;
  const std::size_t page = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
  std::vector<std::uint8_t> buffer(mib);
  for (const Case& c : cases) {
    const std::string name = (dir.path() / ("sparse" + std::to_string(c.mib) + "-" + std::to_string(c.cached_mib))).string();
    const int fd = ::open(name.c_str(), O_RDWR | O_CREAT | O_TRUNC, 0600);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::ftruncate(fd, static_cast<off_t>(c.mib * mib)), 0);
    // No read-ahead past the pages read.
    ASSERT_EQ(::posix_fadvise(fd, 0, 0, POSIX_FADV_RANDOM), 0);
    for (std::size_t at = 0; at < c.cached_mib * mib; at += mib)
      ASSERT_EQ(::pread(fd, buffer.data(), mib, static_cast<off_t>(at)), static_cast<ssize_t>(mib));
    const std::size_t resident = resident_pages(fd, c.mib * mib, 0, c.mib * mib);
    ::close(fd);
    if (resident != c.cached_mib * mib / page)
      GTEST_SKIP() << "the file system here does not keep just the pages read of a sparse file in the page cache ("
                   << resident << " pages)";
    PosixFileLayer files;
    FileHandle file;
    ASSERT_TRUE(files.FileExists(name));
    ASSERT_EQ(files.Open(name, file), 0);
    EXPECT_EQ(file.drop_behind, c.dropped) << c.mib << " MiB, " << c.cached_mib << " MiB of it cached";
    static_cast<void>(files.Close(file));
  }
}

}  // namespace
