// The whole-file replacement: one temporary beside the file, synced, renamed, the folder synced;
// kills between any two steps, a full disk, owners and groups, unwritable places, the time limit on
// the lock, and which leftover temporaries are removed.
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "app/core/file_replace.h"
#include "tests/support/disk.h"
#include "tests/support/temp_dir.h"

namespace {

using test_support::folder_names;
using test_support::FullDisk;
using test_support::in_child;
using test_support::LockHolder;
using test_support::read_all;
using test_support::TempDir;
namespace fs = std::filesystem;

// Runs ReplaceFile and ChangeFile on real files in a temporary folder, then checks content, inode,
// mode, owner and the names left there. Failures and kills mostly enter through a ReplaceSeam: its
// Before hears of a step ahead of time, and a nonzero answer makes that step fail with that error.
// RecordingSeam keeps steps and fsyncs in one ordered list, so comparing two indexes compares two
// moments. Tests that kill do so in a child process and inspect the folder from the parent. The
// root and ordinary-user fixtures skip by effective uid, so one run cannot cover both.
struct stat stat_of(const std::string& path) {
  struct stat info {};
  ::stat(path.c_str(), &info);
  return info;
}

// One event on the disk: a step announced, or an fsync that went to the system.
struct Event {
  enum Kind { Step, Fsync } kind;
  // Says something only when kind is Step. An fsync event carries Sync here as a filler, so a
  // search by step has to check kind as well.
  ReplaceStep step = ReplaceStep::Lock;
  std::string path;
  // For an fsync: what the descriptor was, and what the system answered.
  dev_t device = 0;
  // Device and inode together identify a file whatever its name, so an fsync of the temporary can
  // be matched to the final path after the rename.
  ino_t inode = 0;
  bool folder = false;
  int result = 0;
};

// Records every step and every fsync; the action, if any, answers each step.
class RecordingSeam : public ReplaceSeam {
 public:
  std::vector<Event> events;
  // Returning 0 lets the step go ahead and an errno value makes it fail; an empty function lets
  // every step through.
  std::function<int(ReplaceStep, const std::string&)> action;
  std::chrono::milliseconds wait = DefaultLockWait;

  int Before(ReplaceStep step, const std::string& path) override {
    // Recorded before the action runs, so an action that calls steps() counts its own step: during
    // the first step steps() is already 1.
    events.push_back({Event::Step, step, path});
    return action ? action(step, path) : 0;
  }
  int Fsync(int fd, const std::string& path) override {
    Event event{Event::Fsync, ReplaceStep::Sync, path};
    struct stat info {};
    // If fstat fails, device and inode stay 0, and the fsync is still carried out and recorded.
    if (::fstat(fd, &info) == 0) {
      event.device = info.st_dev;
      event.inode = info.st_ino;
      event.folder = S_ISDIR(info.st_mode);
    }
    // The base class does the real sync; this override only looks on and passes its result back
    // unchanged.
    event.result = ReplaceSeam::Fsync(fd, path);
    events.push_back(event);
    return event.result;
  }
  std::chrono::milliseconds LockWait() const override { return wait; }

  std::size_t steps() const {
    return static_cast<std::size_t>(std::count_if(events.begin(), events.end(), [](const Event& e) { return e.kind == Event::Step; }));
  }
  // Gives the index of the step's first announcement, or events.size() when it never came. Tests
  // compare with events.size() to show that a step was not reached.
  std::size_t first(ReplaceStep step) const {
    return static_cast<std::size_t>(std::find_if(events.begin(), events.end(), [&](const Event& e) {
                                      return e.kind == Event::Step && e.step == step;
                                    }) - events.begin());
  }
};

class FileReplace : public ::testing::Test {
 protected:
  // Declared before path, because members are initialised in order and path is built from this
  // folder.
  TempDir dir;
  std::string path = (dir.path() / "report.txt").string();
  const std::string old_content = "old line 1\nold line 2\n";
  // Differs from the old content in length (29 bytes against 22) and in line ends, so a leftover
  // tail or a translated CR LF would show.
  const std::string new_content = "new content\r\nwith two lines\r\n";
};

// ---- The names of temporaries ----

TEST(TemporaryOwner, OnlyTheReplacementsOwnPattern) {
  // An accepted entry is the file's exact name, ".tmp-", a positive pid, a dash and a number, with
  // nothing behind. "f.txt.tmp-4194304-4294967295" gives 4194304, while "f.txt.tmp-12-0-1" gives
  // nothing because of its third number.
  const struct {
    const char* entry;
    std::optional<long> pid;
  } cases[] = {
      {"f.txt.tmp-123-0", 123},
      {"f.txt.tmp-4194304-4294967295", 4194304},
      {"f.txt.tmp-1-7", 1},
      {"f.txt.tmp-123", std::nullopt},
      {"f.txt.tmp-123-", std::nullopt},
      {"f.txt.tmp--0", std::nullopt},
      {"f.txt.tmp-0-0", std::nullopt},          // pid 0 would name the process group
      {"f.txt.tmp--1-0", std::nullopt},         // and -1 every process
      {"f.txt.tmp-12a-0", std::nullopt},
      {"f.txt.tmp-12-0x", std::nullopt},
      {"f.txt.tmp-12-0-1", std::nullopt},
      {"f.txt.tmp-1234567890-0", std::nullopt},  // more digits than a pid has
      {"f.txt.tmp-backup", std::nullopt},
      {"f.txt.bak", std::nullopt},
      {"f.txt", std::nullopt},
      {"F.TXT.tmp-1-0", std::nullopt},
      {"g.txt.tmp-1-0", std::nullopt},
      {"xf.txt.tmp-1-0", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(TemporaryOwner("f.txt", c.entry), c.pid) << c.entry;
}

// ---- One replacement ----

TEST_F(FileReplace, ANewFileAndAReplacedOneHoldTheContentAloneInTheFolder) {
  // The file does not exist yet, so this call covers creation; the one after the chmod covers
  // replacement.
  ASSERT_EQ(ReplaceFile(path, old_content), 0);
  EXPECT_EQ(read_all(path), old_content);
  ASSERT_EQ(::chmod(path.c_str(), 0640), 0);
  const ino_t old_inode = stat_of(path).st_ino;
  ASSERT_EQ(ReplaceFile(path, new_content), 0);
  EXPECT_EQ(read_all(path), new_content);
  // The old file still holds its inode while the temporary exists, so a file renamed into place
  // must have another number. An equal one would mean the file was rewritten in place.
  EXPECT_NE(stat_of(path).st_ino, old_inode);
  // The mask drops the file type bits and keeps the permission, set-id and sticky bits.
  EXPECT_EQ(stat_of(path).st_mode & 07777, 0640u);
  EXPECT_EQ(folder_names(dir.path()), std::vector<std::string>{"report.txt"});
  // A name with a space, a line feed and bytes that are not UTF-8.
  const std::string odd = (dir.path() / "a b\n\xff.txt").string();
  ASSERT_EQ(ReplaceFile(odd, new_content), 0);
  EXPECT_EQ(read_all(odd), new_content);
}

TEST_F(FileReplace, TheFileAndThenItsFolderReachTheSystemsFsync) {
  dir.write("report.txt", old_content);
  RecordingSeam seam;
  // The list is shared by the whole program, so it is emptied to count only the fsyncs of the call
  // below.
  fsynced_files.clear();
  ASSERT_EQ(ReplaceFile(path, new_content, &seam), 0);
  const std::size_t rename = seam.first(ReplaceStep::Rename);
  // Were the rename never announced, the index would equal the list's size and the range after it
  // would be empty.
  ASSERT_LT(rename, seam.events.size());
  const struct stat folder = stat_of(dir.path().string());
  // Taken after the replacement, when path already names the former temporary: its inode is the
  // one the earlier fsync saw.
  const struct stat file = stat_of(path);
  // Looks in the half-open range [from, to) for a successful fsync of exactly this file or folder.
  auto synced = [&](std::size_t from, std::size_t to, const struct stat& what, bool is_folder) {
    for (std::size_t i = from; i < to; ++i) {
      const Event& e = seam.events[i];
      if (e.kind == Event::Fsync && e.device == what.st_dev && e.inode == what.st_ino && e.folder == is_folder &&
          e.result == 0)
        return true;
    }
    return false;
  };
  EXPECT_TRUE(synced(0, rename, file, false)) << "the content must reach the disk before the rename";
  EXPECT_TRUE(synced(rename, seam.events.size(), folder, true)) << "the folder's entry must reach the disk after it";
  // And the calls reached the C library's fsync, the file first, the folder last.
  ASSERT_GE(fsynced_files.size(), 2u);
  EXPECT_EQ(fsynced_files.back(), dir.path().string());
  const std::string temporary = path + ".tmp-";
  // Leaves out the last entry, the folder, which the size check above makes possible. The rfind
  // from position 0 is a test for a prefix.
  EXPECT_TRUE(std::any_of(fsynced_files.begin(), fsynced_files.end() - 1,
                          [&](const std::string& name) { return name.rfind(temporary, 0) == 0; }));
}

TEST_F(FileReplace, WithoutASeamTheFolderIsSyncedToo) {
  dir.write("report.txt", old_content);
  fsynced_files.clear();
  ASSERT_EQ(ReplaceFile(path, new_content), 0);
  ASSERT_FALSE(fsynced_files.empty());
  EXPECT_EQ(fsynced_files.back(), dir.path().string());
}

TEST_F(FileReplace, AnEditThatChangesNothingWritesNothing) {
  RecordingSeam seam;
  // Returning nothing from the edit means no change: the call succeeds, and a file that was
  // missing stays missing.
  EXPECT_EQ(ChangeFile(path, [](const std::string&, bool exists) -> std::optional<std::string> {
              EXPECT_FALSE(exists);
              return std::nullopt;
            }, &seam), 0);
  EXPECT_FALSE(fs::exists(path));
  EXPECT_EQ(seam.first(ReplaceStep::CreateTemporary), seam.events.size());
}

TEST_F(FileReplace, WhatIsNoRegularFileIsNeitherReadNorReplaced) {
  ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0);
  bool edited = false;
  // The FIFO has no writer: a blocking open would hang here.
  EXPECT_EQ(ChangeFile(path, [&](const std::string&, bool) -> std::optional<std::string> {
              edited = true;
              return "x";
            }), EISDIR);
  EXPECT_FALSE(edited);
  struct stat info {};
  // Uses lstat, so the check is on the entry itself and not on something a link there might lead
  // to.
  ASSERT_EQ(::lstat(path.c_str(), &info), 0);
  EXPECT_TRUE(S_ISFIFO(info.st_mode));
  fs::create_directory(dir.path() / "folder");
  EXPECT_EQ(ReplaceFile((dir.path() / "folder").string(), new_content), EISDIR);
}

TEST_F(FileReplace, AFailingStepLeavesTheOldFileByteForByte) {
  // Write stands here twice with different errors, which shows that the error is handed back as it
  // is and not folded into one code.
  const std::pair<ReplaceStep, int> cases[] = {
      {ReplaceStep::Read, EIO},    {ReplaceStep::CreateTemporary, ENOSPC}, {ReplaceStep::Write, ENOSPC},
      {ReplaceStep::Write, EDQUOT}, {ReplaceStep::Sync, EIO},              {ReplaceStep::Close, EIO},
      {ReplaceStep::Rename, EXDEV},
  };
  for (const auto& [failing, error] : cases) {
    SCOPED_TRACE("step " + std::to_string(static_cast<int>(failing)) + ", " + std::strerror(error));
    dir.write("report.txt", old_content);
    RecordingSeam seam;
    // The init-captures copy the two values under their own names, since C++17 does not let a
    // lambda capture structured bindings directly.
    seam.action = [&, failing = failing, error = error](ReplaceStep step, const std::string&) {
      return step == failing ? error : 0;
    };
    EXPECT_EQ(ReplaceFile(path, new_content, &seam), error);
    EXPECT_EQ(read_all(path), old_content);
    // For the steps after CreateTemporary a temporary already exists when the failure comes, so
    // this checks that it is removed again.
    EXPECT_EQ(folder_names(dir.path()), std::vector<std::string>{"report.txt"});
  }
}

// ---- Kills ----

TEST_F(FileReplace, AKillBetweenAnyTwoStepsLeavesTheOldOrTheNewFileWholeAndTheNextTidiesUp) {
  for (const bool in_place : {false, true}) {
    SCOPED_TRACE(in_place ? "rewritten in place" : "replaced");
    // EACCES on creating the temporary makes ReplaceFile fall back to rewriting the file itself;
    // ENOSPC at the same step fails the call instead.
    auto refuse = [&](ReplaceStep step) { return in_place && step == ReplaceStep::CreateTemporary ? EACCES : 0; };
    dir.write("report.txt", old_content);
    RecordingSeam dry_run;
    // Counts the steps of an undisturbed run, with the same refusal as the killed runs, so that
    // both go through the same sequence.
    dry_run.action = [&](ReplaceStep step, const std::string&) { return refuse(step); };
    ASSERT_EQ(ReplaceFile(path, new_content, &dry_run), 0);
    const std::size_t steps = dry_run.steps();
    ASSERT_GE(steps, 5u);
    // Includes kill_at == steps on purpose: with 8 steps, rounds 0 to 7 are killed and round 8
    // runs to its end with status 0.
    for (std::size_t kill_at = 0; kill_at <= steps; ++kill_at) {
      SCOPED_TRACE("killed before step " + std::to_string(kill_at));
      dir.write("report.txt", old_content);
      const int status = in_child([&] {
        RecordingSeam seam;
        seam.action = [&](ReplaceStep step, const std::string&) {
          // steps() includes the current step, so kill_at 0 fires at the first one, before any of
          // its work is done.
          if (seam.steps() == kill_at + 1) ::raise(SIGKILL);
          return refuse(step);
        };
        return ReplaceFile(path, new_content, &seam);
      });
      // A child ended by a signal is reported as 128 plus the signal's number, so 137 for SIGKILL.
      EXPECT_EQ(status, kill_at < steps ? 128 + SIGKILL : 0);
      const std::string left = read_all(path);
      // In place, a kill in the write can leave a mix; a replacement never does.
      if (!in_place) {
        EXPECT_TRUE(left == old_content || left == new_content) << left;
      }
      // Runs without a seam, so it succeeds only if the dead child's lock does not hold it up. It
      // also has to clear the temporary that child may have left.
      ASSERT_EQ(ReplaceFile(path, new_content), 0);
      EXPECT_EQ(folder_names(dir.path()), std::vector<std::string>{"report.txt"});
      EXPECT_EQ(read_all(path), new_content);
    }
  }
}

// ---- The lock ----

TEST_F(FileReplace, ALockHeldPastTheTimeLimitFailsTheChangeAndALockFreedInTimeIsTaken) {
  dir.write("report.txt", old_content);
  LockHolder holder(dir.path());
  ASSERT_TRUE(holder.held());
  RecordingSeam seam;
  seam.wait = std::chrono::milliseconds(100);
  EXPECT_EQ(ReplaceFile(path, new_content, &seam), EWOULDBLOCK);
  EXPECT_EQ(read_all(path), old_content);
  // The change gave up at the lock, so the file was not even read. This has to be checked before
  // the seam is used again, as its events pile up over both calls.
  EXPECT_EQ(seam.first(ReplaceStep::Read), seam.events.size());

  // Freed while the next change waits: taken then, without waiting out the limit.
  std::thread freer([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    holder.release();
  });
  seam.wait = std::chrono::milliseconds(60000);
  // An EXPECT and not an ASSERT: returning here would destroy a thread not yet joined, which ends
  // the program.
  EXPECT_EQ(ReplaceFile(path, new_content, &seam), 0);
  freer.join();
  EXPECT_EQ(read_all(path), new_content);
}

TEST(LockWait, TheDefaultIsAFewSeconds) {
  EXPECT_GE(DefaultLockWait, std::chrono::seconds(1));
  EXPECT_LE(DefaultLockWait, std::chrono::seconds(10));
  EXPECT_EQ(ReplaceSeam().LockWait(), DefaultLockWait);
}

// ---- Leftover temporaries ----

TEST_F(FileReplace, OnlyTemporariesOfProcessesThatAreGoneAreRemoved) {
  // A child killed in the middle of its replacement leaves its temporary behind.
  dir.write("report.txt", old_content);
  const int status = in_child([&] {
    RecordingSeam seam;
    seam.action = [](ReplaceStep step, const std::string&) {
      // At Sync the temporary is written but not yet renamed, so the kill leaves it beside the old
      // file.
      if (step == ReplaceStep::Sync) ::raise(SIGKILL);
      return 0;
    };
    return ReplaceFile(path, new_content, &seam);
  });
  ASSERT_EQ(status, 128 + SIGKILL);
  const std::vector<std::string> left = folder_names(dir.path());
  ASSERT_EQ(left.size(), 2u);
  // A live process's temporary (this one's), and a user's file that looks alike.
  const std::string live = "report.txt.tmp-" + std::to_string(::getpid()) + "-77";
  dir.write(live, "in progress");
  dir.write("report.txt.tmp-keep", "mine");
  ASSERT_EQ(ReplaceFile(path, new_content), 0);
  // The child's temporary goes because its pid is dead. The live pid's stays, and "keep" is no
  // pid, so that file has no owner to look up. The names are in byte order, digits before letters.
  EXPECT_EQ(folder_names(dir.path()), (std::vector<std::string>{"report.txt", live, "report.txt.tmp-keep"}));
}

// ---- Root: owners and groups carried over, a real full disk ----

class AsRoot : public FileReplace {
 protected:
  void SetUp() override {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root: to give files to another user and to mount a small disk";
  }
};

TEST_F(AsRoot, TheOwnerAndTheGroupAreKeptWhicheverDiffers) {
  // A file created by root starts with uid 0, so an owner of 65534 afterwards can only have been
  // carried over from the old file.
  const struct {
    const char* name;
    uid_t uid;
    gid_t gid;
  } cases[] = {
      {"owner and group", 65534, 65534},
      {"group only", 0, 65534},
      {"owner only", 65534, 0},
      {"neither", 0, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    dir.write("report.txt", old_content);
    ASSERT_EQ(::chown(path.c_str(), c.uid, c.gid), 0);
    ASSERT_EQ(::chmod(path.c_str(), 0640), 0);
    ASSERT_EQ(ReplaceFile(path, new_content), 0);
    const struct stat info = stat_of(path);
    EXPECT_EQ(info.st_uid, c.uid);
    EXPECT_EQ(info.st_gid, c.gid);
    EXPECT_EQ(info.st_mode & 07777, 0640u);
    EXPECT_EQ(read_all(path), new_content);
  }
}

TEST_F(AsRoot, AFullDiskKeepsTheOldFile) {
  const fs::path disk_folder = dir.path() / "disk";
  // A local, so it is destroyed before the fixture's folder in which it is mounted.
  const FullDisk full(disk_folder);
  if (!full.mounted())
    GTEST_SKIP() << "cannot mount a tmpfs here (" << full.error() << "); the seam's ENOSPC covers it";

  const std::string place = (disk_folder / "report.txt").string();
  const std::string old(4096, 'o');
  { std::ofstream(place, std::ios::binary) << old; }
  full.fill();
  // Longer than the 4096 bytes of the old file, so that even a rewrite in place needs room the
  // full disk does not have.
  const std::string longer(8192, 'n');
  for (const bool in_place : {false, true}) {
    SCOPED_TRACE(in_place ? "in place" : "replaced");
    RecordingSeam seam;
    seam.action = [&](ReplaceStep step, const std::string&) {
      return in_place && step == ReplaceStep::CreateTemporary ? EACCES : 0;
    };
    EXPECT_EQ(ReplaceFile(place, longer, &seam), ENOSPC);
    // Holds in place too, so the lack of space must be found before the old bytes are touched:
    // truncating first would lose them.
    EXPECT_EQ(read_all(place), old);
    EXPECT_EQ(folder_names(disk_folder), (std::vector<std::string>{"filler", "report.txt"}));
  }
  // With space again the same call succeeds, which shows that the full disk alone caused the
  // failures.
  fs::remove(full.filler());
  ASSERT_EQ(ReplaceFile(place, longer), 0);
  EXPECT_EQ(read_all(place), longer);
}

// ---- An ordinary user: unwritable files and folders ----

// Permissions do not hold back root, so these run as an ordinary user: ctest runs them through
// tests/support/as_user.sh, which drops to nobody when the suite runs as root.
class AsUser : public FileReplace {
 protected:
  void SetUp() override {
    if (::geteuid() == 0)
      GTEST_SKIP() << "permissions do not hold back root; ctest runs this suite as nobody (test_file_replace_as_user)";
  }
};

TEST_F(AsUser, AReadOnlyFileIsNotReplaced) {
  dir.write("report.txt", old_content);
  // The folder stays writable, and a rename asks only for the folder's permission. The refusal
  // therefore has to come from ReplaceFile looking at the file itself.
  ASSERT_EQ(::chmod(path.c_str(), 0444), 0);
  EXPECT_EQ(ReplaceFile(path, new_content), EACCES);
  EXPECT_EQ(read_all(path), old_content);
  EXPECT_EQ(folder_names(dir.path()), std::vector<std::string>{"report.txt"});
}

TEST_F(AsUser, AWritableFileInAnUnwritableFolderIsRewrittenInPlace) {
  // Longer and shorter than the 22 old bytes: "x\n" would show an old tail that was not cut off,
  // 10000 bytes a file that did not grow.
  for (const std::string& next : {new_content, std::string("x\n"), std::string(10000, 'l')}) {
    dir.write("report.txt", old_content);
    const ino_t old_inode = stat_of(path).st_ino;
    ASSERT_EQ(::chmod(dir.path().c_str(), 0555), 0);
    EXPECT_EQ(ReplaceFile(path, next), 0);
    EXPECT_EQ(read_all(path), next);
    // The same inode proves the rewrite in place, as no temporary can be created or renamed in a
    // folder of mode 0555.
    EXPECT_EQ(stat_of(path).st_ino, old_inode);
    EXPECT_EQ(folder_names(dir.path()), std::vector<std::string>{"report.txt"});
    // Write permission is given back for the next round and for the removal of the folder. The
    // checks above are EXPECTs so that a failed one still gets here.
    ASSERT_EQ(::chmod(dir.path().c_str(), 0755), 0);
  }
}

TEST_F(AsUser, WhereNothingCanBeWrittenTheChangeFails) {
  ASSERT_EQ(::chmod(dir.path().c_str(), 0555), 0);
  EXPECT_EQ(ReplaceFile(path, new_content), EACCES);
  EXPECT_FALSE(fs::exists(path));
  ASSERT_EQ(::chmod(dir.path().c_str(), 0755), 0);
}

}  // namespace
