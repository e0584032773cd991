// The per-file check-sum report: reads a file once in blocks, feeds every ticked algorithm from
// the same block in place, and writes the labelled value lines in the report's line order.
#include "app/report.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <cstring>

#include "app/file_layer.h"
#include "hash/adler32.h"
#include "hash/crc16.h"
#include "hash/crc32.h"
#include "hash/crc64.h"
#include "hash/md5.h"
#include "hash/sha1.h"
#include "hash/sha256.h"
#include "hash/sha512.h"
#include "hash/whirl512.h"
#include "util/mem_util.h"

namespace {

constexpr std::array<std::string_view, AlgorithmCount> algorithm_names = {
    "CRC16", "CRC32", "Adler32", "CRC64", "MD5", "SHA1", "SHA224", "SHA256", "SHA384", "SHA512", "Whirlpool"};

// One file's algorithm states and digests; local to one ReportFile call.
struct ReportStates {
  std::uint16_t crc16;
  std::uint32_t crc32;
  std::uint32_t adler32;
  CRC64Value crc64;
  MD5State md5;
  SHA1State sha1;
  SHA256State sha224;
  SHA256State sha256;
  SHA512State sha384;
  SHA512State sha512;
  Whirl512State whirl;
  MD5Hash md5_hash;
  SHA1Hash sha1_hash;
  SHA224Hash sha224_hash;
  SHA256Hash sha256_hash;
  SHA384Hash sha384_hash;
  SHA512Hash sha512_hash;
  Whirl512Hash whirl_hash;
};

// A value's bytes as the report encodes them.
struct ValueBytes {
  std::array<std::uint8_t, 64> bytes{};
  std::int32_t length = 0;
};

template <class Number>
ValueBytes least_significant_first(Number value, int length) {
  ValueBytes out;
  out.length = length;
  for (int i = 0; i < length; ++i, value >>= 8) out.bytes[i] = static_cast<std::uint8_t>(value);
  return out;
}

template <std::size_t N>
ValueBytes digest_bytes(const std::array<std::uint8_t, N>& digest) {
  ValueBytes out;
  out.length = static_cast<std::int32_t>(N);
  std::memcpy(out.bytes.data(), digest.data(), N);
  return out;
}

struct Row {
  Algorithm algorithm;
  void (*start)(ReportStates&);
  void (*feed)(ReportStates&, const std::uint8_t*, std::uint16_t);
  void (*finish)(ReportStates&);
  // The value as held in memory: check sums least significant byte first, digests in order.
  ValueBytes (*value)(const ReportStates&);
  // Hex shows CRC16, CRC32 and Adler32 most significant byte first; CRC64 stays as held.
  bool hex_reversed;
};

// In the feeding order, which is also the order of starting and finishing.
constexpr Row rows[] = {
    {Algorithm::SHA1, [](ReportStates& s) { SHA1Start(s.sha1); },
     [](ReportStates& s, const std::uint8_t* d, std::uint16_t n) { SHA1Feed(s.sha1, d, n); },
     [](ReportStates& s) { SHA1Finish(s.sha1, s.sha1_hash); },
     [](const ReportStates& s) { return digest_bytes(s.sha1_hash); }, false},
    {Algorithm::SHA224, [](ReportStates& s) { SHA224Start(s.sha224); },
     [](ReportStates& s, const std::uint8_t* d, std::uint16_t n) { SHA224Feed(s.sha224, d, n); },
     [](ReportStates& s) { SHA224Finish(s.sha224, s.sha224_hash); },
     [](const ReportStates& s) { return digest_bytes(s.sha224_hash); }, false},
    {Algorithm::SHA256, [](ReportStates& s) { SHA256Start(s.sha256); },
     [](ReportStates& s, const std::uint8_t* d, std::uint16_t n) { SHA256Feed(s.sha256, d, n); },
     [](ReportStates& s) { SHA256Finish(s.sha256, s.sha256_hash); },
     [](const ReportStates& s) { return digest_bytes(s.sha256_hash); }, false},
    {Algorithm::SHA384, [](ReportStates& s) { SHA384Start(s.sha384); },
     [](ReportStates& s, const std::uint8_t* d, std::uint16_t n) { SHA384Feed(s.sha384, d, n); },
     [](ReportStates& s) { SHA384Finish(s.sha384, s.sha384_hash); },
     [](const ReportStates& s) { return digest_bytes(s.sha384_hash); }, false},
    {Algorithm::SHA512, [](ReportStates& s) { SHA512Start(s.sha512); },
     [](ReportStates& s, const std::uint8_t* d, std::uint16_t n) { SHA512Feed(s.sha512, d, n); },
     [](ReportStates& s) { SHA512Finish(s.sha512, s.sha512_hash); },
     [](const ReportStates& s) { return digest_bytes(s.sha512_hash); }, false},
    {Algorithm::Whirlpool, [](ReportStates& s) { Whirl512Start(s.whirl); },
     [](ReportStates& s, const std::uint8_t* d, std::uint16_t n) { Whirl512Feed(s.whirl, d, n); },
     [](ReportStates& s) { Whirl512Finish(s.whirl, s.whirl_hash); },
     [](const ReportStates& s) { return digest_bytes(s.whirl_hash); }, false},
    {Algorithm::MD5, [](ReportStates& s) { MD5Start(s.md5); },
     [](ReportStates& s, const std::uint8_t* d, std::uint16_t n) { MD5Feed(s.md5, d, n); },
     [](ReportStates& s) { MD5Finish(s.md5, s.md5_hash); },
     [](const ReportStates& s) { return digest_bytes(s.md5_hash); }, false},
    {Algorithm::Adler32, [](ReportStates& s) { Adler32Start(s.adler32); },
     [](ReportStates& s, const std::uint8_t* d, std::uint16_t n) { Adler32Feed(s.adler32, d, n); },
     [](ReportStates& s) { Adler32Finish(s.adler32); },
     [](const ReportStates& s) { return least_significant_first(s.adler32, 4); }, true},
    {Algorithm::CRC16, [](ReportStates& s) { CRC16Start(s.crc16); },
     [](ReportStates& s, const std::uint8_t* d, std::uint16_t n) { CRC16Feed(s.crc16, d, n); },
     [](ReportStates& s) { CRC16Finish(s.crc16); },
     [](const ReportStates& s) { return least_significant_first(s.crc16, 2); }, true},
    {Algorithm::CRC32, [](ReportStates& s) { CRC32Start(s.crc32); },
     [](ReportStates& s, const std::uint8_t* d, std::uint16_t n) { CRC32Feed(s.crc32, d, n); },
     [](ReportStates& s) { CRC32Finish(s.crc32); },
     [](const ReportStates& s) { return least_significant_first(s.crc32, 4); }, true},
    {Algorithm::CRC64, [](ReportStates& s) { CRC64Start(s.crc64); },
     [](ReportStates& s, const std::uint8_t* d, std::uint16_t n) { CRC64Feed(s.crc64, d, n); },
     [](ReportStates& s) { CRC64Finish(s.crc64); },
     [](const ReportStates& s) {
       return least_significant_first(std::uint64_t{s.crc64.High} << 32 | s.crc64.Low, 8);
     },
     false},
};
static_assert(std::size(rows) == AlgorithmCount);

const Row& row_of(Algorithm algorithm) {
  for (const Row& row : rows)
    if (row.algorithm == algorithm) return row;
  return rows[0];  // unreachable: every algorithm has a row
}

// The algorithm's name right-aligned in nine characters, a colon and a blank.
std::string label_of(Algorithm algorithm) {
  const std::string_view name = AlgorithmName(algorithm);
  std::string label(9 - name.size(), ' ');
  label += name;
  label += ": ";
  return label;
}

}  // namespace

std::string_view AlgorithmName(Algorithm algorithm) { return algorithm_names[static_cast<int>(algorithm)]; }

std::optional<Algorithm> AlgorithmByName(std::string_view name) {
  for (int i = 0; i < AlgorithmCount; ++i) {
    const std::string_view candidate = algorithm_names[i];
    if (candidate.size() != name.size()) continue;
    bool same = true;
    for (std::size_t k = 0; k < name.size() && same; ++k)
      same = std::tolower(static_cast<unsigned char>(name[k])) == std::tolower(static_cast<unsigned char>(candidate[k]));
    if (same) return static_cast<Algorithm>(i);
  }
  return std::nullopt;
}

ReportWindow::ReportWindow(FileLayer& files) : files_(files), read_buf_(new std::uint8_t[ReadBufSize]) {}

ReportWindow::~ReportWindow() = default;

void ReportWindow::MLAppend(std::string_view line) {
  PendingText += line;
  PendingText += "\r\n";
}

void ReportWindow::ReportFile(const std::string& name) {
  // The message line and an empty line; the message is not also shown at once on its own.
  auto ReportError = [this](std::string_view message) {
    MLAppend(message);
    MLAppend("");
  };

  MLAppend(name);
  files_.FileMode = 0;
  if (!files_.FileExists(name)) {
    ReportError("*** file not found");
    return;
  }
  FileHandle file;
  if (files_.Open(name, file) != 0) {
    ReportError("***  could not be opened");
    return;
  }
  // 64-bit sizes and counts, so that files of 2 GiB and more are read whole.
  std::int64_t size = 0;
  if (files_.FileSize(file, size) != 0) {
    ReportError("*** unable to get file size");
    size = 0;
  }

  ReportStates states;
  for (const Row& row : rows) row.start(states);

  std::uint8_t* const buffer = ReadBuf();
  std::int64_t remaining = size;
  std::int64_t done = 0;
  while (remaining > 0) {
    if (StopRequested()) {
      ReportError("*** stopped");
      break;
    }
    std::int32_t count = 0;
    // A read of no bytes before the size is used up means the file shrank: its values would be
    // those of a part only, so it counts as a read error instead of ending the loop silently.
    if (files_.BlockRead(file, buffer, ReadBufSize, count) != 0 || count <= 0 || count > ReadBufSize) {
      ReportError("*** read error");
      break;
    }
    remaining -= count;
    done += count;
    for (const Row& row : rows)
      if (AlgorithmTicked(row.algorithm)) row.feed(states, buffer, static_cast<std::uint16_t>(count));
    BlockDone(done, size);
  }
  files_.Close(file);

  for (const Row& row : rows) row.finish(states);

  const bool base64 = UseBase64;
  if (!base64) HexInCaps = UpcaseTicked();
  for (int i = 0; i < AlgorithmCount; ++i) {
    const auto algorithm = static_cast<Algorithm>(i);
    if (!AlgorithmTicked(algorithm)) continue;
    const Row& row = row_of(algorithm);
    ValueBytes value = row.value(states);
    std::string line = label_of(algorithm);
    if (base64) {
      line += Base64OfBytes(value.bytes.data(), value.length);
    } else {
      if (row.hex_reversed) std::reverse(value.bytes.begin(), value.bytes.begin() + value.length);
      line += HexOfBytes(value.bytes.data(), value.length);
    }
    MLAppend(line);
  }
  MLAppend("");
}
