// Reader for the known-answer files in tests/data/vectors: "[NAME]" sections of "In = hex" and
// "Out = hex" line pairs, "#" comments.
#pragma once

#include <fstream>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

#include "tests/support/bytes.h"

namespace test_support {

// Loads known answers into lists by section, each in file order, for tests to compare with
// computed values. The reader goes line by line, holding the current section and a pending input
// until its output line completes the row.
struct KnownAnswer {
  Bytes in;
  Bytes out;
  // Where the In line stands, counted from 1, for failure messages.
  int line = 0;
};

inline std::string vector_path(const std::string& file) { return std::string(QUORVEL_TEST_DATA) + "/vectors/" + file; }

// Every section of one file, by name.
inline std::map<std::string, std::vector<KnownAnswer>> read_vector_file(const std::string& file) {
  std::ifstream in(vector_path(file));
  if (!in) throw std::runtime_error("cannot open " + vector_path(file));
  std::map<std::string, std::vector<KnownAnswer>> sections;
  std::string section, line;
  KnownAnswer pending;
  bool have_in = false;
  int number = 0;
  auto value_of = [](const std::string& l) {
    std::string v = l.substr(l.find('=') + 1);
    // With nothing after the sign this leaves an empty string, which from_hex turns into the empty
    // message.
    v.erase(0, v.find_first_not_of(" \t"));
    v.erase(v.find_last_not_of(" \t\r") + 1);
    return v;
  };
  while (std::getline(in, line)) {
    ++number;
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.empty() || line[0] == '#') continue;
    if (line[0] == '[') {
      section = line.substr(1, line.find(']') - 1);
      continue;
    }
    if (line.rfind("In", 0) == 0) {
      pending = KnownAnswer{from_hex(value_of(line)), {}, number};
      have_in = true;
    } else if (line.rfind("Out", 0) == 0 && have_in) {
      pending.out = from_hex(value_of(line));
      sections[section].push_back(pending);
      // Each input is used once: a second Out without a new In is skipped.
      have_in = false;
    }
  }
  return sections;
}

}  // namespace test_support
