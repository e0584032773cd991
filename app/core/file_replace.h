// Whole-file replacement over POSIX: a file read, edited and replaced in one step under an advisory
// lock (a temporary file beside it, written, fsynced, renamed over the old name, the folder
// fsynced), so that a reader, a kill or a full disk finds the old file or the new one whole.
#pragma once

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

// A step that a replacement takes on the disk.
enum class ReplaceStep {
  Lock,             // the advisory lock on the file's folder (or on the file itself)
  Read,             // reading the whole file, once per change or load
  RemoveStale,      // removing a temporary file left by a replacement that was killed
  MakeFolder,       // making a missing folder (MakeFolders)
  CreateTemporary,  // the new file beside the old one
  Chown,            // giving the new file the old one's owner and group
  Write,            // the new content, into the temporary file or, in the fallback, the file itself
  Sync,             // fsync of the written file
  Close,
  Rename,           // the temporary file over the old name: the moment of the change
  SyncFolder,       // fsync of the folder, so that the rename itself lasts
  Remove,           // removing the temporary file of a replacement that failed
  Allocate,         // in the fallback: room for a longer content before anything is overwritten
  Truncate,         // in the fallback: cutting the file to the new content's length
};

// The replacement's way to the disk. Every step is announced, with the file it concerns, before it
// is taken; the default lets every step be taken. Tests record the steps, fail one as the system
// would, or stop the process between two of them; the fsync calls go through Fsync, so a test sees
// the descriptor that reaches the system.
class ReplaceSeam {
 public:
  virtual ~ReplaceSeam() = default;
  // 0 to take the step, or the errno value with which it fails instead.
  virtual int Before(ReplaceStep step, const std::string& path);
  // The fsync of the descriptor (a written file or, after the rename, its folder): 0 or errno.
  virtual int Fsync(int fd, const std::string& path);
  // How long a replacement waits for the lock that another process holds before it fails.
  virtual std::chrono::milliseconds LockWait() const;
};

// How long a replacement waits for another's lock by default: long enough for any save in progress
// to finish, short enough that a lock held on purpose cannot hang the caller.
inline constexpr std::chrono::milliseconds DefaultLockWait{3000};

// The whole regular file at path: 0, ENOENT for a file that does not exist, EISDIR for one that is
// not a regular file (a FIFO in its place never blocks the read), or another errno value.
[[nodiscard]] int ReadWholeFile(const std::string& path, std::string& content, ReplaceSeam* seam = nullptr);

// Makes the folder and those above it that are missing, with the mode given (before the umask):
// 0 or the errno value of the first failure.
[[nodiscard]] int MakeFolders(const std::string& folder, unsigned mode, ReplaceSeam* seam = nullptr);

// The edit of one change: the new content from the old (exists false, content empty for a file
// that does not exist yet), or nothing for no change.
using FileEdit = std::function<std::optional<std::string>(const std::string& content, bool exists)>;

// One change of the file at path, or of the end of its chain of links, which need not exist yet.
// Under an exclusive flock on the file's folder (the file itself where the folder cannot be
// opened; none where neither can), taken within the seam's LockWait and retried without blocking,
// the file is read once, the edit makes the new content, and the file is replaced once:
// "<name>.tmp-<pid>-<n>" beside it is written, fsynced and renamed over it, then the folder is
// fsynced. The old file's mode, owner and group carry over. Under the folder lock, temporaries of
// this pattern whose process is gone are removed first; nothing else is.
//
// Where the folder cannot take the temporary file but the file itself can be written, or where the
// owner cannot be carried over, the file is rewritten in place instead: room for the new content
// is reserved first and the old content is put back when a write fails.
//
// 0, or the errno value of the first failed step (EWOULDBLOCK for a lock not had in time); a
// failure leaves the old file as it was and no temporary file. A file that exists but cannot be
// read is not replaced.
[[nodiscard]] int ChangeFile(const std::string& path, const FileEdit& edit, ReplaceSeam* seam = nullptr);

// Replaces the file's whole content (ChangeFile with an edit that ignores the old one).
[[nodiscard]] int ReplaceFile(const std::string& path, std::string_view content, ReplaceSeam* seam = nullptr);

// The end of the path's chain of links (the path itself when it is no link): 0 or an errno value.
[[nodiscard]] int ResolveLinks(const std::string& path, std::string& target);

// Whether the name is a temporary file that a replacement of the named file makes
// ("<name>.tmp-<pid>-<n>", both numbers decimal), and if so, the pid in it.
[[nodiscard]] std::optional<long> TemporaryOwner(std::string_view file_name, std::string_view entry_name);
