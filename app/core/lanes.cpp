// Lanes: the plan that shares a file's algorithms out by cost, and the crew of threads that
// feeds them from a ring of read blocks.
#include "app/core/lanes.h"

#include <algorithm>
#include <system_error>

int DefaultJobs() {
  const unsigned cores = std::thread::hardware_concurrency();
  // More threads than the eleven algorithms' useful lanes only wait.
  return static_cast<int>(std::clamp(cores, 1u, 8u));
}

LanePlan PlanLanes(std::span<const Feeder> feeders, int lanes) {
  std::vector<Feeder> heaviest_first(feeders.begin(), feeders.end());
  std::stable_sort(heaviest_first.begin(), heaviest_first.end(),
                   [](const Feeder& a, const Feeder& b) { return a.cost > b.cost; });
  LanePlan best;
  double best_longest = 0;
  for (int n = 1; n <= lanes && n <= static_cast<int>(heaviest_first.size()); ++n) {
    LanePlan plan(static_cast<std::size_t>(n));
    std::vector<double> load(static_cast<std::size_t>(n), 0.0);
    for (const Feeder& feeder : heaviest_first) {
      const auto lightest = static_cast<std::size_t>(std::min_element(load.begin(), load.end()) - load.begin());
      plan[lightest].push_back(feeder);
      load[lightest] += feeder.cost;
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

double LongestLane(const LanePlan& plan) {
  double longest = 0;
  for (const std::vector<Feeder>& lane : plan) {
    double load = 0;
    for (const Feeder& feeder : lane) load += feeder.cost;
    longest = std::max(longest, load);
  }
  return longest;
}

LanePlan PlanLanes(const AlgorithmSet& selected, int lanes) {
  const std::span<const AlgorithmPair> pairs = AlgorithmPairs();
  // The splits worth trying feed apart only pairs that are ticked whole: any other bit changes
  // nothing.
  PairSplit splittable = 0;
  for (std::size_t p = 0; p < pairs.size(); ++p)
    if (selected.has(pairs[p].first) && selected.has(pairs[p].second)) splittable |= PairSplit{1} << p;
  LanePlan best;
  double best_longest = 0;
  // 0, every pair fused, is tried first and kept on a tie.
  for (PairSplit split = 0; split < (PairSplit{1} << pairs.size()); ++split) {
    if (split & ~splittable) continue;
    LanePlan plan = PlanLanes(FeedersOf(selected, split), lanes);
    const double longest = LongestLane(plan);
    if (best.empty() || longest < best_longest * 0.95) {
      best = std::move(plan);
      best_longest = longest;
    }
  }
  return best;
}

void FeedAll(std::span<const Feeder> feeders, AlgorithmStates& states, const std::uint8_t* data, std::int32_t count) {
  for (const Feeder& feeder : feeders)
    for (std::int32_t at = 0; at < count; at += ReadBufSize)
      feeder.feed(states, data + at, static_cast<std::uint16_t>(std::min(ReadBufSize, count - at)));
}

LaneCrew::LaneCrew(int threads) : ring_(new std::uint8_t[std::size_t{ring_slots} * slot_size]) {
  threads_.reserve(static_cast<std::size_t>(std::max(threads, 0)));
  for (int i = 0; i < threads; ++i) {
    try {
      threads_.emplace_back([this, i] { serve(i); });
    } catch (const std::system_error&) {
      break;  // the system has no more threads to give: the crew works with those it has
    }
  }
}

LaneCrew::~LaneCrew() {
  {
    std::lock_guard lock(mutex_);
    quit_ = true;
  }
  wake_.notify_all();
  for (std::thread& t : threads_) t.join();
}

void LaneCrew::start(const LanePlan& plan, AlgorithmStates& states) {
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

std::uint8_t* LaneCrew::slot_for(std::uint32_t block) {
  // The slot's previous block must be done in every lane before it is overwritten.
  const std::int64_t needed = std::int64_t{block} - ring_slots + 1;
  for (int lane = 1; lane < lane_count_ && needed > 0; ++lane) {
    std::atomic<std::uint32_t>& done = consumed_[static_cast<std::size_t>(lane)].blocks;
    std::uint32_t c;
    while ((c = done.load(std::memory_order_acquire)) < needed) done.wait(c, std::memory_order_acquire);
  }
  return ring_.get() + static_cast<std::size_t>(block % ring_slots) * slot_size;
}

void LaneCrew::publish(std::uint32_t block, std::int32_t count) {
  const std::size_t slot = block % ring_slots;
  counts_[slot] = count;
  published_.store((block + 1) << 1, std::memory_order_release);
  published_.notify_all();
  FeedAll((*plan_)[0], *states_, ring_.get() + slot * slot_size, count);
}

void LaneCrew::finish(std::uint32_t blocks) {
  published_.store(blocks << 1 | 1, std::memory_order_release);
  published_.notify_all();
  std::unique_lock lock(mutex_);
  idle_.wait(lock, [this] { return pending_ == 0; });
}

void LaneCrew::serve(int index) {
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

void LaneCrew::feed_lane(int lane, const std::vector<Feeder>& feeders, AlgorithmStates& states) {
  for (std::uint32_t block = 0;; ++block) {
    std::uint32_t p = published_.load(std::memory_order_acquire);
    while ((p >> 1) <= block && !(p & 1)) {
      published_.wait(p, std::memory_order_acquire);
      p = published_.load(std::memory_order_acquire);
    }
    if ((p >> 1) <= block) return;  // closed, and this lane has fed every block
    if (before_feed) before_feed(lane, block);
    const std::size_t slot = block % ring_slots;
    FeedAll(feeders, states, ring_.get() + slot * slot_size, counts_[slot]);
    consumed_[static_cast<std::size_t>(lane)].blocks.store(block + 1, std::memory_order_release);
    consumed_[static_cast<std::size_t>(lane)].blocks.notify_one();
  }
}
