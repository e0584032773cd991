// The window's audit: the sum file streamed into the audit, the folder walked, the audit prepared.
#include "app/window/audit_run.h"

#include <algorithm>
#include <filesystem>

namespace {

// Builds an audit and the list of files it is to read. The sum file comes first, and a failure to
// read it ends the work before the folder is walked. The walk recurses through sorted folders and
// reports no errors: a folder that cannot be opened adds no names.
void walk_into(const std::filesystem::path& folder, std::vector<std::string>& files) {
  std::error_code error;
  std::vector<std::filesystem::directory_entry> entries;
  for (std::filesystem::directory_iterator it(folder, error), end; !error && it != end; it.increment(error))
    entries.push_back(*it);
  // The directory iterator gives no fixed order; sorting makes the run's order repeatable.
  std::sort(entries.begin(), entries.end(), [](const auto& a, const auto& b) {
    return a.path().filename().native() < b.path().filename().native();
  });
  for (const auto& entry : entries) {
    std::error_code ignored;
    // A link to a folder fails this test, and the next one, which follows links, drops it. A link
    // to a file is listed.
    if (entry.is_symlink(ignored) ? false : entry.is_directory(ignored))
      walk_into(entry.path(), files);
    else if (!entry.is_directory(ignored))
      files.push_back(entry.path().string());
  }
}

}  // namespace

std::vector<std::string> WalkFolder(const std::string& folder) {
  std::vector<std::string> files;
  // Trailing slashes are cut so that "/data/" gives "/data/x" and not "/data//x"; a lone "/"
  // stays.
  std::string start = folder;
  while (start.size() > 1 && start.back() == '/') start.pop_back();
  walk_into(start, files);
  return files;
}

PreparedAudit PrepareAudit(const std::string& sum_file, const std::string& folder) {
  PreparedAudit prepared;
  prepared.audit = std::make_unique<SumAudit>(sum_file, std::vector<std::string>{folder}, NameLookup::BesideSumFile);
  SumReader reader(sum_file);
  while (true) {
    prepared.audit->Add(reader.Next(4096));
    // Checked before done(), so a failed read is not taken for the end. The audit is then already
    // set but unprepared, and callers must look at error first.
    if (!reader.error().empty()) {
      prepared.error = reader.source() + ": " + reader.error();
      return prepared;
    }
    if (reader.done()) break;
  }
  for (std::string& name : WalkFolder(folder))
    if (!prepared.audit->IsSumFile(name)) prepared.files.push_back(std::move(name));
  prepared.audit->Prepare(prepared.files);
  return prepared;
}
