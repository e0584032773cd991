// Name escaping for sum files, verdict lines and messages on a terminal.
#include "app/sums/escape.h"

#include <algorithm>
#include <cstdio>

namespace {

// EscapeName and UnescapeName are inverses over backslash, line feed and carriage return, while
// ShownName and TerminalText write for display. ShownName builds on EscapeName; TerminalText
// leaves a backslash single, so its result cannot be reversed with certainty. Bytes from 0x80 up
// do not count as control characters, so UTF-8 names pass unchanged.
bool is_control(char c) { return static_cast<unsigned char>(c) < 0x20 || c == 0x7f; }

std::string hex_escape(char c) {
  char text[8];
  std::snprintf(text, sizeof text, "\\x%02X", static_cast<unsigned>(static_cast<unsigned char>(c)));
  return text;
}

}  // namespace

bool NeedsEscape(std::string_view name) { return name.find_first_of("\\\n\r") != std::string_view::npos; }

std::string EscapeName(std::string_view name) {
  std::string out;
  for (char c : name) {
    switch (c) {
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      default: out += c;
    }
  }
  return out;
}

std::optional<std::string> UnescapeName(std::string_view text) {
  std::string name;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\0') return std::nullopt;
    if (text[i] != '\\') {
      name += text[i];
      continue;
    }
    // Steps onto the character after the backslash; the size test must come before the switch
    // reads it.
    if (++i == text.size()) return std::nullopt;
    switch (text[i]) {
      case '\\': name += '\\'; break;
      case 'n': name += '\n'; break;
      case 'r': name += '\r'; break;
      default: return std::nullopt;
    }
  }
  return name;
}

std::string ShownName(std::string_view name, NameStyle style) {
  const bool terminal = style == NameStyle::Terminal;
  // As coreutils: a "\" alone does not start the escape; only a character that would break the
  // line (or, on a terminal, drive it) does.
  const bool escaped = std::any_of(name.begin(), name.end(),
                                   [&](char c) { return c == '\n' || c == '\r' || (terminal && is_control(c)); });
  if (!escaped) return std::string(name);
  std::string line = "\\";
  // EscapeName has already made line feed and carriage return printable pairs, so hex_escape meets
  // only the other control characters: a tab becomes \x09 here, but \t in TerminalText. Once
  // anything is escaped, the name's own backslashes are doubled too.
  for (char c : EscapeName(name)) line += terminal && is_control(c) ? hex_escape(c) : std::string(1, c);
  return line;
}

std::string TerminalText(std::string_view text) {
  std::string out;
  for (char c : text) {
    switch (c) {
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default: out += is_control(c) ? hex_escape(c) : std::string(1, c);
    }
  }
  return out;
}
