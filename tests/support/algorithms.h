// One uniform face for the eleven algorithm modules, so that invariants and differential tests run
// over all of them from one table. finish() gives the value as its customary bytes: check sums as
// the number most significant byte first, digests in their own order.
#pragma once

#include <cstdint>
#include <cstring>
#include <vector>

#include "hash/adler32.h"
#include "hash/crc16.h"
#include "hash/crc32.h"
#include "hash/crc64.h"
#include "hash/md5.h"
#include "hash/sha1.h"
#include "hash/sha256.h"
#include "hash/sha512.h"
#include "hash/whirl512.h"
#include "tests/support/bytes.h"

namespace test_support {

// Gives the check-sum and hash modules the same static members, so that a template can take an
// algorithm as a type. The caller holds the State: start sets it, feeds carry it on, and finish
// ends it and returns the bytes. Check sums end with their value in the state itself, which
// big_endian turns into bytes; hashes write a separate digest, copied as it stands. The value
// templates differ only in how they cut the message into feeds.
template <class Value>
Bytes big_endian(Value v, int bytes) {
  Bytes out(bytes);
  // Fills from the last byte back, taking the low eight bits each time: 0x024D0127 in 4 bytes puts
  // 27, 01, 4D, 02 into out[3] down to out[0].
  for (int i = bytes - 1; i >= 0; --i, v >>= 8) out[i] = static_cast<std::uint8_t>(v);
  return out;
}

// Name is pasted into the function names, so it must match the module's prefix exactly. Width must
// cover Type, since big_endian drops whatever lies above it.
#define QUORVEL_CHECKSUM_ADAPTER(Name, Type, Width)                                              \
  struct Name##Algorithm {                                                                       \
    using State = Type;                                                                          \
    static constexpr const char* name = #Name;                                                   \
    static constexpr bool is_hash = false;                                                       \
    static void start(State& s) { Name##Start(s); }                                              \
    static void feed(State& s, const void* p, std::int32_t n) { Name##FeedLong(s, p, n); }       \
    static void feed16(State& s, const void* p, std::uint16_t n) { Name##Feed(s, p, n); }        \
    static Bytes finish(State& s) {                                                              \
      Name##Finish(s);                                                                           \
      return big_endian(s, Width);                                                               \
    }                                                                                            \
  };

QUORVEL_CHECKSUM_ADAPTER(CRC16, std::uint16_t, 2)
QUORVEL_CHECKSUM_ADAPTER(CRC32, std::uint32_t, 4)
QUORVEL_CHECKSUM_ADAPTER(Adler32, std::uint32_t, 4)
#undef QUORVEL_CHECKSUM_ADAPTER

struct CRC64Algorithm {
  using State = CRC64Value;
  static constexpr const char* name = "CRC64";
  static constexpr bool is_hash = false;
  static void start(State& s) { CRC64Start(s); }
  static void feed(State& s, const void* p, std::int32_t n) { CRC64FeedLong(s, p, n); }
  static void feed16(State& s, const void* p, std::uint16_t n) { CRC64Feed(s, p, n); }
  static Bytes finish(State& s) {
    CRC64Finish(s);
    // big_endian shifts a plain number, so the state goes through crc64_number first; the macro
    // above would pass the state itself.
    return big_endian(crc64_number(s), 8);
  }
};

// The digest's own type sets the length of the result. FeedName serves the long feed only, while
// start, feed16 and finish use Name.
#define QUORVEL_HASH_ADAPTER(Name, Record, Digest, FeedName)                                     \
  struct Name##Algorithm {                                                                       \
    using State = Record;                                                                        \
    static constexpr const char* name = #Name;                                                   \
    static constexpr bool is_hash = true;                                                        \
    static void start(State& s) { Name##Start(s); }                                              \
    static void feed(State& s, const void* p, std::int32_t n) { FeedName##FeedLong(s, p, n); }   \
    static void feed16(State& s, const void* p, std::uint16_t n) { Name##Feed(s, p, n); }        \
    static Bytes finish(State& s) {                                                              \
      Digest d;                                                                                  \
      Name##Finish(s, d);                                                                        \
      return Bytes(d.begin(), d.end());                                                          \
    }                                                                                            \
  };

// SHA224 shares its record type with SHA256, and SHA384 with SHA512, so State alone does not tell
// which algorithm is running.
QUORVEL_HASH_ADAPTER(MD5, MD5State, MD5Hash, MD5)
QUORVEL_HASH_ADAPTER(SHA1, SHA1State, SHA1Hash, SHA1)
QUORVEL_HASH_ADAPTER(SHA224, SHA256State, SHA224Hash, SHA224)
QUORVEL_HASH_ADAPTER(SHA256, SHA256State, SHA256Hash, SHA256)
QUORVEL_HASH_ADAPTER(SHA384, SHA512State, SHA384Hash, SHA384)
QUORVEL_HASH_ADAPTER(SHA512, SHA512State, SHA512Hash, SHA512)
QUORVEL_HASH_ADAPTER(Whirl512, Whirl512State, Whirl512Hash, Whirl512)
#undef QUORVEL_HASH_ADAPTER

// The value of a whole message fed at once.
template <class A>
Bytes value_of(const Bytes& message) {
  typename A::State s;
  A::start(s);
  // The count is a signed 32-bit number, so a message must stay below 2 GiB. An empty one still
  // makes one feed, of count 0.
  A::feed(s, message.data(), static_cast<std::int32_t>(message.size()));
  return A::finish(s);
}

// The report's way: 16-bit feeds of the 61440-byte read blocks, the last one short.
template <class A>
Bytes value_in_read_blocks(const Bytes& message) {
  typename A::State state;
  A::start(state);
  // 100000 bytes go in as 61440 and 38560. An empty message makes no feed at all, so its value
  // comes from start and finish alone.
  for (std::size_t at = 0; at < message.size(); at += 61440) {
    const std::size_t size = message.size() - at < 61440 ? message.size() - at : 61440;
    A::feed16(state, message.data() + at, static_cast<std::uint16_t>(size));
  }
  return A::finish(state);
}

// The value of a message fed in pieces of the given sizes (the last piece takes what is left).
template <class A>
Bytes value_in_pieces(const Bytes& message, const std::vector<std::size_t>& sizes) {
  typename A::State s;
  A::start(s);
  std::size_t at = 0;
  for (std::size_t size : sizes) {
    // Keeps at within the message, so the subtractions cannot wrap. With 10 bytes and sizes 4, 8,
    // 3 the feeds are 4, 6, 0, and then 0 from the last feed below.
    if (at + size > message.size()) size = message.size() - at;
    A::feed(s, message.data() + at, static_cast<std::int32_t>(size));
    at += size;
  }
  // Sizes that add up to too little are fine, as the rest goes in here; an empty list means one
  // feed of everything.
  A::feed(s, message.data() + at, static_cast<std::int32_t>(message.size() - at));
  return A::finish(s);
}

}  // namespace test_support
