// The catalogue of the eleven algorithms: one row each holding everything that differs by
// algorithm (names, settings key, check box, value length and byte order, the adapters over its
// state, its kernel's cost), and the three orders the report and the settings file keep.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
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

// In the report's line order; the catalogue's rows stand in this order too.
enum class Algorithm : std::uint8_t {
  CRC16,
  CRC32,
  Adler32,
  CRC64,
  MD5,
  SHA1,
  SHA224,
  SHA256,
  SHA384,
  SHA512,
  Whirlpool
};
inline constexpr int AlgorithmCount = 11;
// The longest value: SHA512 and Whirlpool.
inline constexpr int MaxValueLength = 64;

// Which algorithms are ticked, indexed by Algorithm.
class AlgorithmSet {
 public:
  static AlgorithmSet All() {
    AlgorithmSet set;
    set.ticked_.fill(true);
    return set;
  }
  bool has(Algorithm a) const { return ticked_[static_cast<std::size_t>(a)]; }
  void set(Algorithm a, bool ticked = true) { ticked_[static_cast<std::size_t>(a)] = ticked; }
  bool empty() const {
    for (bool t : ticked_)
      if (t) return false;
    return true;
  }
  int count() const {
    int n = 0;
    for (bool t : ticked_) n += t;
    return n;
  }
  bool operator==(const AlgorithmSet&) const = default;

 private:
  std::array<bool, AlgorithmCount> ticked_{};
};

// One file's algorithm states, local to one computation. Each stands on cache lines of its own,
// since lanes on different cores update them side by side.
struct AlgorithmStates {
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
};

// A finished value's bytes as held in memory: check sums least significant byte first (CRC64 as
// its two halves, low half first), digests in the order of their standard.
struct AlgorithmValue {
  std::array<std::uint8_t, MaxValueLength> bytes{};
  std::uint8_t length = 0;
  std::span<const std::uint8_t> held() const { return {bytes.data(), length}; }
  bool operator==(const AlgorithmValue&) const = default;
};

struct AlgorithmInfo {
  Algorithm algorithm;
  // "CRC16" ... "Whirlpool": the report's label (right-aligned in nine characters) and the key in
  // the settings file.
  std::string_view name;
  // The window's check box.
  std::string_view box;
  // The name in tagged sum-file lines ("SHA256 (name) = ..."): coreutils' and rhash's spelling.
  std::string_view tag;
  // Other spellings read in tagged lines: OpenSSL 3's ("SHA2-256") and the hyphenated ones rhash
  // lists ("SHA-256"); empty where there are none.
  std::array<std::string_view, 2> tag_aliases;
  // Sum-file names that tell which algorithm untagged values of an ambiguous length are of, lower
  // case: an extension (".sfv", ".adler32") or a stem followed by "sum" ("sha512sums").
  std::array<std::string_view, 3> sum_file_names;
  // Bytes of the value.
  std::uint8_t length;
  // Hexadecimal text shows the held bytes reversed, most significant byte first (CRC16, CRC32 and
  // Adler32); CRC64 and the digests are shown as held.
  bool hex_reversed;
  void (*start)(AlgorithmStates&);
  // count is at most 65535, the modules' 16-bit block count.
  void (*feed)(AlgorithmStates&, const std::uint8_t* data, std::uint16_t count);
  // Finishes the state (a hash's record is wiped) and gives the value.
  AlgorithmValue (*finish)(AlgorithmStates&);
  // Time per byte of the kernel that runs now, for sharing a file's algorithms out to threads.
  double (*cost)();
};

// Two algorithms that share their message schedule, fed together by one fused kernel whenever
// both are ticked; each value is exactly the one its own kernel gives.
struct AlgorithmPair {
  Algorithm first;
  Algorithm second;
  void (*feed)(AlgorithmStates&, const std::uint8_t* data, std::uint16_t count);
  double (*cost)();
};

// One feed call of the report: an algorithm alone, or a ticked pair.
struct Feeder {
  void (*feed)(AlgorithmStates&, const std::uint8_t* data, std::uint16_t count);
  double cost;
};

// Every row, in the line order.
std::span<const AlgorithmInfo> Algorithms();
std::span<const AlgorithmPair> AlgorithmPairs();
// Which ticked pairs are fed apart, each member by its own feed: bit p stands for
// AlgorithmPairs()[p]. 0 feeds every ticked pair together.
using PairSplit = unsigned;
// The feed calls for the ticked algorithms, in the feeding order (a pair where its first member
// stands, unless split feeds it apart), with the costs of the kernels that run now. A bit of split
// whose pair is not ticked whole changes nothing.
std::vector<Feeder> FeedersOf(const AlgorithmSet& selected, PairSplit split = 0);
const AlgorithmInfo& AlgorithmRow(Algorithm algorithm);

// The order in which the report starts, feeds and finishes the algorithms.
extern const std::array<Algorithm, AlgorithmCount> FeedingOrder;
// The order of the algorithms' keys in the settings file, when it is read and when it is written.
extern const std::array<Algorithm, AlgorithmCount> SettingsOrder;

std::string_view AlgorithmName(Algorithm algorithm);
// Case-insensitive inverse of AlgorithmName ("sha256", "Whirlpool").
[[nodiscard]] std::optional<Algorithm> AlgorithmByName(std::string_view name);
// The value's bytes in the order its hexadecimal text shows them.
AlgorithmValue HexOrder(Algorithm algorithm, const AlgorithmValue& held);
