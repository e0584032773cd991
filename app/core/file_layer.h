// The file layer the report reads through: existence test, read-only open, size query, block read
// and close, each giving a status (0 for success, else an errno value) that no caller may drop
// unseen. POSIX underneath; tests put a fake in its place to produce the faults a real disk will
// not produce on demand.
#pragma once

#include <cstdint>
#include <string>

// What tells that a file changed while it was read: its size and modification time.
struct FileStamp {
  std::int64_t size = 0;
  std::int64_t modified_ns = 0;
  bool operator==(const FileStamp&) const = default;
};

struct FileHandle {
  int fd = -1;
  // Set for a file larger than the page cache can hold: the pages read are dropped behind us.
  bool drop_behind = false;
  // Clear for a file whose size says nothing about its content (procfs, sysfs and their kind).
  bool size_is_real = true;
  // The stamp of a regular file as the open found it, so that neither the size query nor the
  // first stamp costs a call of its own.
  bool opened_known = false;
  FileStamp opened;
};

// The size FileSize gives for a file that has no real size: it is read to its end.
inline constexpr std::int64_t UnknownSize = -1;

class FileLayer {
 public:
  virtual ~FileLayer() = default;

  // Default open mode for Open; 0 is read-only, the only mode this layer opens with.
  int FileMode = 0;

  // True when the name denotes an existing file that is not a directory.
  [[nodiscard]] virtual bool FileExists(const std::string& name) = 0;
  [[nodiscard]] virtual int Open(const std::string& name, FileHandle& file) = 0;
  // The bytes to read, or UnknownSize for a file to be read to its end.
  [[nodiscard]] virtual int FileSize(FileHandle file, std::int64_t& size) = 0;
  // Reads up to count bytes; done is the count read (0 at the end of the file).
  [[nodiscard]] virtual int BlockRead(FileHandle file, void* buffer, std::int32_t count, std::int32_t& done) = 0;
  [[nodiscard]] virtual int Close(FileHandle file) = 0;
  // The open file's stamp now. A layer that cannot tell gives the same stamp every time.
  [[nodiscard]] virtual int Stamp(FileHandle file, FileStamp& stamp);
  // The stamp from before the first read: the one the open found where the layer keeps it.
  [[nodiscard]] virtual int OpenedStamp(FileHandle file, FileStamp& stamp) { return Stamp(file, stamp); }
};

// Reads a whole file, or standard input for "-", appending to text (lists of names, sum files);
// gives 0 or an errno value.
[[nodiscard]] int ReadWhole(const std::string& name, std::string& text);

// The real file layer over POSIX calls. One may serve several threads at once.
class PosixFileLayer final : public FileLayer {
 public:
  [[nodiscard]] bool FileExists(const std::string& name) override;
  [[nodiscard]] int Open(const std::string& name, FileHandle& file) override;
  [[nodiscard]] int FileSize(FileHandle file, std::int64_t& size) override;
  [[nodiscard]] int BlockRead(FileHandle file, void* buffer, std::int32_t count, std::int32_t& done) override;
  [[nodiscard]] int Close(FileHandle file) override;
  [[nodiscard]] int Stamp(FileHandle file, FileStamp& stamp) override;
  [[nodiscard]] int OpenedStamp(FileHandle file, FileStamp& stamp) override;
};
