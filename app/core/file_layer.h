// The file layer the report reads through: existence test, read-only open, size query, block read
// and close, each giving a status (0 for success, else an errno value) that no caller may drop
// unseen. POSIX underneath; tests put a fake in its place to produce the faults a real disk will
// not produce on demand.
#pragma once

#include <atomic>
#include <cstdint>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <sys/types.h>

// What tells that a file changed while it was read: its size and modification time.
struct FileStamp {
  std::int64_t size = 0;
  std::int64_t modified_ns = 0;
  bool operator==(const FileStamp&) const = default;
};

struct FileHandle {
  int fd = -1;
  // Set for a file larger than the page cache can hold, or a large one it mostly does not hold:
  // the pages read are dropped behind us.
  bool drop_behind = false;
  // Clear for a file whose size says nothing about its content (procfs, sysfs and their kind).
  bool size_is_real = true;
  // The stamp of a regular file as the open found it, so that neither the size query nor the
  // first stamp costs a call of its own.
  bool opened_known = false;
  FileStamp opened;
};

// The size FileSize gives for a file that has no real size: it is read to its end.
inline constexpr std::int64_t UnknownSize = -1;

// A folder the walk reached, held by descriptor so that what is under it is opened relative to
// it and never through a path in which a folder swapped for a link could lead elsewhere. Only a
// bounded number of folders keep their descriptors open at once (a deep or wide tree would pass
// the descriptor limit), the ones opened longest ago and not in use closed first (the files are
// read in the walk's order, so those are the ones done with); one whose descriptor was closed is reached again from its parent by its
// name, without following a link unless the walk follows them, and taken only when it is still
// the folder listed (same device and inode). The walk's start is reached again by its path.
// Shared by the walk and the reading threads.
class WalkedFolder {
 public:
  // The walk's start, opened by path as named (links followed); fd is its open descriptor.
  static std::shared_ptr<WalkedFolder> Start(std::string path, int fd, dev_t device, ino_t inode);
  // A folder under parent by its name there; fd is its open descriptor, as the walk opened it.
  // (Without a parent, the walk's start: leaf is then its path.)
  static std::shared_ptr<WalkedFolder> Under(std::shared_ptr<WalkedFolder> parent, std::string leaf, int fd,
                                             dev_t device, ino_t inode, bool follow_links);
  ~WalkedFolder();
  WalkedFolder(const WalkedFolder&) = delete;
  WalkedFolder& operator=(const WalkedFolder&) = delete;

  // The descriptor, opened again where it was closed, and kept open until Release; -1 with an
  // errno value in error where the folder cannot be reached as the one listed.
  int Acquire(int& error);
  void Release();

  dev_t device() const { return device_; }
  ino_t inode() const { return inode_; }

  // Folders with an open descriptor at most, beyond those in use; for tests.
  static void SetOpenLimit(std::size_t limit);
  // Called between a folder's listing and the open of an entry of it; for tests that change the
  // tree at that moment.
  static void SetBeforeOpenHook(void (*hook)(const std::string& leaf));
  static void BeforeOpen(const std::string& leaf);

 private:
  WalkedFolder() = default;
  // Takes a use of the descriptor if it is open.
  bool take_open();
  // Reaches the folder again in its parent open on parent_fd (the start: by its path), under its
  // own lock (not the one of all folders), so that threads reaching different folders do not
  // wait for each other; gives the descriptor with a use taken.
  int reopen(int parent_fd, int& error);
  // Puts the folder, just opened on fd, among the open ones with one user or none.
  void opened_locked(int fd, int users);
  // Closes the idle folders opened longest ago until no more than the limit are open.
  static void close_idle_locked();

  std::shared_ptr<WalkedFolder> parent_;  // null for the walk's start
  std::string name_;                      // the start's path, or the leaf under the parent
  bool follow_links_ = false;
  dev_t device_ = 0;
  ino_t inode_ = 0;
  int fd_ = -1;
  // closed, or the count of users of the open descriptor. Taken and given back without a lock
  // while the descriptor is open; it is closed only from 0 to closed, under the lock, so that no
  // user ever holds a descriptor being closed.
  static constexpr int closed = -1;
  std::atomic<int> users_{closed};
  std::mutex reopening_;
  // Where the folder stands among those with an open descriptor, while users_ is not closed.
  std::list<WalkedFolder*>::iterator open_entry_;
};

// A file as the walk listed it: its folder, its name there, and what the listing said of it.
struct ListedFile {
  std::shared_ptr<WalkedFolder> folder;
  std::string leaf;
  // A regular file by the listing's type: opened with O_NOFOLLOW and without O_NONBLOCK.
  // Otherwise (a link to a file, a device, or a type learnt by fstatat) the kind and the device
  // and inode below, as fstatat found them, are what the open must find again; mode 0 is a file
  // gone (or a link to nothing) when listed.
  bool regular = false;
  mode_t mode = 0;
  dev_t device = 0;
  ino_t inode = 0;
  // A name given by the user as a stream, with no folder: leaf is its path as given, opened by
  // that path and waited on (a FIFO's open waits for a writer, as cat's does), and read to its end
  // whatever its size says; "-" is standard input, read from where it stands. A pipe, FIFO,
  // regular file or block device is read; a socket or character device is refused all the same.
  bool stream = false;
  // With no folder and not a stream: a name given, leaf its path, whose kind a stat has just
  // told (mode): opened by that path, links followed, with no stat of its own.
};

// The listing of a name given as a stream (see ListedFile::stream).
std::shared_ptr<ListedFile> GivenStream(std::string path);
// The listing of a name given, of the kind mode (see ListedFile).
std::shared_ptr<ListedFile> GivenName(std::string path, mode_t mode);

// Whether the descriptor is on a kernel file system whose files are made as they are read
// (proc, sysfs and their kind); short_name gives the system's name for messages.
bool OnPseudoFileSystem(int fd, std::string* short_name = nullptr);

class FileLayer {
 public:
  virtual ~FileLayer() = default;

  // Default open mode for Open; 0 is read-only, the only mode this layer opens with.
  int FileMode = 0;
  // Set by a layer that must see a run's files one after another, in order (a test's layer that
  // holds a chosen read): a reader that would read several files at once through this one layer,
  // from several threads, reads them one at a time instead.
  bool OneFileAtATime = false;

  // True when the name denotes an existing file that is not a directory.
  [[nodiscard]] virtual bool FileExists(const std::string& name) = 0;
  // The existence test with its reason: 0 where FileExists is true, else why not as the system
  // says it (an errno value; EISDIR for a folder), or CauseUnknown where the layer cannot tell.
  // The default asks FileExists and cannot tell.
  static constexpr int CauseUnknown = -1;
  [[nodiscard]] virtual int FileStatus(const std::string& name) { return FileExists(name) ? 0 : CauseUnknown; }
  [[nodiscard]] virtual int Open(const std::string& name, FileHandle& file) = 0;
  // Opens a file the walk listed, relative to its folder; ENOENT where it or its folder is gone
  // or is no longer the one listed. This layer has no folders: ENOTSUP.
  [[nodiscard]] virtual int OpenListed(const ListedFile& file, FileHandle& handle);
  // The bytes to read, or UnknownSize for a file to be read to its end.
  [[nodiscard]] virtual int FileSize(FileHandle file, std::int64_t& size) = 0;
  // Reads up to count bytes; done is the count read (0 at the end of the file).
  [[nodiscard]] virtual int BlockRead(FileHandle file, void* buffer, std::int32_t count, std::int32_t& done) = 0;
  [[nodiscard]] virtual int Close(FileHandle file) = 0;
  // The open file's stamp now. A layer that cannot tell gives the same stamp every time.
  [[nodiscard]] virtual int Stamp(FileHandle file, FileStamp& stamp);
  // The stamp from before the first read: the one the open found where the layer keeps it.
  [[nodiscard]] virtual int OpenedStamp(FileHandle file, FileStamp& stamp) { return Stamp(file, stamp); }
};

// Reads a whole file, or standard input for "-", appending to text (lists of names, sum files);
// gives 0 or an errno value.
[[nodiscard]] int ReadWhole(const std::string& name, std::string& text);

// The real file layer over POSIX calls. One may serve several threads at once.
class PosixFileLayer final : public FileLayer {
 public:
  [[nodiscard]] bool FileExists(const std::string& name) override;
  // One stat: its errno where it fails.
  [[nodiscard]] int FileStatus(const std::string& name) override;
  [[nodiscard]] int Open(const std::string& name, FileHandle& file) override;
  [[nodiscard]] int OpenListed(const ListedFile& file, FileHandle& handle) override;
  [[nodiscard]] int FileSize(FileHandle file, std::int64_t& size) override;
  [[nodiscard]] int BlockRead(FileHandle file, void* buffer, std::int32_t count, std::int32_t& done) override;
  [[nodiscard]] int Close(FileHandle file) override;
  [[nodiscard]] int Stamp(FileHandle file, FileStamp& stamp) override;
  [[nodiscard]] int OpenedStamp(FileHandle file, FileStamp& stamp) override;
};
