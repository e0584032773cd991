// Sum-file lines written from a file's result: the report block, coreutils' two-column line
// ("gnu"), the tagged line of --tag and rhash --bsd ("bsd"), and SFV, with coreutils' escaping of
// names that hold "\", a line feed or a carriage return.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "app/core/algorithms.h"
#include "app/core/report.h"

enum class SumFormat : std::uint8_t { Report, Gnu, Bsd, Sfv };

// "report", "gnu", "bsd", "sfv".
std::optional<SumFormat> SumFormatByName(std::string_view name);

// Settles the algorithms a format writes: gnu needs exactly one; sfv writes CRC32 (the default
// when none was asked for). Gives the reason when the selection does not fit the format.
std::optional<std::string> SelectForFormat(SumFormat format, bool algorithms_given, AlgorithmSet& selected);

// The file's lines in the format, each ended by eol. A file that was not read whole gets no
// line in the sum-file formats (the report block shows its error line). Empty too for an SFV name
// with a line feed or carriage return, which SFV cannot hold.
// Names are escaped unless escape_names is clear: records ended by NUL (sha256sum -z) hold any
// name as it stands.
std::string SumLines(SumFormat format, const FileResult& result, ValueFormat value_format, std::string_view eol,
                     bool escape_names = true);

// "[\]<value>  <name>" for one algorithm.
std::string GnuLine(Algorithm algorithm, const FileResult& result, ValueFormat value_format, bool escape_names = true);
// "[\]<TAG> (<name>) = <value>".
std::string BsdLine(Algorithm algorithm, const FileResult& result, ValueFormat value_format, bool escape_names = true);
// "<name> <CRC32>".
std::string SfvLine(const FileResult& result, ValueFormat value_format);
