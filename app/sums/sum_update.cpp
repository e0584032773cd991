// Sum-file update: the list's own layout read off its entries, the new lines rendered by the same
// writers as --format, and one ChangeFile that appends them.
#include "app/sums/sum_update.h"

#include <filesystem>

#include "app/sums/audit.h"

namespace {

// The text of lines [first, first + count) (from 1), line ends included.
std::string_view lines_at(std::string_view text, std::size_t first, std::size_t count) {
  // start is the offset of the wanted line, or npos once the text has run out of line feeds.
  std::size_t start = 0;
  for (std::size_t line = 1; line < first && start != std::string_view::npos; ++line) {
    start = text.find('\n', start);
    if (start != std::string_view::npos) ++start;
  }
  if (start == std::string_view::npos || start >= text.size()) return {};
  std::size_t end = start;
  // A last line without a line feed sets end to npos, and the rest of the text is returned.
  for (std::size_t i = 0; i < count && end != std::string_view::npos; ++i) {
    end = text.find('\n', end);
    if (end != std::string_view::npos) ++end;
  }
  return text.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
}

std::optional<SumFormat> format_of(SumLayout layout) {
  switch (layout) {
    case SumLayout::TwoColumn: return SumFormat::Gnu;
    case SumLayout::Tagged: return SumFormat::Bsd;
    case SumLayout::Sfv: return SumFormat::Sfv;
    case SumLayout::ReportBlock: return SumFormat::Report;
    case SumLayout::Hashdeep: return std::nullopt;
  }
  return std::nullopt;
}

// The value format an entry's lines show, where they tell: a value without letters looks the same
// in either case.
std::optional<ValueFormat> shown_format(std::string_view lines, const SumEntry& entry) {
  for (const SumValue& value : entry.values) {
    // The first choice is also the one PlanSumUpdate takes the algorithm from, so format and
    // algorithm rest on the same reading.
    const SumChoice& choice = value.choices.front();
    const std::string lower = ValueText(choice.algorithm, choice.value, {false, false});
    const std::string upper = ValueText(choice.algorithm, choice.value, {false, true});
    const std::string base64 = ValueText(choice.algorithm, choice.value, {true, false});
    // Base64 counts only when neither hexadecimal spelling is present in the lines.
    if (lines.find(base64) != std::string_view::npos && lines.find(lower) == std::string_view::npos &&
        lines.find(upper) == std::string_view::npos)
      return ValueFormat{true, false};
    // A value of digits alone, such as 12345678, cannot tell the case, so the next value is tried.
    if (lower == upper) continue;
    if (lines.find(upper) != std::string_view::npos) return ValueFormat{false, true};
    if (lines.find(lower) != std::string_view::npos) return ValueFormat{false, false};
  }
  return std::nullopt;
}

}  // namespace

std::optional<std::string> PlanSumUpdate(std::string_view text, const SumFile& parsed, const std::string& sum_file,
                                         SumFormat format, bool algorithms_given, AlgorithmSet algorithms,
                                         SumUpdatePlan& plan) {
  // The plan is an output only: whatever it held is discarded, and after a returned reason it may
  // be partly filled.
  plan = SumUpdatePlan{};
  // The sum file's name is made absolute before its parent is taken; a bare "list.txt" would
  // otherwise have an empty parent.
  plan.folder_key = PathKey(std::filesystem::path(PathKey(sum_file)).parent_path().string());
  const std::size_t first_end = text.find('\n');
  // The first line alone decides the line end. The test for first_end > 0 keeps the index from
  // wrapping when the text starts with a line feed.
  if (first_end != std::string_view::npos && first_end > 0 && text[first_end - 1] == '\r') plan.eol = "\r\n";
  if (parsed.entries.empty()) {
    plan.format = format;
    // A file name that hints at exactly one algorithm decides; otherwise SHA256 does.
    // SelectForFormat still runs afterwards and turns either into CRC32 for sfv.
    if (!algorithms_given) {
      const AlgorithmSet hint = SumFileHint(std::filesystem::path(sum_file).filename().string());
      algorithms = AlgorithmSet();
      if (hint.count() == 1)
        algorithms = hint;
      else
        algorithms.set(Algorithm::SHA256);
    }
    if (auto problem = SelectForFormat(format, algorithms_given, algorithms)) return problem;
    plan.algorithms = algorithms;
    return std::nullopt;
  }
  // The first entry's layout stands for the whole list, even where later entries differ.
  const std::optional<SumFormat> own = format_of(parsed.entries.front().layout);
  if (!own) return "lines cannot be added to a hashdeep list";
  plan.format = *own;
  // The algorithms are the union over all entries: if one file is listed with MD5 and another with
  // SHA256, each added file gets both.
  for (const SumEntry& entry : parsed.entries)
    for (const SumValue& value : entry.values) plan.algorithms.set(value.choices.front().algorithm);
  constexpr std::size_t entries_looked_at = 64;
  for (std::size_t i = 0; i < parsed.entries.size() && i < entries_looked_at; ++i) {
    const SumEntry& entry = parsed.entries[i];
    // A report block has two lines besides its values, the name line among them, so three values
    // make five lines.
    const std::size_t lines = plan.format == SumFormat::Report ? entry.values.size() + 2 : entry.values.size();
    // The first entry that tells settles the format. If none of the first 64 does, plan.values
    // keeps its default.
    if (auto shown = shown_format(lines_at(text, entry.line, lines), entry)) {
      plan.values = *shown;
      break;
    }
  }
  return std::nullopt;
}

// The result is taken by value because its name and selection are rewritten for the list before
// SumLines renders it.
std::string UpdateLines(const SumUpdatePlan& plan, FileResult result) {
  if (result.error != FileError::None) return "";
  const std::string key = PathKey(result.name);
  // The character after the prefix must be a slash: for folder "/data/a", "/data/a/x" becomes "x",
  // while "/data/ab/x" keeps its absolute name. The root already ends in its slash, so one
  // character less is cut there.
  if (key.size() > plan.folder_key.size() && key.starts_with(plan.folder_key) &&
      (plan.folder_key == "/" || key[plan.folder_key.size()] == '/'))
    result.name = key.substr(plan.folder_key.size() + (plan.folder_key == "/" ? 0 : 1));
  else
    result.name = key;
  // The file may have been read with more algorithms than the list uses; only the plan's are
  // written.
  result.selected = plan.algorithms;
  // A report block's name line ends at the first line end: such a name would read back as another.
  if (plan.format == SumFormat::Report && result.name.find_first_of("\n\r") != std::string::npos) return "";
  return SumLines(plan.format, result, plan.values, plan.eol);
}

int AppendToSumFile(const std::string& sum_file, const std::string& lines, std::string_view eol, ReplaceSeam* seam) {
  // Returning here means an update with nothing to add neither rewrites nor creates the sum file.
  if (lines.empty()) return 0;
  return ChangeFile(
      sum_file,
      [&](const std::string& content, bool) -> std::optional<std::string> {
        std::string updated = content;
        // Without this the first new line would run on from an unfinished last one. An empty file
        // gets no leading blank line.
        if (!updated.empty() && updated.back() != '\n') updated += eol;
        updated += lines;
        return updated;
      },
      seam);
}
