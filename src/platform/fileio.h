// File input/output over descriptors. Failures are answered, not raised: false or -1 with errno kept,
// so that callers phrase their own messages. Durability comes from Sync at commit points.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace platform {

enum FileOpenFlags : unsigned {
  kFileRead = 1u << 0,
  kFileWrite = 1u << 1,
  kFileCreate = 1u << 2,      // create when missing
  kFileTruncate = 1u << 3,    // empty an existing file
  kFileNoFollow = 1u << 4,    // refuse a symbolic link as the last part of the name
  kFileSequential = 1u << 5,  // read-ahead hint for front-to-back access
  kFileExclusive = 1u << 6,   // fail when the file exists
};

enum class FileSeek { Begin, Current, End };

class File {
public:
  File() = default;
  ~File();
  File(File&& other) noexcept;
  File& operator=(File&& other) noexcept;
  File(const File&) = delete;
  File& operator=(const File&) = delete;

  // Files are created with the given mode (less the umask) and never inherited by child programs.
  static File Open(const std::string& path, unsigned flags, unsigned mode = 0666);
  // Opens `rel` inside `folder` without following a symbolic link in any part of `rel` (folders
  // included), so the file found lies beneath the folder: `rel` is plain names joined by "/" (no "..",
  // no leading "/": EINVAL). A link in the way fails with ELOOP, a missing folder with ENOENT.
  static File OpenBeneath(const std::string& folder, const std::string& rel, unsigned flags,
                          unsigned mode = 0666);

  bool IsOpen() const { return fd_ >= 0; }
  int Fd() const { return fd_; }
  int LastError() const { return error_; }  // errno of the last failure

  // Bytes read (less than size only at the end), or -1.
  int64_t Read(void* buf, size_t size);
  // Writes every byte; false on failure.
  bool Write(const void* buf, size_t size);
  // The new position, or -1.
  int64_t Seek(int64_t offset, FileSeek origin);
  int64_t Size();
  bool Truncate(int64_t size);
  bool Sync();
  // Starts writing the range's dirty pages to the disk and returns without waiting for them, so that a
  // file appended at a high rate never gathers much for its next Sync. False on failure.
  bool StartWriteback(int64_t offset, int64_t length);
  void Close();

private:
  explicit File(int fd) : fd_(fd) {}
  int fd_ = -1;
  int error_ = 0;
};

struct FileInfo {
  bool exists = false;
  bool isDirectory = false;
  int64_t size = 0;
  int64_t mtimeSec = 0;  // seconds since 1970-01-01 UTC
  unsigned mode = 0;
};

// false when the name cannot be examined (errno set).
bool StatPath(const std::string& path, FileInfo& info);
bool IsDirectoryPath(const std::string& path);
bool RemoveFile(const std::string& path);
std::string CurrentFolder();
// The text of an errno value.
std::string ErrorText(int code);

}  // namespace platform
