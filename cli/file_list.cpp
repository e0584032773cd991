// The command line's names: --files-from lists split at line ends or NUL bytes, and the
// recursive walk over directories by descriptor (openat, getdents64, fstatat where the listing
// gives no type), in a stable byte-wise order, on one thread or with folders listed on several.
#include "cli/file_list.h"

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <mutex>
#include <poll.h>
#include <system_error>
#include <thread>
#include <sys/stat.h>
#include <unistd.h>

#include "app/core/file_layer.h"

std::vector<std::string> SplitNames(std::string_view text, char separator, std::vector<std::size_t>* refused_lines) {
  std::vector<std::string> names;
  std::size_t start = 0;
  std::size_t line = 0;
  while (start < text.size()) {
    std::size_t end = text.find(separator, start);
    if (end == std::string_view::npos) end = text.size();
    ++line;
    const std::string_view name = text.substr(start, end - start);
    if (separator != '\0' && name.find('\0') != std::string_view::npos) {
      if (refused_lines != nullptr) refused_lines->push_back(line);
    } else if (!name.empty()) {
      names.emplace_back(name);
    }
    start = end + 1;
  }
  return names;
}

namespace {

using Listing = std::vector<std::pair<std::string, unsigned char>>;

// Every entry of the folder but "." and "..", with the type the listing gives (DT_UNKNOWN where
// the file system gives none), sorted byte-wise. False when the listing ended in an error.
bool list_folder(int fd, Listing& entries) {
  alignas(dirent64) char buffer[32768];
  bool complete;
  while (true) {
    const ssize_t got = ::getdents64(fd, buffer, sizeof buffer);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) {
      complete = got == 0;
      break;
    }
    for (ssize_t at = 0; at < got;) {
      const auto* entry = reinterpret_cast<const dirent64*>(buffer + at);
      at += entry->d_reclen;
      const std::string_view name = entry->d_name;
      if (name != "." && name != "..") entries.emplace_back(name, entry->d_type);
    }
  }
  // std::string compares as unsigned bytes, so the order does not depend on the locale.
  std::sort(entries.begin(), entries.end());
  return complete;
}

int open_folder_at(int parent, const char* leaf, bool follow) {
  int fd;
  do fd = ::openat(parent, leaf, O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NOCTTY | (follow ? 0 : O_NOFOLLOW));
  while (fd < 0 && errno == EINTR);
  return fd;
}

std::string path_under(const std::string& folder, const std::string& leaf) {
  return (folder.back() == '/' ? folder : folder + '/') + leaf;
}

// What an entry of a listed folder is to the walk.
enum class EntryKind {
  File,           // listed as the ListedFile filled in
  Folder,         // to be walked
  FolderByLink,   // to be walked, reached through a link (only where links are followed)
  Skipped,        // a link to a folder, not followed
};

// Where the listing gives no type, or gives a link or a block device, the entry itself is asked,
// relative to its folder: a link's target decides whether it is walked or read.
EntryKind classify(WalkedFolder& folder, const std::string& name, unsigned char type, bool follow_links,
                   ListedFile& listed) {
  if (type == DT_UNKNOWN || type == DT_LNK || type == DT_BLK) {
    int error = 0;
    const int fd = folder.Acquire(error);
    struct stat info {};
    const bool found = fd >= 0 && ::fstatat(fd, name.c_str(), &info, type == DT_LNK ? 0 : AT_SYMLINK_NOFOLLOW) == 0;
    if (fd >= 0) folder.Release();
    // Gone meanwhile, or a link to nothing: the file is not found (mode 0 says so).
    if (!found) return EntryKind::File;
    if (S_ISDIR(info.st_mode)) {
      if (type != DT_LNK) return EntryKind::Folder;
      return follow_links ? EntryKind::FolderByLink : EntryKind::Skipped;
    }
    if (!S_ISREG(info.st_mode) || type != DT_UNKNOWN) {
      listed.mode = info.st_mode;
      listed.device = info.st_dev;
      listed.inode = info.st_ino;
      return EntryKind::File;
    }
    type = DT_REG;
  }
  if (type == DT_DIR) return EntryKind::Folder;
  listed.regular = type == DT_REG;
  // A FIFO, socket or character device is never opened: its kind is enough to refuse it.
  if (!listed.regular) listed.mode = DTTOIF(type);
  return EntryKind::File;
}

// How the open of a folder to walk ended.
enum class Entered { Open, Unreadable, PassedOver };

// Opens the folder `leaf` of parent (`path` its name as reported) relative to the parent's
// descriptor, never through a link unless through_link; fills fd and info. A folder already on
// the path it is reached by (on_path asks by device and inode) is passed over, and so is a kernel
// file system entered from another one unless pseudo_allowed; note then says why.
template <class OnPath>
Entered enter_folder(WalkedFolder& parent, const std::string& path, const std::string& leaf, bool through_link,
                     bool pseudo_allowed, const OnPath& on_path, int& fd, struct stat& info, std::string& note) {
  WalkedFolder::BeforeOpen(leaf);
  int error = 0;
  const int parent_fd = parent.Acquire(error);
  fd = parent_fd >= 0 ? open_folder_at(parent_fd, leaf.c_str(), through_link) : -1;
  if (parent_fd >= 0) parent.Release();
  if (fd < 0) return Entered::Unreadable;
  if (::fstat(fd, &info) != 0) {
    ::close(fd);
    return Entered::Unreadable;
  }
  if (on_path(info.st_dev, info.st_ino)) {
    ::close(fd);
    note = "'" + path + "': file system loop, not followed";
    return Entered::PassedOver;
  }
  // A kernel file system is entered only from a mount, so only a change of device needs asking.
  std::string kind;
  if (!pseudo_allowed && info.st_dev != parent.device() && OnPseudoFileSystem(fd, &kind)) {
    ::close(fd);
    note = "'" + path + "': " + kind + " file system, not walked";
    return Entered::PassedOver;
  }
  return Entered::Open;
}

std::shared_ptr<WalkedFolder> walked_folder(std::shared_ptr<WalkedFolder> parent, const std::string& path, int fd,
                                            const struct stat& info, bool follow_links) {
  if (parent == nullptr) return WalkedFolder::Start(path, fd, info.st_dev, info.st_ino);
  return WalkedFolder::Under(std::move(parent), path.substr(path.rfind('/') + 1), fd, info.st_dev, info.st_ino,
                             follow_links);
}

// A folder of a walk on several threads: made by the lister of its parent, listed once by a
// lister or by the merging thread, then read by the merging thread alone.
struct FolderTask;

// An entry of a listed folder, in the walk's order: a file, or a folder to walk.
struct TaskItem {
  std::shared_ptr<FolderTask> folder;  // null for a file
  FileJob file;
};

struct FolderTask {
  // Set when made.
  const FolderTask* parent = nullptr;  // null for the start; outlives the task (see FolderPool)
  std::string path;
  std::string leaf;
  bool through_link = false;
  // Set by whoever lists it, before `done` (under the pool's lock) publishes them.
  Entered outcome = Entered::Unreadable;
  std::string note;
  std::shared_ptr<WalkedFolder> folder;
  std::vector<TaskItem> items;
  bool failed = false;  // the listing ended in an error: the folder is reported unreadable
  // Under the pool's lock.
  enum State { Waiting, Taken, Done } state = Waiting;

};

// Fills the task of the folder open on fd from its listing: each entry classified, the files'
// jobs made, the folders added as tasks of their own.
void fill_task(FolderTask& task, int fd, const struct stat& info, bool follow_links) {
  Listing listing;
  task.failed = !list_folder(fd, listing);
  task.folder = walked_folder(task.parent != nullptr ? task.parent->folder : nullptr, task.path, fd, info, follow_links);
  task.outcome = Entered::Open;
  task.items.reserve(listing.size());
  for (auto& [name, type] : listing) {
    auto listed = std::make_shared<ListedFile>();
    const EntryKind kind = classify(*task.folder, name, type, follow_links, *listed);
    if (kind == EntryKind::Skipped) continue;
    std::string path = path_under(task.path, name);
    if (kind == EntryKind::File) {
      listed->folder = task.folder;
      listed->leaf = std::move(name);
      task.items.push_back({nullptr, FileJob(std::move(path), std::move(listed))});
      continue;
    }
    auto child = std::make_shared<FolderTask>();
    child->parent = &task;
    child->path = std::move(path);
    child->leaf = std::move(name);
    child->through_link = kind == EntryKind::FolderByLink;
    task.items.push_back({std::move(child), FileJob(std::string())});
  }
}

// Lister threads that take folders from a stack, the next folder in the walk's order on top
// (a folder's subfolders are put on it in reverse), so that they list what the merging thread
// will need next. They stay at most max_ahead folders ahead of it, which bounds what a walk holds
// beyond its files and keeps the folders listed ahead within the budget of open descriptors (so
// that the readers seldom reach one again by name); a bound much tighter makes the listers sleep
// and wake for nearly every folder the merging thread takes.
// The merging thread lists a folder itself where no lister has taken it yet, so it never waits
// for a lister held back by that bound. A task's parent outlives it: the merging thread lets a
// folder go only after it has awaited every folder in it, and those only after their own.
class FolderPool {
 public:
  FolderPool(bool follow_links, bool pseudo_allowed) : follow_links_(follow_links), pseudo_allowed_(pseudo_allowed) {}
  ~FolderPool() {
    {
      std::lock_guard lock(mutex_);
      stopping_ = true;
    }
    work_.notify_all();
    for (std::thread& thread : threads_) thread.join();
  }
  FolderPool(const FolderPool&) = delete;
  FolderPool& operator=(const FolderPool&) = delete;

  // Starts up to `threads` listers; where the system gives none, the merging thread lists all.
  void start(int threads) {
    for (int i = 0; i < threads; ++i) {
      try {
        threads_.emplace_back([this] { run(); });
      } catch (const std::system_error&) {
        break;
      }
    }
  }

  // Gives the subfolders of a task just listed to the listers.
  void offer(FolderTask& task) {
    std::lock_guard lock(mutex_);
    push_locked(task, 0);
  }

  // Returns once the task is listed, listing it here if no lister has taken it. While a lister
  // has it, the merging thread lists the next folder waiting instead of going to sleep: a sleep
  // and a wake-up cost about as much as listing a small folder.
  void await(FolderTask& task) {
    std::unique_lock lock(mutex_);
    while (task.state != FolderTask::Done) {
      if (task.state == FolderTask::Waiting) {
        take_and_list(task, lock);
        continue;
      }
      std::shared_ptr<FolderTask> other = ahead_ < max_ahead ? next_waiting_locked() : nullptr;
      if (other != nullptr) {
        take_and_list(*other, lock);
        continue;
      }
      merging_waits_ = true;
      done_.wait(lock);
      merging_waits_ = false;
    }
    --ahead_;
    if (!stack_.empty()) wake_locked(1);
  }

 private:
  static constexpr std::size_t max_ahead = 48;

  void run() {
    std::unique_lock lock(mutex_);
    while (true) {
      ++idle_;
      work_.wait(lock, [&] { return stopping_ || (!stack_.empty() && ahead_ < max_ahead); });
      --idle_;
      if (stopping_) return;
      if (std::shared_ptr<FolderTask> task = next_waiting_locked()) {
        take_and_list(*task, lock);
        if (merging_waits_) done_.notify_one();
      }
    }
  }

  // The folder on top of the stack that nobody has taken yet (the merging thread may have taken
  // some itself); null when none is left.
  std::shared_ptr<FolderTask> next_waiting_locked() {
    while (!stack_.empty()) {
      std::shared_ptr<FolderTask> task = std::move(stack_.back());
      stack_.pop_back();
      if (task->state == FolderTask::Waiting) return task;
    }
    return nullptr;
  }

  // Lists the task with the lock let go meanwhile, and gives its subfolders to the listers;
  // this thread goes on with one of them, so one lister fewer is woken.
  void take_and_list(FolderTask& task, std::unique_lock<std::mutex>& lock) {
    task.state = FolderTask::Taken;
    lock.unlock();
    list(task);
    lock.lock();
    task.state = FolderTask::Done;
    ++ahead_;
    push_locked(task, 1);
  }

  void wake_locked(std::size_t listers) {
    for (std::size_t i = 0; i < std::min(listers, idle_); ++i) work_.notify_one();
  }

  // Puts the subfolders of the task on the stack, in reverse, and wakes a lister for each but the
  // first `kept` (those the calling thread takes itself).
  void push_locked(FolderTask& task, std::size_t kept) {
    std::size_t added = 0;
    for (auto item = task.items.rbegin(); item != task.items.rend(); ++item)
      if (item->folder != nullptr) {
        stack_.push_back(item->folder);
        ++added;
      }
    // As many listers woken as there are new folders, not all of them: each wake-up costs a
    // system call and a thread that may find nothing left.
    wake_locked(added > kept ? added - kept : 0);
  }

  void list(FolderTask& task) {
    const auto on_path = [&](dev_t device, ino_t inode) {
      for (const FolderTask* at = task.parent; at != nullptr; at = at->parent)
        if (at->folder->device() == device && at->folder->inode() == inode) return true;
      return false;
    };
    int fd = -1;
    struct stat info {};
    task.outcome = enter_folder(*task.parent->folder, task.path, task.leaf, task.through_link, pseudo_allowed_, on_path,
                                fd, info, task.note);
    if (task.outcome == Entered::Open) fill_task(task, fd, info, follow_links_);
  }

  const bool follow_links_;
  const bool pseudo_allowed_;
  std::mutex mutex_;
  std::condition_variable work_;  // listers: a folder to list, or the end
  std::condition_variable done_;  // the merging thread: a folder listed
  std::vector<std::shared_ptr<FolderTask>> stack_;
  std::size_t ahead_ = 0;  // folders listed that the merging thread has not awaited yet
  std::size_t idle_ = 0;         // listers waiting for work_
  bool merging_waits_ = false;   // the merging thread waits for done_
  bool stopping_ = false;
  std::vector<std::thread> threads_;
};

}  // namespace

std::string FileLister::folder_hint(const std::string& name) {
  return name + ": is a folder; use -r to read the files under it";
}

bool FileLister::unreadable(std::size_t index) const {
  return std::binary_search(unreadable_.begin(), unreadable_.end(), index);
}

void FileLister::Add(const std::string& name) {
  struct stat info {};
  // A name given is followed even when it is a link, as find -H and du do.
  if (!recursive_ || ::stat(name.c_str(), &info) != 0 || !S_ISDIR(info.st_mode)) {
    add_file(FileJob(name));
    return;
  }
  int fd;
  do fd = ::open(name.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NOCTTY);
  while (fd < 0 && errno == EINTR);
  if (fd < 0) {
    list_unreadable(name);
    return;
  }
  walk(name, fd);
}

void FileLister::add_file(FileJob file) {
  note_positions_.resize(notes_.size(), files_listed_);
  ++files_listed_;
  if (!keep_files_) {
    if (each_file_) each_file_(file);
    return;
  }
  files_.push_back(std::move(file));
  if (each_file_) each_file_(files_.back());
}

void FileLister::QueueKnown(std::string name, mode_t mode) {
  Queued queued{std::move(name), Kind::Name};
  queued.known = GivenName(queued.name, mode);
  queued_.push_back(std::move(queued));
}

void FileLister::AddQueued(const std::function<void(const FileJob&)>& each_file) {
  each_file_ = each_file;
  for (Queued& queued : queued_) {
    switch (queued.kind) {
      case Kind::Name:
        if (queued.known == nullptr) {
          add_named(queued.name);
        } else {
          if (given_names_ != nullptr) given_names_->push_back(queued.name);
          add_file(FileJob(queued.name, std::move(queued.known)));
        }
        break;
      case Kind::Stream:
        if (given_names_ != nullptr) given_names_->push_back(queued.name);
        add_file(FileJob(queued.name, GivenStream(queued.name)));
        break;
      case Kind::List: add_list(queued); break;
    }
  }
  queued_.clear();
  each_file_ = nullptr;
}

void FileLister::add_named(const std::string& name) {
  if (given_names_ != nullptr) given_names_->push_back(name);
  struct stat info {};
  if (hint_folders_ && !hints_when_read_ && !recursive_ && ::stat(name.c_str(), &info) == 0 && S_ISDIR(info.st_mode))
    notes_.push_back(folder_hint(name));
  Add(name);
}

std::vector<std::string> FileLister::NotesWith(const std::vector<std::pair<std::size_t, std::string>>& folders) const {
  std::vector<std::string> all;
  auto folder = folders.begin();
  for (std::size_t i = 0; i < notes_.size(); ++i) {
    const std::size_t taken_at = i < note_positions_.size() ? note_positions_[i] : files_listed_;
    for (; folder != folders.end() && folder->first < taken_at; ++folder) all.push_back(folder_hint(folder->second));
    all.push_back(notes_[i]);
  }
  for (; folder != folders.end(); ++folder) all.push_back(folder_hint(folder->second));
  return all;
}

void FileLister::add_list(const Queued& list) {
  // Read in blocks; the names complete in what has been read are added, the rest kept for the
  // next block. A name longer than any path holds no more than it has read so far.
  std::string pending;
  std::size_t lines_before = 0;
  char block[65536];
  bool ended = false;
  while (!ended) {
    pollfd ready{list.fd, POLLIN, 0};
    const bool waits = waiting_ && ::poll(&ready, 1, 0) == 0;
    if (waits) waiting_(true);
    ssize_t got;
    do got = ::read(list.fd, block, sizeof block);
    while (got < 0 && errno == EINTR);
    const int error = errno;
    if (waits) waiting_(false);
    errno = error;
    if (got < 0) {
      notes_.push_back("cannot read the list of names '" + list.name + "': " + std::strerror(errno));
      list_failed_ = true;
    }
    ended = got <= 0;
    const std::size_t had = pending.size();
    if (got > 0) pending.append(block, static_cast<std::size_t>(got));
    // Up to the last separator, or everything at the end (the last name may have none). What was
    // kept holds none, so only the new bytes are searched: a line that never ends costs its
    // length once, not once per block.
    const std::size_t found = std::string_view(pending).substr(had).rfind(list.separator);
    const std::size_t last = found == std::string_view::npos ? std::string::npos : had + found;
    const std::size_t complete = ended ? pending.size() : last == std::string::npos ? 0 : last + 1;
    if (complete == 0) continue;
    const std::string_view names(pending.data(), complete);
    std::vector<std::size_t> refused;
    for (const std::string& name : SplitNames(names, list.separator, &refused)) add_named(name);
    for (const std::size_t line : refused) {
      notes_.push_back("'" + list.name + "', line " + std::to_string(lines_before + line) +
                       ": a name cannot hold a NUL byte (a list of NUL-ended names needs -0)");
      refused_ = true;
    }
    lines_before += static_cast<std::size_t>(std::count(names.begin(), names.end(), list.separator));
    pending.erase(0, complete);
  }
  if (list.fd != STDIN_FILENO) ::close(list.fd);
}

void FileLister::list_unreadable(const std::string& path) {
  // Never opened: a folder's job gives "could not be opened" without touching the disk.
  auto listed = std::make_shared<ListedFile>();
  listed->mode = S_IFDIR;
  unreadable_.push_back(files_listed_);
  add_file(FileJob(path, std::move(listed)));
}

void FileLister::push(std::shared_ptr<WalkedFolder> parent, std::string path, int fd, const struct stat& info) {
  Listing listing;
  const bool complete = list_folder(fd, listing);
  Frame frame;
  frame.folder = walked_folder(std::move(parent), path, fd, info, follow_links_);
  frame.path = std::move(path);
  frame.entries.reserve(listing.size());
  for (auto& [entry, type] : listing) frame.entries.push_back({std::move(entry), type});
  frame.failed = !complete;
  frames_.push_back(std::move(frame));
}

void FileLister::walk(const std::string& path, int fd) {
  frames_.clear();
  struct stat info {};
  if (::fstat(fd, &info) != 0) {
    ::close(fd);
    list_unreadable(path);
    return;
  }
  pseudo_allowed_ = OnPseudoFileSystem(fd);
  if (listers_ > 1) {
    walk_parallel(path, fd, info);
    return;
  }
  push(nullptr, path, fd, info);
  while (!frames_.empty()) {
    Frame& frame = frames_.back();
    if (frame.next == frame.entries.size()) {
      const std::string done = std::move(frame.path);
      const bool failed = frame.failed;
      frames_.pop_back();
      if (failed) list_unreadable(done);
      continue;
    }
    // Taken out of the frame: entering a folder adds a frame, which may move the others.
    const Entry entry = std::move(frame.entries[frame.next++]);
    std::string child = path_under(frame.path, entry.name);
    auto listed = std::make_shared<ListedFile>();
    switch (classify(*frame.folder, entry.name, entry.type, follow_links_, *listed)) {
      case EntryKind::Skipped:
        break;
      case EntryKind::Folder:
      case EntryKind::FolderByLink:
        enter(child, entry.name, entry.type == DT_LNK);
        break;
      case EntryKind::File:
        listed->folder = frame.folder;
        listed->leaf = entry.name;
        add_file(FileJob(std::move(child), std::move(listed)));
        break;
    }
  }
}

void FileLister::enter(const std::string& path, const std::string& leaf, bool through_link) {
  const std::shared_ptr<WalkedFolder> parent = frames_.back().folder;
  const auto on_path = [&](dev_t device, ino_t inode) {
    return std::any_of(frames_.begin(), frames_.end(), [&](const Frame& frame) {
      return frame.folder->device() == device && frame.folder->inode() == inode;
    });
  };
  int fd = -1;
  struct stat info {};
  std::string note;
  switch (enter_folder(*parent, path, leaf, through_link, pseudo_allowed_, on_path, fd, info, note)) {
    case Entered::Unreadable:
      list_unreadable(path);
      return;
    case Entered::PassedOver:
      notes_.push_back(std::move(note));
      return;
    case Entered::Open:
      push(parent, path, fd, info);
      return;
  }
}

void FileLister::walk_parallel(const std::string& path, int fd, const struct stat& info) {
  FolderPool pool(follow_links_, pseudo_allowed_);
  auto start = std::make_shared<FolderTask>();
  start->path = path;
  fill_task(*start, fd, info, follow_links_);
  // The merging thread is one lister itself. Beyond four, more listers only add wake-ups: the
  // kernel's share of a listing does not spread further, and the reading threads want the CPUs.
  constexpr int most_listers = 4;
  if (std::any_of(start->items.begin(), start->items.end(), [](const TaskItem& item) { return item.folder != nullptr; })) {
    pool.offer(*start);
    pool.start(std::min(listers_, most_listers) - 1);
  }
  // Depth first through the tasks, in the order listed: the order of the walk on one thread.
  struct Place {
    std::shared_ptr<FolderTask> task;
    std::size_t next = 0;
  };
  std::vector<Place> places;
  places.push_back({std::move(start)});
  while (!places.empty()) {
    Place& place = places.back();
    if (place.next == place.task->items.size()) {
      const std::shared_ptr<FolderTask> done = std::move(place.task);
      places.pop_back();
      if (done->failed) list_unreadable(done->path);
      continue;
    }
    TaskItem& item = place.task->items[place.next++];
    if (item.folder == nullptr) {
      add_file(std::move(item.file));
      continue;
    }
    std::shared_ptr<FolderTask> folder = std::move(item.folder);
    pool.await(*folder);
    switch (folder->outcome) {
      case Entered::Unreadable:
        list_unreadable(folder->path);
        break;
      case Entered::PassedOver:
        notes_.push_back(std::move(folder->note));
        break;
      case Entered::Open:
        places.push_back({std::move(folder)});
        break;
    }
  }
}
