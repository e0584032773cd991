// The per-file check-sum report: reads a file once in blocks, feeds every ticked algorithm from
// the same block in place, and writes the labelled value lines in the report's line order.
#include "app/core/report.h"

#include <algorithm>
#include <cerrno>
#include <vector>

#include "app/core/file_layer.h"
#include "util/mem_util.h"

namespace {

// One thread: every block read into the read buffer and fed through each feeder in turn.
class SerialSink final : public BlockSink {
 public:
  SerialSink(std::uint8_t* buffer, std::span<const Feeder> feeders, AlgorithmStates& states)
      : buffer_(buffer), feeders_(feeders), states_(states) {}
  std::uint8_t* buffer() override { return buffer_; }
  std::int32_t capacity() const override { return ReadBufSize; }
  void fed(std::int32_t count) override { FeedAll(feeders_, states_, buffer_, count); }

 private:
  std::uint8_t* buffer_;
  std::span<const Feeder> feeders_;
  AlgorithmStates& states_;
};

}  // namespace

std::string_view ErrorLine(FileError error) {
  switch (error) {
    case FileError::None: return "";
    case FileError::NotFound: return "*** file not found";
    case FileError::NotOpened: return "***  could not be opened";
    case FileError::Size: return "*** unable to get file size";
    case FileError::Read: return "*** read error";
    case FileError::Stopped: return "*** stopped";
    case FileError::Changed: return "*** file changed while read";
  }
  return "";
}

std::string_view ErrorReason(FileError error) {
  std::string_view line = ErrorLine(error);
  line.remove_prefix(std::min(line.find_first_not_of("* "), line.size()));
  return line;
}

std::string ValueLabel(Algorithm algorithm) {
  const std::string_view name = AlgorithmName(algorithm);
  std::string label(9 - name.size(), ' ');
  label += name;
  label += ": ";
  return label;
}

std::optional<FileError> ReadErrorLine(std::string_view line) {
  // Every error after None has a line; ErrorLine gives none past the last of them. The part all of
  // them start with rejects most lines at once.
  static const std::string_view common = [] {
    std::string_view start = ErrorLine(FileError::NotFound);
    for (auto e = static_cast<std::uint8_t>(FileError::None) + 1; !ErrorLine(static_cast<FileError>(e)).empty(); ++e) {
      const std::string_view other = ErrorLine(static_cast<FileError>(e));
      std::size_t n = 0;
      while (n < start.size() && n < other.size() && start[n] == other[n]) ++n;
      start = start.substr(0, n);
    }
    return start;
  }();
  if (!line.starts_with(common)) return std::nullopt;
  for (auto e = static_cast<std::uint8_t>(FileError::None) + 1;; ++e) {
    const std::string_view error_line = ErrorLine(static_cast<FileError>(e));
    if (error_line.empty()) return std::nullopt;
    if (line == error_line) return static_cast<FileError>(e);
  }
}

std::optional<ReportValueLine> ReadValueLine(std::string_view line) {
  static const std::vector<std::string> labels = [] {
    std::vector<std::string> all;
    for (const AlgorithmInfo& row : Algorithms()) all.push_back(ValueLabel(row.algorithm));
    return all;
  }();
  // ValueLabel right-aligns the names in one width and ends them in ": ": most lines fail on that
  // at once (0: the labels differ in width, and every line is compared).
  static const std::size_t width = std::all_of(labels.begin(), labels.end(), [](const std::string& label) {
    return label.size() == labels.front().size();
  }) ? labels.front().size() : 0;
  if (width != 0 && (line.size() <= width || line[width - 2] != ':' || line[width - 1] != ' ')) return std::nullopt;
  for (const AlgorithmInfo& row : Algorithms()) {
    const std::string& label = labels[static_cast<std::size_t>(row.algorithm)];
    if (line.starts_with(label)) return ReportValueLine{row.algorithm, line.substr(label.size())};
  }
  return std::nullopt;
}

std::optional<ReportBlockLines> ReadReportBlock(std::span<const std::string_view> lines) {
  const auto starts_body = [](std::string_view line) { return ReadValueLine(line) || ReadErrorLine(line); };
  if (lines.size() < 2 || starts_body(lines[0]) || !starts_body(lines[1])) return std::nullopt;
  ReportBlockLines block;
  block.name = lines[0];
  std::size_t i = 1;
  if (const std::optional<FileError> error = ReadErrorLine(lines[i])) {
    block.error = *error;
    ++i;
    if (i + 1 < lines.size() && lines[i].empty() && ReadValueLine(lines[i + 1])) ++i;
  }
  for (; i < lines.size(); ++i) {
    const std::optional<ReportValueLine> value = ReadValueLine(lines[i]);
    if (!value) break;
    block.values.push_back(*value);
  }
  if (i < lines.size() && lines[i].empty()) ++i;
  block.line_count = i;
  return block;
}

std::string ValueText(Algorithm algorithm, const AlgorithmValue& value, ValueFormat format) {
  if (format.base64) return Base64OfBytes(value.bytes.data(), value.length);
  const AlgorithmValue shown = HexOrder(algorithm, value);
  return HexOfBytes(shown.bytes.data(), shown.length, format.upcase);
}

RenderedBlock RenderBlock(const FileResult& result, ValueFormat format, std::string_view eol) {
  RenderedBlock block;
  std::string& text = block.text;
  int line = 0;
  const auto end_line = [&] {
    text += eol;
    ++line;
  };
  text = result.name;
  end_line();
  if (result.error != FileError::None) {
    text += ErrorLine(result.error);
    end_line();
    end_line();
  }
  if (!result.has_values()) return block;
  for (const AlgorithmInfo& row : Algorithms()) {
    if (!result.selected.has(row.algorithm)) continue;
    block.values.push_back({line, row.algorithm, result.value(row.algorithm)});
    text += ValueLabel(row.algorithm);
    text += ValueText(row.algorithm, result.value(row.algorithm), format);
    end_line();
  }
  end_line();
  return block;
}

std::string ReportBlock(const FileResult& result, ValueFormat format, std::string_view eol) {
  return RenderBlock(result, format, eol).text;
}

FileSummer::FileSummer(FileLayer& files, int lanes)
    : files_(files), lanes_(lanes), read_buf_(new std::uint8_t[ReadBufSize]) {}

FileSummer::~FileSummer() = default;

void FileSummer::read_blocks(FileHandle file, std::int64_t size, BlockSink& sink, const FileControl& control,
                             FileResult& result) {
  const bool to_end = size == UnknownSize;
  std::int64_t remaining = size;
  while (to_end || remaining > 0) {
    if (control.stop != nullptr && control.stop->load(std::memory_order_relaxed)) {
      result.error = FileError::Stopped;
      return;
    }
    std::uint8_t* const buffer = sink.buffer();
    const std::int32_t capacity = sink.capacity();
    std::int32_t count = 0;
    if (files_.BlockRead(file, buffer, capacity, count) != 0 || count < 0 || count > capacity) {
      result.error = FileError::Read;
      return;
    }
    if (count == 0) {
      // A read of no bytes before the size is used up means the file shrank: its values would be
      // those of a part only, so it is no clean end (Compute tells a change from its stamp).
      if (!to_end) result.error = FileError::Read;
      return;
    }
    // Full blocks are asked for whatever remains, so a file that grew shows here; only the size
    // seen at the open goes into the values, whatever the block size, so they do not depend on
    // the number of threads.
    std::int32_t fed = count;
    if (!to_end && fed > remaining) {
      fed = static_cast<std::int32_t>(remaining);
      result.error = FileError::Changed;
    }
    remaining -= fed;
    result.bytes_read += fed;
    sink.fed(fed);
    if (control.progress) control.progress(result.bytes_read, size);
  }
}

FileResult FileSummer::Compute(const std::string& name, const AlgorithmSet& selected, const FileControl& control) {
  return Compute(name, nullptr, selected, control);
}

FileResult FileSummer::Compute(const std::string& name, const ListedFile* listed, const AlgorithmSet& selected,
                               const FileControl& control) {
  FileResult result;
  result.name = name;
  result.selected = selected;
  files_.FileMode = 0;
  FileHandle file;
  if (listed != nullptr) {
    // The walk's listing stands for the existence test: the open itself tells a file gone.
    if (const int error = files_.OpenListed(*listed, file); error != 0) {
      result.error = error == ENOENT || error == ENOTDIR ? FileError::NotFound : FileError::NotOpened;
      result.cause = error == ENOTSUP ? 0 : error;
      return result;
    }
  } else {
    if (const int status = files_.FileStatus(name); status != 0) {
      result.error = FileError::NotFound;
      result.cause = status == FileLayer::CauseUnknown ? 0 : status;
      return result;
    }
    if (const int error = files_.Open(name, file); error != 0) {
      result.error = FileError::NotOpened;
      result.cause = error == ENOTSUP ? 0 : error;
      return result;
    }
  }
  // 64-bit sizes and counts, so that files of 2 GiB and more are read whole.
  std::int64_t size = 0;
  if (files_.FileSize(file, size) != 0) {
    result.error = FileError::Size;
    size = 0;
  }
  // A file with a real size is stamped before and after the read: a value over a file that moved
  // meanwhile is not the file's.
  FileStamp opened;
  const bool stamped = size > 0 && files_.OpenedStamp(file, opened) == 0;

  AlgorithmStates states;
  for (Algorithm a : FeedingOrder) AlgorithmRow(a).start(states);

  // A file of more than a few blocks is read ahead of its computing: the calling thread only
  // reads, and the lanes compute on the crew, so reading and computing overlap whatever the number
  // of lanes. A small one is read and fed here: waking threads would cost more than it saves.
  bool in_lanes = false;
  const int lanes = std::clamp(lanes_, 1, AlgorithmCount);
  // The size is looked at before any plan is made: planning costs more than a small file's read.
  if (!selected.empty() && ReadAheadWorth(size, lanes)) {
    LanePlan plan = lanes == 1 ? LanePlan{FeedersOf(selected)} : PlanLanes(selected, lanes);
    if (ReadAheadWorth(size, static_cast<int>(plan.size()))) {
      if (!crew_ || crew_asked_ != lanes) {
        crew_.reset();
        crew_ = std::make_unique<LaneCrew>(lanes);
        crew_asked_ = lanes;
      }
      crew_->before_feed = lane_hook_;
      // The system may have given fewer threads than asked.
      if (crew_->size() < static_cast<int>(plan.size()) && crew_->size() > 0) plan = PlanLanes(selected, crew_->size());
      if (crew_->size() >= static_cast<int>(plan.size())) {
        crew_->run(plan, states, [&](BlockSink& sink) { read_blocks(file, size, sink, control, result); });
        in_lanes = true;
      }
    }
  }
  if (!in_lanes) {
    const std::vector<Feeder> ticked = FeedersOf(selected);
    SerialSink sink(read_buf_.get(), ticked, states);
    read_blocks(file, size, sink, control, result);
  }
  if (stamped && (result.error == FileError::None || result.error == FileError::Read)) {
    FileStamp now;
    if (files_.Stamp(file, now) == 0 && now != opened) result.error = FileError::Changed;
  }
  // The file was only read: a failing close loses nothing that the values rest on.
  static_cast<void>(files_.Close(file));

  // Only the selected values are finished: finishing a hash costs a compression, and a state
  // that was not selected was never fed, so it holds nothing to wipe.
  for (Algorithm a : FeedingOrder)
    if (selected.has(a)) result.values[static_cast<std::size_t>(a)] = AlgorithmRow(a).finish(states);
  return result;
}

ReportWindow::ReportWindow(FileLayer& files) : summer_(files, 1) {}

ReportWindow::~ReportWindow() = default;

void ReportWindow::MLAppend(std::string_view line) {
  PendingText += line;
  PendingText += "\r\n";
}

void ReportWindow::ReportFile(const std::string& name) {
  summer_.set_lanes(Jobs);
  const FileResult result = summer_.Compute(name, Ticked, Control);
  if (!UseBase64) HexInCaps = Upcase;
  PendingText += ReportBlock(result, ValueFormat{UseBase64, Upcase}, "\r\n");
}
