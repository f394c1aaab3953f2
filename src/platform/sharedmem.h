// Named shared memory between programs of one machine (a POSIX shared memory object, mapped whole).
//
// Lifetime: every holder keeps a shared flock on its descriptor; the holder that closes last (its
// exclusive lock succeeds without waiting) unlinks the name. So a side that closes and opens again
// while its partner holds on finds the very object the partner still uses, and after the last holder
// no name is left. An opener that finds the object already unlinked (its last holder was closing)
// tries once more.
//
// Objects are created 0600; when the local-machine hive file of the registry (registry.h) is shared
// through a group (0660), they take its mode and group, so that programs sharing that root can meet.
#pragma once

#include <cstddef>
#include <string>

namespace platform {

class SharedMemory {
public:
  enum class Result {
    Created,       // a new object, zero-filled
    Opened,        // an existing object of at least the size asked for
    CreateFailed,  // neither created nor (when allowed) opened: the system refused the creation
    OpenFailed,    // an existing object that could not be opened, or is smaller than asked for
  };

  SharedMemory() = default;
  ~SharedMemory();
  SharedMemory(const SharedMemory&) = delete;
  SharedMemory& operator=(const SharedMemory&) = delete;

  // The object "/" + name: created with size bytes, or, when it exists, opened. An object that cannot
  // be created for another reason is opened only with openIfCannotCreate. The mapping covers size
  // rounded up to whole pages. An open object is closed first.
  Result Open(const std::string& name, size_t size, bool openIfCannotCreate);
  bool IsOpen() const { return data_ != nullptr; }
  void* Data() const { return data_; }
  size_t MappedSize() const { return mapped_; }
  int LastError() const { return error_; }
  // Unmaps and closes; the last holder unlinks the name.
  void Close();

  // Whether an object of the name exists now (tests and diagnostics).
  static bool Exists(const std::string& name);

private:
  Result Fail(Result r, int fd);
  std::string path_;
  void* data_ = nullptr;
  size_t mapped_ = 0;
  int fd_ = -1;
  int error_ = 0;
};

}  // namespace platform
