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
#include "app/core/read_ahead.h"

// Threads worth giving the computation of files here: the CPUs this process may run on (its
// affinity, as taskset or a container's limit set it), up to the eleven algorithms' useful lanes.
int DefaultJobs();

// The feeders of each lane; lane 0 is the one the reader's work is counted on (see PlanLanes).
using LanePlan = std::vector<std::vector<Feeder>>;

// The reader's own work per byte, in the feeders' unit (ns per byte): the copy of a block out of
// the page cache into the ring (BENCHMARKS.md, "Zen 5: files read from the disk").
inline constexpr double ReaderCost = 0.08;

// Shares the feeders out to at most `lanes` lanes by their kernels' costs, heaviest first onto
// the lightest lane, then single moves and swaps that shorten the longest lane; using no more
// lanes than it takes to reach the smallest longest lane. A plan of `lanes` lanes has no thread
// to spare for the reader, so the reader's cost is placed as one more feeder and its lane comes
// first; in a plan of fewer lanes, the lightest lane comes first.
LanePlan PlanLanes(std::span<const Feeder> feeders, int lanes, double reader_cost = ReaderCost);
// The same for the selected algorithms, with each ticked pair fed together, or its two members
// on lanes of their own wherever a lane is free for them: a fused pair costs less in all, but may
// be heavier than any other lane, so it is split unless that makes the longest lane longer.
// feeders_for gives the feed calls of a selection with the given pairs apart (tests give costs of
// their own through it).
using FeedersFor = std::vector<Feeder> (*)(const AlgorithmSet& selected, PairSplit split);
LanePlan PlanLanes(const AlgorithmSet& selected, int lanes, double reader_cost = ReaderCost,
                   FeedersFor feeders_for = FeedersOf);
// The cost of a plan's longest lane, with the reader's cost on lane 0 where the plan takes all
// `lanes` threads given (0: the reader is left out).
double LongestLane(const LanePlan& plan, int lanes = 0, double reader_cost = ReaderCost);

// Feeds a block through the feeders, in pieces of at most ReadBufSize bytes.
void FeedAll(std::span<const Feeder> feeders, AlgorithmStates& states, const std::uint8_t* data, std::int32_t count);

// Threads kept for the lanes of files read one after another, and the ring of blocks they share.
// The calling thread reads into the ring (see BlockRing); each lane feeds its feeders from every
// block in order, in place. Where the plan has fewer lanes than the crew has threads, the calling
// thread only reads and every lane is a crew thread's. Where it takes every thread (the planner then
// counted the reader's work on lane 0), the calling thread also feeds lane 0, each block right
// after reading it, and the crew the others: as many threads as the CPUs given, not one more to
// share them with.
class LaneCrew {
 public:
  static constexpr int ring_slots = BlockRing::slot_count;
  static constexpr std::int32_t slot_size = BlockRing::slot_size;

  // Starts up to `threads` threads; fewer where the system will not make more (size() tells).
  explicit LaneCrew(int threads);
  ~LaneCrew();
  LaneCrew(const LaneCrew&) = delete;
  LaneCrew& operator=(const LaneCrew&) = delete;

  int size() const { return static_cast<int>(threads_.size()); }

  // Called before a lane feeds each block, on the thread that feeds it: a seam for tests that slow
  // one lane down so that the reader runs into it. Set only between runs.
  using FeedHook = std::function<void(int lane, std::uint32_t block)>;
  FeedHook before_feed;

  // Reads one file's blocks through the sink this gives, on the calling thread, while the crew
  // feeds plan's lanes (at most size() of them). Returns once every lane has fed every block that
  // read gives.
  template <class Read>
  void run(const LanePlan& plan, AlgorithmStates& states, Read&& read) {
    hand_out(plan, states);
    BlockRing::Sink sink(ring_);
    if (first_crew_lane_ == 0) {
      read(static_cast<BlockSink&>(sink));
    } else {
      ReaderLaneSink feeding(*this, sink, plan[0], states);
      read(static_cast<BlockSink&>(feeding));
    }
    gather_in(sink.blocks());
  }

 private:
  // The reader's side where the reader also feeds lane 0: each block is published to the crew's
  // lanes first, then fed to lane 0's feeders, then marked done for it.
  class ReaderLaneSink final : public BlockSink {
   public:
    ReaderLaneSink(LaneCrew& crew, BlockRing::Sink& ring, const std::vector<Feeder>& feeders, AlgorithmStates& states)
        : crew_(crew), ring_(ring), feeders_(feeders), states_(states) {}
    std::uint8_t* buffer() override { return ring_.buffer(); }
    std::int32_t capacity() const override { return ring_.capacity(); }
    void fed(std::int32_t count) override;

   private:
    LaneCrew& crew_;
    BlockRing::Sink& ring_;
    const std::vector<Feeder>& feeders_;
    AlgorithmStates& states_;
  };

  // Gives the crew one file's plan and states, and wakes it.
  void hand_out(const LanePlan& plan, AlgorithmStates& states);
  // Ends the file after `blocks` blocks and waits until every lane has fed them all.
  void gather_in(std::uint32_t blocks);
  void serve(int thread);
  void feed_lane(int lane, const std::vector<Feeder>& feeders, AlgorithmStates& states);

  BlockRing ring_;
  int lane_count_ = 0;
  // The lane the crew's first thread feeds: 1 where the reader feeds lane 0 itself.
  int first_crew_lane_ = 0;

  std::vector<std::thread> threads_;
  std::mutex mutex_;
  std::condition_variable wake_, idle_;
  bool quit_ = false;
  std::uint64_t generation_ = 0;
  int pending_ = 0;
  const LanePlan* plan_ = nullptr;
  AlgorithmStates* states_ = nullptr;
};
