// The catalogue's rows: each algorithm's adapters over its module's Start, Feed and Finish.
#include "app/core/algorithms.h"

#include <algorithm>
#include <cstring>

#include "hash/cpu.h"

namespace {

template <class Number>
AlgorithmValue least_significant_first(Number value, int length) {
  AlgorithmValue out;
  out.length = static_cast<std::uint8_t>(length);
  for (int i = 0; i < length; ++i, value >>= 8) out.bytes[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(value);
  return out;
}

template <std::size_t N>
AlgorithmValue digest_value(const std::array<std::uint8_t, N>& digest) {
  AlgorithmValue out;
  out.length = static_cast<std::uint8_t>(N);
  std::memcpy(out.bytes.data(), digest.data(), N);
  return out;
}

// A check sum's value is its state, finished in place.
#define QUORVEL_CHECKSUM_ROW(Alg, Module, field, box, tag, aliases, sum_names, bytes, reversed, kernel)    \
  AlgorithmInfo {                                                                                       \
    Algorithm::Alg, #Alg, box, tag, aliases, sum_names, bytes, reversed, [](AlgorithmStates& s) { Module##Start(s.field); }, \
        [](AlgorithmStates& s, const std::uint8_t* d, std::uint16_t n) { Module##Feed(s.field, d, n); },  \
        [](AlgorithmStates& s) {                                                                        \
          Module##Finish(s.field);                                                                      \
          return least_significant_first(widen(s.field), bytes);                                        \
        },                                                                                              \
        [] { return active_kernels().kernel.cost; }                                                     \
  }

// A hash's value is the digest its Finish writes.
#define QUORVEL_HASH_ROW(Alg, Module, field, box, tag, aliases, sum_names, Digest, kernel)                     \
  AlgorithmInfo {                                                                                             \
    Algorithm::Alg, #Alg, box, tag, aliases, sum_names, sizeof(Digest), false, [](AlgorithmStates& s) { Module##Start(s.field); }, \
        [](AlgorithmStates& s, const std::uint8_t* d, std::uint16_t n) { Module##Feed(s.field, d, n); },        \
        [](AlgorithmStates& s) {                                                                              \
          Digest digest;                                                                                      \
          Module##Finish(s.field, digest);                                                                    \
          return digest_value(digest);                                                                        \
        },                                                                                                    \
        [] { return active_kernels().kernel.cost; }                                                           \
  }

constexpr std::uint64_t widen(std::uint16_t v) { return v; }
constexpr std::uint64_t widen(std::uint32_t v) { return v; }
constexpr std::uint64_t widen(const CRC64Value& v) { return std::uint64_t{v.High} << 32 | v.Low; }

// A list of names, passed to a row as one argument.
#define QUORVEL_NAMES(...) {__VA_ARGS__}
constexpr AlgorithmInfo rows[] = {
    QUORVEL_CHECKSUM_ROW(CRC16, CRC16, crc16, "CB_CRC16", "CRC16", QUORVEL_NAMES(), QUORVEL_NAMES("crc16"), 2, true, crc16),
    QUORVEL_CHECKSUM_ROW(CRC32, CRC32, crc32, "CB_CRC32", "CRC32", QUORVEL_NAMES("CRC-32"), QUORVEL_NAMES("crc32", "sfv", "crc"), 4, true, crc32),
    QUORVEL_CHECKSUM_ROW(Adler32, Adler32, adler32, "CB_Adler32", "ADLER32", QUORVEL_NAMES("ADLER-32"), QUORVEL_NAMES("adler32", "adler"), 4, true, adler32),
    QUORVEL_CHECKSUM_ROW(CRC64, CRC64, crc64, "CB_CRC64", "CRC64", QUORVEL_NAMES("CRC-64"), QUORVEL_NAMES("crc64"), 8, false, crc64),
    QUORVEL_HASH_ROW(MD5, MD5, md5, "CB_MD5", "MD5", QUORVEL_NAMES(), QUORVEL_NAMES("md5"), MD5Hash, md5),
    QUORVEL_HASH_ROW(SHA1, SHA1, sha1, "CB_SHA1", "SHA1", QUORVEL_NAMES("SHA-1"), QUORVEL_NAMES("sha1"), SHA1Hash, sha1),
    QUORVEL_HASH_ROW(SHA224, SHA224, sha224, "CB_SHA224", "SHA224", QUORVEL_NAMES("SHA2-224", "SHA-224"), QUORVEL_NAMES("sha224"), SHA224Hash, sha256),
    QUORVEL_HASH_ROW(SHA256, SHA256, sha256, "CB_SHA256", "SHA256", QUORVEL_NAMES("SHA2-256", "SHA-256"), QUORVEL_NAMES("sha256"), SHA256Hash, sha256),
    QUORVEL_HASH_ROW(SHA384, SHA384, sha384, "CB_SHA384", "SHA384", QUORVEL_NAMES("SHA2-384", "SHA-384"), QUORVEL_NAMES("sha384"), SHA384Hash, sha512),
    QUORVEL_HASH_ROW(SHA512, SHA512, sha512, "CB_SHA512", "SHA512", QUORVEL_NAMES("SHA2-512", "SHA-512"), QUORVEL_NAMES("sha512"), SHA512Hash, sha512),
    QUORVEL_HASH_ROW(Whirlpool, Whirl512, whirl, "CB_Whirl", "WHIRLPOOL", QUORVEL_NAMES(), QUORVEL_NAMES("whirlpool", "whirl"), Whirl512Hash, whirl512),
};
static_assert(std::size(rows) == AlgorithmCount);
// Rows are looked up by their Algorithm's position.
static_assert([] {
  for (std::size_t i = 0; i < std::size(rows); ++i)
    if (static_cast<std::size_t>(rows[i].algorithm) != i) return false;
  return true;
}());

// SHA224 with SHA256 and SHA384 with SHA512: one schedule for the two records of a pair, which
// are fed the same bytes from their start on.
constexpr AlgorithmPair pairs[] = {
    {Algorithm::SHA224, Algorithm::SHA256,
     [](AlgorithmStates& s, const std::uint8_t* d, std::uint16_t n) { SHA256PairFeed(s.sha224, s.sha256, d, n); },
     [] { return active_pair_kernels().sha256.cost; }},
    {Algorithm::SHA384, Algorithm::SHA512,
     [](AlgorithmStates& s, const std::uint8_t* d, std::uint16_t n) { SHA512PairFeed(s.sha384, s.sha512, d, n); },
     [] { return active_pair_kernels().sha512.cost; }},
};

#undef QUORVEL_CHECKSUM_ROW
#undef QUORVEL_HASH_ROW
#undef QUORVEL_NAMES

char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

}  // namespace

const std::array<Algorithm, AlgorithmCount> FeedingOrder = {
    Algorithm::SHA1,      Algorithm::SHA224, Algorithm::SHA256,  Algorithm::SHA384,
    Algorithm::SHA512,    Algorithm::Whirlpool, Algorithm::MD5,  Algorithm::Adler32,
    Algorithm::CRC16,     Algorithm::CRC32,  Algorithm::CRC64,
};

const std::array<Algorithm, AlgorithmCount> SettingsOrder = {
    Algorithm::Adler32, Algorithm::CRC16,  Algorithm::CRC32,  Algorithm::CRC64,  Algorithm::MD5,      Algorithm::SHA1,
    Algorithm::SHA224,  Algorithm::SHA256, Algorithm::SHA384, Algorithm::SHA512, Algorithm::Whirlpool,
};

std::span<const AlgorithmInfo> Algorithms() { return rows; }

std::span<const AlgorithmPair> AlgorithmPairs() { return pairs; }

std::vector<Feeder> FeedersOf(const AlgorithmSet& selected) {
  std::vector<Feeder> feeders;
  AlgorithmSet left = selected;
  for (Algorithm a : FeedingOrder) {
    if (!left.has(a)) continue;
    const AlgorithmPair* pair = nullptr;
    for (const AlgorithmPair& p : pairs)
      if (p.first == a && left.has(p.second)) pair = &p;
    if (pair != nullptr) {
      feeders.push_back({pair->feed, pair->cost()});
      left.set(pair->second, false);
    } else {
      feeders.push_back({AlgorithmRow(a).feed, AlgorithmRow(a).cost()});
    }
  }
  return feeders;
}

const AlgorithmInfo& AlgorithmRow(Algorithm algorithm) { return rows[static_cast<std::size_t>(algorithm)]; }

std::string_view AlgorithmName(Algorithm algorithm) { return AlgorithmRow(algorithm).name; }

std::optional<Algorithm> AlgorithmByName(std::string_view name) {
  for (const AlgorithmInfo& row : rows)
    if (std::equal(name.begin(), name.end(), row.name.begin(), row.name.end(),
                   [](char a, char b) { return lower(a) == lower(b); }))
      return row.algorithm;
  return std::nullopt;
}

AlgorithmValue HexOrder(Algorithm algorithm, const AlgorithmValue& held) {
  AlgorithmValue out = held;
  if (AlgorithmRow(algorithm).hex_reversed) std::reverse(out.bytes.begin(), out.bytes.begin() + out.length);
  return out;
}
