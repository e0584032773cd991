// Sum-file writers: the same values the report shows, in the lines the peers' checkers read.
#include "app/sums/sum_formats.h"

#include "app/sums/escape.h"

namespace {

// A name as a line writes it, and the mark coreutils puts at the start of a line whose name is
// escaped.
struct WrittenName {
  // Either empty or one backslash, both string literals, so the view stays valid after the struct
  // is returned by value.
  std::string_view mark;
  std::string name;
};

WrittenName written(std::string_view name, bool escape) {
  if (!escape || !NeedsEscape(name)) return {"", std::string(name)};
  return {"\\", EscapeName(name)};
}

}  // namespace

std::optional<SumFormat> SumFormatByName(std::string_view name) {
  if (name == "report") return SumFormat::Report;
  if (name == "gnu") return SumFormat::Gnu;
  if (name == "bsd") return SumFormat::Bsd;
  if (name == "sfv") return SumFormat::Sfv;
  return std::nullopt;
}

// Only Sfv writes to selected; the other formats check it and leave it as it is.
std::optional<std::string> SelectForFormat(SumFormat format, bool algorithms_given, AlgorithmSet& selected) {
  switch (format) {
    case SumFormat::Report:
    case SumFormat::Bsd:
      if (selected.empty()) return "no algorithm chosen";
      return std::nullopt;
    case SumFormat::Gnu:
      // An empty selection is refused here as well as one of two or more.
      if (selected.count() != 1) return "--format gnu writes one algorithm: choose it with -a";
      return std::nullopt;
    case SumFormat::Sfv: {
      AlgorithmSet crc32;
      crc32.set(Algorithm::CRC32);
      // A default selection gives way to CRC32 without complaint, but one the user asked for must
      // be exactly CRC32: CRC32 with a second algorithm is refused.
      if (algorithms_given && selected != crc32) return "--format sfv writes CRC32 only";
      selected = crc32;
      return std::nullopt;
    }
  }
  return std::nullopt;
}

std::string GnuLine(Algorithm algorithm, const FileResult& result, ValueFormat value_format, bool escape_names) {
  const WrittenName name = written(result.name, escape_names);
  // The mark stands before the value, not before the name, so a reader knows from the line's first
  // character that the name needs unescaping.
  return std::string(name.mark) + ValueText(algorithm, result.value(algorithm), value_format) + "  " + name.name;
}

std::string BsdLine(Algorithm algorithm, const FileResult& result, ValueFormat value_format, bool escape_names) {
  const WrittenName name = written(result.name, escape_names);
  return std::string(name.mark) + std::string(AlgorithmRow(algorithm).tag) + " (" + name.name +
         ") = " + ValueText(algorithm, result.value(algorithm), value_format);
}

std::string SfvLine(const FileResult& result, ValueFormat value_format) {
  // SFV has no escaping, so a line break would split the name over two records. SumLines drops the
  // empty result.
  if (result.name.find_first_of("\n\r") != std::string::npos) return "";
  return result.name + " " + ValueText(Algorithm::CRC32, result.value(Algorithm::CRC32), value_format);
}

std::string SumLines(SumFormat format, const FileResult& result, ValueFormat value_format, std::string_view eol,
                     bool escape_names) {
  if (format == SumFormat::Report) return ReportBlock(result, value_format, eol);
  // Tested after Report has returned, because the report block shows the error while a sum file
  // must not hold a value for a partly read file.
  if (result.error != FileError::None) return "";
  std::string lines;
  const auto add = [&](std::string line) {
    // Without this a refused SFV name would still leave a bare line end.
    if (line.empty()) return;
    lines += line;
    lines += eol;
  };
  // Lines follow the catalogue's order, not the order of choosing. Nothing here limits Gnu to one
  // line per file; for --format that is SelectForFormat's check.
  for (const AlgorithmInfo& row : Algorithms()) {
    if (!result.selected.has(row.algorithm)) continue;
    if (format == SumFormat::Gnu) add(GnuLine(row.algorithm, result, value_format, escape_names));
    if (format == SumFormat::Bsd) add(BsdLine(row.algorithm, result, value_format, escape_names));
    if (format == SumFormat::Sfv && row.algorithm == Algorithm::CRC32) add(SfvLine(result, value_format));
  }
  return lines;
}
