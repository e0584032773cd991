// INI text as pure string functions: one pass over the lines for every read and edit, lines kept
// as views into the text so that those not touched are written back byte for byte.
#include "app/settings/ini_text.h"

#include <climits>

namespace {

constexpr std::string_view utf8_bom = "\xEF\xBB\xBF";

bool is_blank(char c) { return c == ' ' || c == '\t'; }

std::string_view trim(std::string_view text) {
  while (!text.empty() && is_blank(text.front())) text.remove_prefix(1);
  while (!text.empty() && is_blank(text.back())) text.remove_suffix(1);
  return text;
}

// The name of a "[section]" line.
std::optional<std::string_view> section_of(std::string_view line) {
  line = trim(line);
  if (line.size() < 2 || line.front() != '[') return std::nullopt;
  const std::size_t close = line.find(']');
  if (close == std::string_view::npos) return std::nullopt;
  return trim(line.substr(1, close - 1));
}

// A "key=value" line; comments (";") and lines without "=" or without a key are not keys.
std::optional<IniEntry> key_of(std::string_view line) {
  const std::string_view trimmed = trim(line);
  if (trimmed.empty() || trimmed.front() == ';' || trimmed.front() == '[') return std::nullopt;
  const std::size_t equals = line.find('=');
  if (equals == std::string_view::npos) return std::nullopt;
  const std::string_view key = trim(line.substr(0, equals));
  if (key.empty()) return std::nullopt;
  return IniEntry{key, trim(line.substr(equals + 1))};
}

// One line with its own line end ("\r\n", "\n", "\r", or "" for a last line without one).
struct Line {
  std::string_view text;
  std::string_view end;
};

// The text after its byte-order mark, if it has one.
std::string_view body_of(std::string_view text) {
  if (text.substr(0, utf8_bom.size()) == utf8_bom) text.remove_prefix(utf8_bom.size());
  return text;
}

// Takes the first line off the body. A lone CR ends a line as LF and CR LF do: a file from an
// editor that writes CR alone is lines, not one long line.
Line take_line(std::string_view& body) {
  const std::size_t stop = body.find_first_of("\r\n");
  Line line;
  if (stop == std::string_view::npos) {
    line.text = body;
    body = {};
    return line;
  }
  const std::size_t end_length = body[stop] == '\r' && stop + 1 < body.size() && body[stop + 1] == '\n' ? 2 : 1;
  line.text = body.substr(0, stop);
  line.end = body.substr(stop, end_length);
  body.remove_prefix(stop + end_length);
  return line;
}

// The line end for new lines: the text's first one, LF for a text without any.
std::string_view first_end(std::string_view text) {
  for (std::string_view body = body_of(text); !body.empty();)
    if (const Line line = take_line(body); !line.end.empty()) return line.end;
  return "\n";
}

// Calls f(line, inside) for every line in order, where inside tells whether the line belongs to the
// section (its header included).
template <class F>
void scan(std::string_view text, std::string_view section, F&& f) {
  bool inside = false;
  for (std::string_view body = body_of(text); !body.empty();) {
    const Line line = take_line(body);
    if (auto name = section_of(line.text)) inside = IniSameName(*name, section);
    f(line, inside);
  }
}

bool fits_on_a_line(std::string_view text) { return text.find_first_of("\r\n") == std::string_view::npos; }

}  // namespace

bool IniSameName(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
  for (std::size_t i = 0; i < a.size(); ++i)
    if (lower(a[i]) != lower(b[i])) return false;
  return true;
}

std::optional<std::string_view> IniRead(std::string_view text, std::string_view section, std::string_view key) {
  std::optional<std::string_view> found;
  scan(text, section, [&](const Line& line, bool inside) {
    if (!inside || found) return;
    if (auto entry = key_of(line.text); entry && IniSameName(entry->key, key)) found = entry->value;
  });
  return found;
}

std::string IniReadString(std::string_view text, std::string_view section, std::string_view key,
                          std::string_view default_value) {
  return std::string(IniRead(text, section, key).value_or(default_value));
}

std::vector<IniEntry> IniSectionEntries(std::string_view text, std::string_view section) {
  std::vector<IniEntry> entries;
  scan(text, section, [&](const Line& line, bool inside) {
    if (!inside) return;
    if (auto entry = key_of(line.text)) entries.push_back(*entry);
  });
  return entries;
}

bool IniWritable(std::string_view section, std::string_view key, std::string_view value) {
  return fits_on_a_line(section) && fits_on_a_line(key) && fits_on_a_line(value) &&
         key.find('=') == std::string_view::npos && !trim(key).empty();
}

std::string IniWrite(std::string_view text, std::string_view section, std::string_view key, std::string_view value) {
  std::string line_text(key);
  line_text += '=';
  line_text += value;
  // Where the key stands in its section, or where a new one goes: behind the section's last line
  // that holds anything, before the blank lines that part it from the next section.
  std::optional<std::size_t> header, insert;
  std::size_t offset = text.size() - body_of(text).size();
  for (std::string_view body = body_of(text); !body.empty();) {
    const Line line = take_line(body);
    const std::size_t next = offset + line.text.size() + line.end.size();
    if (auto name = section_of(line.text)) {
      if (header) break;
      if (IniSameName(*name, section)) {
        header = offset;
        insert = next;
      }
    } else if (header) {
      if (auto entry = key_of(line.text); entry && IniSameName(entry->key, key)) {
        std::string out(text.substr(0, offset));
        out += line_text;
        out += line.end;
        out += text.substr(next);
        return out;
      }
      if (!trim(line.text).empty()) insert = next;
    }
    offset = next;
  }
  if (!header) return IniAppendSection(text, section, {{key, value}});
  // The line before the new one may be the last one, without an end.
  std::string out(text.substr(0, *insert));
  const std::string_view end = first_end(text);
  if (!out.empty() && out.back() != '\n' && out.back() != '\r') out += end;
  out += line_text;
  out += end;
  out += text.substr(*insert);
  return out;
}

std::optional<std::string> IniEraseSection(std::string_view text, std::string_view section) {
  std::string kept(text.substr(0, text.size() - body_of(text).size()));
  kept.reserve(text.size());
  bool erased = false;
  scan(text, section, [&](const Line& line, bool inside) {
    if (inside) {
      erased = true;
      return;
    }
    kept += line.text;
    kept += line.end;
  });
  if (!erased) return std::nullopt;
  return kept;
}

std::string IniAppendSection(std::string_view text, std::string_view section,
                             const std::vector<std::pair<std::string_view, std::string_view>>& entries) {
  std::string content(text);
  const std::string end(first_end(content));
  const std::size_t body_start = content.size() - body_of(content).size();
  if (body_start < content.size()) {
    if (content.back() != '\n' && content.back() != '\r') content += end;
    std::string_view before = std::string_view(content).substr(body_start);
    // The last line's text: what stands between the two last line ends.
    before.remove_suffix(before.size() >= 2 && before.substr(before.size() - 2) == "\r\n" ? 2 : 1);
    const std::size_t stop = before.find_last_of("\r\n");
    if (!trim(stop == std::string_view::npos ? before : before.substr(stop + 1)).empty()) content += end;
  }
  content += '[';
  content += section;
  content += ']';
  content += end;
  for (const auto& [key, value] : entries) {
    content += key;
    content += '=';
    content += value;
    content += end;
  }
  return content;
}

std::optional<std::int32_t> ProfileInteger(std::string_view text) {
  std::string buffer;
  if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
    buffer = "$";
    buffer += text.substr(2);
    text = buffer;
  }
  std::size_t i = 0;
  while (i < text.size() && text[i] == ' ') ++i;
  if (i == text.size()) return std::nullopt;

  if (text[i] == '$') {
    if (++i == text.size()) return std::nullopt;
    std::uint64_t value = 0;
    for (; i < text.size(); ++i) {
      const char c = text[i];
      int digit;
      if (c >= '0' && c <= '9') digit = c - '0';
      else if (c >= 'a' && c <= 'f') digit = c - 'a' + 10;
      else if (c >= 'A' && c <= 'F') digit = c - 'A' + 10;
      else return std::nullopt;
      value = value * 16 + static_cast<std::uint64_t>(digit);
      if (value > 0xFFFFFFFFu) return std::nullopt;
    }
    return static_cast<std::int32_t>(static_cast<std::uint32_t>(value));
  }

  bool negative = false;
  if (text[i] == '+' || text[i] == '-') negative = text[i++] == '-';
  if (i == text.size()) return std::nullopt;
  std::int64_t value = 0;
  for (; i < text.size(); ++i) {
    const char c = text[i];
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + (c - '0');
    if (value > std::int64_t{INT32_MAX} + 1) return std::nullopt;
  }
  if (negative) value = -value;
  if (value > INT32_MAX) return std::nullopt;
  return static_cast<std::int32_t>(value);
}

bool ProfileBool(std::string_view text, bool default_value) {
  const std::optional<std::int32_t> value = ProfileInteger(text);
  return value ? *value != 0 : default_value;
}
