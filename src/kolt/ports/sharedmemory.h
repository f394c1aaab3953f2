// A memory stream over a named shared memory mapping, the medium of the Velta link between two
// programs on one machine.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/sharedmem.h"
#include "vante/exceptions.h"

namespace kolt {

class ENoSharedMemCreate : public vante::EZul {
public:
  explicit ENoSharedMemCreate(const std::string& name);
};

class ENoSharedMemFound : public vante::EZul {
public:
  explicit ENoSharedMemFound(const std::string& name);
};

class TSharedMemoryStream {
public:
  // Creates the mapping of size bytes (zero-filled when new; left as it is when it existed) or,
  // when the creation fails and openIfCannotCreate is set, opens the existing one: failures raise
  // ENoSharedMemCreate or ENoSharedMemFound. The name is CP1251 bytes.
  TSharedMemoryStream(const std::string& name, bool openIfCannotCreate, size_t size);
  TSharedMemoryStream(const TSharedMemoryStream&) = delete;
  TSharedMemoryStream& operator=(const TSharedMemoryStream&) = delete;

  uint8_t* Memory() const { return static_cast<uint8_t*>(mem_.Data()); }
  // The mapped region: the size asked for rounded up to whole pages.
  size_t Size() const { return mem_.MappedSize(); }
  bool Created() const { return created_; }

  size_t Position() const { return pos_; }
  // Asserts that the position stays within the mapping.
  void Seek(size_t offset);
  // What fits from the position on; advances by it.
  size_t Read(void* buf, size_t count);
  size_t Write(const void* buf, size_t count);
  // A shared mapping cannot change its size: always an assertion failure.
  [[noreturn]] void SetSize(size_t size);

private:
  platform::SharedMemory mem_;
  size_t pos_ = 0;
  bool created_ = false;
};

}  // namespace kolt
