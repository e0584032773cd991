// A sum file brought up to date: lines for files it does not name, appended in its own layout,
// algorithms and value format, the old lines kept byte for byte, the file replaced in one step.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "app/core/file_replace.h"
#include "app/core/report.h"
#include "app/sums/sum_file.h"
#include "app/sums/sum_formats.h"

// How lines are added to a sum file.
struct SumUpdatePlan {
  SumFormat format = SumFormat::Gnu;
  AlgorithmSet algorithms;
  ValueFormat values;
  std::string eol = "\n";
  // Names are written relative to this folder (the sum file's, absolute and lexically normal);
  // a file outside it is written by its absolute name.
  std::string folder_key;
};

// The plan for the sum file's text as parsed: the layout and algorithms of its entries (an
// untagged value of an ambiguous length as its first choice), the value format the first telling
// line shows (hexadecimal in lower or upper case, or Base64) and its line end. A list without
// entries (a new one) takes the format and algorithms given, settled as --format settles them.
// Gives the reason where no line can be added in the list's own layout (a hashdeep list).
std::optional<std::string> PlanSumUpdate(std::string_view text, const SumFile& parsed, const std::string& sum_file,
                                         SumFormat format, bool algorithms_given, AlgorithmSet algorithms,
                                         SumUpdatePlan& plan);

// The lines for a file read with at least plan.algorithms, under the name the sum file gives it
// (see SumUpdatePlan::folder_key); empty for a file that was not read whole, and for a name the
// layout cannot hold (a line feed or carriage return in an SFV line or a report block's name).
std::string UpdateLines(const SumUpdatePlan& plan, FileResult result);

// Appends the lines to the sum file through ChangeFile (made where it does not exist), after a
// line end where its last line has none: 0 or the errno value of the failed step, the old file
// then left whole.
[[nodiscard]] int AppendToSumFile(const std::string& sum_file, const std::string& lines, std::string_view eol,
                                  ReplaceSeam* seam = nullptr);
