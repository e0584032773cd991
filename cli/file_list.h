// The names the command line reports: its operands and the lists read with --files-from, each
// directory walked (with --recursive) into the files under it.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <sys/types.h>
#include <utility>
#include <vector>

// Splits a list of names, one a line or separated by NUL bytes; empty names are skipped.
std::vector<std::string> SplitNames(std::string_view text, char separator);

class FileLister {
 public:
  // recursive: a directory is walked; follow_links: symbolic links to directories are walked too.
  FileLister(bool recursive, bool follow_links) : recursive_(recursive), follow_links_(follow_links) {}

  // Adds the name, or, for a directory when walking, the names under it: names sorted byte-wise,
  // depth first, as "dir/sub/name". A symbolic link to a file is listed as any file; one to a
  // directory is skipped unless links are followed; a directory already on the path it is reached
  // by (a loop of links or mounts) is skipped with a note.
  void Add(const std::string& name);

  const std::vector<std::string>& names() const { return names_; }
  // Whether names()[index] is a directory that could not be read: its block says it could not be
  // opened (the report itself would take a directory for a file not found).
  bool unreadable(std::size_t index) const;
  // What was skipped and why, for standard error.
  const std::vector<std::string>& notes() const { return notes_; }

 private:
  void walk(const std::string& path, dev_t device, ino_t inode);
  void list_unreadable(const std::string& path);

  bool recursive_;
  bool follow_links_;
  std::vector<std::string> names_;
  std::vector<std::size_t> unreadable_;
  std::vector<std::string> notes_;
  // The directories from the walk's start down to the one being listed.
  std::vector<std::pair<dev_t, ino_t>> path_;
};
