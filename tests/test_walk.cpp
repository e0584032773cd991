// The recursive walk by descriptors: a folder swapped for a link while the walk runs never leads
// out of the tree, trees deeper than PATH_MAX are walked whole, folders closed for the descriptor
// budget are reached again, and kernel file systems are passed over.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <random>
#include <string>
#include <vector>

#include "app/core/file_layer.h"
#include "app/core/runner.h"
#include "cli/file_list.h"
#include "tests/support/run_program.h"
#include "tests/support/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using test_support::ProgramResult;
using test_support::TempDir;

// What the hook does when the entry named `leaf` is about to be opened: the folder `folder`
// (a path) is moved aside and a link to `target` put in its place, once.
struct Swap {
  std::string leaf;
  std::string folder;
  std::string target;
  bool done = false;
};
Swap swap;

void swap_before_open(const std::string& leaf) {
  if (swap.done || leaf != swap.leaf) return;
  swap.done = true;
  ASSERT_EQ(::rename(swap.folder.c_str(), (swap.folder + ".moved").c_str()), 0);
  ASSERT_EQ(::symlink(swap.target.c_str(), swap.folder.c_str()), 0);
}

struct Computed {
  std::string name;
  FileError error;
  std::string crc32;
};

// Walks root and reads every file listed through the runner, as the command line does.
std::vector<Computed> walk_and_read(const std::string& root, bool follow_links = false, int jobs = 1) {
  FileLister lister(true, follow_links);
  lister.Add(root);
  PosixFileLayer files;
  FileRunner runner(files, jobs);
  AlgorithmSet crc;
  crc.set(Algorithm::CRC32);
  std::vector<Computed> got;
  runner.Run(lister.files(), crc, {}, [&](std::size_t index, FileResult&& result) {
    if (lister.unreadable(index)) result.error = FileError::NotOpened;
    got.push_back({result.name, result.error,
                   result.has_values() ? ValueText(Algorithm::CRC32, result.value(Algorithm::CRC32), {}) : ""});
  });
  return got;
}

class Walk : public ::testing::Test {
 protected:
  void SetUp() override {
    root = (dir.path() / "t").string();
    fs::create_directories(dir.path() / "t" / "a" / "b");
    fs::create_directories(dir.path() / "outside" / "b");
    dir.write("t/a/f", "abc");              // CRC32 352441c2
    dir.write("t/a/b/g", "abc");
    dir.write("outside/f", "123456789");    // CRC32 cbf43926
    dir.write("outside/b/g", "123456789");
    dir.write("outside/secret", "123456789");
    swap = {};
    WalkedFolder::SetBeforeOpenHook(swap_before_open);
  }
  void TearDown() override {
    WalkedFolder::SetBeforeOpenHook(nullptr);
    WalkedFolder::SetOpenLimit(64);
  }
  TempDir dir;
  std::string root;
};

// The folder t/a is replaced by a link to a folder outside the tree at the moments that matter:
// before the walk enters it, before a file in it is opened, before a folder under it is entered;
// with its descriptor kept open and with every idle descriptor closed (so that it is reached
// again by name). Nothing read may have the bytes of an outside file, and nothing outside may
// be listed.
TEST_F(Walk, AFolderSwappedForALinkNeverLeadsOutOfTheTree) {
  struct Case {
    const char* when;  // the entry whose open the swap comes before
    std::size_t open_limit;
  };
  const Case cases[] = {{"a", 64}, {"a", 0}, {"f", 64}, {"f", 0}, {"b", 64}, {"b", 0}, {"g", 64}, {"g", 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string("swap before ") + c.when + ", open limit " + std::to_string(c.open_limit));
    fs::remove_all(dir.path() / "t");
    fs::create_directories(dir.path() / "t" / "a" / "b");
    dir.write("t/a/f", "abc");
    dir.write("t/a/b/g", "abc");
    swap = {c.when, root + "/a", (dir.path() / "outside").string()};
    WalkedFolder::SetOpenLimit(c.open_limit);
    const std::vector<Computed> got = walk_and_read(root);
    EXPECT_TRUE(swap.done);
    for (const Computed& file : got) {
      EXPECT_NE(file.crc32, "cbf43926") << file.name << " has the bytes of a file outside the tree";
      EXPECT_EQ(file.name.find("secret"), std::string::npos) << file.name << " is outside the tree";
    }
  }
}

// The same swap where links are followed: the link is then walked like any folder, but a folder
// the walk listed and closed is taken again only if it is still the same folder.
TEST_F(Walk, AFolderClosedAndSwappedIsNotTakenForTheOneListed) {
  swap = {"f", root + "/a", (dir.path() / "outside").string()};
  WalkedFolder::SetOpenLimit(0);
  const std::vector<Computed> got = walk_and_read(root, true);
  ASSERT_TRUE(swap.done);
  ASSERT_FALSE(got.empty());
  for (const Computed& file : got) EXPECT_NE(file.crc32, "cbf43926") << file.name;
  const auto f = std::find_if(got.begin(), got.end(), [&](const Computed& c) { return c.name == root + "/a/f"; });
  ASSERT_NE(f, got.end());
  EXPECT_EQ(f->error, FileError::NotFound);
}

// Without a swap, a walk with no descriptor kept open between uses gives the same as one with
// all of them kept: every folder is reached again by name.
TEST_F(Walk, FoldersClosedForTheBudgetAreReachedAgain) {
  for (int i = 0; i < 40; ++i) {
    const std::string folder = "t/d" + std::to_string(i);
    fs::create_directories(dir.path() / folder / "s");
    dir.write(folder + "/s/x", std::string(static_cast<std::size_t>(i), 'q'));
    dir.write(folder + "/y", "abc");
  }
  const std::vector<Computed> kept = walk_and_read(root, false, 4);
  WalkedFolder::SetOpenLimit(0);
  const std::vector<Computed> closed = walk_and_read(root, false, 4);
  ASSERT_EQ(kept.size(), 82u);
  ASSERT_EQ(closed.size(), kept.size());
  for (std::size_t i = 0; i < kept.size(); ++i) {
    EXPECT_EQ(closed[i].name, kept[i].name);
    EXPECT_EQ(closed[i].error, FileError::None) << closed[i].name;
    EXPECT_EQ(closed[i].crc32, kept[i].crc32) << closed[i].name;
  }
}

// A file replaced by a FIFO or a link between the listing and the open is not read through it.
TEST_F(Walk, AFileReplacedAfterTheListingIsNotReadAsSomethingElse) {
  const std::string link_target = (dir.path() / "outside" / "secret").string();
  struct Replace {
    const char* what;
    std::function<void(const std::string&)> replace;
    FileError expected;
  };
  const Replace cases[] = {
      {"a link to an outside file", [&](const std::string& file) { ::unlink(file.c_str()); ::symlink(link_target.c_str(), file.c_str()); },
       FileError::NotOpened},
      {"nothing", [](const std::string& file) { ::unlink(file.c_str()); }, FileError::NotFound},
      // With no writer, a blocking open of the FIFO would wait for ever.
      {"a FIFO", [](const std::string& file) { ::unlink(file.c_str()); ::mkfifo(file.c_str(), 0600); },
       FileError::NotFound},
  };
  for (const Replace& c : cases) {
    SCOPED_TRACE(c.what);
    FileLister lister(true, false);
    lister.Add(root);
    c.replace(root + "/a/f");
    PosixFileLayer files;
    FileSummer summer(files, 1);
    const auto job = std::find_if(lister.files().begin(), lister.files().end(), [&](const FileJob& j) { return j.name == root + "/a/f"; });
    ASSERT_NE(job, lister.files().end());
    const FileResult result = summer.Compute(job->name, job->listed.get(), AlgorithmSet::All());
    EXPECT_EQ(result.error, c.expected);
    EXPECT_EQ(result.bytes_read, 0);
    ::unlink((root + "/a/f").c_str());
    dir.write("t/a/f", "abc");
  }
}

// Makes a chain of `depth` folders named "d" under `top`, each holding a file "f", by
// descriptors (the deep paths are longer than any path call takes).
void make_deep_tree(const std::string& top, int depth) {
  int fd = ::open(top.c_str(), O_RDONLY | O_DIRECTORY);
  ASSERT_GE(fd, 0);
  for (int level = 0; level < depth; ++level) {
    ASSERT_EQ(::mkdirat(fd, "d", 0700), 0) << level;
    const int next = ::openat(fd, "d", O_RDONLY | O_DIRECTORY);
    ::close(fd);
    ASSERT_GE(next, 0);
    fd = next;
    const int file = ::openat(fd, "f", O_WRONLY | O_CREAT, 0600);
    ASSERT_GE(file, 0);
    ASSERT_EQ(::write(file, "abc", 3), 3);
    ::close(file);
  }
  ::close(fd);
}

// rm walks by descriptors too; the temporary folder's own clean-up would stop at PATH_MAX.
void remove_deep_tree(const std::string& top) {
  const std::string command = "rm -rf '" + top + "'";
  ASSERT_EQ(std::system(command.c_str()), 0);
}

TEST(DeepWalk, ATreeDeeperThanPathMaxGivesEveryFile) {
  TempDir dir;
  const std::string top = (dir.path() / "deep").string();
  fs::create_directory(top);
  constexpr int depth = 5000;
  make_deep_tree(top, depth);
  static_assert(depth * 2 > PATH_MAX);
  for (const char* jobs : {"1", "8"}) {
    const ProgramResult r = test_support::run_program(QUORVEL_CLI, {"--format", "gnu", "-a", "crc32", "-j", jobs, "-r", top});
    EXPECT_EQ(r.status, 0) << r.err.substr(0, 500);
    EXPECT_EQ(r.err, "");
    // "d" sorts before "f": the deepest file comes first.
    std::vector<std::string> expected;
    std::string folder = top;
    for (int level = 0; level < depth; ++level) expected.push_back("352441c2  " + (folder += "/d") + "/f");
    std::reverse(expected.begin(), expected.end());
    std::size_t lines = 0, right = 0;
    for (std::size_t start = 0, end; (end = r.out.find('\n', start)) != std::string::npos; start = end + 1, ++lines)
      if (lines < expected.size() && r.out.compare(start, end - start, expected[lines]) == 0) ++right;
    EXPECT_EQ(lines, static_cast<std::size_t>(depth)) << jobs << " jobs";
    EXPECT_EQ(right, static_cast<std::size_t>(depth)) << jobs << " jobs";
  }
  remove_deep_tree(top);
}

// A kernel file system met on the way is passed over with a note; named itself, it is walked.
TEST(PseudoWalk, KernelFileSystemsArePassedOverUnlessNamed) {
  struct stat info {};
  if (::stat("/proc/self/status", &info) != 0 || ::stat("/sys/kernel", &info) != 0)
    GTEST_SKIP() << "no /proc or /sys mounted here";
  TempDir dir;
  fs::create_directories(dir.path() / "t");
  dir.write("t/x", "abc");
  fs::create_directory_symlink("/proc/self/net", dir.path() / "t" / "proc net");
  FileLister lister(true, true);
  lister.Add((dir.path() / "t").string());
  ASSERT_EQ(lister.files().size(), 1u);
  EXPECT_EQ(lister.files()[0].name, (dir.path() / "t" / "x").string());
  ASSERT_EQ(lister.notes().size(), 1u);
  const std::string link = (dir.path() / "t" / "proc net").string();
  EXPECT_EQ(lister.notes()[0], std::string(1, '\'') + link + "': proc file system, not walked");
  // Named on the command line, the walk goes in, and a file there is read to its end.
  if (::stat("/proc/sys/kernel/random/uuid", &info) != 0) GTEST_SKIP() << "no /proc/sys/kernel/random here";
  const ProgramResult r = test_support::run_program(QUORVEL_CLI, {"--format", "gnu", "-a", "crc32", "-r", "/proc/sys/kernel/random"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  EXPECT_NE(r.out.find("  /proc/sys/kernel/random/uuid\n"), std::string::npos) << r.out;
  // A file there has no size but its end: it is read whole (37 bytes: a UUID and a line end).
  const ProgramResult uuid = test_support::run_program(QUORVEL_CLI, {"-a", "sha256", "/proc/sys/kernel/random/uuid"});
  EXPECT_EQ(uuid.status, 0) << uuid.err;
  EXPECT_EQ(uuid.out.find("*** "), std::string::npos) << uuid.out;
}

}  // namespace

namespace {

// The stamp a change is told from is the one the open found, not one asked for later: a file that
// changed between its open and the first stamp is found changed.
TEST(FileOpen, TheFirstStampIsTheOpensOwn) {
  TempDir dir;
  fs::create_directory(dir.path() / "t");
  const std::string name = dir.write("t/f", "abc");
  FileLister lister(true, false);
  lister.Add((dir.path() / "t").string());
  ASSERT_EQ(lister.files().size(), 1u);
  for (const bool listed : {false, true}) {
    SCOPED_TRACE(listed ? "opened relative to its folder" : "opened by name");
    dir.write("t/f", "abc");
    PosixFileLayer files;
    FileHandle file;
    ASSERT_TRUE(listed || files.FileExists(name));
    ASSERT_EQ(listed ? files.OpenListed(*lister.files()[0].listed, file) : files.Open(name, file), 0);
    const int writer = ::open(name.c_str(), O_WRONLY | O_APPEND);
    ASSERT_EQ(::write(writer, "defg", 4), 4);
    ::close(writer);
    FileStamp opened, now;
    ASSERT_EQ(files.OpenedStamp(file, opened), 0);
    ASSERT_EQ(files.Stamp(file, now), 0);
    EXPECT_EQ(files.Close(file), 0);
    EXPECT_EQ(opened.size, 3);
    EXPECT_EQ(now.size, 7);
  }
}

}  // namespace

namespace {

namespace fs = std::filesystem;
using test_support::TempDir;

// What a walk gives the run, entry by entry: the name reported, whether it is an unreadable
// folder, and how its file is to be opened (its folder by device and inode, its leaf, the kind
// the listing found); then the notes. The same lines must come whatever the number of listers.
struct WalkRecord {
  std::vector<std::string> lines;
  std::vector<std::string> notes;
  std::vector<std::string> given;  // the names given to each_file, in turn
};

WalkRecord record_walk(const std::string& root, bool follow_links, int listers) {
  FileLister lister(true, follow_links, listers);
  lister.Queue(root);
  WalkRecord record;
  lister.AddQueued([&](const FileJob& file) { record.given.push_back(file.name); });
  for (std::size_t i = 0; i < lister.files().size(); ++i) {
    const FileJob& file = lister.files()[i];
    std::string line = file.name + (lister.unreadable(i) ? " unreadable" : "");
    if (const ListedFile* listed = file.listed.get()) {
      line += " mode " + std::to_string(listed->mode) + (listed->regular ? " regular" : "") + " at " +
              std::to_string(listed->device) + ":" + std::to_string(listed->inode);
      if (listed->folder != nullptr)
        line += " in " + std::to_string(listed->folder->device()) + ":" + std::to_string(listed->folder->inode()) +
                " as " + listed->leaf;
    }
    record.lines.push_back(line);
  }
  record.notes = lister.notes();
  return record;
}

// A random tree under root: folders up to five deep, files, empty folders, links to files, to
// folders, to nothing and to a folder above (a loop where links are followed), a FIFO, and names
// that sort differently by bytes than by path ("a" / "a b" / "a-"), with spaces, line feeds and
// bytes that are not UTF-8.
void make_random_tree(const fs::path& root, std::mt19937& random) {
  const std::vector<std::string> stems = {"a", "a b", "a-", "A", "b", "z", "line\nfeed", "\xff\xfe", "caf\xc3\xa9",
                                          "\x80", ".hidden", "~"};
  std::vector<fs::path> folders = {root};
  fs::create_directory(root);
  const auto pick = [&](std::size_t n) { return std::uniform_int_distribution<std::size_t>(0, n - 1)(random); };
  for (int made = 0; made < 120; ++made) {
    const fs::path parent = folders[pick(folders.size())];
    const fs::path name = parent / (stems[pick(stems.size())] + std::to_string(pick(6)));
    if (fs::exists(fs::symlink_status(name))) continue;
    switch (pick(9)) {
      case 0:
      case 1:
      case 2:
        if (std::distance(root.begin(), root.end()) + 5 > std::distance(name.begin(), name.end())) {
          fs::create_directory(name);
          folders.push_back(name);
        }
        break;
      case 3: fs::create_symlink(folders[pick(folders.size())], name); break;
      case 4: fs::create_symlink(name.string() + ".nowhere", name); break;
      case 5: ::mkfifo(name.c_str(), 0600); break;
      case 6: fs::create_symlink(parent, name); break;
      default: {
        std::ofstream out(name, std::ios::binary);
        out << std::string(pick(40), 'x');
      }
    }
  }
}

// Folders listed on several threads and merged give exactly what the walk on one thread gives:
// the same files in the same order, the same unreadable folders and notes, the files given to
// each_file in that order; over random trees, many times, with the folder descriptors kept and
// with every idle one closed.
TEST(ParallelWalk, GivesTheOneThreadWalkExactly) {
  for (const unsigned seed : {1u, 2u, 3u}) {
    TempDir dir;
    std::mt19937 random(seed);
    const fs::path root = dir.path() / "t";
    make_random_tree(root, random);
    for (const bool follow_links : {false, true}) {
      for (const std::size_t open_limit : {std::size_t{64}, std::size_t{0}}) {
        WalkedFolder::SetOpenLimit(open_limit);
        const WalkRecord one = record_walk(root.string(), follow_links, 1);
        ASSERT_GT(one.lines.size(), 20u) << "seed " << seed;
        EXPECT_EQ(one.given.size(), one.lines.size());
        for (const int listers : {2, 3, 8}) {
          for (int round = 0; round < 8; ++round) {
            SCOPED_TRACE("seed " + std::to_string(seed) + (follow_links ? ", links followed" : "") + ", open limit " +
                         std::to_string(open_limit) + ", " + std::to_string(listers) + " listers, round " +
                         std::to_string(round));
            const WalkRecord many = record_walk(root.string(), follow_links, listers);
            ASSERT_EQ(many.lines, one.lines);
            ASSERT_EQ(many.notes, one.notes);
            ASSERT_EQ(many.given, one.given);
          }
        }
      }
    }
    WalkedFolder::SetOpenLimit(64);
  }
}

// Starting at a trailing slash, at a folder with no subfolders and at an empty folder, several
// listers give what one gives (the start is listed by the merging thread alone).
TEST(ParallelWalk, SmallStartsGiveTheSame) {
  TempDir dir;
  fs::create_directories(dir.path() / "flat");
  fs::create_directories(dir.path() / "empty");
  fs::create_directories(dir.path() / "one" / "sub");
  dir.write("flat/x", "1");
  dir.write("flat/y", "2");
  dir.write("one/sub/z", "3");
  for (const char* start : {"flat", "flat/", "empty", "one/", "one//"}) {
    SCOPED_TRACE(start);
    const std::string root = (dir.path() / start).string();
    EXPECT_EQ(record_walk(root, false, 4).lines, record_walk(root, false, 1).lines);
  }
}

// The swap hook may be called by several listers and readers at once here.
std::mutex swap_mutex;
void swap_before_open_shared(const std::string& leaf) {
  std::lock_guard lock(swap_mutex);
  swap_before_open(leaf);
}

// The swaps of AFolderSwappedForALinkNeverLeadsOutOfTheTree, with the folders listed on several
// threads and read on four.
TEST(ParallelWalk, AFolderSwappedForALinkNeverLeadsOutOfTheTree) {
  TempDir dir;
  const std::string root = (dir.path() / "t").string();
  fs::create_directories(dir.path() / "outside" / "b");
  dir.write("outside/f", "123456789");
  dir.write("outside/b/g", "123456789");
  dir.write("outside/secret", "123456789");
  WalkedFolder::SetBeforeOpenHook(swap_before_open_shared);
  for (const int listers : {2, 8}) {
    for (const char* when : {"a", "f", "b", "g", "c"}) {
      for (const std::size_t open_limit : {std::size_t{64}, std::size_t{0}}) {
        SCOPED_TRACE(std::to_string(listers) + " listers, swap before " + when + ", open limit " +
                     std::to_string(open_limit));
        fs::remove_all(root);
        fs::remove_all(root + "/a.moved");
        // Folders beside a, so that several listers are busy when it is entered.
        for (int i = 0; i < 6; ++i) fs::create_directories(root + "/a" + std::to_string(i) + "/c");
        fs::create_directories(root + "/a/b");
        fs::create_directories(root + "/a/c");
        dir.write("t/a/f", "abc");
        dir.write("t/a/b/g", "abc");
        {
          std::lock_guard lock(swap_mutex);
          swap = {when, root + "/a", (dir.path() / "outside").string()};
        }
        WalkedFolder::SetOpenLimit(open_limit);
        FileLister lister(true, false, listers);
        lister.Add(root);
        PosixFileLayer files;
        FileRunner runner(files, 4);
        AlgorithmSet crc;
        crc.set(Algorithm::CRC32);
        std::size_t read = 0;
        runner.Run(lister.files(), crc, {}, [&](std::size_t, FileResult&& result) {
          ++read;
          const std::string value =
              result.has_values() ? ValueText(Algorithm::CRC32, result.value(Algorithm::CRC32), {}) : "";
          EXPECT_NE(value, "cbf43926") << result.name << " has the bytes of a file outside the tree";
          EXPECT_EQ(result.name.find("secret"), std::string::npos) << result.name << " is outside the tree";
        });
        EXPECT_EQ(read, lister.files().size());
        std::lock_guard lock(swap_mutex);
        EXPECT_TRUE(swap.done);
      }
    }
  }
  WalkedFolder::SetBeforeOpenHook(nullptr);
  WalkedFolder::SetOpenLimit(64);
}

// A kernel file system reached through a link is passed over with the same note on several
// listers; a loop of links likewise; a folder that turns into a link before it is entered is
// reported unreadable in its place.
TEST(ParallelWalk, PassedOverAndUnreadableFoldersComeInPlace) {
  TempDir dir;
  const fs::path top = dir.path() / "t";
  fs::create_directories(top / "s");
  fs::create_directories(top / "u" / "v");
  dir.write("t/x", "abc");
  dir.write("t/u/v/y", "abc");
  dir.write("t/z", "abc");
  fs::create_directory_symlink(top, top / "s" / "up");
  struct stat info {};
  const bool proc = ::stat("/proc/self/net", &info) == 0;
  if (proc) fs::create_directory_symlink("/proc/self/net", top / "proc net");
  const std::string quote(1, '\'');
  std::vector<std::string> notes;
  if (proc) notes.push_back(quote + (top / "proc net").string() + "': proc file system, not walked");
  notes.push_back(quote + (top / "s" / "up").string() + "': file system loop, not followed");
  for (const int listers : {1, 4}) {
    SCOPED_TRACE(std::to_string(listers) + " listers");
    fs::remove_all(top / "u");
    fs::remove_all(top / "u.moved");
    fs::create_directories(top / "u" / "v");
    dir.write("t/u/v/y", "abc");
    {
      std::lock_guard lock(swap_mutex);
      swap = {"u", (top / "u").string(), (dir.path() / "t" / "s").string()};
    }
    WalkedFolder::SetBeforeOpenHook(swap_before_open_shared);
    const WalkRecord record = record_walk(top.string(), true, listers);
    WalkedFolder::SetBeforeOpenHook(nullptr);
    EXPECT_EQ(record.notes, notes);
    std::vector<std::string> names;
    for (const std::string& line : record.lines) names.push_back(line.substr(0, line.find(" mode")));
    EXPECT_EQ(names, (std::vector<std::string>{(top / "u").string() + " unreadable", (top / "x").string(),
                                               (top / "z").string()}));
  }
}

}  // namespace
