// The per-file check-sum report: one pass over a file in blocks of 61440 bytes, every ticked
// algorithm fed from the same block, and the file's block of report lines (CR LF line ends).
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

class FileLayer;
struct FileHandle;
class BlockSink;
class LaneCrew;
struct ReportStates;

// In the report's line order.
enum class Algorithm { CRC16, CRC32, Adler32, CRC64, MD5, SHA1, SHA224, SHA256, SHA384, SHA512, Whirlpool };
inline constexpr int AlgorithmCount = 11;

// "CRC16" ... "Whirlpool", as the labels and the settings keys spell them.
std::string_view AlgorithmName(Algorithm algorithm);
// Case-insensitive inverse of AlgorithmName ("sha256", "Whirlpool").
std::optional<Algorithm> AlgorithmByName(std::string_view name);

inline constexpr std::int32_t ReadBufSize = 61440;

// Threads worth giving one file's algorithms on this machine.
int DefaultJobs();

// The part of the main window that the report works in: its read buffer, its pending text and its
// format flag, and the window services the report asks while it works. The window and the command
// line derive from it; tests use a small host of their own.
class ReportWindow {
 public:
  explicit ReportWindow(FileLayer& files);
  virtual ~ReportWindow();
  ReportWindow(const ReportWindow&) = delete;
  ReportWindow& operator=(const ReportWindow&) = delete;

  // Appends the block of one file to PendingText (the caller clears it beforehand).
  void ReportFile(const std::string& name);
  // PendingText += line + CR LF.
  void MLAppend(std::string_view line);

  std::string PendingText;
  bool UseBase64 = false;
  // Threads that compute one file's ticked algorithms side by side from the same blocks, each
  // algorithm on one of them; 1 computes them one after another on the calling thread. The values
  // are the same either way. The ticked states are taken once per file when more than one thread
  // is used.
  int Jobs = DefaultJobs();

 protected:
  // Ticked state of an algorithm's check box; asked for every block and once more for the lines.
  virtual bool AlgorithmTicked(Algorithm algorithm) const = 0;
  // Ticked state of "Upcase"; asked once per file, after the last block, on the hex path only.
  virtual bool UpcaseTicked() const = 0;
  // Asked before every read: true ends the file's reading with the line "*** stopped".
  virtual bool StopRequested() const { return false; }
  // Told after every block that was fed: the bytes read so far and the size the file had.
  virtual void BlockDone(std::int64_t done, std::int64_t size) {
    (void)done;
    (void)size;
  }

  std::uint8_t* ReadBuf() const { return read_buf_.get(); }

 private:
  // Adds the message and an empty line to the block.
  void ReportError(std::string_view message);
  // The block loop: reads the file into the sink's buffers until its size is used up, a read
  // fails or a stop is asked.
  void ReadBlocks(FileHandle file, std::int64_t size, BlockSink& sink);
  // Computes the ticked algorithms on the lane threads; false when one thread will do.
  bool ReadInLanes(FileHandle file, std::int64_t size, ReportStates& states);

  FileLayer& files_;
  std::unique_ptr<std::uint8_t[]> read_buf_;
  std::unique_ptr<LaneCrew> lanes_;
};
