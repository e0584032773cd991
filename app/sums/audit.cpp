// The audit engine: entries keyed by the file they name and by a value, each walked file looked up
// by its place first, then by its values.
#include "app/sums/audit.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>

namespace {

const std::string& current_folder() {
  static const std::string folder = [] {
    std::error_code error;
    return std::filesystem::current_path(error).string();
  }();
  return folder;
}

bool nothing_at(const std::string& name) {
  struct stat info {};
  return ::lstat(name.c_str(), &info) != 0 && errno == ENOENT;
}

std::string value_key(Algorithm algorithm, const AlgorithmValue& value) {
  std::string key(1, static_cast<char>(algorithm));
  for (std::uint8_t byte : value.held()) key += static_cast<char>(byte);
  return key;
}

bool under(const std::string& key, const std::string& folder) {
  if (key == folder) return true;
  if (folder == "/") return true;
  return key.size() > folder.size() && key.starts_with(folder) && key[folder.size()] == '/';
}

std::string counted(std::size_t count, const char* one, const char* many) {
  return "WARNING: " + std::to_string(count) + " " + (count == 1 ? one : many);
}

}  // namespace

std::string PathKey(const std::string& name) {
  std::filesystem::path path(name);
  if (!path.is_absolute()) path = std::filesystem::path(current_folder()) / path;
  std::string key = path.lexically_normal().string();
  while (key.size() > 1 && key.back() == '/') key.pop_back();
  return key;
}

SumAudit::SumAudit(const std::string& sum_file, const std::vector<std::string>& scope, NameLookup names)
    : names_(names), sum_file_key_(PathKey(sum_file)) {
  for (const std::string& path : scope) scope_keys_.push_back(PathKey(path));
}

void SumAudit::Add(const SumFile& piece) {
  std::error_code error;
  const bool elsewhere = !piece.folder.empty() && piece.folder != "." &&
                         !std::filesystem::equivalent(piece.folder, ".", error);
  summary_.improper += piece.improper.size();
  for (const SumEntry& entry : piece.entries) {
    // As the check: the current folder's file where there is one; else the one beside the list.
    // A name found in neither place is taken where it lies in the PATHs audited, beside the list
    // first (where it was made), else in the current folder; in neither, beside the list.
    const auto in_scope = [&](const std::string& key) {
      return std::any_of(scope_keys_.begin(), scope_keys_.end(),
                         [&](const std::string& folder) { return under(key, folder); });
    };
    const bool current_first = names_ == NameLookup::CurrentFolderFirst;
    bool beside = !current_first || (elsewhere && entry.path != entry.name && nothing_at(entry.name));
    if (current_first && beside && nothing_at(entry.path) && !in_scope(PathKey(entry.path)) &&
        in_scope(PathKey(entry.name)))
      beside = false;
    // A joined name is shown without the "./" its listed form may have ("tree/./a" as "tree/a").
    const std::string shown = beside ? std::filesystem::path(entry.path).lexically_normal().string() : entry.name;
    std::string key = PathKey(shown);
    const auto [place, added] = by_key_.try_emplace(key, entries_.size());
    if (added) {
      Entry fresh;
      fresh.shown = shown;
      fresh.in_scope = in_scope(key);
      fresh.key = std::move(key);
      entries_.push_back(std::move(fresh));
    }
    Entry& target = entries_[place->second];
    for (const SumValue& value : entry.values) {
      target.values.push_back(value);
      for (const SumChoice& choice : value.choices) selected_.set(choice.algorithm);
    }
  }
}

void SumAudit::Prepare(const std::vector<std::string>& walked) {
  if (selected_.empty()) selected_.set(Algorithm::CRC32);
  for (const std::string& name : walked)
    if (const auto found = by_key_.find(PathKey(name)); found != by_key_.end()) entries_[found->second].named = true;
  for (std::size_t i = 0; i < entries_.size(); ++i) {
    const Entry& entry = entries_[i];
    if (entry.values.empty()) continue;
    for (const SumChoice& choice : entry.values.front().choices) {
      by_value_[value_key(choice.algorithm, choice.value)].push_back(i);
      index_algorithms_.set(choice.algorithm);
    }
  }
}

bool SumAudit::matches(const Entry& entry, const FileResult& result) const {
  return std::all_of(entry.values.begin(), entry.values.end(), [&](const SumValue& value) {
    return std::any_of(value.choices.begin(), value.choices.end(), [&](const SumChoice& choice) {
      return result.selected.has(choice.algorithm) &&
             std::ranges::equal(result.value(choice.algorithm).held(), choice.value.held());
    });
  });
}

AuditLine SumAudit::Take(const FileResult& result) {
  AuditLine line;
  line.name = result.name;
  line.error = result.error;
  const auto listed = by_key_.find(PathKey(result.name));
  if (result.error != FileError::None) {
    line.verdict = result.error == FileError::Stopped ? AuditVerdict::Stopped : AuditVerdict::Unreadable;
    ++(line.verdict == AuditVerdict::Stopped ? summary_.not_checked : summary_.unreadable);
    return line;
  }
  if (listed != by_key_.end()) {
    line.verdict = matches(entries_[listed->second], result) ? AuditVerdict::OK : AuditVerdict::Changed;
    ++(line.verdict == AuditVerdict::OK ? summary_.ok : summary_.changed);
    return line;
  }
  // The entries with these values whose own file the walk does not list: gone, or out of the
  // PATHs. An entry that matches is looked for once, however many of its choices are indexed.
  std::vector<std::size_t> origins;
  for (const AlgorithmInfo& row : Algorithms()) {
    if (!index_algorithms_.has(row.algorithm) || !result.selected.has(row.algorithm)) continue;
    const auto bucket = by_value_.find(value_key(row.algorithm, result.value(row.algorithm)));
    if (bucket == by_value_.end()) continue;
    for (const std::size_t index : bucket->second)
      if (!entries_[index].named && matches(entries_[index], result) &&
          std::find(origins.begin(), origins.end(), index) == origins.end())
        origins.push_back(index);
  }
  if (origins.empty()) {
    line.verdict = AuditVerdict::New;
    ++summary_.added;
    return line;
  }
  std::sort(origins.begin(), origins.end());
  // Several files with the same content moved: each names an entry of its own while there are.
  const auto free = std::find_if(origins.begin(), origins.end(), [&](std::size_t i) { return !entries_[i].claimed; });
  Entry& origin = entries_[free != origins.end() ? *free : origins.front()];
  origin.claimed = true;
  line.verdict = AuditVerdict::Moved;
  line.from = origin.shown;
  line.same_values = origins.size();
  ++summary_.moved;
  return line;
}

std::vector<AuditLine> SumAudit::Missing() {
  std::vector<AuditLine> lines;
  for (const Entry& entry : entries_) {
    // A list that names itself (written by "sha256sum * > SUMS") is not missing its own line.
    if (!entry.in_scope || entry.named || entry.claimed || entry.key == sum_file_key_) continue;
    AuditLine line;
    line.name = entry.shown;
    line.verdict = AuditVerdict::Missing;
    lines.push_back(std::move(line));
    ++summary_.missing;
  }
  return lines;
}

std::string AuditLineText(const AuditLine& line, NameStyle style) {
  // The fixed words hold nothing that is escaped, so the whole line escapes as one name would.
  std::string text = line.name;
  switch (line.verdict) {
    case AuditVerdict::OK: text += ": OK"; break;
    case AuditVerdict::Changed: text += ": CHANGED"; break;
    case AuditVerdict::Moved:
      text += ": MOVED from " + line.from;
      if (line.same_values > 1)
        text += " (and " + std::to_string(line.same_values - 1) +
                (line.same_values == 2 ? " other" : " others") + " with these values)";
      break;
    case AuditVerdict::New: text += ": NEW"; break;
    case AuditVerdict::Missing: text += ": MISSING"; break;
    case AuditVerdict::Unreadable: text += ": FAILED open or read"; break;
    case AuditVerdict::Stopped: text += ": not checked (stopped)"; break;
  }
  return ShownName(text, style);
}

std::vector<std::string> AuditSummaryLines(const AuditSummary& summary) {
  std::vector<std::string> lines;
  if (summary.improper != 0)
    lines.push_back(counted(summary.improper, "line is improperly formatted", "lines are improperly formatted"));
  if (summary.unreadable != 0)
    lines.push_back(counted(summary.unreadable, "file could not be read", "files could not be read"));
  if (summary.changed != 0) lines.push_back(counted(summary.changed, "file CHANGED", "files CHANGED"));
  if (summary.moved != 0) lines.push_back(counted(summary.moved, "file MOVED", "files MOVED"));
  if (summary.added != 0) lines.push_back(counted(summary.added, "file NEW", "files NEW"));
  if (summary.missing != 0) lines.push_back(counted(summary.missing, "listed file MISSING", "listed files MISSING"));
  if (summary.not_checked != 0)
    lines.push_back(counted(summary.not_checked, "file was not checked (stopped)", "files were not checked (stopped)"));
  return lines;
}

bool AuditPassed(const AuditSummary& summary) {
  return summary.changed == 0 && summary.moved == 0 && summary.added == 0 && summary.missing == 0 &&
         summary.unreadable == 0 && summary.not_checked == 0;
}
