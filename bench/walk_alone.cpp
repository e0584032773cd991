// walk_alone: the recursive walk by itself (listing, no reading), best of RUNS runs, for each
// number of listers given: walk_alone TREE RUNS LISTERS... prints "LISTERS FILES MILLISECONDS".
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "cli/file_list.h"

int main(int argc, char** argv) {
  if (argc < 4) {
    std::fputs("usage: walk_alone TREE RUNS LISTERS...\n", stderr);
    return 2;
  }
  const std::string tree = argv[1];
  const int runs = std::atoi(argv[2]);
  for (int arg = 3; arg < argc; ++arg) {
    const int listers = std::atoi(argv[arg]);
    double best = 0;
    std::size_t files = 0;
    for (int run = 0; run < runs; ++run) {
      const auto start = std::chrono::steady_clock::now();
      FileLister lister(true, false, listers);
      lister.Add(tree);
      const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
      files = lister.files().size();
      if (run == 0 || ms < best) best = ms;
    }
    std::printf("%d %zu %.1f\n", listers, files, best);
  }
  return 0;
}
