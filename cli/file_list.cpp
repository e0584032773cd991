// The command line's names: --files-from lists split at line ends or NUL bytes, and the
// recursive walk over directories with readdir and lstat, in a stable byte-wise order.
#include "cli/file_list.h"

#include <algorithm>
#include <cerrno>
#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

std::vector<std::string> SplitNames(std::string_view text, char separator) {
  std::vector<std::string> names;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find(separator, start);
    if (end == std::string_view::npos) end = text.size();
    if (end > start) names.emplace_back(text.substr(start, end - start));
    start = end + 1;
  }
  return names;
}

bool FileLister::unreadable(std::size_t index) const {
  return std::binary_search(unreadable_.begin(), unreadable_.end(), index);
}

void FileLister::Add(const std::string& name) {
  struct stat info {};
  // A name given is followed even when it is a link, as find -H and du do.
  if (!recursive_ || ::stat(name.c_str(), &info) != 0 || !S_ISDIR(info.st_mode)) {
    names_.push_back(name);
    return;
  }
  path_.clear();
  walk(name, info.st_dev, info.st_ino);
}

void FileLister::list_unreadable(const std::string& path) {
  unreadable_.push_back(names_.size());
  names_.push_back(path);
}

void FileLister::walk(const std::string& path, dev_t device, ino_t inode) {
  DIR* dir = ::opendir(path.c_str());
  if (dir == nullptr) {
    list_unreadable(path);
    return;
  }
  std::vector<std::string> entries;
  bool failed = false;
  while (true) {
    errno = 0;
    const dirent* entry = ::readdir(dir);
    if (entry == nullptr) {
      failed = errno != 0;
      break;
    }
    const std::string_view name = entry->d_name;
    if (name != "." && name != "..") entries.emplace_back(name);
  }
  ::closedir(dir);
  // std::string compares as unsigned bytes, so the order does not depend on the locale.
  std::sort(entries.begin(), entries.end());

  path_.emplace_back(device, inode);
  const std::string prefix = path.back() == '/' ? path : path + '/';
  for (const std::string& entry : entries) {
    const std::string child = prefix + entry;
    struct stat info {};
    if (::lstat(child.c_str(), &info) != 0) {
      names_.push_back(child);  // gone meanwhile: its block tells
      continue;
    }
    if (S_ISLNK(info.st_mode)) {
      struct stat target {};
      const bool to_directory = ::stat(child.c_str(), &target) == 0 && S_ISDIR(target.st_mode);
      if (!to_directory) {
        names_.push_back(child);
        continue;
      }
      if (!follow_links_) continue;
      info = target;
    }
    if (!S_ISDIR(info.st_mode)) {
      names_.push_back(child);
      continue;
    }
    const bool loop = std::find(path_.begin(), path_.end(), std::pair(info.st_dev, info.st_ino)) != path_.end();
    if (loop) {
      notes_.push_back("'" + child + "': file system loop, not followed");
      continue;
    }
    walk(child, info.st_dev, info.st_ino);
  }
  path_.pop_back();
  if (failed) list_unreadable(path);
}
