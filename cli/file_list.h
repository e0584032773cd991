// The names the command line reports: its operands and the lists read with --files-from, each
// directory walked (with --recursive) into the files under it.
#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <sys/stat.h>
#include <sys/types.h>
#include <utility>
#include <vector>

#include "app/core/runner.h"

class WalkedFolder;

// Splits a list of names, one a line or separated by NUL bytes; empty names are skipped. With a
// line end as separator, a line that holds a NUL byte is no name: it is left out and its number
// (from 1) added to refused_lines where given.
std::vector<std::string> SplitNames(std::string_view text, char separator,
                                    std::vector<std::size_t>* refused_lines = nullptr);

class FileLister {
 public:
  // recursive: a directory is walked; follow_links: symbolic links to directories are walked too;
  // listers: threads that list folders at once (1: the walking thread alone). The order of the
  // files is the same whatever their number.
  FileLister(bool recursive, bool follow_links, int listers = 1)
      : recursive_(recursive), follow_links_(follow_links), listers_(listers) {}

  // Adds the name, or, for a directory when walking, the files under it: names sorted byte-wise,
  // depth first, as "dir/sub/name". A symbolic link to a file is listed as any file; one to a
  // directory is skipped unless links are followed; a directory already on the path it is reached
  // by (a loop of links or mounts) is skipped with a note, and so is a kernel file system (proc,
  // sysfs, ...) the walk would enter, unless the directory named is on one. The walk goes by
  // descriptors: each folder opened relative to its parent's, each file later relative to its
  // folder's (see ListedFile), so that no link swapped in leads out of the tree, at any depth.
  void Add(const std::string& name);
  // Keeps a name for AddQueued, which adds the names kept in turn, calling each_file for every
  // file as it is listed: the files are read while the walk goes on.
  void Queue(std::string name) { queued_.push_back(std::move(name)); }
  void AddQueued(const std::function<void(const FileJob&)>& each_file = {});

  const std::vector<FileJob>& files() const { return files_; }
  // Whether files()[index] is a directory that could not be read: its block says it could not be
  // opened (the report itself would take a directory for a file not found).
  bool unreadable(std::size_t index) const;
  // A name refused from a list (it held a NUL byte): the run ends with the status of a file in
  // error.
  void Refuse() { refused_ = true; }
  bool refused() const { return refused_; }
  // What was skipped and why, for standard error.
  const std::vector<std::string>& notes() const { return notes_; }

 private:
  struct Entry {
    std::string name;
    unsigned char type;
  };
  // A folder being listed: its entries, sorted, and the next one to look at.
  struct Frame {
    std::shared_ptr<WalkedFolder> folder;
    std::string path;
    std::vector<Entry> entries;
    std::size_t next = 0;
    bool failed = false;  // the listing ended in an error: the folder is reported unreadable
  };

  void walk(const std::string& path, int fd);
  // The same walk with folders listed ahead on listers_ threads (see FolderPool in file_list.cpp),
  // from the start open on fd (info its fstat).
  void walk_parallel(const std::string& path, int fd, const struct stat& info);
  // Opens the folder `leaf` of the deepest frame and pushes it, or tells why not.
  void enter(const std::string& path, const std::string& leaf, bool through_link);
  // Lists the folder open on fd (info its fstat) and makes it the deepest frame.
  void push(std::shared_ptr<WalkedFolder> parent, std::string path, int fd, const struct stat& info);
  void list_unreadable(const std::string& path);
  void add_file(FileJob file);

  bool recursive_;
  bool follow_links_;
  int listers_;
  // The walk's start is on a kernel file system: the walk goes on into any under it.
  bool pseudo_allowed_ = false;
  bool refused_ = false;
  std::vector<FileJob> files_;
  std::vector<std::string> queued_;
  std::function<void(const FileJob&)> each_file_;
  std::vector<std::size_t> unreadable_;
  std::vector<std::string> notes_;
  // The folders from the walk's start down to the one being listed.
  std::vector<Frame> frames_;
};
