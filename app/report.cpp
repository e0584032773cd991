// The per-file check-sum report: reads a file once in blocks, feeds every ticked algorithm from
// the same block in place, and writes the labelled value lines in the report's line order.
#include "app/report.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cctype>
#include <condition_variable>
#include <cstring>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include "app/file_layer.h"
#include "hash/adler32.h"
#include "hash/crc16.h"
#include "hash/crc32.h"
#include "hash/crc64.h"
#include "hash/md5.h"
#include "hash/sha1.h"
#include "hash/sha256.h"
#include "hash/sha512.h"
#include "hash/whirl512.h"
#include "util/mem_util.h"

// One file's algorithm states and digests; local to one ReportFile call. Each state stands on
// cache lines of its own, since lanes on different cores update them side by side.
struct ReportStates {
  alignas(64) std::uint16_t crc16;
  alignas(64) std::uint32_t crc32;
  alignas(64) std::uint32_t adler32;
  alignas(64) CRC64Value crc64;
  alignas(64) MD5State md5;
  alignas(64) SHA1State sha1;
  alignas(64) SHA256State sha224;
  alignas(64) SHA256State sha256;
  alignas(64) SHA512State sha384;
  alignas(64) SHA512State sha512;
  alignas(64) Whirl512State whirl;
  MD5Hash md5_hash;
  SHA1Hash sha1_hash;
  SHA224Hash sha224_hash;
  SHA256Hash sha256_hash;
  SHA384Hash sha384_hash;
  SHA512Hash sha512_hash;
  Whirl512Hash whirl_hash;
};

namespace {

constexpr std::array<std::string_view, AlgorithmCount> algorithm_names = {
    "CRC16", "CRC32", "Adler32", "CRC64", "MD5", "SHA1", "SHA224", "SHA256", "SHA384", "SHA512", "Whirlpool"};

// A value's bytes as the report encodes them.
struct ValueBytes {
  std::array<std::uint8_t, 64> bytes{};
  std::int32_t length = 0;
};

template <class Number>
ValueBytes least_significant_first(Number value, int length) {
  ValueBytes out;
  out.length = length;
  for (int i = 0; i < length; ++i, value >>= 8) out.bytes[i] = static_cast<std::uint8_t>(value);
  return out;
}

template <std::size_t N>
ValueBytes digest_bytes(const std::array<std::uint8_t, N>& digest) {
  ValueBytes out;
  out.length = static_cast<std::int32_t>(N);
  std::memcpy(out.bytes.data(), digest.data(), N);
  return out;
}

struct Row {
  Algorithm algorithm;
  void (*start)(ReportStates&);
  void (*feed)(ReportStates&, const std::uint8_t*, std::uint16_t);
  void (*finish)(ReportStates&);
  // The value as held in memory: check sums least significant byte first, digests in order.
  ValueBytes (*value)(const ReportStates&);
  // Hex shows CRC16, CRC32 and Adler32 most significant byte first; CRC64 stays as held.
  bool hex_reversed;
  // Time per byte with the fast kernels, measured on a current x86-64 over a whole file (ns per
  // byte), for sharing out lanes; only the proportions matter.
  double cost;
};

// In the feeding order, which is also the order of starting and finishing.
constexpr Row rows[] = {
    {Algorithm::SHA1, [](ReportStates& s) { SHA1Start(s.sha1); },
     [](ReportStates& s, const std::uint8_t* d, std::uint16_t n) { SHA1Feed(s.sha1, d, n); },
     [](ReportStates& s) { SHA1Finish(s.sha1, s.sha1_hash); },
     [](const ReportStates& s) { return digest_bytes(s.sha1_hash); }, false, 1.0},
    {Algorithm::SHA224, [](ReportStates& s) { SHA224Start(s.sha224); },
     [](ReportStates& s, const std::uint8_t* d, std::uint16_t n) { SHA224Feed(s.sha224, d, n); },
     [](ReportStates& s) { SHA224Finish(s.sha224, s.sha224_hash); },
     [](const ReportStates& s) { return digest_bytes(s.sha224_hash); }, false, 1.1},
    {Algorithm::SHA256, [](ReportStates& s) { SHA256Start(s.sha256); },
     [](ReportStates& s, const std::uint8_t* d, std::uint16_t n) { SHA256Feed(s.sha256, d, n); },
     [](ReportStates& s) { SHA256Finish(s.sha256, s.sha256_hash); },
     [](const ReportStates& s) { return digest_bytes(s.sha256_hash); }, false, 1.0},
    {Algorithm::SHA384, [](ReportStates& s) { SHA384Start(s.sha384); },
     [](ReportStates& s, const std::uint8_t* d, std::uint16_t n) { SHA384Feed(s.sha384, d, n); },
     [](ReportStates& s) { SHA384Finish(s.sha384, s.sha384_hash); },
     [](const ReportStates& s) { return digest_bytes(s.sha384_hash); }, false, 3.2},
    {Algorithm::SHA512, [](ReportStates& s) { SHA512Start(s.sha512); },
     [](ReportStates& s, const std::uint8_t* d, std::uint16_t n) { SHA512Feed(s.sha512, d, n); },
     [](ReportStates& s) { SHA512Finish(s.sha512, s.sha512_hash); },
     [](const ReportStates& s) { return digest_bytes(s.sha512_hash); }, false, 3.1},
    {Algorithm::Whirlpool, [](ReportStates& s) { Whirl512Start(s.whirl); },
     [](ReportStates& s, const std::uint8_t* d, std::uint16_t n) { Whirl512Feed(s.whirl, d, n); },
     [](ReportStates& s) { Whirl512Finish(s.whirl, s.whirl_hash); },
     [](const ReportStates& s) { return digest_bytes(s.whirl_hash); }, false, 2.6},
    {Algorithm::MD5, [](ReportStates& s) { MD5Start(s.md5); },
     [](ReportStates& s, const std::uint8_t* d, std::uint16_t n) { MD5Feed(s.md5, d, n); },
     [](ReportStates& s) { MD5Finish(s.md5, s.md5_hash); },
     [](const ReportStates& s) { return digest_bytes(s.md5_hash); }, false, 2.1},
    {Algorithm::Adler32, [](ReportStates& s) { Adler32Start(s.adler32); },
     [](ReportStates& s, const std::uint8_t* d, std::uint16_t n) { Adler32Feed(s.adler32, d, n); },
     [](ReportStates& s) { Adler32Finish(s.adler32); },
     [](const ReportStates& s) { return least_significant_first(s.adler32, 4); }, true, 0.1},
    {Algorithm::CRC16, [](ReportStates& s) { CRC16Start(s.crc16); },
     [](ReportStates& s, const std::uint8_t* d, std::uint16_t n) { CRC16Feed(s.crc16, d, n); },
     [](ReportStates& s) { CRC16Finish(s.crc16); },
     [](const ReportStates& s) { return least_significant_first(s.crc16, 2); }, true, 0.08},
    {Algorithm::CRC32, [](ReportStates& s) { CRC32Start(s.crc32); },
     [](ReportStates& s, const std::uint8_t* d, std::uint16_t n) { CRC32Feed(s.crc32, d, n); },
     [](ReportStates& s) { CRC32Finish(s.crc32); },
     [](const ReportStates& s) { return least_significant_first(s.crc32, 4); }, true, 0.08},
    {Algorithm::CRC64, [](ReportStates& s) { CRC64Start(s.crc64); },
     [](ReportStates& s, const std::uint8_t* d, std::uint16_t n) { CRC64Feed(s.crc64, d, n); },
     [](ReportStates& s) { CRC64Finish(s.crc64); },
     [](const ReportStates& s) {
       return least_significant_first(std::uint64_t{s.crc64.High} << 32 | s.crc64.Low, 8);
     },
     false, 0.08},
};
static_assert(std::size(rows) == AlgorithmCount);

const Row& row_of(Algorithm algorithm) {
  for (const Row& row : rows)
    if (row.algorithm == algorithm) return row;
  return rows[0];  // unreachable: every algorithm has a row
}

// The algorithm's name right-aligned in nine characters, a colon and a blank.
std::string label_of(Algorithm algorithm) {
  const std::string_view name = AlgorithmName(algorithm);
  std::string label(9 - name.size(), ' ');
  label += name;
  label += ": ";
  return label;
}

}  // namespace

std::string_view AlgorithmName(Algorithm algorithm) { return algorithm_names[static_cast<int>(algorithm)]; }

std::optional<Algorithm> AlgorithmByName(std::string_view name) {
  for (int i = 0; i < AlgorithmCount; ++i) {
    const std::string_view candidate = algorithm_names[i];
    if (candidate.size() != name.size()) continue;
    bool same = true;
    for (std::size_t k = 0; k < name.size() && same; ++k)
      same = std::tolower(static_cast<unsigned char>(name[k])) == std::tolower(static_cast<unsigned char>(candidate[k]));
    if (same) return static_cast<Algorithm>(i);
  }
  return std::nullopt;
}

int DefaultJobs() {
  const unsigned cores = std::thread::hardware_concurrency();
  // More threads than the eleven algorithms' useful lanes only wait.
  return static_cast<int>(std::clamp(cores, 1u, 8u));
}

// Where the block loop reads to and what becomes of each block read.
class BlockSink {
 public:
  virtual ~BlockSink() = default;
  virtual std::uint8_t* buffer() = 0;
  virtual std::int32_t capacity() const = 0;
  virtual void fed(std::int32_t count) = 0;
};

namespace {

// One thread: every block read into ReadBuf and fed to each ticked algorithm in turn, the ticked
// state asked anew for every block.
class SerialSink final : public BlockSink {
 public:
  SerialSink(std::uint8_t* buffer, ReportStates& states, std::function<bool(Algorithm)> ticked)
      : buffer_(buffer), states_(states), ticked_(std::move(ticked)) {}
  std::uint8_t* buffer() override { return buffer_; }
  std::int32_t capacity() const override { return ReadBufSize; }
  void fed(std::int32_t count) override {
    for (const Row& row : rows)
      if (ticked_(row.algorithm)) row.feed(states_, buffer_, static_cast<std::uint16_t>(count));
  }

 private:
  std::uint8_t* buffer_;
  ReportStates& states_;
  std::function<bool(Algorithm)> ticked_;
};

// Shares the ticked algorithms out to at most `lanes` lanes, heaviest first onto the lightest
// lane, using no more lanes than it takes to reach the smallest possible longest lane.
std::vector<std::vector<const Row*>> plan_lanes(const std::vector<const Row*>& ticked, int lanes) {
  std::vector<const Row*> heaviest_first = ticked;
  std::stable_sort(heaviest_first.begin(), heaviest_first.end(),
                   [](const Row* a, const Row* b) { return a->cost > b->cost; });
  std::vector<std::vector<const Row*>> best;
  double best_longest = 0;
  for (int n = 1; n <= lanes && n <= static_cast<int>(heaviest_first.size()); ++n) {
    std::vector<std::vector<const Row*>> plan(n);
    std::vector<double> load(n, 0.0);
    for (const Row* row : heaviest_first) {
      const auto lightest = static_cast<std::size_t>(std::min_element(load.begin(), load.end()) - load.begin());
      plan[lightest].push_back(row);
      load[lightest] += row->cost;
    }
    const double longest = *std::max_element(load.begin(), load.end());
    if (best.empty() || longest < best_longest * 0.95) {
      // The lightest lane goes first: it is the reader's, which reads every block as well.
      const auto lightest = std::min_element(load.begin(), load.end()) - load.begin();
      std::swap(plan[0], plan[static_cast<std::size_t>(lightest)]);
      best = std::move(plan);
      best_longest = longest;
    }
  }
  return best;
}

}  // namespace

// Threads kept for the lanes of a window's files, and the ring of blocks they share. The reader
// (the thread in ReportFile) fills the ring's slots in turn; every lane feeds its algorithms from
// each slot in order, in place; a slot is read into again only when every lane is done with it.
// The reader itself feeds lane 0, the lightest, right after each read, so that it stays ahead of
// the heavy lanes; the crew's threads take the other lanes.
class LaneCrew {
 public:
  // A deep ring (7.5 MiB) lets every lane run at its own pace for a while: with a shallow one the
  // lanes keep waiting for whichever is momentarily slowest.
  static constexpr int slots = 32;
  // Four read blocks per slot: fewer, larger reads, each still fed in 16-bit pieces of ReadBufSize.
  static constexpr std::int32_t slot_size = 4 * ReadBufSize;

  explicit LaneCrew(int threads) : ring_(new std::uint8_t[std::size_t{slots} * slot_size]) {
    for (int i = 0; i < threads; ++i) threads_.emplace_back([this, i] { serve(i); });
  }
  ~LaneCrew() {
    {
      std::lock_guard lock(mutex_);
      quit_ = true;
    }
    wake_.notify_all();
    for (std::thread& t : threads_) t.join();
  }
  LaneCrew(const LaneCrew&) = delete;
  LaneCrew& operator=(const LaneCrew&) = delete;

  int size() const { return static_cast<int>(threads_.size()); }

  // Starts the lanes of plan (lane 0 is the reader's, the others go to the crew), each feeding
  // its rows into states.
  void start(const std::vector<std::vector<const Row*>>& plan, ReportStates& states) {
    published_.store(0);
    for (auto& c : consumed_) c.blocks.store(0);
    lane_count_ = static_cast<int>(plan.size());
    std::lock_guard lock(mutex_);
    plan_ = &plan;
    states_ = &states;
    pending_ = lane_count_ - 1;
    ++generation_;
    wake_.notify_all();
  }

  // The reader's side of the ring.
  std::uint8_t* slot_for(std::uint32_t block) {
    // The slot's previous block must be done in every lane before it is overwritten.
    const std::int64_t needed = std::int64_t{block} - slots + 1;
    for (int lane = 1; lane < lane_count_ && needed > 0; ++lane) {
      std::atomic<std::uint32_t>& done = consumed_[static_cast<std::size_t>(lane)].blocks;
      std::uint32_t c;
      while ((c = done.load(std::memory_order_acquire)) < needed) done.wait(c, std::memory_order_acquire);
    }
    return ring_.get() + static_cast<std::size_t>(block % slots) * slot_size;
  }
  void publish(std::uint32_t block, std::int32_t count) {
    const std::size_t slot = block % slots;
    counts_[slot] = count;
    published_.store((block + 1) << 1, std::memory_order_release);
    published_.notify_all();
    feed_rows((*plan_)[0], *states_, ring_.get() + slot * slot_size, count);
  }
  // No more blocks: waits until every lane has fed everything published.
  void finish(std::uint32_t blocks) {
    published_.store(blocks << 1 | 1, std::memory_order_release);
    published_.notify_all();
    std::unique_lock lock(mutex_);
    idle_.wait(lock, [this] { return pending_ == 0; });
  }

 private:
  void serve(int index) {
    std::uint64_t seen = 0;
    while (true) {
      {
        std::unique_lock lock(mutex_);
        wake_.wait(lock, [&] { return quit_ || generation_ != seen; });
        if (quit_) return;
        seen = generation_;
        if (index + 1 >= lane_count_) continue;
      }
      feed_lane(index + 1, (*plan_)[static_cast<std::size_t>(index + 1)], *states_);
      std::lock_guard lock(mutex_);
      if (--pending_ == 0) idle_.notify_all();
    }
  }

  static void feed_rows(const std::vector<const Row*>& rows_of_lane, ReportStates& states, const std::uint8_t* data,
                        std::int32_t count) {
    for (const Row* row : rows_of_lane)
      for (std::int32_t at = 0; at < count; at += ReadBufSize)
        row->feed(states, data + at, static_cast<std::uint16_t>(std::min(ReadBufSize, count - at)));
  }

  void feed_lane(int lane, const std::vector<const Row*>& rows_of_lane, ReportStates& states) {
    for (std::uint32_t block = 0;; ++block) {
      std::uint32_t p = published_.load(std::memory_order_acquire);
      while ((p >> 1) <= block && !(p & 1)) {
        published_.wait(p, std::memory_order_acquire);
        p = published_.load(std::memory_order_acquire);
      }
      if ((p >> 1) <= block) return;  // closed, and this lane has fed every block
      const std::size_t slot = block % slots;
      feed_rows(rows_of_lane, states, ring_.get() + slot * slot_size, counts_[slot]);
      consumed_[static_cast<std::size_t>(lane)].blocks.store(block + 1, std::memory_order_release);
      consumed_[static_cast<std::size_t>(lane)].blocks.notify_one();
    }
  }

  std::unique_ptr<std::uint8_t[]> ring_;
  std::array<std::int32_t, slots> counts_{};
  // The counters are 32-bit because the library waits on those with a futex of their own: for
  // wider ones it shares futexes between addresses, and a notify_one may then wake the wrong
  // thread and leave the right one asleep. 2^31 slots are 512 TiB, far beyond any file.
  // Blocks published, shifted left by one; the low bit closes the ring.
  alignas(64) std::atomic<std::uint32_t> published_{0};
  // Blocks each lane is done with, each counter on a cache line of its own.
  struct alignas(64) LaneProgress {
    std::atomic<std::uint32_t> blocks{0};
  };
  std::array<LaneProgress, AlgorithmCount> consumed_{};
  int lane_count_ = 0;

  std::vector<std::thread> threads_;
  std::mutex mutex_;
  std::condition_variable wake_, idle_;
  bool quit_ = false;
  std::uint64_t generation_ = 0;
  int pending_ = 0;
  const std::vector<std::vector<const Row*>>* plan_ = nullptr;
  ReportStates* states_ = nullptr;
};

namespace {

class LaneSink final : public BlockSink {
 public:
  explicit LaneSink(LaneCrew& crew) : crew_(crew) {}
  std::uint8_t* buffer() override { return crew_.slot_for(blocks_); }
  std::int32_t capacity() const override { return LaneCrew::slot_size; }
  void fed(std::int32_t count) override { crew_.publish(blocks_++, count); }
  std::uint32_t blocks() const { return blocks_; }

 private:
  LaneCrew& crew_;
  std::uint32_t blocks_ = 0;
};

}  // namespace

ReportWindow::ReportWindow(FileLayer& files) : files_(files), read_buf_(new std::uint8_t[ReadBufSize]) {}

ReportWindow::~ReportWindow() = default;

void ReportWindow::MLAppend(std::string_view line) {
  PendingText += line;
  PendingText += "\r\n";
}

void ReportWindow::ReportError(std::string_view message) {
  // The message is not also shown at once on its own: the block shows it.
  MLAppend(message);
  MLAppend("");
}

void ReportWindow::ReadBlocks(FileHandle file, std::int64_t size, BlockSink& sink) {
  std::int64_t remaining = size;
  std::int64_t done = 0;
  while (remaining > 0) {
    if (StopRequested()) {
      ReportError("*** stopped");
      break;
    }
    std::uint8_t* const buffer = sink.buffer();
    const std::int32_t capacity = sink.capacity();
    std::int32_t count = 0;
    // A read of no bytes before the size is used up means the file shrank: its values would be
    // those of a part only, so it counts as a read error instead of ending the loop silently.
    if (files_.BlockRead(file, buffer, capacity, count) != 0 || count <= 0 || count > capacity) {
      ReportError("*** read error");
      break;
    }
    remaining -= count;
    done += count;
    sink.fed(count);
    BlockDone(done, size);
  }
}

bool ReportWindow::ReadInLanes(FileHandle file, std::int64_t size, ReportStates& states) {
  std::vector<const Row*> ticked;
  for (const Row& row : rows)
    if (AlgorithmTicked(row.algorithm)) ticked.push_back(&row);
  // A small file or a single algorithm is not worth waking threads for.
  if (Jobs <= 1 || ticked.size() < 2 || size <= LaneCrew::slot_size) return false;
  const auto plan = plan_lanes(ticked, std::min(Jobs, AlgorithmCount));
  if (plan.size() < 2) return false;
  // The reader takes lane 0, so the crew needs one thread fewer than the lanes.
  const int threads = std::min(Jobs, AlgorithmCount) - 1;
  if (!lanes_ || lanes_->size() != threads) lanes_ = std::make_unique<LaneCrew>(threads);
  lanes_->start(plan, states);
  LaneSink sink(*lanes_);
  ReadBlocks(file, size, sink);
  lanes_->finish(sink.blocks());
  return true;
}

void ReportWindow::ReportFile(const std::string& name) {
  MLAppend(name);
  files_.FileMode = 0;
  if (!files_.FileExists(name)) {
    ReportError("*** file not found");
    return;
  }
  FileHandle file;
  if (files_.Open(name, file) != 0) {
    ReportError("***  could not be opened");
    return;
  }
  // 64-bit sizes and counts, so that files of 2 GiB and more are read whole.
  std::int64_t size = 0;
  if (files_.FileSize(file, size) != 0) {
    ReportError("*** unable to get file size");
    size = 0;
  }

  ReportStates states;
  for (const Row& row : rows) row.start(states);
  if (!ReadInLanes(file, size, states)) {
    SerialSink sink(ReadBuf(), states, [this](Algorithm a) { return AlgorithmTicked(a); });
    ReadBlocks(file, size, sink);
  }
  files_.Close(file);

  for (const Row& row : rows) row.finish(states);

  const bool base64 = UseBase64;
  if (!base64) HexInCaps = UpcaseTicked();
  for (int i = 0; i < AlgorithmCount; ++i) {
    const auto algorithm = static_cast<Algorithm>(i);
    if (!AlgorithmTicked(algorithm)) continue;
    const Row& row = row_of(algorithm);
    ValueBytes value = row.value(states);
    std::string line = label_of(algorithm);
    if (base64) {
      line += Base64OfBytes(value.bytes.data(), value.length);
    } else {
      if (row.hex_reversed) std::reverse(value.bytes.begin(), value.bytes.begin() + value.length);
      line += HexOfBytes(value.bytes.data(), value.length);
    }
    MLAppend(line);
  }
  MLAppend("");
}
