// A rendered report block says where each value line stands and what it shows: checked against the
// block's own text, line by line, for blocks with and without error lines and names that hold line
// breaks of their own.
#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "app/core/algorithms.h"
#include "app/core/report.h"

namespace {

// The block's lines, the name counted as line 0 whatever bytes it holds.
std::vector<std::string> lines_of(const FileResult& result, const std::string& text, std::string_view eol) {
  std::vector<std::string> lines{result.name};
  std::string_view rest = std::string_view(text).substr(result.name.size() + eol.size());
  while (!rest.empty()) {
    const std::size_t end = rest.find(eol);
    lines.emplace_back(rest.substr(0, end));
    rest.remove_prefix(end == std::string_view::npos ? rest.size() : end + eol.size());
  }
  return lines;
}

AlgorithmSet set_of(std::initializer_list<Algorithm> algorithms) {
  AlgorithmSet set;
  for (Algorithm a : algorithms) set.set(a);
  return set;
}

FileResult result_of(std::string name, AlgorithmSet selected, FileError error) {
  FileResult result;
  result.name = std::move(name);
  result.selected = selected;
  result.error = error;
  // Every value different from every other, in every byte.
  for (const AlgorithmInfo& row : Algorithms()) {
    AlgorithmValue& value = result.values[static_cast<std::size_t>(row.algorithm)];
    value.length = row.length;
    for (std::size_t i = 0; i < row.length; ++i)
      value.bytes[i] = static_cast<std::uint8_t>(static_cast<std::size_t>(row.algorithm) * 37 + i);
  }
  return result;
}

struct Case {
  const char* what;
  FileResult result;
  std::string_view eol;
  std::vector<int> lines;  // where the value lines stand, in the line order
};

TEST(RenderedBlock, ValueLinesStandWhereTheTextHasThem) {
  const Case cases[] = {
      {"every algorithm", result_of("/a/b", AlgorithmSet::All(), FileError::None), "\r\n", {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11}},
      {"two, no error", result_of("/a/b", set_of({Algorithm::SHA1, Algorithm::CRC16}), FileError::None), "\r\n", {1, 2}},
      {"stopped: after the error line and its empty line",
       result_of("x", set_of({Algorithm::MD5, Algorithm::CRC32}), FileError::Stopped), "\n", {3, 4}},
      {"changed while read", result_of("x", set_of({Algorithm::Whirlpool}), FileError::Changed), "\r\n", {3}},
      {"not found: no values", result_of("x", set_of({Algorithm::MD5}), FileError::NotFound), "\r\n", {}},
      {"not opened: no values", result_of("x", set_of({Algorithm::MD5}), FileError::NotOpened), "\n", {}},
      {"nothing ticked", result_of("x", set_of({}), FileError::None), "\r\n", {}},
      {"a name with line breaks is line 0", result_of("a\r\nb\nc\rd", set_of({Algorithm::CRC64, Algorithm::SHA256}), FileError::None),
       "\r\n", {1, 2}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const FileResult& result = c.result;
    for (const ValueFormat format : {ValueFormat{false, false}, ValueFormat{false, true}, ValueFormat{true, false}}) {
      const RenderedBlock block = RenderBlock(result, format, c.eol);
      EXPECT_EQ(block.text, ReportBlock(result, format, c.eol));
      const std::vector<std::string> lines = lines_of(result, block.text, c.eol);
      std::vector<int> at;
      for (const ValueLine& value : block.values) {
        at.push_back(value.line);
        ASSERT_LT(static_cast<std::size_t>(value.line), lines.size());
        EXPECT_EQ(lines[static_cast<std::size_t>(value.line)],
                  ValueLabel(value.algorithm) + ValueText(value.algorithm, value.value, format));
        EXPECT_EQ(value.value, result.value(value.algorithm));
      }
      EXPECT_EQ(at, c.lines);
      // No labelled line of the text is left out.
      int labelled = 0;
      for (std::size_t i = 1; i < lines.size(); ++i)
        for (const AlgorithmInfo& row : Algorithms())
          if (lines[i].starts_with(ValueLabel(row.algorithm))) ++labelled;
      EXPECT_EQ(labelled, static_cast<int>(block.values.size()));
    }
  }
}

}  // namespace
