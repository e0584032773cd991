// The per-file check-sum report in two steps: a file's computation, one pass over it in blocks of
// 61440 bytes with every ticked algorithm fed from the same block, giving its result as data;
// and the result's text, the file's report block.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "app/core/algorithms.h"
#include "app/core/lanes.h"

class FileLayer;
struct FileHandle;
struct ListedFile;

// What went wrong with a file, if anything. A file not found or not opened has no values; the
// others have the values of the bytes fed before the failure (none after a failed size query).
// Changed: the file's size or modification time moved while it was read, so its values are over
// bytes that are not, as a whole, the file at any one moment.
enum class FileError : std::uint8_t { None, NotFound, NotOpened, Size, Read, Stopped, Changed };

// The error's line in a report block: "*** file not found", ...; empty for None.
std::string_view ErrorLine(FileError error);
// The same without its stars, for messages: "file not found", "could not be opened", ...
std::string_view ErrorReason(FileError error);

struct FileResult {
  std::string name;
  AlgorithmSet selected;
  // The values of the selected algorithms, indexed by Algorithm, as held (see AlgorithmValue).
  std::array<AlgorithmValue, AlgorithmCount> values{};
  std::int64_t bytes_read = 0;
  FileError error = FileError::None;
  // Why a file not found or not opened was not, as the system said it when the file layer asked
  // (an errno value; EISDIR for a folder); 0 where the layer did not say or refused the kind of
  // file itself (ENOTSUP: a FIFO, socket or device is not read).
  int cause = 0;

  bool has_values() const { return error != FileError::NotFound && error != FileError::NotOpened; }
  const AlgorithmValue& value(Algorithm a) const { return values[static_cast<std::size_t>(a)]; }
};

// How values are written: hexadecimal (lower or upper case) or Base64.
struct ValueFormat {
  bool base64 = false;
  bool upcase = false;
};

// "    CRC32: ": the name right-aligned in nine characters, a colon and a blank.
std::string ValueLabel(Algorithm algorithm);
// The value as the report writes it: Base64 of the bytes as held, or hexadecimal with CRC16,
// CRC32 and Adler32 most significant byte first.
std::string ValueText(Algorithm algorithm, const AlgorithmValue& value, ValueFormat format);
// A value line of a rendered block: where it stands, counted in the block's lines with the name as
// line 0 (a name holding line breaks is still one line here), and what it shows.
struct ValueLine {
  int line = 0;
  Algorithm algorithm{};
  AlgorithmValue value;
};

// A file's report block and its value lines, so that whoever shows the block knows them without
// reading its text back.
struct RenderedBlock {
  std::string text;
  std::vector<ValueLine> values;
};

// The file's report block, each line ended by eol: the name; an error line and an empty line;
// unless not found or not opened, one labelled line per selected algorithm in the line order and
// an empty line.
RenderedBlock RenderBlock(const FileResult& result, ValueFormat format, std::string_view eol);
// RenderBlock's text.
std::string ReportBlock(const FileResult& result, ValueFormat format, std::string_view eol);

// What a computation is given besides its file and selection, by whoever runs it.
struct FileControl {
  // Looked at before every read: true ends the file with FileError::Stopped.
  const std::atomic<bool>* stop = nullptr;
  // Told after every block, on the reading thread: the bytes read so far and the file's size
  // (UnknownSize for a file read to its end).
  std::function<void(std::int64_t done, std::int64_t size)> progress;
};

// Computes files one after another through a file layer, keeping its read buffer and its lane
// threads from file to file. A file of more than a few blocks is read on the calling thread ahead
// of its algorithms, which are shared out to at most `lanes` threads of their own; a small one is
// read and computed on the calling thread. The values are the same with any number.
class FileSummer {
 public:
  FileSummer(FileLayer& files, int lanes);
  ~FileSummer();
  FileSummer(const FileSummer&) = delete;
  FileSummer& operator=(const FileSummer&) = delete;

  [[nodiscard]] FileResult Compute(const std::string& name, const AlgorithmSet& selected, const FileControl& control = {});
  // The same for a file the walk listed, opened relative to its folder (listed not null) and
  // reported under name.
  [[nodiscard]] FileResult Compute(const std::string& name, const ListedFile* listed, const AlgorithmSet& selected,
                     const FileControl& control = {});

  std::uint8_t* read_buffer() const { return read_buf_.get(); }
  int lanes() const { return lanes_; }
  void set_lanes(int lanes) { lanes_ = lanes; }
  // Handed to the lane crew (see LaneCrew::before_feed); for tests.
  void set_lane_hook(LaneCrew::FeedHook hook) { lane_hook_ = std::move(hook); }

 private:
  // The block loop: reads the file through the sink until its size is used up (or, for
  // UnknownSize, its end is reached), a read fails or a stop is asked. Never feeds more than size
  // bytes: a file found longer than that is Changed.
  void read_blocks(FileHandle file, std::int64_t size, BlockSink& sink, const FileControl& control,
                   FileResult& result);

  FileLayer& files_;
  int lanes_;
  std::unique_ptr<std::uint8_t[]> read_buf_;
  std::unique_ptr<LaneCrew> crew_;
  // The threads the crew was asked for; it may have fewer where the system gave no more.
  int crew_asked_ = 0;
  LaneCrew::FeedHook lane_hook_;
};

// The report's services as one object: a read buffer, the pending text, the format flag, and the
// choices the report reads for the next file (the ticked check boxes and "Upcase"). Tests and
// anyone reporting one file at a time use it as it is.
class ReportWindow {
 public:
  explicit ReportWindow(FileLayer& files);
  virtual ~ReportWindow();
  ReportWindow(const ReportWindow&) = delete;
  ReportWindow& operator=(const ReportWindow&) = delete;

  // Appends the block of one file to PendingText (the caller clears it beforehand), with CR LF
  // line ends; on the hexadecimal path sets HexInCaps from Upcase.
  void ReportFile(const std::string& name);
  // PendingText += line + CR LF.
  void MLAppend(std::string_view line);

  std::string PendingText;
  bool UseBase64 = false;
  // The ticked check boxes and "Upcase", as the report reads them for the next file.
  AlgorithmSet Ticked = AlgorithmSet::All();
  bool Upcase = false;
  // Threads that compute one file's ticked algorithms side by side; 1 computes them one after
  // another on the calling thread. The values are the same either way.
  int Jobs = DefaultJobs();
  FileControl Control;

  std::uint8_t* ReadBuf() const { return summer_.read_buffer(); }

 private:
  FileSummer summer_;
};

// Reading a report block back, by the same rules that write it: the labels are ValueLabel's and
// the error lines ErrorLine's, so that every line the report can write is read as what it is.

// The error an error line stands for; nullopt for any other line.
std::optional<FileError> ReadErrorLine(std::string_view line);

// A labelled value line, "    CRC32: 352441c2": the algorithm and the value's text (not decoded).
struct ReportValueLine {
  Algorithm algorithm;
  std::string_view text;
};
// nullopt for a line that is not a label followed by a text.
std::optional<ReportValueLine> ReadValueLine(std::string_view line);

// A report block as read from its lines (views into them).
struct ReportBlockLines {
  std::string_view name;
  FileError error = FileError::None;
  std::vector<ReportValueLine> values;
  // The lines the block takes, its closing empty line included where there is one.
  std::size_t line_count = 0;
};
// Reads the block that starts at lines[0] (lines without their line ends): a name line that is
// neither a value line nor an error line, then an error line or a value line. After an error
// line and its empty line, the value lines of a block that has values (failed size query or
// read, a changed file) are the block's too. nullopt when lines[0] does not start a block.
std::optional<ReportBlockLines> ReadReportBlock(std::span<const std::string_view> lines);
