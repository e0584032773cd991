// What the page cache holds of a file: asked before a large file is read, to tell whether reading
// it should leave its pages in the cache or give them back behind the reads.
#pragma once

#include <sys/stat.h>

// Whether at least half of the file open on fd (info: its fstat) is in the page cache, by
// mincore over a read-only shared mapping of it, a window at a time. The kernel tells the
// residency of a file's pages only to its owner or to one who may write it (to others it reports
// only the pages they have mapped themselves); where it would not tell, or the file cannot be
// mapped, the answer is true, so that a cached file is never taken for one that is not.
bool MostlyInPageCache(int fd, const struct stat& info);
