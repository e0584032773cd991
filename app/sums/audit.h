// The audit of a tree against a sum file: which files are as listed, changed, moved (another
// name, the values of a listed file not seen at its own name), new, and which listed files are
// missing. The sum file is taken a piece at a time; its entries are held (by place and by value)
// for the matching, the files are given in the walk's order and judged one at a time.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

#include "app/core/report.h"
#include "app/sums/check.h"
#include "app/sums/escape.h"
#include "app/sums/sum_file.h"

enum class AuditVerdict : std::uint8_t { OK, Changed, Moved, New, Missing, Unreadable, Stopped };

struct AuditLine {
  // The file's name as walked; for a missing entry, its name as the check shows it.
  std::string name;
  AuditVerdict verdict = AuditVerdict::OK;
  // Moved: the entry it matched, as the check shows its name, and how many entries not seen at
  // their own names have these values (1 and more).
  std::string from;
  std::size_t same_values = 0;
  // Unreadable, Stopped: why.
  FileError error = FileError::None;
};

struct AuditSummary {
  std::size_t ok = 0, changed = 0, moved = 0, added = 0, missing = 0, unreadable = 0, not_checked = 0;
  std::size_t improper = 0;
};

// The file behind a name: the path as a key, absolute and lexically normal (no ".", "..", "//" or
// trailing "/"), against the current folder. No link is resolved: a tree is audited by the names
// its walk gives.
std::string PathKey(const std::string& name);

class SumAudit {
 public:
  // scope: the PATHs walked; an entry is in scope when its file lies under one of them (or is one).
  // names: where relative names are looked for (a window has no current folder a user chose).
  SumAudit(const std::string& sum_file, const std::vector<std::string>& scope,
           NameLookup names = NameLookup::CurrentFolderFirst);

  // Takes a piece of the sum file (SumReader::Next). Entries whose names come to the same file
  // (one line per algorithm, as rhash --bsd writes them) are one entry with all their values.
  // Names are resolved as the check resolves them: in the current folder first; beside the sum
  // file where nothing is in the current folder by that name. A name found in neither place is
  // taken where it lies under the PATHs, beside the sum file first (where the list was made),
  // else in the current folder (as hashdeep -l writes names); under neither, beside the sum file.
  void Add(const SumFile& piece);
  // Every algorithm the entries' values may be of: the files are read with these (after Prepare,
  // CRC32 where the list has no entry, so that a file is still read whole to tell it readable).
  const AlgorithmSet& selected() const { return selected_; }
  std::size_t entries() const { return entries_.size(); }

  // Whether the walked name is the sum file itself (never audited, never added).
  bool IsSumFile(const std::string& name) const { return PathKey(name) == sum_file_key_; }
  // Whether an entry names the walked file.
  bool Lists(const std::string& name) const { return by_key_.contains(PathKey(name)); }

  // Before the first Take: the names the walk listed, so that an entry whose file is among them
  // is never the origin of a move.
  void Prepare(const std::vector<std::string>& walked);
  // The line of a walked file, given in the walk's order.
  AuditLine Take(const FileResult& result);
  // After the last Take: the entries in scope whose file was not seen and did not move, in the
  // sum file's order.
  std::vector<AuditLine> Missing();
  const AuditSummary& summary() const { return summary_; }

 private:
  struct Entry {
    std::string shown;
    std::string key;
    std::vector<SumValue> values;
    bool in_scope = false;
    // Its file is among the walked names.
    bool named = false;
    // A walked file said it moved from here.
    bool claimed = false;
  };
  bool matches(const Entry& entry, const FileResult& result) const;

  NameLookup names_;
  std::string sum_file_key_;
  std::vector<std::string> scope_keys_;
  std::vector<Entry> entries_;
  std::unordered_map<std::string, std::size_t> by_key_;
  // Entries by one of their values (the first one's choices): the algorithm's byte, then the
  // bytes as held.
  std::unordered_map<std::string, std::vector<std::size_t>> by_value_;
  AlgorithmSet selected_;
  AlgorithmSet index_algorithms_;
  AuditSummary summary_;
};

// "NAME: OK", "NAME: CHANGED", "NAME: MOVED from OLD", "NAME: MOVED from OLD (and 2 others with
// these values)", "NAME: NEW", "NAME: MISSING", "NAME: FAILED open or read"; no line end. A line
// with a name that holds a line feed or carriage return starts with "\" and escapes both names,
// as the check's verdicts do.
std::string AuditLineText(const AuditLine& line, NameStyle style = NameStyle::Plain);

// The summary for standard error, one text per line, without the program's name: the counts that
// are not 0 of changed, moved, new, missing and unreadable files and improperly formatted lines.
std::vector<std::string> AuditSummaryLines(const AuditSummary& summary);

// True when every file was as listed and nothing is missing or new.
bool AuditPassed(const AuditSummary& summary);
