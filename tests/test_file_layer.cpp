// The POSIX file layer's open of a name whose kind a stat told beforehand (GivenName): it is
// read when it is still something to read, and refused, without waiting, when a FIFO, a device
// that is no block device, a folder or nothing stands there by the time it is opened.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "app/core/file_layer.h"
#include "tests/support/temp_dir.h"

namespace {

using test_support::TempDir;

TEST(GivenName, OpensWhatIsStillReadableAndRefusesTheRestUnblocked) {
  TempDir dir;
  const std::string file = dir.write("file", "abc");
  const std::string link = (dir.path() / "link").string();
  ASSERT_EQ(::symlink(file.c_str(), link.c_str()), 0);
  const std::string fifo = (dir.path() / "fifo").string();
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const std::string folder = (dir.path() / "folder").string();
  std::filesystem::create_directory(folder);
  struct Case {
    const char* what;
    std::string path;
    mode_t told;  // the kind the stat before told
    int status;
  };
  const Case cases[] = {
      {"a regular file", file, S_IFREG, 0},
      {"a link to one, followed as a name given is", link, S_IFREG, 0},
      // Replaced after the stat: the open does not wait for a writer, the descriptor's kind refuses.
      {"a FIFO where a file was", fifo, S_IFREG, ENOTSUP},
      {"a character device where a file was", "/dev/null", S_IFREG, ENOTSUP},
      {"a folder where a file was", folder, S_IFREG, ENOTSUP},
      {"nothing where a file was", (dir.path() / "gone").string(), S_IFREG, ENOENT},
      // Told by the stat: never opened.
      {"a FIFO", fifo, S_IFIFO, ENOTSUP},
      {"a character device", "/dev/null", S_IFCHR, ENOTSUP},
      {"a socket", file, S_IFSOCK, ENOTSUP},
  };
  PosixFileLayer files;
  for (const Case& c : cases) {
    FileHandle handle;
    const int status = files.OpenListed(*GivenName(c.path, c.told), handle);
    EXPECT_EQ(status, c.status) << c.what;
    if (status != 0) continue;
    std::int64_t size = 0;
    EXPECT_EQ(files.FileSize(handle, size), 0) << c.what;
    EXPECT_EQ(size, 3) << c.what;
    char text[8] = {};
    std::int32_t done = 0;
    EXPECT_EQ(files.BlockRead(handle, text, sizeof text, done), 0) << c.what;
    EXPECT_EQ(std::string(text, static_cast<std::size_t>(done)), "abc") << c.what;
    EXPECT_EQ(files.Close(handle), 0) << c.what;
  }
}

}  // namespace
