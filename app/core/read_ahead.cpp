// The ring of read blocks between the reader and the lanes.
#include "app/core/read_ahead.h"

#include <algorithm>

#include "app/core/file_layer.h"

namespace {

// One lane reads ahead from this size on (four slots and a little).
constexpr std::int64_t one_lane_from = std::int64_t{1} << 20;

}  // namespace

BlockRing::BlockRing() : data_(new std::uint8_t[std::size_t{slot_count} * slot_size]) {}

void BlockRing::reset(int consumers) {
  published_.store(0);
  for (Progress& c : consumed_) c.blocks.store(0);
  consumers_ = std::clamp(consumers, 1, max_consumers);
}

std::uint8_t* BlockRing::slot_for(std::uint32_t block) {
  // The slot's previous block must be done in every consumer before it is overwritten.
  const std::int64_t needed = std::int64_t{block} - slot_count + 1;
  for (int c = 0; c < consumers_ && needed > 0; ++c) {
    std::atomic<std::uint32_t>& done = consumed_[static_cast<std::size_t>(c)].blocks;
    std::uint32_t seen;
    while ((seen = done.load(std::memory_order_acquire)) < needed) done.wait(seen, std::memory_order_acquire);
  }
  return data_.get() + static_cast<std::size_t>(block % slot_count) * slot_size;
}

void BlockRing::publish(std::uint32_t block, std::int32_t count) {
  counts_[block % slot_count] = count;
  published_.store((block + 1) << 1, std::memory_order_release);
  published_.notify_all();
}

void BlockRing::close(std::uint32_t blocks) {
  published_.store(blocks << 1 | 1, std::memory_order_release);
  published_.notify_all();
}

std::span<const std::uint8_t> BlockRing::wait(std::uint32_t block) {
  std::uint32_t p = published_.load(std::memory_order_acquire);
  while ((p >> 1) <= block && !(p & 1)) {
    published_.wait(p, std::memory_order_acquire);
    p = published_.load(std::memory_order_acquire);
  }
  if ((p >> 1) <= block) return {};  // closed, and every block is fed
  const std::size_t slot = block % slot_count;
  return {data_.get() + slot * slot_size, static_cast<std::size_t>(counts_[slot])};
}

void BlockRing::done(int consumer, std::uint32_t block) {
  std::atomic<std::uint32_t>& done = consumed_[static_cast<std::size_t>(consumer)].blocks;
  done.store(block + 1, std::memory_order_release);
  done.notify_one();
}

bool ReadAheadWorth(std::int64_t size, int lanes) {
  // A file read to its end tells nothing of its length before: such files (procfs and its kind)
  // are small, made as they are read, and read on the calling thread.
  if (size == UnknownSize) return false;
  return size > (lanes >= 2 ? std::int64_t{BlockRing::slot_size} : one_lane_from);
}
