// The POSIX file layer: stat, open, fstat/lseek, read and close, each retried on EINTR.
#include "app/core/file_layer.h"

#include <cerrno>
#include <cstdint>
#include <fcntl.h>
#include <string>
#include <algorithm>
#include <atomic>
#include <linux/magic.h>
#include <mutex>
#include <vector>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <unistd.h>

#include "app/core/page_cache.h"

namespace {

// Half the machine's memory: a file larger than this would push everything else out of the page
// cache and still not fit, so its pages are given back as soon as they are read. Asked once: the
// question costs a system call.
std::int64_t page_cache_budget() {
  static const std::int64_t budget = [] {
    const long pages = ::sysconf(_SC_PHYS_PAGES);
    const long page_size = ::sysconf(_SC_PAGESIZE);
    if (pages <= 0 || page_size <= 0) return INT64_MAX;
    return static_cast<std::int64_t>(pages) * page_size / 2;
  }();
  return budget;
}

// A file read in a few reads gains nothing from a larger read-ahead, so it is not asked for.
constexpr off_t sequential_advice_from = off_t{1} << 20;

// Pages are given back in steps this large, so the advice costs next to nothing per read.
constexpr off_t drop_step = off_t{32} << 20;

// A file not in the page cache is dropped behind from two steps on; a smaller one is read whole
// into the cache, and a small one costs no question of the cache at all.
constexpr off_t uncached_drop_from = 2 * drop_step;

// Kernel file systems whose files are made as they are read: their sizes are 0 or a page
// (4096) whatever the content, so only reading to the end tells how much there is.
const char* pseudo_file_system(int fd) {
  struct statfs info {};
  if (::fstatfs(fd, &info) != 0) return nullptr;
  switch (static_cast<unsigned long>(info.f_type)) {
    case PROC_SUPER_MAGIC: return "proc";
    case SYSFS_MAGIC: return "sysfs";
    case DEBUGFS_MAGIC: return "debugfs";
    case TRACEFS_MAGIC: return "tracefs";
    case SECURITYFS_MAGIC: return "securityfs";
    case SELINUX_MAGIC: return "selinuxfs";
    case SMACK_MAGIC: return "smackfs";
    case CGROUP_SUPER_MAGIC: return "cgroup";
    case CGROUP2_SUPER_MAGIC: return "cgroup2";
    case 0x62656570: return "configfs";
    default: return nullptr;
  }
}

bool sizes_are_made_up(int fd) { return pseudo_file_system(fd) != nullptr; }

// Only regular files and block devices are read: a FIFO, socket or character device has no size
// to read up to.
bool readable_kind(mode_t mode) { return S_ISREG(mode) || S_ISBLK(mode); }

// The name that FileExists last found on this thread, and its kind, which Open takes for the same
// name instead of a second stat. Per thread, so that one layer may serve several threads.
struct CheckedName {
  const PosixFileLayer* layer = nullptr;
  std::string name;
  mode_t mode = 0;
};
thread_local CheckedName checked;

FileStamp stamp_of(const struct stat& info) {
  return {info.st_size, std::int64_t{info.st_mtim.tv_sec} * 1000000000 + info.st_mtim.tv_nsec};
}

// The handle of a descriptor just opened, from the open's fstat: neither the size query nor the
// first stamp needs a call of its own.
void take_opened(int fd, const struct stat& info, FileHandle& file) {
  const bool regular = S_ISREG(info.st_mode);
  // Read sequentially once: ask for a larger read-ahead.
  if (!regular || info.st_size >= sequential_advice_from) ::posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);
  file.fd = fd;
  // The kernel's file systems keep their files in no blocks: only a file without any needs the
  // file system's kind asked.
  file.size_is_real = !(regular && info.st_blocks == 0 && sizes_are_made_up(fd));
  // A large file the page cache does not hold is also read through a few pages given back behind
  // the reads: fresh pages for all of it cost more than the same few again (under a hypervisor
  // that takes free memory back, every fresh page is a fault on the host), and it pushes nothing
  // out of the cache. One mostly in the cache is left as it is.
  file.drop_behind = regular && (info.st_size > page_cache_budget() ||
                                 (info.st_size >= uncached_drop_from && file.size_is_real &&
                                  !MostlyInPageCache(fd, info)));
  file.opened_known = regular;
  file.opened = stamp_of(info);
}

// Opens a name whose kind a stat has just told (Open's, or the one that listed it).
int open_named(const std::string& name, mode_t named_mode, FileHandle& file) {
  if (!readable_kind(named_mode)) return ENOTSUP;
  // Non-blocking all the same, and the kind checked again on the descriptor, in case the name was
  // replaced by a FIFO in between.
  int fd;
  do fd = ::open(name.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  while (fd < 0 && errno == EINTR);
  if (fd < 0) return errno;
  struct stat info {};
  if (::fstat(fd, &info) != 0 || !readable_kind(info.st_mode)) {
    ::close(fd);
    return ENOTSUP;
  }
  // O_NONBLOCK changes nothing for a regular file's reads, so it is left on one (a call saved per
  // file); a block device is read blocking, as before. Opened with no status flag but
  // O_NONBLOCK, so clearing them all clears just that one.
  if (!S_ISREG(info.st_mode) && ::fcntl(fd, F_SETFL, 0) != 0) {
    const int error = errno;
    ::close(fd);
    return error;
  }
  take_opened(fd, info, file);
  return 0;
}

}  // namespace

int FileLayer::OpenListed(const ListedFile&, FileHandle&) { return ENOTSUP; }

bool OnPseudoFileSystem(int fd, std::string* short_name) {
  const char* name = pseudo_file_system(fd);
  if (name != nullptr && short_name != nullptr) *short_name = name;
  return name != nullptr;
}

int FileLayer::Stamp(FileHandle, FileStamp& stamp) {
  stamp = FileStamp{};
  return 0;
}

bool PosixFileLayer::FileExists(const std::string& name) { return FileStatus(name) == 0; }

int PosixFileLayer::FileStatus(const std::string& name) {
  struct stat info {};
  checked.layer = nullptr;
  if (name.empty()) return ENOENT;
  if (::stat(name.c_str(), &info) != 0) return errno;
  checked.layer = this;
  checked.name = name;
  checked.mode = info.st_mode;
  return S_ISDIR(info.st_mode) ? EISDIR : 0;
}

int PosixFileLayer::Open(const std::string& name, FileHandle& file) {
  if (FileMode != 0) return EINVAL;  // this layer only reads
  // The kind is told from the name before anything is opened: opening a FIFO, even to learn what
  // it is, completes the open of a writer waiting on it, which then finds its reader gone. The
  // existence test has just asked, so its answer is taken for the name it asked about.
  mode_t named_mode = checked.mode;
  if (checked.layer != this || name != checked.name) {
    struct stat named {};
    if (::stat(name.c_str(), &named) != 0) return errno;
    named_mode = named.st_mode;
  }
  checked.layer = nullptr;
  return open_named(name, named_mode, file);
}

std::shared_ptr<ListedFile> GivenStream(std::string path) {
  auto listed = std::make_shared<ListedFile>();
  listed->leaf = std::move(path);
  listed->stream = true;
  return listed;
}

std::shared_ptr<ListedFile> GivenName(std::string path, mode_t mode) {
  auto listed = std::make_shared<ListedFile>();
  listed->leaf = std::move(path);
  listed->mode = mode;
  return listed;
}

namespace {

// Opens a name given as a stream (see ListedFile::stream). Its kind is asked of the name first,
// so that a character device swapped in since it was named is refused before any open, which for
// a device may itself act (a tape rewinds); the descriptor is asked again.
int open_stream(const std::string& path, FileHandle& file) {
  const bool standard_input = path == "-";
  const auto streamable = [](mode_t mode) { return S_ISFIFO(mode) || readable_kind(mode); };
  int fd;
  if (standard_input) {
    // A copy, so that closing the file leaves standard input itself open.
    fd = ::fcntl(STDIN_FILENO, F_DUPFD_CLOEXEC, 0);
    if (fd < 0) return errno;
  } else {
    struct stat named {};
    if (::stat(path.c_str(), &named) != 0) return errno;
    if (!streamable(named.st_mode)) return ENOTSUP;
    do fd = ::open(path.c_str(), O_RDONLY | O_NOCTTY | O_CLOEXEC);
    while (fd < 0 && errno == EINTR);
    if (fd < 0) return errno;
  }
  struct stat info {};
  if (::fstat(fd, &info) != 0 || (!standard_input && !streamable(info.st_mode))) {
    const int error = errno;
    ::close(fd);
    return standard_input ? error : ENOTSUP;
  }
  take_opened(fd, info, file);
  // Read to its end: a pipe has no size, and standard input is read from its offset, not from 0.
  file.size_is_real = false;
  file.opened_known = false;
  return 0;
}

}  // namespace

int PosixFileLayer::OpenListed(const ListedFile& listed, FileHandle& file) {
  if (FileMode != 0) return EINVAL;  // this layer only reads
  if (listed.stream) return open_stream(listed.leaf, file);
  if (listed.folder == nullptr) return open_named(listed.leaf, listed.mode, file);
  // The kind the listing gave: a FIFO, socket or character device is never opened (see Open).
  if (!listed.regular && listed.mode == 0) return ENOENT;  // gone when listed
  if (!listed.regular && !readable_kind(listed.mode)) return ENOTSUP;
  WalkedFolder::BeforeOpen(listed.leaf);
  int error = 0;
  const int folder = listed.folder->Acquire(error);
  if (folder < 0) return error;
  // Every open is non-blocking, so that a FIFO swapped in for a listed file between the listing
  // and the open never holds the run up (non-blocking changes nothing for a regular file's reads,
  // so a regular file needs no fcntl after it). A regular file by the listing is opened never
  // through a link: one swapped in meanwhile fails with ELOOP. Anything else was found by fstatat
  // through a link or as a device, and is taken only when it is still what fstatat found.
  const int flags = O_RDONLY | O_NOCTTY | O_CLOEXEC | O_NONBLOCK | (listed.regular ? O_NOFOLLOW : 0);
  int fd;
  do fd = ::openat(folder, listed.leaf.c_str(), flags);
  while (fd < 0 && errno == EINTR);
  error = errno;
  listed.folder->Release();
  if (fd < 0) return error;
  struct stat info {};
  const bool same = ::fstat(fd, &info) == 0 && (listed.regular ? S_ISREG(info.st_mode)
                                                               : readable_kind(info.st_mode) &&
                                                                     info.st_dev == listed.device &&
                                                                     info.st_ino == listed.inode);
  if (!same || (!listed.regular && ::fcntl(fd, F_SETFL, 0) != 0)) {
    ::close(fd);
    return same ? errno : ENOENT;
  }
  take_opened(fd, info, file);
  return 0;
}

int PosixFileLayer::FileSize(FileHandle file, std::int64_t& size) {
  if (!file.size_is_real) {
    size = UnknownSize;
    return 0;
  }
  if (file.opened_known) {
    size = file.opened.size;
    return 0;
  }
  struct stat info {};
  if (::fstat(file.fd, &info) != 0) return errno;
  if (S_ISREG(info.st_mode)) {
    size = info.st_size;
    return 0;
  }
  // A block device reports its size only through its end.
  const off_t end = ::lseek(file.fd, 0, SEEK_END);
  if (end < 0 || ::lseek(file.fd, 0, SEEK_SET) != 0) return errno;
  size = end;
  return 0;
}

int PosixFileLayer::BlockRead(FileHandle file, void* buffer, std::int32_t count, std::int32_t& done) {
  ssize_t got;
  do got = ::read(file.fd, buffer, static_cast<std::size_t>(count));
  while (got < 0 && errno == EINTR);
  if (got < 0) {
    done = 0;
    return errno;
  }
  done = static_cast<std::int32_t>(got);
  if (file.drop_behind && got > 0) {
    const off_t end = ::lseek(file.fd, 0, SEEK_CUR);
    if (end > 0 && end / drop_step != (end - got) / drop_step)
      ::posix_fadvise(file.fd, (end / drop_step - 1) * drop_step, drop_step, POSIX_FADV_DONTNEED);
  }
  return 0;
}

int PosixFileLayer::Close(FileHandle file) {
  // Not retried on EINTR: on Linux the descriptor is released whatever close returns.
  return ::close(file.fd) == 0 ? 0 : errno;
}

int PosixFileLayer::Stamp(FileHandle file, FileStamp& stamp) {
  struct stat info {};
  if (::fstat(file.fd, &info) != 0) return errno;
  stamp = stamp_of(info);
  return 0;
}

int PosixFileLayer::OpenedStamp(FileHandle file, FileStamp& stamp) {
  if (!file.opened_known) return Stamp(file, stamp);
  stamp = file.opened;
  return 0;
}

int ReadWhole(const std::string& name, std::string& text) {
  const bool standard_input = name == "-";
  int fd = STDIN_FILENO;
  if (!standard_input) {
    do fd = ::open(name.c_str(), O_RDONLY | O_CLOEXEC);
    while (fd < 0 && errno == EINTR);
    if (fd < 0) return errno;
  }
  int error = 0;
  char block[65536];
  while (true) {
    const ssize_t got = ::read(fd, block, sizeof block);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) error = errno;
    if (got <= 0) break;
    text.append(block, static_cast<std::size_t>(got));
  }
  if (!standard_input) ::close(fd);
  return error;
}

namespace {

std::size_t default_open_limit() {
  rlimit descriptors{};
  if (::getrlimit(RLIMIT_NOFILE, &descriptors) != 0 || descriptors.rlim_cur == RLIM_INFINITY) return 64;
  return std::clamp<std::size_t>(static_cast<std::size_t>(descriptors.rlim_cur / 4), 1, 64);
}

// The folders with an open descriptor, the one opened last first, under one lock that only opening
// and closing take (a folder open is taken and given back without it).
struct OpenFolders {
  std::mutex mutex;
  std::list<WalkedFolder*> order;
  // Few enough to leave most of the descriptors to the files (a quarter of the process's limit at
  // most: 64 of the usual 1024), and enough that a walk depth first rarely reaches a folder again.
  std::atomic<std::size_t> limit{default_open_limit()};
  // order.size(), for a look without the lock.
  std::atomic<std::size_t> open_count{0};
  void (*before_open)(const std::string& leaf) = nullptr;
};

OpenFolders& open_folders() {
  static OpenFolders folders;
  return folders;
}

}  // namespace

std::shared_ptr<WalkedFolder> WalkedFolder::Start(std::string path, int fd, dev_t device, ino_t inode) {
  return Under(nullptr, std::move(path), fd, device, inode, false);
}

std::shared_ptr<WalkedFolder> WalkedFolder::Under(std::shared_ptr<WalkedFolder> parent, std::string leaf, int fd,
                                                  dev_t device, ino_t inode, bool follow_links) {
  std::shared_ptr<WalkedFolder> folder(new WalkedFolder);
  folder->parent_ = std::move(parent);
  folder->name_ = std::move(leaf);
  folder->follow_links_ = follow_links;
  folder->device_ = device;
  folder->inode_ = inode;
  std::lock_guard lock(open_folders().mutex);
  folder->opened_locked(fd, 0);
  close_idle_locked();
  return folder;
}

WalkedFolder::~WalkedFolder() {
  {
    std::lock_guard lock(open_folders().mutex);
    if (users_.load() != closed) {
      ::close(fd_);
      open_folders().order.erase(open_entry_);
      open_folders().open_count.store(open_folders().order.size());
    }
  }
  // The last folder of a deep tree holds the only reference to its parent, and so on up: the
  // parents are let go one after another here instead of each inside its child's destructor,
  // which would take a stack frame per level.
  static thread_local std::vector<std::shared_ptr<WalkedFolder>> letting_go;
  static thread_local bool unwinding = false;
  if (parent_ == nullptr) return;
  letting_go.push_back(std::move(parent_));
  if (unwinding) return;
  unwinding = true;
  while (!letting_go.empty()) {
    std::shared_ptr<WalkedFolder> parent = std::move(letting_go.back());
    letting_go.pop_back();
    parent.reset();
  }
  unwinding = false;
}

bool WalkedFolder::take_open() {
  for (int users = users_.load(); users != closed;)
    if (users_.compare_exchange_weak(users, users + 1)) return true;
  return false;
}

int WalkedFolder::Acquire(int& error) {
  // The usual case, an open descriptor, takes no lock: many reading threads open their files
  // through the same few folders.
  if (take_open()) return fd_;
  // Up to the nearest folder still open (or the walk's start), then down again one folder at a
  // time, each opened in the one above it while that one is held: no recursion and no lock
  // inside another, however deep the tree.
  std::vector<WalkedFolder*> closed_chain;
  WalkedFolder* held = nullptr;
  for (WalkedFolder* at = this; at != nullptr; at = at->parent_.get()) {
    if (at->take_open()) {
      held = at;
      break;
    }
    closed_chain.push_back(at);
  }
  for (auto folder = closed_chain.rbegin(); folder != closed_chain.rend(); ++folder) {
    const int fd = (*folder)->reopen(held != nullptr ? held->fd_ : -1, error);
    if (held != nullptr) held->Release();
    if (fd < 0) return -1;
    held = *folder;
  }
  return fd_;
}

void WalkedFolder::Release() {
  // The last user of a folder beyond the limit closes what is idle, so that the limit holds
  // between runs of opens too.
  OpenFolders& folders = open_folders();
  if (users_.fetch_sub(1) != 1 || folders.open_count.load() <= folders.limit.load()) return;
  std::lock_guard lock(folders.mutex);
  close_idle_locked();
}

int WalkedFolder::reopen(int parent_fd, int& error) {
  std::lock_guard reopening(reopening_);
  // Another thread may have reached it meanwhile.
  if (take_open()) return fd_;
  // Reached again the way the walk reached it: the start by its path, any other folder by its
  // name in its parent, never through a link unless links are followed.
  int fd;
  if (parent_ == nullptr) {
    do fd = ::open(name_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    while (fd < 0 && errno == EINTR);
  } else {
    const int flags = O_RDONLY | O_DIRECTORY | O_CLOEXEC | (follow_links_ ? 0 : O_NOFOLLOW);
    do fd = ::openat(parent_fd, name_.c_str(), flags);
    while (fd < 0 && errno == EINTR);
  }
  if (fd < 0) {
    // A link or a file where the folder was: the folder listed is gone.
    error = errno == ELOOP || errno == ENOTDIR ? ENOENT : errno;
    return -1;
  }
  struct stat info {};
  if (::fstat(fd, &info) != 0 || info.st_dev != device_ || info.st_ino != inode_) {
    ::close(fd);
    error = ENOENT;
    return -1;
  }
  std::lock_guard lock(open_folders().mutex);
  opened_locked(fd, 1);
  close_idle_locked();
  return fd;
}

void WalkedFolder::opened_locked(int fd, int users) {
  OpenFolders& folders = open_folders();
  fd_ = fd;
  folders.order.push_front(this);
  folders.open_count.store(folders.order.size());
  open_entry_ = folders.order.begin();
  // Publishes fd_ to the threads that take it without the lock.
  users_.store(users);
}

void WalkedFolder::close_idle_locked() {
  OpenFolders& folders = open_folders();
  auto at = folders.order.end();
  while (folders.order.size() > folders.limit && at != folders.order.begin()) {
    --at;
    WalkedFolder* folder = *at;
    int idle = 0;
    if (!folder->users_.compare_exchange_strong(idle, closed)) continue;
    ::close(folder->fd_);
    folder->fd_ = -1;
    at = folders.order.erase(at);
  }
  folders.open_count.store(folders.order.size());
}

void WalkedFolder::SetOpenLimit(std::size_t limit) {
  std::lock_guard lock(open_folders().mutex);
  open_folders().limit = limit;
}

void WalkedFolder::SetBeforeOpenHook(void (*hook)(const std::string& leaf)) { open_folders().before_open = hook; }

void WalkedFolder::BeforeOpen(const std::string& leaf) {
  if (open_folders().before_open != nullptr) open_folders().before_open(leaf);
}
