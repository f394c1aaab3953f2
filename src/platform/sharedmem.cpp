#include "platform/sharedmem.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "platform/registry.h"

namespace platform {

namespace {

int LockShared(int fd) {
  int rc;
  do {
    rc = flock(fd, LOCK_SH);
  } while (rc != 0 && errno == EINTR);
  return rc;
}

// A new object follows a group-shared registry root: the hive's mode bits for user and group, and its
// group; otherwise it stays 0600.
void ShareLikeRegistry(int fd) {
  struct stat st;
  const std::string hive = HiveFilePath(Hive::LocalMachine);
  if (stat(hive.c_str(), &st) != 0 || (st.st_mode & 0060) == 0) return;
  (void)!fchmod(fd, (st.st_mode & 0660) | 0600);
  if (st.st_gid != getegid()) (void)!fchown(fd, static_cast<uid_t>(-1), st.st_gid);
}

}  // namespace

SharedMemory::~SharedMemory() { Close(); }

SharedMemory::Result SharedMemory::Fail(Result r, int fd) {
  error_ = errno;
  if (fd >= 0) ::close(fd);
  return r;
}

SharedMemory::Result SharedMemory::Open(const std::string& name, size_t size, bool openIfCannotCreate) {
  Close();
  error_ = 0;
  path_ = "/" + name;
  for (int attempt = 0; attempt < 2; ++attempt) {
    bool created = false;
    int fd = shm_open(path_.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd >= 0) {
      created = true;
      ShareLikeRegistry(fd);
    } else if (errno == EEXIST || openIfCannotCreate) {
      const bool existed = errno == EEXIST;
      fd = shm_open(path_.c_str(), O_RDWR | O_CLOEXEC, 0);
      if (fd < 0) {
        // The last holder unlinked it between our two calls: create it now.
        if (existed && errno == ENOENT && attempt == 0) continue;
        return Fail(Result::OpenFailed, -1);
      }
    } else {
      return Fail(Result::CreateFailed, -1);
    }
    if (LockShared(fd) != 0) return Fail(created ? Result::CreateFailed : Result::OpenFailed, fd);
    struct stat st;
    if (fstat(fd, &st) != 0) return Fail(created ? Result::CreateFailed : Result::OpenFailed, fd);
    if (st.st_nlink == 0) {
      // Unlinked by a closing last holder before our lock: this object is on its way out.
      ::close(fd);
      if (attempt == 0) continue;
      errno = ENOENT;
      return Fail(Result::OpenFailed, -1);
    }
    if (created) {
      if (ftruncate(fd, off_t(size)) != 0) {
        error_ = errno;
        shm_unlink(path_.c_str());
        ::close(fd);
        return Result::CreateFailed;
      }
    } else if (size_t(st.st_size) < size) {
      // A creator that has not sized it yet, or a foreign object: the caller tries again later.
      errno = EINVAL;
      return Fail(Result::OpenFailed, fd);
    }
    const size_t page = size_t(sysconf(_SC_PAGESIZE));
    const size_t mapped = (size + page - 1) / page * page;
    void* p = mmap(nullptr, mapped, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    if (p == MAP_FAILED) {
      error_ = errno;
      if (created) shm_unlink(path_.c_str());
      ::close(fd);
      return created ? Result::CreateFailed : Result::OpenFailed;
    }
    fd_ = fd;
    data_ = p;
    mapped_ = mapped;
    return created ? Result::Created : Result::Opened;
  }
  return Result::OpenFailed;
}

void SharedMemory::Close() {
  if (data_ != nullptr) munmap(data_, mapped_);
  data_ = nullptr;
  mapped_ = 0;
  if (fd_ < 0) return;
  // The last holder gets the exclusive lock; an object still linked is linked under our name, since
  // only a holder of the exclusive lock unlinks.
  struct stat st;
  if (flock(fd_, LOCK_EX | LOCK_NB) == 0 && fstat(fd_, &st) == 0 && st.st_nlink > 0)
    shm_unlink(path_.c_str());
  ::close(fd_);
  fd_ = -1;
}

bool SharedMemory::Exists(const std::string& name) {
  const int fd = shm_open(("/" + name).c_str(), O_RDONLY | O_CLOEXEC, 0);
  if (fd < 0) return false;
  ::close(fd);
  return true;
}

}  // namespace platform
