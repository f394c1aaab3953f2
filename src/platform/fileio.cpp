/*
 * Wraps POSIX descriptors. Each File owns one descriptor, which Close, the destructor or move
 * assignment closes; a move hands it over and leaves the source at -1. Each member that can fail
 * stores errno in error_ and answers false or -1. Open maps the flag bits onto open(2).
 * OpenBeneath walks the name one folder at a time with openat and O_NOFOLLOW, so no link is
 * followed. The free functions pass on what stat, unlink, getcwd and strerror_r answer.
 */
#include "platform/fileio.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <utility>
#include <vector>

namespace platform {

File::~File() { Close(); }

// The source is left at -1, so its destructor closes nothing.
File::File(File&& other) noexcept : fd_(std::exchange(other.fd_, -1)), error_(other.error_) {}

File& File::operator=(File&& other) noexcept {
  if (this != &other) {
    Close();
    fd_ = std::exchange(other.fd_, -1);
    error_ = other.error_;
  }
  return *this;
}

File File::Open(const std::string& path, unsigned flags, unsigned mode) {
  int oflags = O_CLOEXEC;
  const bool rd = flags & kFileRead, wr = flags & kFileWrite;
  // With neither bit set the file opens read-only.
  oflags |= rd && wr ? O_RDWR : wr ? O_WRONLY : O_RDONLY;
  if (flags & kFileCreate) oflags |= O_CREAT;
  if (flags & kFileTruncate) oflags |= O_TRUNC;
  if (flags & kFileNoFollow) oflags |= O_NOFOLLOW;
  // O_EXCL only has an effect together with O_CREAT, hence both.
  if (flags & kFileExclusive) oflags |= O_CREAT | O_EXCL;
  int fd;
  do {
    fd = ::open(path.c_str(), oflags, mode);
  } while (fd < 0 && errno == EINTR);
  // Built before the check so that a failure still comes back as a closed File with error_ set.
  File f(fd);
  if (fd < 0) {
    f.error_ = errno;
    return f;
  }
  if (flags & kFileSequential) ::posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);
  return f;
}

File File::OpenBeneath(const std::string& folder, const std::string& rel, unsigned flags, unsigned mode) {
  File f;
  std::vector<std::string> parts;
  // Splits on every "/" and keeps empty pieces, so "a//b" gives a, "", b and "/a" gives "", a, and
  // both fail the check below. The loop also runs once at the end, so a trailing "/" yields an
  // empty last piece.
  for (size_t start = 0; start <= rel.size();) {
    const size_t end = std::min(rel.find('/', start), rel.size());
    parts.push_back(rel.substr(start, end - start));
    start = end + 1;
  }
  for (const std::string& part : parts)
    if (part.empty() || part == "." || part == "..") {
      f.error_ = EINVAL;
      return f;
    }
  int dir;
  do {
    dir = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  } while (dir < 0 && errno == EINTR);
  if (dir < 0) {
    f.error_ = errno;
    return f;
  }
  // Each folder of the name below the last one opened, none of them through a link.
  for (size_t k = 0; k + 1 < parts.size(); ++k) {
    int next;
    do {
      next = ::openat(dir, parts[k].c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    } while (next < 0 && errno == EINTR);
    // errno is saved before fstatat and close can change it.
    int error = errno;
    // A link in the folder's place answers "not a folder": said as the link it is.
    struct stat st {};
    if (next < 0 && error == ENOTDIR && ::fstatat(dir, parts[k].c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 &&
        S_ISLNK(st.st_mode))
      error = ELOOP;
    ::close(dir);
    if (next < 0) {
      f.error_ = error;
      return f;
    }
    dir = next;
  }
  // The last part is also opened with O_NOFOLLOW, whatever the flags say.
  int oflags = O_CLOEXEC | O_NOFOLLOW;
  const bool rd = flags & kFileRead, wr = flags & kFileWrite;
  oflags |= rd && wr ? O_RDWR : wr ? O_WRONLY : O_RDONLY;
  if (flags & kFileCreate) oflags |= O_CREAT;
  if (flags & kFileTruncate) oflags |= O_TRUNC;
  if (flags & kFileExclusive) oflags |= O_CREAT | O_EXCL;
  int fd;
  do {
    fd = ::openat(dir, parts.back().c_str(), oflags, mode);
  } while (fd < 0 && errno == EINTR);
  // Saved before close(dir) can overwrite errno.
  const int error = errno;
  ::close(dir);
  if (fd < 0) {
    f.error_ = error;
    return f;
  }
  f.fd_ = fd;
  if (flags & kFileSequential) ::posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);
  return f;
}

int64_t File::Read(void* buf, size_t size) {
  auto* p = static_cast<char*>(buf);
  size_t done = 0;
  while (done < size) {
    // Loops over short reads. A return of 0 is the end of the file, so the count falls short only
    // there.
    const ssize_t n = ::read(fd_, p + done, size - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      error_ = errno;
      return -1;
    }
    if (n == 0) break;
    done += static_cast<size_t>(n);
  }
  return static_cast<int64_t>(done);
}

bool File::Write(const void* buf, size_t size) {
  const auto* p = static_cast<const char*>(buf);
  while (size > 0) {
    const ssize_t n = ::write(fd_, p, size);
    if (n < 0) {
      if (errno == EINTR) continue;
      error_ = errno;
      return false;
    }
    // A partial write advances the pointer and retries with the rest.
    p += n;
    size -= static_cast<size_t>(n);
  }
  return true;
}

int64_t File::Seek(int64_t offset, FileSeek origin) {
  const int whence = origin == FileSeek::Begin ? SEEK_SET : origin == FileSeek::Current ? SEEK_CUR : SEEK_END;
  const off_t r = ::lseek(fd_, static_cast<off_t>(offset), whence);
  if (r < 0) error_ = errno;
  return r;
}

int64_t File::Size() {
  struct stat st {};
  if (::fstat(fd_, &st) != 0) {
    error_ = errno;
    return -1;
  }
  return st.st_size;
}

bool File::Truncate(int64_t size) {
  if (::ftruncate(fd_, static_cast<off_t>(size)) != 0) {
    error_ = errno;
    return false;
  }
  return true;
}

bool File::StartWriteback(int64_t offset, int64_t length) {
  if (::sync_file_range(fd_, offset, length, SYNC_FILE_RANGE_WRITE) != 0) {
    error_ = errno;
    return false;
  }
  return true;
}

bool File::Sync() {
  if (::fsync(fd_) != 0) {
    error_ = errno;
    return false;
  }
  return true;
}

void File::Close() {
  // Resetting to -1 makes a second Close, or the destructor after Close, do nothing.
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

bool StatPath(const std::string& path, FileInfo& info) {
  info = FileInfo{};
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return false;
  info.exists = true;
  info.isDirectory = S_ISDIR(st.st_mode);
  info.size = st.st_size;
  info.mtimeSec = st.st_mtim.tv_sec;
  // Keeps the permission, set-id and sticky bits and drops the file type.
  info.mode = st.st_mode & 07777;
  return true;
}

bool IsDirectoryPath(const std::string& path) {
  FileInfo info;
  return StatPath(path, info) && info.isDirectory;
}

bool RemoveFile(const std::string& path) { return ::unlink(path.c_str()) == 0; }

std::string CurrentFolder() {
  char buf[4096];
  // A folder name longer than the buffer yields an empty string.
  return ::getcwd(buf, sizeof buf) != nullptr ? std::string(buf) : std::string();
}

std::string ErrorText(int code) {
  char buf[256];
  // The GNU variant answers a pointer that may or may not be buf.
  return ::strerror_r(code, buf, sizeof buf);
}

}  // namespace platform
