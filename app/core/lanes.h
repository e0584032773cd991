// Lanes: one file's ticked algorithms computed side by side on several threads from the same
// blocks. A ring of read blocks is filled by the reading thread and fed, in place and in order,
// to every lane's algorithms.
#pragma once

#include <array>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <span>
#include <thread>
#include <vector>

#include "app/core/algorithms.h"

// Bytes the report reads at a time and feeds in one call: fits the modules' 16-bit count.
inline constexpr std::int32_t ReadBufSize = 61440;

// Threads worth giving the computation of files on this machine.
int DefaultJobs();

// Where the block loop reads to, and what becomes of each block read.
class BlockSink {
 public:
  virtual ~BlockSink() = default;
  virtual std::uint8_t* buffer() = 0;
  virtual std::int32_t capacity() const = 0;
  // count bytes (at least 1, at most capacity()) were read into buffer().
  virtual void fed(std::int32_t count) = 0;
};

// The feeders of each lane; lane 0 is the reading thread's.
using LanePlan = std::vector<std::vector<Feeder>>;

// Shares the feeders out to at most `lanes` lanes by their kernels' costs, heaviest first onto
// the lightest lane, using no more lanes than it takes to reach the smallest longest lane; the
// lightest lane comes first.
LanePlan PlanLanes(std::span<const Feeder> feeders, int lanes);
// The same for the selected algorithms, with each ticked pair fed together, or its two members
// on lanes of their own where that shortens the longest lane by more than a twentieth: a fused
// pair costs less in all, but may be heavier than any other lane.
LanePlan PlanLanes(const AlgorithmSet& selected, int lanes);
// The cost of a plan's longest lane.
double LongestLane(const LanePlan& plan);

// Feeds a block through the feeders, in pieces of at most ReadBufSize bytes.
void FeedAll(std::span<const Feeder> feeders, AlgorithmStates& states, const std::uint8_t* data, std::int32_t count);

// Threads kept for the lanes of files read one after another, and the ring of blocks they share.
// The reader fills the ring's slots in turn; every lane feeds its feeders from each slot in order, in
// place; a slot is read into again only when every lane is done with it. The reader itself feeds
// lane 0, the lightest, right after each read, so that it stays ahead of the heavy lanes; the
// crew's threads take the other lanes.
class LaneCrew {
 public:
  // A deep ring (7.5 MiB) lets every lane run at its own pace for a while: with a shallow one the
  // lanes keep waiting for whichever is momentarily slowest.
  static constexpr int ring_slots = 32;
  // Four read blocks per slot: fewer, larger reads, each still fed in 16-bit pieces of ReadBufSize.
  static constexpr std::int32_t slot_size = 4 * ReadBufSize;

  // Starts up to `threads` threads; fewer where the system will not make more (size() tells).
  explicit LaneCrew(int threads);
  ~LaneCrew();
  LaneCrew(const LaneCrew&) = delete;
  LaneCrew& operator=(const LaneCrew&) = delete;

  int size() const { return static_cast<int>(threads_.size()); }

  // Called on a crew thread before its lane (1 and up) feeds each block: a seam for tests that
  // slow one lane down so that the reader runs into it. Set only between runs.
  using FeedHook = std::function<void(int lane, std::uint32_t block)>;
  FeedHook before_feed;

  // Reads one file's blocks through the sink this gives: lane 0 of plan on the calling thread,
  // the others on the crew (plan has at most size() + 1 lanes). Returns once every lane has fed
  // every block that read gives.
  template <class Read>
  void run(const LanePlan& plan, AlgorithmStates& states, Read&& read) {
    start(plan, states);
    Sink sink(*this);
    read(static_cast<BlockSink&>(sink));
    finish(sink.blocks());
  }

 private:
  class Sink final : public BlockSink {
   public:
    explicit Sink(LaneCrew& crew) : crew_(crew) {}
    std::uint8_t* buffer() override { return crew_.slot_for(blocks_); }
    std::int32_t capacity() const override { return slot_size; }
    void fed(std::int32_t count) override { crew_.publish(blocks_++, count); }
    std::uint32_t blocks() const { return blocks_; }

   private:
    LaneCrew& crew_;
    std::uint32_t blocks_ = 0;
  };

  void start(const LanePlan& plan, AlgorithmStates& states);
  std::uint8_t* slot_for(std::uint32_t block);
  void publish(std::uint32_t block, std::int32_t count);
  void finish(std::uint32_t blocks);
  void serve(int index);
  void feed_lane(int lane, const std::vector<Feeder>& feeders, AlgorithmStates& states);

  std::unique_ptr<std::uint8_t[]> ring_;
  std::array<std::int32_t, ring_slots> counts_{};
  // The counters are 32-bit because the library waits on those with a futex of their own: for
  // wider ones it shares futexes between addresses, and a notify_one may then wake the wrong
  // thread and leave the right one asleep. 2^31 ring_slots are 512 TiB, far beyond any file.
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
  const LanePlan* plan_ = nullptr;
  AlgorithmStates* states_ = nullptr;
};
