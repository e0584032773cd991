// The per-file report: exact blocks for small fixtures, and the faults of the file layer.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <cctype>
#include <filesystem>
#include <map>
#include <optional>
#include <vector>

#include <csignal>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "app/core/file_layer.h"
#include "app/core/report.h"
#include "tests/support/bytes.h"
#include "tests/support/report_host.h"
#include "tests/support/run_program.h"
#include "tests/support/temp_dir.h"
#include "util/mem_util.h"

namespace {

using test_support::Bytes;
using test_support::TempDir;
using test_support::TestReport;

// Every item gets its own CRLF, so a last empty item makes the empty line that ends a report
// block: block({"f", ""}) is "f\r\n\r\n".
std::string block(std::initializer_list<std::string> lines) {
  std::string out;
  for (const std::string& line : lines) out += line + "\r\n";
  return out;
}

// Values of the fixtures from independent sources, in the report's line order, as hex (the check
// sums most significant byte first, CRC64 least significant byte first) and as Base64.
struct Fixture {
  // Taken as a C string, so a fixture cannot hold a zero byte: the text would end there.
  const char* content;
  // Index i here, in base64 and in labels means the same algorithm, as the format test walks all
  // three with one index.
  std::array<const char*, AlgorithmCount> hex;
  // Base64 encodes the bytes as held in memory, least significant first for the check sums. CRC32
  // of "abc" is 352441c2 in hex but is held as c2 41 24 35, which gives wkEkNQ==. CRC64 has the
  // same byte order in both forms.
  std::array<const char*, AlgorithmCount> base64;
};

const Fixture fixtures[] = {
    {"",
     {"0000", "00000000", "00000001", "0000000000000000", "d41d8cd98f00b204e9800998ecf8427e",
      "da39a3ee5e6b4b0d3255bfef95601890afd80709", "d14a028c2a3a2bc9476102bb288234c415a2b01f828ea62ac5b3e42f",
      "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855",
      "38b060a751ac96384cd9327eb1b1e36a21fdb71114be07434c0cc7bf63f6e1da274edebfe76f65fbd51ad2f14898b95b",
      "cf83e1357eefb8bdf1542850d66d8007d620e4050b5715dc83f4a921d36ce9ce47d0d13c5d85f2b0ff8318d2877eec2f63b931bd47417a81a538327af927da3e",
      "19fa61d75522a4669b44e39c1d2e1726c530232130d407f89afee0964997f7a73e83be698b288febcf88e3e03c4f0757ea8964e59b63d93708b138cc42a66eb3"},
     {"AAA=", "AAAAAA==", "AQAAAA==", "AAAAAAAAAAA=", "1B2M2Y8AsgTpgAmY7PhCfg==", "2jmj7l5rSw0yVb/vlWAYkK/YBwk=",
      "0UoCjCo6K8lHYQK7KII0xBWisB+CjqYqxbPkLw==", "47DEQpj8HBSa+/TImW+5JCeuQeRkm5NMpJWZG3hSuFU=",
      "OLBgp1GsljhM2TJ+sbHjaiH9txEUvgdDTAzHv2P24donTt6/529l+9Ua0vFImLlb",
      "z4PhNX7vuL3xVChQ1m2AB9Yg5AULVxXcg/SpIdNs6c5H0NE8XYXysP+DGNKHfuwvY7kxvUdBeoGlODJ6+SfaPg==",
      "Gfph11UipGabROOcHS4XJsUwIyEw1Af4mv7glkmX96c+g75piyiP68+I4+A8TwdX6olk5Ztj2TcIsTjMQqZusw=="}},
    {"123456789",
     {"31c3", "cbf43926", "091e01de", "0af0a4f1e359ec62", "25f9e794323b453885f5181f1b624d0b",
      "f7c3bc1d808e04732adf679965ccc34ca7ae3441", "9b3e61bf29f17c75572fae2e86e17809a4513d07c8a18152acf34521",
      "15e2b0d3c33891ebb0f1ef609ec419420c20e320ce94c65fbc8c3312448eb225",
      "eb455d56d2c1a69de64e832011f3393d45f3fa31d6842f21af92d2fe469c499da5e3179847334a18479c8d1dedea1be3",
      "d9e6762dd1c8eaf6d61b3c6192fc408d4d6d5f1176d0c29169bc24e71c3f274ad27fcd5811b313d681f7e55ec02d73d499c95455b6b5bb503acf574fba8ffe85",
      "21d5cb651222c347ea1284c0acf162000b4d3e34766f0d00312e3480f633088822809b6a54ba7edfa17e8fcb5713f8912ee3a218dd98d88c38bbf611b1b1ed2b"},
     {"wzE=", "Jjn0yw==", "3gEeCQ==", "CvCk8eNZ7GI=", "JfnnlDI7RTiF9RgfG2JNCw==", "98O8HYCOBHMq32eZZczDTKeuNEE=",
      "mz5hvynxfHVXL64uhuF4CaRRPQfIoYFSrPNFIQ==", "FeKw08M4keuw8e9gnsQZQgwg4yDOlMZfvIwzEkSOsiU=",
      "60VdVtLBpp3mToMgEfM5PUXz+jHWhC8hr5LS/kacSZ2l4xeYRzNKGEecjR3t6hvj",
      "2eZ2LdHI6vbWGzxhkvxAjU1tXxF20MKRabwk5xw/J0rSf81YEbMT1oH35V7ALXPUmclUVba1u1A6z1dPuo/+hQ==",
      "IdXLZRIiw0fqEoTArPFiAAtNPjR2bw0AMS40gPYzCIgigJtqVLp+36F+j8tXE/iRLuOiGN2Y2Iw4u/YRsbHtKw=="}},
    {"abc",
     {"9dd6", "352441c2", "024d0127", "0297f4f93a818b04", "900150983cd24fb0d6963f7d28e17f72",
      "a9993e364706816aba3e25717850c26c9cd0d89d", "23097d223405d8228642a477bda255b32aadbce4bda0b3f7e36c9da7",
      "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad",
      "cb00753f45a35e8bb5a03d699ac65007272c32ab0eded1631a8b605a43ff5bed8086072ba1e7cc2358baeca134c825a7",
      "ddaf35a193617abacc417349ae20413112e6fa4e89a97ea20a9eeee64b55d39a2192992a274fc1a836ba3c23a3feebbd454d4423643ce80e2a9ac94fa54ca49f",
      "4e2448a4c6f486bb16b6562c73b4020bf3043e3a731bce721ae1b303d97e6d4c7181eebdb6c57e277d0e34957114cbd6c797fc9d95d8b582d225292076d4eef5"},
     {"1p0=", "wkEkNQ==", "JwFNAg==", "Apf0+TqBiwQ=", "kAFQmDzST7DWlj99KOF/cg==", "qZk+NkcGgWq6PiVxeFDCbJzQ2J0=",
      "Iwl9IjQF2CKGQqR3vaJVsyqtvOS9oLP342ydpw==", "ungWv48Bz+pBQUDeXa4iI7ADYaOWF3qctBD/YfIAFa0=",
      "ywB1P0WjXou1oD1pmsZQBycsMqsO3tFjGotgWkP/W+2AhgcroefMI1i67KE0yCWn",
      "3a81oZNherrMQXNJriBBMRLm+k6JqX6iCp7u5ktV05ohkpkqJ0/BqDa6PCOj/uu9RU1EI2Q86A4qmslPpUyknw==",
      "TiRIpMb0hrsWtlYsc7QCC/MEPjpzG85yGuGzA9l+bUxxge69tsV+J30ONJVxFMvWx5f8nZXYtYLSJSkgdtTu9Q=="}},
};

// Each label is padded on the left to the 11 characters of "Whirlpool: ", so the values start in
// one column. They are spelled out here so that a change to the report's own labels makes the test
// fail.
constexpr const char* labels[AlgorithmCount] = {"    CRC16: ", "    CRC32: ", "  Adler32: ", "    CRC64: ",
                                                 "      MD5: ", "     SHA1: ", "   SHA224: ", "   SHA256: ",
                                                 "   SHA384: ", "   SHA512: ", "Whirlpool: "};

// The cast to unsigned char is needed because toupper is undefined for negative values other than
// EOF, which a plain char may hold.
std::string upper(std::string s) {
  for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return s;
}

// For tests on real files in a temporary directory, read through the POSIX layer.
class Report : public ::testing::Test {
 protected:
  // HexInCaps is global and a hex report sets it from Upcase, so it is put back here to keep one
  // test's choice out of the next.
  void TearDown() override { HexInCaps = false; }
  TempDir dir;
  PosixFileLayer files;
};

TEST_F(Report, AllElevenLinesForFixturesInEveryFormat) {
  // A failure message prints the format as its number: 0 for hex, 1 for upper case hex, 2 for
  // Base64.
  enum Format { hex, hex_upper, base64 };
  for (const Fixture& f : fixtures) {
    // The content is part of the name, so each fixture gets a file of its own.
    const std::string name = dir.write(std::string("fixture ") + f.content, f.content);
    for (Format format : {hex, hex_upper, base64}) {
      // No algorithm is ticked in this test, so it relies on a new TestReport having all of them
      // ticked.
      TestReport report(files);
      report.UseBase64 = format == base64;
      report.Upcase = format == hex_upper;
      std::string expected = name + "\r\n";
      for (int i = 0; i < AlgorithmCount; ++i) {
        const std::string value = format == base64 ? f.base64[i] : format == hex_upper ? upper(f.hex[i]) : f.hex[i];
        expected += labels[i] + value + "\r\n";
      }
      expected += "\r\n";
      EXPECT_EQ(report.report(name), expected) << '"' << f.content << "\" format " << format;
    }
  }
}

TEST_F(Report, OnlyTickedLinesInLineOrder) {
  const std::string name = dir.write("abc", "abc");
  TestReport report(files);
  // Ticked in the reverse of the line order on purpose: CRC32 must still come before MD5.
  report.tick_only({Algorithm::MD5, Algorithm::CRC32});
  EXPECT_EQ(report.report(name),
            block({name, "    CRC32: 352441c2", "      MD5: 900150983cd24fb0d6963f7d28e17f72", ""}));
  report.tick_only({Algorithm::CRC32});
  report.Upcase = true;
  EXPECT_EQ(report.report(name), block({name, "    CRC32: 352441C2", ""}));
  // Upcase is still on from the step before. Base64 must ignore it, as changing the case of
  // wkEkNQ== would make it another value.
  report.UseBase64 = true;
  EXPECT_EQ(report.report(name), block({name, "    CRC32: wkEkNQ==", ""}));
}

TEST_F(Report, NothingTickedGivesNameAndEmptyLine) {
  const std::string name = dir.write("abc", "abc");
  TestReport report(files);
  report.Ticked = AlgorithmSet();
  EXPECT_EQ(report.report(name), block({name, ""}));
}

TEST_F(Report, MissingFileAndDirectoryAreNotFound) {
  TestReport report(files);
  // A directory exists, yet it gets the same line as a missing path. After this error the block
  // ends with no value lines, unlike a read error, which still shows values.
  for (const std::string& name : {(dir.path() / "missing").string(), dir.path().string()})
    EXPECT_EQ(report.report(name), block({name, "*** file not found", ""}));
}

TEST_F(Report, FifoAndDeviceAreNotOpenedAndNeverHang) {
  const std::string fifo = (dir.path() / "fifo").string();
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  TestReport report(files);
  // Nobody has the FIFO open for writing, so a plain blocking open for reading would wait here for
  // good. The two spaces after the asterisks belong to the message, since the whole text is
  // compared.
  EXPECT_EQ(report.report(fifo), block({fifo, "***  could not be opened", ""}));
  EXPECT_EQ(report.report("/dev/null"), block({"/dev/null", "***  could not be opened", ""}));
}

TEST_F(Report, NamesWithSpacesAndNonAsciiCharacters) {
  // The name is given as UTF-8 bytes and must come back byte for byte. A \x escape takes in every
  // hex digit that follows it; the "s" and the spaces after these escapes are none, so each escape
  // ends where it should.
  const std::string name = dir.write("r\xC3\xA9sum\xC3\xA9 \xE6\x97\xA5\xE6\x9C\xAC.txt", "abc");
  TestReport report(files);
  report.tick_only({Algorithm::CRC32});
  EXPECT_EQ(report.report(name), block({name, "    CRC32: 352441c2", ""}));
}

TEST_F(Report, HexPathSetsUpcaseFlagAndBase64PathLeavesIt) {
  const std::string name = dir.write("abc", "abc");
  TestReport report(files);
  report.Upcase = true;
  report.report(name);
  EXPECT_TRUE(HexInCaps);
  // Upcase now differs from the flag, so a Base64 report that wrote the flag would be caught. The
  // hex report at the end then has to bring the flag down to false.
  report.Upcase = false;
  report.UseBase64 = true;
  report.report(name);
  EXPECT_TRUE(HexInCaps) << "the Base64 path must neither read nor change the flag";
  report.UseBase64 = false;
  report.report(name);
  EXPECT_FALSE(HexInCaps);
}

// A file layer that serves a byte string and produces faults on demand.
class FakeFileLayer : public FileLayer {
 public:
  Bytes content;
  bool exists = true;
  int open_status = 0;
  int size_status = 0;
  // Lets the size told at the open differ from what the reads give, which is how the tests imitate
  // growing files and files without a real size.
  std::optional<std::int64_t> reported_size;  // none: the content's size
  int fail_read = -1;               // read call (from 0) that fails
  int empty_read = -1;              // read call (from 0) that gives no bytes
  int touched_after = -1;           // reads after which the stamp moves; -1: never
  // Its length is also the number of reads so far, which fail_read, empty_read and touched_after
  // are measured against. A test that uses them after an earlier report has to clear it first.
  std::vector<std::int32_t> reads;  // counts asked
  // Only opens that succeed are counted, so closes can be compared with them.
  int opens = 0, closes = 0;
  std::size_t at = 0;

  bool FileExists(const std::string&) override { return exists; }
  int Open(const std::string&, FileHandle& file) override {
    if (open_status != 0) return open_status;
    ++opens;
    // Any number will do: the methods of this class ignore the handle and it never reaches the
    // system.
    file.fd = 42;
    at = 0;
    return 0;
  }
  int FileSize(FileHandle, std::int64_t& size) override {
    if (size_status != 0) return size_status;
    size = reported_size ? *reported_size : static_cast<std::int64_t>(content.size());
    return 0;
  }
  int BlockRead(FileHandle, void* buffer, std::int32_t count, std::int32_t& done) override {
    const int call = static_cast<int>(reads.size());
    reads.push_back(count);
    // Set before the faults, so that a failed read and an empty one both report zero bytes.
    done = 0;
    if (call == fail_read) return EIO;
    // Success with zero bytes is what a real read gives at the end of a file, here produced early.
    if (call == empty_read) return 0;
    // Open puts the position back to 0, so a test may set a shorter content between two reports. A
    // position beyond the content would make this unsigned difference wrap to a huge count.
    const std::size_t n = std::min<std::size_t>(static_cast<std::size_t>(count), content.size() - at);
    // An empty vector may give a null data pointer, which memcpy must not be handed even for zero
    // bytes.
    if (n > 0) std::memcpy(buffer, content.data() + at, n);
    at += n;
    done = static_cast<std::int32_t>(n);
    return 0;
  }
  int Close(FileHandle) override {
    ++closes;
    return EIO;  // a failing close is ignored
  }
  int Stamp(FileHandle, FileStamp& stamp) override {
    stamp = FileStamp{};
    // With touched_after 1, a stamp taken before the first read is the default one and a stamp
    // taken after it differs. With 0 the two would be equal and no change would show.
    if (touched_after >= 0 && static_cast<int>(reads.size()) >= touched_after) stamp.modified_ns = 1;
    return 0;
  }
};

class ReportFaults : public ::testing::Test {
 protected:
  // Must stay declared before report, which is built from it: members are constructed in the order
  // of their declaration.
  FakeFileLayer files;
  TestReport report{files};
  void SetUp() override {
    report.tick_only({Algorithm::CRC32});
    files.content = test_support::text("123456789");
  }
};

TEST_F(ReportFaults, ExistsOpenAndSizeFailures) {
  files.exists = false;
  EXPECT_EQ(report.report("f"), block({"f", "*** file not found", ""}));
  EXPECT_EQ(files.opens, 0);

  files.exists = true;
  files.open_status = EACCES;
  EXPECT_EQ(report.report("f"), block({"f", "***  could not be opened", ""}));
  // A failed open leaves no handle, so nothing may be closed.
  EXPECT_EQ(files.closes, 0);

  files.open_status = 0;
  files.size_status = EIO;
  // The size is asked after the open, so the file must still be closed, once. No byte was fed, and
  // the CRC32 of no bytes is 00000000.
  EXPECT_EQ(report.report("f"), block({"f", "*** unable to get file size", "", "    CRC32: 00000000", ""}));
  EXPECT_TRUE(files.reads.empty());
  EXPECT_EQ(files.closes, 1);
  EXPECT_EQ(files.FileMode, 0);
}

TEST_F(ReportFaults, ReadFailureOnSecondBlockKeepsTheFirst) {
  files.content = Bytes(61440 + 9, 0xFF);
  // These nine bytes lie in the second block, whose read fails. If any of them were fed, the CRC32
  // would no longer be that of the first block alone.
  std::copy_n("123456789", 9, files.content.begin() + 61440);
  files.fail_read = 1;
  // CRC32 of 61440 bytes of 0xFF, the bytes fed before the failure.
  EXPECT_EQ(report.report("f"), block({"f", "*** read error", "", "    CRC32: e937222b", ""}));
  EXPECT_EQ(files.closes, 1);
}

TEST_F(ReportFaults, NoBytesBeforeTheEndIsAReadError) {
  // The size promises nine bytes, but the first read succeeds with none. A loop that only looked
  // at the error code would make no progress and ask again without end. The stamp stays the same,
  // so this is a read error and not a changed file.
  files.empty_read = 0;
  EXPECT_EQ(report.report("f"), block({"f", "*** read error", "", "    CRC32: 00000000", ""}));
  EXPECT_EQ(files.reads.size(), 1u) << "the loop must end";
}

TEST_F(ReportFaults, BlockSplitsAsReadCalls) {
  for (std::size_t size : {0, 61440, 61441, 3 * 61440 + 7}) {
    files.content = test_support::pattern(size);
    files.reads.clear();
    report.report("f");
    // Rounded up: 0 bytes need no read, 61440 need one, 61441 need two, and 3 * 61440 + 7 need
    // four. The last read also asks for a full 61440, however few bytes are left.
    const std::size_t blocks = (size + 61439) / 61440;
    EXPECT_EQ(files.reads, std::vector<std::int32_t>(blocks, 61440)) << size;
    // The list is not cleared in this loop, so each report has to start it afresh, with one entry
    // per block.
    ASSERT_EQ(report.progress.size(), blocks);
    // Size 0 leaves the list empty, and back() on an empty vector is undefined.
    if (blocks) {
      EXPECT_EQ(report.progress.back(), static_cast<std::int64_t>(size));
    }
  }
}

TEST_F(ReportFaults, SizesOfTwoGigabytesAndMoreAreReadWhole) {
  // Only the count matters here: every read is answered in full without storing the bytes.
  class HugeFile : public FakeFileLayer {
   public:
    std::int64_t served = 0;
    int BlockRead(FileHandle, void* buffer, std::int32_t count, std::int32_t& done) override {
      // The whole buffer is filled, so the report gets defined bytes even where this read goes
      // past the reported size.
      std::memset(buffer, 0, static_cast<std::size_t>(count));
      done = count;
      served += count;
      return 0;
    }
  } huge;
  huge.reported_size = (std::int64_t{1} << 31) + 5;  // 2 GiB + 5: the low 32 bits are negative
  TestReport big(huge);
  // With nothing ticked no digest has to run over 2 GiB, yet the file must still be read.
  big.Ticked = AlgorithmSet();
  big.report("huge");
  // Reads come in whole blocks, so the total passes the size by less than one block: 2147483653
  // bytes take 34953 reads, which serve 2147512320. A size cut to 32 bits would be negative and
  // end the reading far too early.
  EXPECT_GE(huge.served, *huge.reported_size);
  EXPECT_LT(huge.served, *huge.reported_size + 61440);
}

TEST_F(ReportFaults, StopEndsTheFileWithAStoppedLine) {
  files.content = Bytes(3 * 61440, 0xFF);
  // One block of these bytes is what the read failure test feeds as well, hence the same CRC32,
  // e937222b.
  report.stop_before_read = 1;
  EXPECT_EQ(report.report("f"), block({"f", "*** stopped", "", "    CRC32: e937222b", ""}));
  EXPECT_EQ(files.reads.size(), 1u);
}

TEST_F(ReportFaults, AFileWithoutARealSizeIsReadToItsEnd) {
  files.reported_size = UnknownSize;
  // Both reports share one layer. What tells them apart is reported_size, which is set to
  // UnknownSize before the one and reset before the other.
  TestReport sized(files);
  sized.tick_only({Algorithm::CRC32, Algorithm::SHA256});
  report.tick_only({Algorithm::CRC32, Algorithm::SHA256});
  for (std::size_t size : {0, 1, 61440, 61441, 5 * 61440 + 3}) {
    files.content = test_support::pattern(size);
    files.reported_size = UnknownSize;
    files.reads.clear();
    const std::string read_to_end = report.report("f");
    // One read more than the blocks: the one that finds the end.
    EXPECT_EQ(files.reads.size(), (size + 61439) / 61440 + 1) << size;
    files.reported_size.reset();
    EXPECT_EQ(read_to_end, sized.report("f")) << size;
  }
}

TEST_F(ReportFaults, AFileThatChangesWhileReadIsNeverShownAsClean) {
  // Values over the bytes fed, as a one-thread report of exactly those bytes gives them.
  auto values_of = [&](const Bytes& bytes) {
    FakeFileLayer clean;
    clean.content = bytes;
    TestReport serial(clean);
    serial.tick_only({Algorithm::CRC32, Algorithm::MD5});
    // Cuts off "f\r\n", the name line, and leaves the value lines with the closing empty line,
    // ready to be put after an error line.
    return serial.report("f").substr(3);
  };
  struct Case {
    const char* what;
    // Where seen is less than content, the file grew after the open, and only the bytes up to seen
    // may count.
    std::size_t seen, content;  // the size at the open, the bytes the reads give
    int touched_after, empty_read;
    // The values must cover exactly this many bytes from the start. In "shrank" the second read
    // gives nothing, so just the first block of 61440 counts.
    std::size_t fed;
  };
  const Case cases[] = {
      {"grew within the last block", 100, 160, -1, -1, 100},
      // Only the stamp tells: the reads end on the size seen.
      {"grew past a block edge", 61440, 61441, 1, -1, 61440},
      {"grew by blocks", 2 * 61440 + 5, 40 * 61440, -1, -1, 2 * 61440 + 5},
      {"grew past the lanes' slots", 3 * 245760 + 1, 4 * 245760, -1, -1, 3 * 245760 + 1},
      {"rewritten in place", 3 * 61440, 3 * 61440, 1, -1, 3 * 61440},
      {"shrank", 3 * 61440, 3 * 61440, 1, 1, 61440},
  };
  for (const Case& c : cases) {
    const Bytes content = test_support::pattern(c.content);
    const std::string expected =
        "f\r\n*** file changed while read\r\n\r\n" + values_of(Bytes(content.begin(), content.begin() + c.fed));
    // A report with four jobs must give the same text as one with a single job, error line
    // included.
    for (int jobs : {1, 4}) {
      files.content = content;
      files.reported_size = static_cast<std::int64_t>(c.seen);
      files.touched_after = c.touched_after;
      files.empty_read = c.empty_read;
      // Without this the reads of the round before would count: touched_after would already be
      // reached at the first stamp, both stamps would be equal, and the change would go unseen.
      files.reads.clear();
      TestReport changed(files, jobs);
      changed.tick_only({Algorithm::CRC32, Algorithm::MD5});
      EXPECT_EQ(changed.report("f"), expected) << c.what << ", jobs " << jobs;
    }
  }
  // A shortened file whose stamp did not move still fails as a read.
  files.content = test_support::pattern(3 * 61440);
  files.reported_size.reset();
  files.touched_after = -1;
  files.empty_read = 1;
  files.reads.clear();
  // The first 21 characters are the name line (3), the error line (16) and the empty line (2). The
  // values after them are not compared here.
  EXPECT_EQ(report.report("f").substr(0, 21), "f\r\n*** read error\r\n\r\n");
}

TEST_F(Report, PseudoFileSystemsAreReadToTheirEnd) {
  // procfs sizes its files 0 and sysfs 4096, whatever they hold.
  int checked = 0;
  for (const char* name : {"/proc/version", "/proc/self/stat", "/sys/devices/system/cpu/online",
                           "/sys/kernel/mm/transparent_hugepage/enabled"}) {
    // What exists depends on the kernel and the container, so absent and empty files are passed
    // over, and the test is skipped when none is left.
    if (!std::filesystem::exists(name)) continue;
    const std::string content = test_support::slurp(name);
    if (content.empty()) continue;
    TestReport report(files);
    report.tick_only({Algorithm::CRC32, Algorithm::MD5});
    const std::string pseudo = report.report(name);
    // The copy is a regular file with a true size, so its report shows what reading the pseudo
    // file to its end must give.
    const std::string copy = dir.write("copy", content);
    if (std::string(name) == "/proc/self/stat") {
      // Changes from read to read: only the shape and the absence of an error line hold.
      EXPECT_EQ(pseudo.find("***"), std::string::npos) << pseudo;
      // Eight zeros would be the CRC32 of no bytes, the sign that the size of 0 was believed.
      EXPECT_EQ(pseudo.find("00000000"), std::string::npos) << pseudo;
    } else {
      // The two names differ in length, so each is cut from its own block before the rest is
      // compared.
      EXPECT_EQ(pseudo.substr(std::strlen(name)), report.report(copy).substr(copy.size())) << name;
    }
    ++checked;
  }
  if (checked == 0) GTEST_SKIP() << "no procfs or sysfs file to read here";
}

TEST_F(Report, AFifoIsJudgedBeforeItIsOpened) {
  // A writer blocked in its open of the FIFO must stay blocked: an open for reading, even one
  // closed at once, would let it through into a write that finds no reader.
  const std::string fifo = (dir.path() / "fifo").string();
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  // The child sends one byte through this pipe just before its open, so the parent does not start
  // the wait below before the child runs.
  int ready[2];
  ASSERT_EQ(::pipe(ready), 0);
  const pid_t writer = ::fork();
  if (writer == 0) {
    ::signal(SIGPIPE, SIG_DFL);
    ::close(ready[0]);
    ::write(ready[1], "x", 1);
    // Opening a FIFO for writing only blocks until some process opens it for reading.
    const int fd = ::open(fifo.c_str(), O_WRONLY);
    // The child can report back only through its exit status, as a failed check in it would not
    // reach the parent's test run: 0 means all five bytes were written, 3 anything else.
    const bool written = fd >= 0 && ::write(fd, "hello", 5) == 5;
    ::_exit(written ? 0 : 3);
  }
  ::close(ready[1]);
  char byte;
  ASSERT_EQ(::read(ready[0], &byte, 1), 1);
  ::close(ready[0]);
  ::usleep(50 * 1000);  // the writer is in its open by now
  TestReport report(files);
  EXPECT_EQ(report.report(fifo), block({fifo, "***  could not be opened", ""}));
  ::usleep(50 * 1000);
  int status = 0;
  // With WNOHANG a result of 0 means the child has not ended, so it is still held in its open. If
  // the report had opened the FIFO, the child would have gone on and ended.
  const pid_t gone = ::waitpid(writer, &status, WNOHANG);
  ASSERT_EQ(gone, 0) << "the writer was let through, status " << status;
  // Now the writer meets a real reader.
  const int fd = ::open(fifo.c_str(), O_RDONLY);
  char got[5] = {};
  EXPECT_EQ(::read(fd, got, 5), 5);
  ::close(fd);
  // Collects the child and waits for its real end, after the read above has let it through.
  ASSERT_EQ(::waitpid(writer, &status, 0), writer);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "writer status " << status;
  EXPECT_EQ(std::string(got, 5), "hello");
}

TEST(AlgorithmNames, RoundTripCaseInsensitively) {
  for (int i = 0; i < AlgorithmCount; ++i) {
    // Relies on the algorithms being numbered from 0 without gaps.
    const auto a = static_cast<Algorithm>(i);
    EXPECT_EQ(AlgorithmByName(AlgorithmName(a)), a);
    EXPECT_EQ(AlgorithmByName(upper(std::string(AlgorithmName(a)))), a);
  }
  EXPECT_EQ(AlgorithmByName("whirlpool"), Algorithm::Whirlpool);
  EXPECT_FALSE(AlgorithmByName("sha3"));
  EXPECT_FALSE(AlgorithmByName(""));
}

// The open takes the kind the existence test found, for that name only; the descriptor's kind is
// checked all the same, so a name replaced by a FIFO in between is still not read (nor waited on).
TEST(PosixFiles, TheOpenTakesTheKindFoundForTheSameNameAndChecksTheDescriptor) {
  TempDir dir;
  const std::string regular = dir.write("regular", "abc");
  const std::string fifo = (dir.path() / "fifo").string();
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  PosixFileLayer files;
  FileHandle handle;
  // This call is what the layer remembers a kind from, so each Open below is paired with its own
  // FileExists before it.
  ASSERT_TRUE(files.FileExists(regular));
  EXPECT_EQ(files.Open(fifo, handle), ENOTSUP) << "another name than the one tested";
  ASSERT_TRUE(files.FileExists(regular));
  // The swap has to come after the test and before the open: the remembered kind is now out of
  // date, and only a look at the descriptor can tell.
  std::filesystem::remove(regular);
  ASSERT_EQ(::mkfifo(regular.c_str(), 0600), 0);
  EXPECT_EQ(files.Open(regular, handle), ENOTSUP) << "a FIFO put in the regular file's place";
  // A FIFO does exist for the layer and is refused only at the open, which is why its report says
  // "could not be opened" and not "file not found".
  ASSERT_TRUE(files.FileExists(fifo));
  EXPECT_EQ(files.Open(fifo, handle), ENOTSUP);
}

// The size and the stamp before the read are those the open found, the stamp after it is asked
// anew: a file that grows right after its open shows as changed.
TEST(PosixFiles, TheSizeAndTheFirstStampAreTheOpens) {
  TempDir dir;
  const std::string name = dir.write("growing", "abc");
  PosixFileLayer files;
  FileHandle handle;
  ASSERT_TRUE(files.FileExists(name));
  // Has to come before the append, as the size of 3 and the first stamp are taken from this
  // moment.
  ASSERT_EQ(files.Open(name, handle), 0);
  {
    std::FILE* append = std::fopen(name.c_str(), "ab");
    ASSERT_NE(append, nullptr);
    std::fputs("defg", append);
    // Closing flushes the four bytes to the file. Left in the stream's buffer, they would be
    // missing from the size of 7 expected below.
    std::fclose(append);
  }
  std::int64_t size = 0;
  FileStamp before, after;
  EXPECT_EQ(files.FileSize(handle, size), 0);
  EXPECT_EQ(files.OpenedStamp(handle, before), 0);
  EXPECT_EQ(files.Stamp(handle, after), 0);
  EXPECT_EQ(size, 3);
  EXPECT_EQ(before.size, 3);
  EXPECT_EQ(after.size, 7);
  // This difference between the two stamps is what marks a file as changed while read.
  EXPECT_NE(before, after);
  EXPECT_EQ(files.Close(handle), 0);
}

}  // namespace
