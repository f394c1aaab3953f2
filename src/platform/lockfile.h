// An exclusive lock held on a file with flock. The lock belongs to the open file, so a second holder
// in the same process is refused as another process would be; it ends when the file is closed.
#pragma once

#include <string>

namespace platform {

class LockFile {
public:
  LockFile() = default;
  ~LockFile();
  LockFile(LockFile&& other) noexcept;
  LockFile& operator=(LockFile&& other) noexcept;
  LockFile(const LockFile&) = delete;
  LockFile& operator=(const LockFile&) = delete;

  // Opens (creating it with mode 0600) and locks without waiting; false when another holder has
  // the lock or the file cannot be opened (errno tells which).
  bool TryAcquire(const std::string& path);
  // Opens and waits for the lock; false only when the file cannot be opened or locked.
  bool Acquire(const std::string& path);
  // Closes the file, which ends the lock. The file stays.
  void Release();
  bool Held() const { return fd_ >= 0; }

private:
  bool Take(const std::string& path, bool wait);
  int fd_ = -1;
};

}  // namespace platform
