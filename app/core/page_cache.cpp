// What the page cache holds of a file, by mincore over a read-only mapping.
#include "app/core/page_cache.h"

#include <algorithm>
#include <cstdint>
#include <string>
#include <sys/mman.h>
#include <unistd.h>
#include <vector>

namespace {

// Mapped a window at a time, so that the residency vector stays small whatever the file's size.
constexpr std::int64_t window = std::int64_t{1} << 30;

// Whether mincore tells this process the page cache's residency of the file's pages: the owner,
// the superuser (who may act as the owner) or one with write permission (asked of the descriptor's
// own path under /proc, since the file was opened read-only).
bool residency_is_told(int fd, const struct stat& info) {
  if (info.st_uid == ::geteuid() || ::geteuid() == 0) return true;
  const std::string path = "/proc/self/fd/" + std::to_string(fd);
  return ::access(path.c_str(), W_OK) == 0;
}

}  // namespace

bool MostlyInPageCache(int fd, const struct stat& info) {
  const std::int64_t size = info.st_size;
  if (size <= 0 || !residency_is_told(fd, info)) return true;
  const auto page = static_cast<std::int64_t>(::sysconf(_SC_PAGESIZE));
  if (page <= 0) return true;
  const std::int64_t pages = (size + page - 1) / page;
  std::vector<unsigned char> resident(static_cast<std::size_t>(std::min(window, size) / page + 1));
  std::int64_t in = 0, out = 0;
  for (std::int64_t at = 0; at < size; at += window) {
    const auto length = static_cast<std::size_t>(std::min(window, size - at));
    void* const map = ::mmap(nullptr, length, PROT_READ, MAP_SHARED, fd, static_cast<off_t>(at));
    if (map == MAP_FAILED) return true;
    const bool told = ::mincore(map, length, resident.data()) == 0;
    ::munmap(map, length);
    if (!told) return true;
    const std::size_t count = (length + static_cast<std::size_t>(page) - 1) / static_cast<std::size_t>(page);
    for (std::size_t p = 0; p < count; ++p) (resident[p] & 1 ? in : out) += 1;
    // Decided once either side holds half the file.
    if (in * 2 >= pages) return true;
    if (out * 2 > pages) return false;
  }
  return in * 2 >= pages;
}
