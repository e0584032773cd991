// The command line's names: --files-from lists split at line ends or NUL bytes, and the
// recursive walk over directories by descriptor (openat, getdents64, fstatat where the listing
// gives no type), in a stable byte-wise order.
#include "cli/file_list.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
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

// Every entry of the folder but "." and "..", with the type the listing gives (DT_UNKNOWN where
// the file system gives none). False when the listing ended in an error.
bool list_folder(int fd, std::vector<std::pair<std::string, unsigned char>>& entries) {
  alignas(dirent64) char buffer[32768];
  while (true) {
    const ssize_t got = ::getdents64(fd, buffer, sizeof buffer);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return got == 0;
    for (ssize_t at = 0; at < got;) {
      const auto* entry = reinterpret_cast<const dirent64*>(buffer + at);
      at += entry->d_reclen;
      const std::string_view name = entry->d_name;
      if (name != "." && name != "..") entries.emplace_back(name, entry->d_type);
    }
  }
}

int open_folder_at(int parent, const char* leaf, bool follow) {
  int fd;
  do fd = ::openat(parent, leaf, O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NOCTTY | (follow ? 0 : O_NOFOLLOW));
  while (fd < 0 && errno == EINTR);
  return fd;
}

}  // namespace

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
  files_.push_back(std::move(file));
  if (each_file_) each_file_(files_.back());
}

void FileLister::AddQueued(const std::function<void(const FileJob&)>& each_file) {
  each_file_ = each_file;
  for (Queued& queued : queued_) {
    switch (queued.kind) {
      case Kind::Name: add_named(queued.name); break;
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
  if (hint_folders_ && !recursive_ && ::stat(name.c_str(), &info) == 0 && S_ISDIR(info.st_mode))
    notes_.push_back(name + ": is a folder; use -r to read the files under it");
  Add(name);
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
  unreadable_.push_back(files_.size());
  add_file(FileJob(path, std::move(listed)));
}

void FileLister::push(std::shared_ptr<WalkedFolder> parent, std::string path, int fd, const struct stat& info) {
  std::vector<std::pair<std::string, unsigned char>> listing;
  const bool complete = list_folder(fd, listing);
  // std::string compares as unsigned bytes, so the order does not depend on the locale.
  std::sort(listing.begin(), listing.end());
  Frame frame;
  if (parent == nullptr) {
    frame.folder = WalkedFolder::Start(path, fd, info.st_dev, info.st_ino);
  } else {
    std::string leaf = path.substr(path.rfind('/') + 1);
    frame.folder = WalkedFolder::Under(std::move(parent), std::move(leaf), fd, info.st_dev, info.st_ino, follow_links_);
  }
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
    const std::string child = (frame.path.back() == '/' ? frame.path : frame.path + '/') + entry.name;
    auto listed = std::make_shared<ListedFile>();
    listed->folder = frame.folder;
    listed->leaf = entry.name;
    unsigned char type = entry.type;
    // Where the listing gives no type, or gives a link, the entry itself is asked, relative to
    // its folder: a link's target decides whether it is walked or read.
    if (type == DT_UNKNOWN || type == DT_LNK || type == DT_BLK) {
      int error = 0;
      const int folder = frame.folder->Acquire(error);
      struct stat info {};
      const bool found = folder >= 0 && ::fstatat(folder, entry.name.c_str(), &info, type == DT_LNK ? 0 : AT_SYMLINK_NOFOLLOW) == 0;
      if (folder >= 0) frame.folder->Release();
      if (!found) {
        // Gone meanwhile, or a link to nothing: the file is not found (mode 0 says so).
        add_file(FileJob(child, std::move(listed)));
        continue;
      }
      if (S_ISDIR(info.st_mode)) {
        if (type == DT_LNK && !follow_links_) continue;
        enter(child, entry.name, type == DT_LNK);
        continue;
      }
      if (S_ISREG(info.st_mode) && type == DT_UNKNOWN) {
        type = DT_REG;
      } else {
        listed->mode = info.st_mode;
        listed->device = info.st_dev;
        listed->inode = info.st_ino;
        add_file(FileJob(child, std::move(listed)));
        continue;
      }
    }
    if (type == DT_DIR) {
      enter(child, entry.name, false);
      continue;
    }
    listed->regular = type == DT_REG;
    // A FIFO, socket or character device is never opened: its kind is enough to refuse it.
    if (!listed->regular) listed->mode = DTTOIF(type);
    add_file(FileJob(child, std::move(listed)));
  }
}

void FileLister::enter(const std::string& path, const std::string& leaf, bool through_link) {
  const std::shared_ptr<WalkedFolder> parent = frames_.back().folder;
  WalkedFolder::BeforeOpen(leaf);
  int error = 0;
  const int parent_fd = parent->Acquire(error);
  const int fd = parent_fd >= 0 ? open_folder_at(parent_fd, leaf.c_str(), through_link) : -1;
  if (parent_fd >= 0) parent->Release();
  if (fd < 0) {
    list_unreadable(path);
    return;
  }
  struct stat info {};
  if (::fstat(fd, &info) != 0) {
    ::close(fd);
    list_unreadable(path);
    return;
  }
  const bool loop = std::any_of(frames_.begin(), frames_.end(), [&](const Frame& frame) {
    return frame.folder->device() == info.st_dev && frame.folder->inode() == info.st_ino;
  });
  if (loop) {
    ::close(fd);
    notes_.push_back("'" + path + "': file system loop, not followed");
    return;
  }
  // A kernel file system is entered only from a mount, so only a change of device needs asking.
  std::string kind;
  if (!pseudo_allowed_ && info.st_dev != parent->device() && OnPseudoFileSystem(fd, &kind)) {
    ::close(fd);
    notes_.push_back("'" + path + "': " + kind + " file system, not walked");
    return;
  }
  push(parent, path, fd, info);
}
