/*
 * Both acquire calls go through Take, which drops any lock already held, opens the file with
 * O_NOFOLLOW and flocks it. The descriptor is kept only when the lock is taken, and closing it in
 * Release ends the lock.
 */
#include "platform/lockfile.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

namespace platform {

LockFile::~LockFile() { Release(); }

LockFile::LockFile(LockFile&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}

LockFile& LockFile::operator=(LockFile&& other) noexcept {
  if (this != &other) {
    Release();
    fd_ = std::exchange(other.fd_, -1);
  }
  return *this;
}

bool LockFile::Take(const std::string& path, bool wait) {
  Release();
  const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) return false;
  int rc;
  do {
    rc = ::flock(fd, LOCK_EX | (wait ? 0 : LOCK_NB));
  } while (rc != 0 && errno == EINTR);
  if (rc != 0) {
    // errno is kept across close so the caller sees why flock failed.
    const int err = errno;
    ::close(fd);
    errno = err;
    return false;
  }
  fd_ = fd;
  return true;
}

bool LockFile::TryAcquire(const std::string& path) { return Take(path, false); }
bool LockFile::Acquire(const std::string& path) { return Take(path, true); }

void LockFile::Release() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

}  // namespace platform
