// Reading ahead of the computing: a ring of read blocks that one thread, the reader, fills in
// order while the lanes feed from it in place, each at its own pace. The reader only reads, so a
// file on disk is read while its blocks are computed, with one lane as with several: the time of a
// file is that of the slower of the two, not their sum.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <span>

#include "app/core/algorithms.h"

// Bytes the report reads at a time and feeds in one call: fits the modules' 16-bit count.
inline constexpr std::int32_t ReadBufSize = 61440;

// Where the block loop reads to, and what becomes of each block read.
class BlockSink {
 public:
  virtual ~BlockSink() = default;
  virtual std::uint8_t* buffer() = 0;
  virtual std::int32_t capacity() const = 0;
  // count bytes (at least 1, at most capacity()) were read into buffer().
  virtual void fed(std::int32_t count) = 0;
};

// The ring. Block b goes into slot b mod slot_count; the reader reads into a slot again only when every
// consumer is done with the block it held, and a consumer feeds block b only once it is published.
// So every consumer sees every block, in the order read, and the reader is never more than a ring
// ahead of the slowest. Closing it tells the consumers how many blocks there were: a short read, a
// read error or a stop ends the file with the blocks before it, as on one thread.
class BlockRing {
 public:
  // A deep ring (7.5 MiB) lets every consumer run at its own pace for a while, and keeps reads
  // going while the computing catches up: with a shallow one each waits for whichever is
  // momentarily slowest.
  static constexpr int slot_count = 32;
  // Four read blocks per slot: fewer, larger reads, each still fed in 16-bit pieces of ReadBufSize.
  static constexpr std::int32_t slot_size = 4 * ReadBufSize;
  // The consumers a ring serves at most: one per algorithm.
  static constexpr int max_consumers = AlgorithmCount;

  BlockRing();

  // Empties the ring for a file fed to `consumers` consumers (1 to max_consumers). Only while no
  // one uses it.
  void reset(int consumers);

  // The reader's side, on one thread. The slot block is read into, once every consumer is done
  // with the block it held before.
  std::uint8_t* slot_for(std::uint32_t block);
  // count bytes were read into block's slot; blocks are published in order, from 0.
  void publish(std::uint32_t block, std::int32_t count);
  // No block comes after the `blocks` published.
  void close(std::uint32_t blocks);

  // A consumer's side. The bytes of block, waiting until it is published; empty once the ring is
  // closed before it.
  std::span<const std::uint8_t> wait(std::uint32_t block);
  // The consumer is done with every block up to and including block.
  void done(int consumer, std::uint32_t block);

  // The reader's side as the block loop sees it: each read goes into the next slot.
  class Sink final : public BlockSink {
   public:
    explicit Sink(BlockRing& ring) : ring_(ring) {}
    std::uint8_t* buffer() override { return ring_.slot_for(blocks_); }
    std::int32_t capacity() const override { return slot_size; }
    void fed(std::int32_t count) override { ring_.publish(blocks_++, count); }
    std::uint32_t blocks() const { return blocks_; }

   private:
    BlockRing& ring_;
    std::uint32_t blocks_ = 0;
  };

 private:
  std::unique_ptr<std::uint8_t[]> data_;
  std::array<std::int32_t, slot_count> counts_{};
  // The counters are 32-bit because the library waits on those with a futex of their own: for
  // wider ones it shares futexes between addresses, and a notify_one may then wake the wrong
  // thread and leave the right one asleep. 2^31 slots are 512 TiB, far beyond any file.
  // Blocks published, shifted left by one; the low bit closes the ring.
  alignas(64) std::atomic<std::uint32_t> published_{0};
  // Blocks each consumer is done with, each counter on a cache line of its own.
  struct alignas(64) Progress {
    std::atomic<std::uint32_t> blocks{0};
  };
  std::array<Progress, max_consumers> consumed_{};
  int consumers_ = 0;
};

// Whether a file of size bytes (UnknownSize: read to its end) computed on `lanes` lanes is worth
// the hand-off to threads: a file of one or a few blocks is read and fed on the calling thread,
// since waking a thread costs more than reading ahead of it saves. Several lanes pay from the
// second slot on; one lane, whose gain is only the overlap of reading and computing, from a few.
// The fewer the lanes, the larger the size it takes.
bool ReadAheadWorth(std::int64_t size, int lanes);
