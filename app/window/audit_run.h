// The window's audit of a folder against a sum file, without Qt: the sum file read, the folder
// walked as quorvel-cli -r walks it (names sorted byte-wise, depth first, links to folders not
// followed), the audit made ready for the run queue.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "app/sums/audit.h"

struct PreparedAudit {
  std::unique_ptr<SumAudit> audit;
  // The files to read, in the walk's order, the sum file left out.
  std::vector<std::string> files;
  // Why nothing can be audited (the sum file cannot be read), else empty.
  std::string error;
};

// Names are looked up beside the sum file: the window has no current folder a user chose.
PreparedAudit PrepareAudit(const std::string& sum_file, const std::string& folder);

// The files under the folder, as "folder/sub/name".
std::vector<std::string> WalkFolder(const std::string& folder);
