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

double cost_of(const std::vector<Feeder>& lane) {
  double sum = 0;
  for (const Feeder& feeder : lane) sum += feeder.cost;
  return sum;
}

// Each lane's cost, the reader's counted on lane 0 where the plan has no thread to spare.
std::vector<double> lane_loads(const LanePlan& plan, int lanes, double reader_cost) {
  std::vector<double> load;
  for (const std::vector<Feeder>& lane : plan) load.push_back(cost_of(lane));
  if (!load.empty() && static_cast<int>(plan.size()) >= lanes && lanes > 0) load[0] += reader_cost;
  return load;
}

// Placing the heaviest first onto the lightest lane may leave the longest lane a few percent above
// the best (with two lanes, most of all). Moving one feeder off the longest lane, or swapping one
// of its feeders with a lighter one of another lane, shortens it while any such step does; each
// step makes the longest lane strictly shorter, so this ends, after a few steps for eleven feeders.
void shorten_longest(LanePlan& plan) {
  constexpr double gain = 1e-9;
  while (true) {
    std::vector<double> load;
    for (const auto& lane : plan) load.push_back(cost_of(lane));
    const auto longest = static_cast<std::size_t>(std::max_element(load.begin(), load.end()) - load.begin());
    // Another lane as long as the longest: no step between two lanes shortens both.
    int as_long = 0;
    for (double l : load) as_long += l >= load[longest] - gain;
    if (as_long > 1) return;
    double best = load[longest];
    std::size_t best_other = 0, best_from = 0, best_to = SIZE_MAX;  // best_to SIZE_MAX: a move
    bool found = false;
    for (std::size_t other = 0; other < plan.size(); ++other) {
      if (other == longest) continue;
      for (std::size_t from = 0; from < plan[longest].size(); ++from) {
        const double c = plan[longest][from].cost;
        // The two lanes after the step; every other lane stays, and none is above load[longest].
        const double moved = std::max(load[longest] - c, load[other] + c);
        if (moved < best - gain) {
          best = moved, best_other = other, best_from = from, best_to = SIZE_MAX, found = true;
        }
        for (std::size_t to = 0; to < plan[other].size(); ++to) {
          const double d = plan[other][to].cost;
          if (d >= c) continue;
          const double swapped = std::max(load[longest] - c + d, load[other] + c - d);
          if (swapped < best - gain) best = swapped, best_other = other, best_from = from, best_to = to, found = true;
        }
      }
    }
    if (!found) return;
    std::vector<Feeder>& from_lane = plan[longest];
    std::vector<Feeder>& to_lane = plan[best_other];
    const Feeder moving = from_lane[best_from];
    from_lane.erase(from_lane.begin() + static_cast<std::ptrdiff_t>(best_from));
    if (best_to != SIZE_MAX) {
      from_lane.push_back(to_lane[best_to]);
      to_lane.erase(to_lane.begin() + static_cast<std::ptrdiff_t>(best_to));
    }
    to_lane.push_back(moving);
  }
}

}  // namespace

LanePlan PlanLanes(std::span<const Feeder> feeders, int lanes, double reader_cost) {
  std::vector<Feeder> heaviest_first(feeders.begin(), feeders.end());
  std::stable_sort(heaviest_first.begin(), heaviest_first.end(),
                   [](const Feeder& a, const Feeder& b) { return a.cost > b.cost; });
  LanePlan best;
  double best_longest = 0;
  for (int n = 1; n <= lanes && n <= static_cast<int>(heaviest_first.size()); ++n) {
    // With every thread a lane, the reader's work is placed as one more feeder (one that feeds
    // nothing), so that its lane is chosen with the others and taken out again below.
    std::vector<Feeder> items = heaviest_first;
    const bool reader_placed = n == lanes;
    if (reader_placed) {
      const Feeder reader{nullptr, reader_cost};
      items.insert(std::upper_bound(items.begin(), items.end(), reader,
                                    [](const Feeder& a, const Feeder& b) { return a.cost > b.cost; }),
                   reader);
    }
    LanePlan plan(static_cast<std::size_t>(n));
    std::vector<double> load(static_cast<std::size_t>(n), 0.0);
    for (const Feeder& feeder : items) {
      const auto lightest = static_cast<std::size_t>(std::min_element(load.begin(), load.end()) - load.begin());
      plan[lightest].push_back(feeder);
      load[lightest] += feeder.cost;
    }
    if (n >= 2) shorten_longest(plan);
    // The reader's lane goes first (see LongestLane), else the lightest.
    std::size_t first = 0;
    for (std::size_t i = 0; i < plan.size(); ++i) {
      load[i] = cost_of(plan[i]);
      if (load[i] < load[first]) first = i;
    }
    for (std::size_t i = 0; reader_placed && i < plan.size(); ++i) {
      const auto at = std::find_if(plan[i].begin(), plan[i].end(), [](const Feeder& f) { return f.feed == nullptr; });
      if (at == plan[i].end()) continue;
      plan[i].erase(at);
      first = i;
    }
    std::swap(plan[0], plan[first]);
    // A lane that held the reader alone feeds nothing: the reader then has a thread of its own.
    if (plan[0].empty()) plan.erase(plan.begin());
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
  // A split is kept wherever it leaves the longest lane no longer and puts the pair's members on
  // lanes that would otherwise idle (more lanes in use): they then run side by side at no cost in
  // time. A split whose members end up on lanes already in use only adds work: among plans of the
  // same longest lane and the same number of lanes, the fewest pairs apart.
  std::size_t best_lanes = 0;
  for (PairSplit split = 0; split < (PairSplit{1} << pairs.size()); ++split) {
    if (split & ~splittable) continue;
    LanePlan plan = PlanLanes(feeders_for(selected, split), lanes, reader_cost);
    const double longest = LongestLane(plan, lanes, reader_cost);
    const int apart = std::popcount(split);
    const bool shorter = longest < best_longest * (1 - 1e-9);
    const bool level = !shorter && longest <= best_longest * (1 + 1e-9);
    const bool wider = plan.size() > best_lanes;
    const bool as_wide = plan.size() == best_lanes;
    if (best.empty() || shorter || (level && (wider || (as_wide && apart < best_apart)))) {
      best_lanes = plan.size();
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

void LaneCrew::hand_out(const LanePlan& plan, AlgorithmStates& states) {
  const int lanes = static_cast<int>(plan.size());
  ring_.reset(lanes);
  // Under the lock with the generation: a crew thread that had no lane in the last run may wake
  // only now, and reads the lanes of the run whose generation it sees.
  std::lock_guard lock(mutex_);
  lane_count_ = lanes;
  // One lane alone stays off the reading thread, so that reading and computing overlap.
  first_crew_lane_ = lane_count_ >= 2 && lane_count_ >= size() ? 1 : 0;
  plan_ = &plan;
  states_ = &states;
  pending_ = lane_count_ - first_crew_lane_;
  ++generation_;
  wake_.notify_all();
}

void LaneCrew::gather_in(std::uint32_t blocks) {
  ring_.close(blocks);
  std::unique_lock lock(mutex_);
  idle_.wait(lock, [this] { return pending_ == 0; });
}

void LaneCrew::ReaderLaneSink::fed(std::int32_t count) {
  const std::uint32_t block = ring_.blocks();
  ring_.fed(count);
  const std::span<const std::uint8_t> bytes = crew_.ring_.wait(block);
  if (crew_.before_feed) crew_.before_feed(0, block);
  FeedAll(feeders_, states_, bytes.data(), static_cast<std::int32_t>(bytes.size()));
  crew_.ring_.done(0, block);
}

void LaneCrew::serve(int thread) {
  std::uint64_t seen = 0;
  while (true) {
    int lane;
    {
      std::unique_lock lock(mutex_);
      wake_.wait(lock, [&] { return quit_ || generation_ != seen; });
      if (quit_) return;
      seen = generation_;
      lane = thread + first_crew_lane_;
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
