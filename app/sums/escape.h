// Names as sum files and terminals show them: coreutils' escape of "\", line feed and carriage
// return behind a leading "\" on the line, and for a terminal every other control character as
// "\xHH" too, so that no name can drive the terminal that shows it.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

// True when the name holds a "\", a line feed or a carriage return, which EscapeName then writes
// "\\", "\n" and "\r" (the line that holds it starts with "\").
bool NeedsEscape(std::string_view name);
std::string EscapeName(std::string_view name);
// Reverses EscapeName; nullopt for a "\" before anything but "\", "n" or "r", a trailing "\",
// or a NUL, as coreutils refuses them.
std::optional<std::string> UnescapeName(std::string_view text);

// How a verdict line shows names: as coreutils does (a name with a line feed or carriage return
// escaped behind a leading "\"), or for a terminal, with every other control character shown as
// "\xHH" too.
enum class NameStyle : std::uint8_t { Plain, Terminal };

// The name as a verdict line starts: the name as it stands, or "\" and its escaped form.
std::string ShownName(std::string_view name, NameStyle style);

// Names and messages for standard error: control characters shown as "\n", "\r", "\t", "\xHH".
std::string TerminalText(std::string_view text);
