// The catalogue's rows: each algorithm's adapters over its module's Start, Feed and Finish.
#include "app/core/algorithms.h"

#include <algorithm>
#include <cstring>

#include "hash/cpu.h"

namespace {

// Stores the low byte first: 0x12345678 with length 4 becomes 78 56 34 12. The length must fit the
// room in out.bytes, since the loop does not check it.
template <class Number>
AlgorithmValue least_significant_first(Number value, std::size_t length) {
  AlgorithmValue out;
  out.length = static_cast<std::uint8_t>(length);
  for (std::size_t i = 0; i < length; ++i, value >>= 8) out.bytes[i] = static_cast<std::uint8_t>(value);
  return out;
}

// The digest's bytes keep the order in which Finish wrote them. N goes into an 8-bit length and
// must also fit out.bytes.
template <std::size_t N>
AlgorithmValue digest_value(const std::array<std::uint8_t, N>& digest) {
  AlgorithmValue out;
  out.length = static_cast<std::uint8_t>(N);
  std::memcpy(out.bytes.data(), digest.data(), N);
  return out;
}

// The overloads bring each check sum state to 64 bits, so one shifting loop serves the 2, 4 and 8
// byte values. A CRC64Value is converted by crc64_number.
constexpr std::uint64_t widen(std::uint16_t v) { return v; }
constexpr std::uint64_t widen(std::uint32_t v) { return v; }
constexpr std::uint64_t widen(const CRC64Value& v) { return crc64_number(v); }

// The adapters of a row over its module: Field is the row's state in AlgorithmStates, Start, Feed
// and Finish the module's entry points. Function templates rather than lambdas, so that each row
// names the functions it runs.
template <auto Field, auto Start>
void start_of(AlgorithmStates& states) {
  // Field and Start are template arguments, so each row gets a plain function with no captured
  // data. A record has to be started before it is fed, and fed before it is finished.
  Start(states.*Field);
}

template <auto Field, auto Feed>
void feed_of(AlgorithmStates& states, const std::uint8_t* data, std::uint16_t count) {
  // The count is 16 bits wide, so one call takes at most 65535 bytes; a caller with more has to
  // split them.
  Feed(states.*Field, data, count);
}

// A check sum's value is its state, finished in place; its length is the state's.
template <auto Field, auto Finish>
AlgorithmValue finish_checksum(AlgorithmStates& states) {
  // A reference, not a copy: Finish changes the record itself, and the value is read from it
  // afterwards. The record therefore needs a new Start before it can be used for other data.
  auto& state = states.*Field;
  Finish(state);
  return least_significant_first(widen(state), sizeof state);
}

// A hash's value is the digest its Finish writes.
template <auto Field, auto Finish, class Digest>
AlgorithmValue finish_hash(AlgorithmStates& states) {
  // Left unset because Finish fills it before digest_value reads it. Digest cannot be deduced from
  // the arguments, so each hash row names it.
  Digest digest;
  Finish(states.*Field, digest);
  return digest_value(digest);
}

// Both records of a pair, fed by the module's fused Feed.
template <auto First, auto Second, auto PairFeed>
void pair_feed_of(AlgorithmStates& states, const std::uint8_t* data, std::uint16_t count) {
  // First and Second must be given in the order PairFeed expects its states, here the shorter hash
  // before the longer.
  PairFeed(states.*First, states.*Second, data, count);
}

// The cost of the kernel that runs now for a family of KernelSet or of PairKernelSet.
template <auto Family>
double kernel_cost() {
  // Looked up on each call. The constexpr rows can hold only this function's address, and the cost
  // follows whichever kernels are active when it is called.
  return (active_kernels().*Family).cost;
}

template <auto Family>
double pair_kernel_cost() {
  return (active_pair_kernels().*Family).cost;
}

// The rows name their states as members of this.
using States = AlgorithmStates;

// A row's box must equal the check box's object name in the form, because the window finds the box
// by it; Whirlpool's is CB_Whirl. SHA224 shares the sha256 kernel's cost and SHA384 the sha512
// one's. The hex_reversed flag is what HexOrder acts on: CRC64 leaves it false although its bytes
// are also held low byte first.
constexpr AlgorithmInfo rows[] = {
    {.algorithm = Algorithm::CRC16,
     .name = "CRC16",
     .box = "CB_CRC16",
     .tag = "CRC16",
     .tag_aliases = {},
     .sum_file_names = {"crc16"},
     .length = 2,
     .hex_reversed = true,
     .start = start_of<&States::crc16, CRC16Start>,
     .feed = feed_of<&States::crc16, CRC16Feed>,
     .finish = finish_checksum<&States::crc16, CRC16Finish>,
     .cost = kernel_cost<&KernelSet::crc16>},
    {.algorithm = Algorithm::CRC32,
     .name = "CRC32",
     .box = "CB_CRC32",
     .tag = "CRC32",
     .tag_aliases = {"CRC-32"},
     .sum_file_names = {"crc32", "sfv", "crc"},
     .length = 4,
     .hex_reversed = true,
     .start = start_of<&States::crc32, CRC32Start>,
     .feed = feed_of<&States::crc32, CRC32Feed>,
     .finish = finish_checksum<&States::crc32, CRC32Finish>,
     .cost = kernel_cost<&KernelSet::crc32>},
    {.algorithm = Algorithm::Adler32,
     .name = "Adler32",
     .box = "CB_Adler32",
     .tag = "ADLER32",
     .tag_aliases = {"ADLER-32"},
     .sum_file_names = {"adler32", "adler"},
     .length = 4,
     .hex_reversed = true,
     .start = start_of<&States::adler32, Adler32Start>,
     .feed = feed_of<&States::adler32, Adler32Feed>,
     .finish = finish_checksum<&States::adler32, Adler32Finish>,
     .cost = kernel_cost<&KernelSet::adler32>},
    {.algorithm = Algorithm::CRC64,
     .name = "CRC64",
     .box = "CB_CRC64",
     .tag = "CRC64",
     .tag_aliases = {"CRC-64"},
     .sum_file_names = {"crc64"},
     .length = 8,
     .hex_reversed = false,
     .start = start_of<&States::crc64, CRC64Start>,
     .feed = feed_of<&States::crc64, CRC64Feed>,
     .finish = finish_checksum<&States::crc64, CRC64Finish>,
     .cost = kernel_cost<&KernelSet::crc64>},
    {.algorithm = Algorithm::MD5,
     .name = "MD5",
     .box = "CB_MD5",
     .tag = "MD5",
     .tag_aliases = {},
     .sum_file_names = {"md5"},
     .length = sizeof(MD5Hash),
     .hex_reversed = false,
     .start = start_of<&States::md5, MD5Start>,
     .feed = feed_of<&States::md5, MD5Feed>,
     .finish = finish_hash<&States::md5, MD5Finish, MD5Hash>,
     .cost = kernel_cost<&KernelSet::md5>},
    {.algorithm = Algorithm::SHA1,
     .name = "SHA1",
     .box = "CB_SHA1",
     .tag = "SHA1",
     .tag_aliases = {"SHA-1"},
     .sum_file_names = {"sha1"},
     .length = sizeof(SHA1Hash),
     .hex_reversed = false,
     .start = start_of<&States::sha1, SHA1Start>,
     .feed = feed_of<&States::sha1, SHA1Feed>,
     .finish = finish_hash<&States::sha1, SHA1Finish, SHA1Hash>,
     .cost = kernel_cost<&KernelSet::sha1>},
    {.algorithm = Algorithm::SHA224,
     .name = "SHA224",
     .box = "CB_SHA224",
     .tag = "SHA224",
     .tag_aliases = {"SHA2-224", "SHA-224"},
     .sum_file_names = {"sha224"},
     .length = sizeof(SHA224Hash),
     .hex_reversed = false,
     .start = start_of<&States::sha224, SHA224Start>,
     .feed = feed_of<&States::sha224, SHA224Feed>,
     .finish = finish_hash<&States::sha224, SHA224Finish, SHA224Hash>,
     .cost = kernel_cost<&KernelSet::sha256>},
    {.algorithm = Algorithm::SHA256,
     .name = "SHA256",
     .box = "CB_SHA256",
     .tag = "SHA256",
     .tag_aliases = {"SHA2-256", "SHA-256"},
     .sum_file_names = {"sha256"},
     .length = sizeof(SHA256Hash),
     .hex_reversed = false,
     .start = start_of<&States::sha256, SHA256Start>,
     .feed = feed_of<&States::sha256, SHA256Feed>,
     .finish = finish_hash<&States::sha256, SHA256Finish, SHA256Hash>,
     .cost = kernel_cost<&KernelSet::sha256>},
    {.algorithm = Algorithm::SHA384,
     .name = "SHA384",
     .box = "CB_SHA384",
     .tag = "SHA384",
     .tag_aliases = {"SHA2-384", "SHA-384"},
     .sum_file_names = {"sha384"},
     .length = sizeof(SHA384Hash),
     .hex_reversed = false,
     .start = start_of<&States::sha384, SHA384Start>,
     .feed = feed_of<&States::sha384, SHA384Feed>,
     .finish = finish_hash<&States::sha384, SHA384Finish, SHA384Hash>,
     .cost = kernel_cost<&KernelSet::sha512>},
    {.algorithm = Algorithm::SHA512,
     .name = "SHA512",
     .box = "CB_SHA512",
     .tag = "SHA512",
     .tag_aliases = {"SHA2-512", "SHA-512"},
     .sum_file_names = {"sha512"},
     .length = sizeof(SHA512Hash),
     .hex_reversed = false,
     .start = start_of<&States::sha512, SHA512Start>,
     .feed = feed_of<&States::sha512, SHA512Feed>,
     .finish = finish_hash<&States::sha512, SHA512Finish, SHA512Hash>,
     .cost = kernel_cost<&KernelSet::sha512>},
    {.algorithm = Algorithm::Whirlpool,
     .name = "Whirlpool",
     .box = "CB_Whirl",
     .tag = "WHIRLPOOL",
     .tag_aliases = {},
     .sum_file_names = {"whirlpool", "whirl"},
     .length = sizeof(Whirl512Hash),
     .hex_reversed = false,
     .start = start_of<&States::whirl, Whirl512Start>,
     .feed = feed_of<&States::whirl, Whirl512Feed>,
     .finish = finish_hash<&States::whirl, Whirl512Finish, Whirl512Hash>,
     .cost = kernel_cost<&KernelSet::whirl512>},
};
// With the position check below, this proves that each index below AlgorithmCount has its own row,
// which AlgorithmRow relies on.
static_assert(std::size(rows) == AlgorithmCount);
// Rows are looked up by their Algorithm's position.
static_assert([] {
  // Swapping two rows, or entering one twice, stops the build here instead of giving callers
  // another algorithm's functions.
  for (std::size_t i = 0; i < std::size(rows); ++i)
    if (static_cast<std::size_t>(rows[i].algorithm) != i) return false;
  return true;
}());

// SHA224 with SHA256 and SHA384 with SHA512: one schedule for the two records of a pair, which
// are fed the same bytes from their start on.
constexpr AlgorithmPair pairs[] = {
    {.first = Algorithm::SHA224,
     .second = Algorithm::SHA256,
     .feed = pair_feed_of<&States::sha224, &States::sha256, SHA256PairFeed>,
     .cost = pair_kernel_cost<&PairKernelSet::sha256>},
    {.first = Algorithm::SHA384,
     .second = Algorithm::SHA512,
     .feed = pair_feed_of<&States::sha384, &States::sha512, SHA512PairFeed>,
     .cost = pair_kernel_cost<&PairKernelSet::sha512>},
};
// A split has a bit for each pair.
static_assert(std::size(pairs) <= 8 * sizeof(PairSplit));

// Changes only A to Z and returns other characters as they are, independent of the locale.
char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

}  // namespace

// FeedersOf walks this list, so each algorithm must stand in it exactly once: one left out would
// never be fed. The first of a pair must come before its second, or the second would get a feeder
// of its own and then be fed again by the pair.
const std::array<Algorithm, AlgorithmCount> FeedingOrder = {
    Algorithm::SHA1, Algorithm::SHA224,  Algorithm::SHA256, Algorithm::SHA384, Algorithm::SHA512, Algorithm::Whirlpool,
    Algorithm::MD5,  Algorithm::Adler32, Algorithm::CRC16,  Algorithm::CRC32,  Algorithm::CRC64,
};

const std::array<Algorithm, AlgorithmCount> SettingsOrder = {
    Algorithm::Adler32, Algorithm::CRC16,  Algorithm::CRC32,  Algorithm::CRC64,  Algorithm::MD5,       Algorithm::SHA1,
    Algorithm::SHA224,  Algorithm::SHA256, Algorithm::SHA384, Algorithm::SHA512, Algorithm::Whirlpool,
};

std::span<const AlgorithmInfo> Algorithms() { return rows; }

// A pair's position here is its bit number in a PairSplit, so reordering the pairs changes what a
// split means.
std::span<const AlgorithmPair> AlgorithmPairs() { return pairs; }

// Gives one feeder for each selected algorithm, or one for a whole pair. With MD5, SHA224 and
// SHA256 selected, split 0 gives two feeders, the SHA pair and then MD5; split 1 separates that
// pair and gives three. An empty selection gives an empty list.
std::vector<Feeder> FeedersOf(const AlgorithmSet& selected, PairSplit split) {
  std::vector<Feeder> feeders;
  AlgorithmSet left = selected;
  for (Algorithm a : FeedingOrder) {
    if (!left.has(a)) continue;
    const AlgorithmPair* pair = nullptr;
    // The shift binds before the mask, so this tests bit p of split; a set bit keeps the pair
    // apart. A pair also needs both its algorithms selected.
    for (std::size_t p = 0; p < std::size(pairs); ++p)
      if (pairs[p].first == a && left.has(pairs[p].second) && !(split >> p & 1)) pair = &pairs[p];
    if (pair != nullptr) {
      feeders.push_back({pair->feed, pair->cost()});
      // The second comes later in FeedingOrder; striking it off keeps it from being fed the same
      // bytes twice.
      left.set(pair->second, false);
    } else {
      // The cost is taken now and stored in the feeder, so a later change of kernels does not
      // reach a list already built.
      feeders.push_back({AlgorithmRow(a).feed, AlgorithmRow(a).cost()});
    }
  }
  return feeders;
}

// The enumerator is used directly as the index, without a range check.
const AlgorithmInfo& AlgorithmRow(Algorithm algorithm) { return rows[static_cast<std::size_t>(algorithm)]; }

std::string_view AlgorithmName(Algorithm algorithm) { return AlgorithmRow(algorithm).name; }

// The whole name must match, ignoring ASCII case: "sha256" finds SHA256, while "sha" finds
// nothing. Tags and their aliases are not searched, so "SHA-256" gives nullopt.
std::optional<Algorithm> AlgorithmByName(std::string_view name) {
  for (const AlgorithmInfo& row : rows)
    if (std::equal(name.begin(), name.end(), row.name.begin(), row.name.end(),
                   [](char a, char b) { return lower(a) == lower(b); }))
      return row.algorithm;
  return std::nullopt;
}

// Turns a held value into the byte order for hex display: a CRC32 held as 78 56 34 12 comes back
// as 12 34 56 78. The held value stays unchanged. Applying this twice restores the held order, so
// it must be done once.
AlgorithmValue HexOrder(Algorithm algorithm, const AlgorithmValue& held) {
  AlgorithmValue out = held;
  // Only the first length bytes are reversed; reversing the whole array would move its unused tail
  // to the front.
  if (AlgorithmRow(algorithm).hex_reversed) std::reverse(out.bytes.begin(), out.bytes.begin() + out.length);
  return out;
}
