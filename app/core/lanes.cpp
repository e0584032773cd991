// Lanes: the plan that shares a file's algorithms out by cost, and the crew of threads that
// feeds them from a ring of read blocks.
#include "app/core/lanes.h"

#include <algorithm>
#include <bit>
#include <sched.h>
#include <system_error>

int DefaultJobs() {
  // The CPUs this process may use, not the machine's: under taskset or a container's CPU set the
  // others are not ours to wait for.
  long cpus = 0;
  cpu_set_t allowed;
  CPU_ZERO(&allowed);
  if (::sched_getaffinity(0, sizeof allowed, &allowed) == 0) cpus = CPU_COUNT(&allowed);
  if (cpus <= 0) cpus = static_cast<long>(std::thread::hardware_concurrency());
  // More threads than the eleven algorithms' useful lanes only wait.
  return static_cast<int>(std::clamp(cpus, 1L, 8L));
}

namespace {

// Each lane's cost, the reader's counted on lane 0 where the plan has no thread to spare.
std::vector<double> lane_loads(const LanePlan& plan, int lanes, double reader_cost) {
  std::vector<double> load;
  for (const std::vector<Feeder>& lane : plan) {
    double sum = 0;
    for (const Feeder& feeder : lane) sum += feeder.cost;
    load.push_back(sum);
  }
  if (!load.empty() && static_cast<int>(plan.size()) >= lanes && lanes > 0) load[0] += reader_cost;
  return load;
}

}  // namespace

LanePlan PlanLanes(std::span<const Feeder> feeders, int lanes, double reader_cost) {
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
    const auto lightest = std::min_element(load.begin(), load.end()) - load.begin();
    std::swap(plan[0], plan[static_cast<std::size_t>(lightest)]);
    const double longest = LongestLane(plan, lanes, reader_cost);
    // A lane more is taken only for a gain worth its thread.
    if (best.empty() || longest < best_longest * 0.95) {
      best = std::move(plan);
      best_longest = longest;
    }
  }
  return best;
}

double LongestLane(const LanePlan& plan, int lanes, double reader_cost) {
  const std::vector<double> load = lane_loads(plan, lanes, reader_cost);
  return load.empty() ? 0.0 : *std::max_element(load.begin(), load.end());
}

LanePlan PlanLanes(const AlgorithmSet& selected, int lanes, double reader_cost, FeedersFor feeders_for) {
  const std::span<const AlgorithmPair> pairs = AlgorithmPairs();
  // The splits worth trying feed apart only pairs that are ticked whole: any other bit changes
  // nothing.
  PairSplit splittable = 0;
  for (std::size_t p = 0; p < pairs.size(); ++p)
    if (selected.has(pairs[p].first) && selected.has(pairs[p].second)) splittable |= PairSplit{1} << p;
  LanePlan best;
  double best_longest = 0;
  int best_apart = 0;
  // A split is kept wherever it leaves the longest lane no longer: the pair's members then run
  // side by side on lanes that would otherwise idle. Among equal ones, the most pairs apart.
  for (PairSplit split = 0; split < (PairSplit{1} << pairs.size()); ++split) {
    if (split & ~splittable) continue;
    LanePlan plan = PlanLanes(feeders_for(selected, split), lanes, reader_cost);
    const double longest = LongestLane(plan, lanes, reader_cost);
    const int apart = std::popcount(split);
    const bool shorter = longest < best_longest * (1 - 1e-9);
    const bool level = !shorter && longest <= best_longest * (1 + 1e-9);
    if (best.empty() || shorter || (level && apart > best_apart)) {
      best = std::move(plan);
      best_longest = longest;
      best_apart = apart;
    }
  }
  return best;
}

void FeedAll(std::span<const Feeder> feeders, AlgorithmStates& states, const std::uint8_t* data, std::int32_t count) {
  for (const Feeder& feeder : feeders)
    for (std::int32_t at = 0; at < count; at += ReadBufSize)
      feeder.feed(states, data + at, static_cast<std::uint16_t>(std::min(ReadBufSize, count - at)));
}

LaneCrew::LaneCrew(int threads) {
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
  lane_count_ = static_cast<int>(plan.size());
  ring_.reset(lane_count_);
  std::lock_guard lock(mutex_);
  plan_ = &plan;
  states_ = &states;
  pending_ = lane_count_;
  ++generation_;
  wake_.notify_all();
}

void LaneCrew::finish(std::uint32_t blocks) {
  ring_.close(blocks);
  std::unique_lock lock(mutex_);
  idle_.wait(lock, [this] { return pending_ == 0; });
}

void LaneCrew::serve(int lane) {
  std::uint64_t seen = 0;
  while (true) {
    {
      std::unique_lock lock(mutex_);
      wake_.wait(lock, [&] { return quit_ || generation_ != seen; });
      if (quit_) return;
      seen = generation_;
      if (lane >= lane_count_) continue;
    }
    feed_lane(lane, (*plan_)[static_cast<std::size_t>(lane)], *states_);
    std::lock_guard lock(mutex_);
    if (--pending_ == 0) idle_.notify_all();
  }
}

void LaneCrew::feed_lane(int lane, const std::vector<Feeder>& feeders, AlgorithmStates& states) {
  for (std::uint32_t block = 0;; ++block) {
    const std::span<const std::uint8_t> bytes = ring_.wait(block);
    if (bytes.empty()) return;  // closed, and this lane has fed every block
    if (before_feed) before_feed(lane, block);
    FeedAll(feeders, states, bytes.data(), static_cast<std::int32_t>(bytes.size()));
    ring_.done(lane, block);
  }
}
