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
  void Queue(std::string name) { queued_.push_back({std::move(name), Kind::Name}); }
  // The same for a name that is no folder, whose kind a stat has just told (see GivenName): it
  // is listed as it stands, and the reading asks no stat of its own.
  void QueueKnown(std::string name, mode_t mode);
  // The same for a name given as a stream (standard input "-", a pipe or FIFO named on the
  // command line): listed as it stands, never walked, and read to its end (see GivenStream).
  void QueueStream(std::string name) {
    queued_.push_back({std::move(name), Kind::Stream});
    ++streams_;
  }
  // The same for a list of names open on fd (taken over, closed when read; standard input is
  // left open), each name added in turn as it is read, so that a writer's names (find | ...) are
  // read while it still writes and the list is never held whole. Names are ended by separator; a
  // line of a list of lines that holds a NUL byte is no name: it is refused with a note. A read
  // error ends the list with a note, and list_failed() tells it.
  void QueueList(std::string list, int fd, char separator) {
    Queued queued{std::move(list), Kind::List};
    queued.fd = fd;
    queued.separator = separator;
    queued_.push_back(std::move(queued));
  }
  bool list_failed() const { return list_failed_; }
  // Told true before a read of a list that would wait for its writer (nothing to read yet), and
  // false once it has read.
  void set_waiting(std::function<void(bool waiting)> waiting) { waiting_ = std::move(waiting); }
  // Without a walk, a folder among the names gets a note (a hint that -r reads it).
  void HintFolders() { hint_folders_ = true; }
  // The same hint, the folders told by the reading instead of a stat of each name here (the
  // reading's existence test finds a folder all the same): NotesWith puts their notes where the
  // stat would have.
  void HintFoldersWhenRead() { hint_folders_ = hints_when_read_ = true; }
  // notes() with the hint of each folder the reading found, given as {file index, name} in the
  // files' order, each before the notes taken after its file was listed.
  std::vector<std::string> NotesWith(const std::vector<std::pair<std::size_t, std::string>>& folders) const;
  // Every name given (queued, or read from a list) is appended to names as it is added.
  void KeepGivenNames(std::vector<std::string>* names) { given_names_ = names; }
  // The names queued as streams: two of them may be one stream ("-" twice, "-" and /dev/stdin),
  // read in turn only when read one after another.
  std::size_t streams() const { return streams_; }
  void AddQueued(const std::function<void(const FileJob&)>& each_file = {});

  const std::vector<FileJob>& files() const { return files_; }
  // Empties files() and keeps none of the files listed from now on: each is only handed to
  // AddQueued's each_file, so that a run that takes them as they come (a list of millions of
  // names) holds none of them here.
  void LetGoOfFiles() {
    files_ = {};
    keep_files_ = false;
  }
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
  static std::string folder_hint(const std::string& name);
  void add_file(FileJob file);

  bool recursive_;
  bool follow_links_;
  int listers_;
  // The walk's start is on a kernel file system: the walk goes on into any under it.
  bool pseudo_allowed_ = false;
  bool refused_ = false;
  bool list_failed_ = false;
  bool hint_folders_ = false;
  bool hints_when_read_ = false;
  // For each note, the count of files listed before it was taken (see NotesWith).
  std::vector<std::size_t> note_positions_;
  std::vector<std::string>* given_names_ = nullptr;
  std::size_t streams_ = 0;
  std::vector<FileJob> files_;
  bool keep_files_ = true;
  // The files listed so far, kept or not (the numbers unreadable() takes).
  std::size_t files_listed_ = 0;
  enum class Kind : std::uint8_t { Name, Stream, List };
  struct Queued {
    std::string name;
    Kind kind;
    int fd = -1;
    char separator = '\n';
    std::shared_ptr<ListedFile> known = nullptr;  // see QueueKnown
  };
  // Reads the list and adds its names.
  void add_list(const Queued& list);
  // Adds a name, with its hint where it is a folder not walked.
  void add_named(const std::string& name);
  std::vector<Queued> queued_;
  std::function<void(const FileJob&)> each_file_;
  std::function<void(bool)> waiting_;
  std::vector<std::size_t> unreadable_;
  std::vector<std::string> notes_;
  // The folders from the walk's start down to the one being listed.
  std::vector<Frame> frames_;
};
