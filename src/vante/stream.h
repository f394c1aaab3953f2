// Byte streams: the abstract stream, a growable memory stream and a file stream.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "vante/exceptions.h"

namespace platform {
class File;
}

namespace vante {

enum class TSeekOrigin { Beginning, Current, End };

class EStreamError : public EZul {
public:
  explicit EStreamError(const std::string& msg, int code = 0) : EZul(msg), code_(code) {}
  int Code() const { return code_; }  // errno of a failed system call, else 0

private:
  int code_;
};
class EReadError : public EStreamError {
public:
  using EStreamError::EStreamError;
};
class EWriteError : public EStreamError {
public:
  using EStreamError::EStreamError;
};
class EFCreateError : public EStreamError {
public:
  using EStreamError::EStreamError;
};
class EFOpenError : public EStreamError {
public:
  using EStreamError::EStreamError;
};

class TStream {
public:
  virtual ~TStream() = default;
  // Bytes moved; fewer than asked only at the end of the data.
  virtual int64_t Read(void* buffer, int64_t count) = 0;
  virtual int64_t Write(const void* buffer, int64_t count) = 0;
  // The new position.
  virtual int64_t Seek(int64_t offset, TSeekOrigin origin) = 0;
  virtual void SetSize(int64_t size);
  virtual int64_t GetSize();

  int64_t GetPosition() { return Seek(0, TSeekOrigin::Current); }
  void SetPosition(int64_t pos) { Seek(pos, TSeekOrigin::Beginning); }
  // All or an error: "Stream read error" / "Stream write error".
  void ReadBuffer(void* buffer, int64_t count);
  void WriteBuffer(const void* buffer, int64_t count);
  // Copies count bytes from the source's position; 0 copies the whole source from its start.
  int64_t CopyFrom(TStream& source, int64_t count);
};

class TMemoryStream : public TStream {
public:
  TMemoryStream() = default;
  ~TMemoryStream() override;
  TMemoryStream(const TMemoryStream&) = delete;
  TMemoryStream& operator=(const TMemoryStream&) = delete;

  int64_t Read(void* buffer, int64_t count) override;
  int64_t Write(const void* buffer, int64_t count) override;
  int64_t Seek(int64_t offset, TSeekOrigin origin) override;
  void SetSize(int64_t size) override;
  int64_t GetSize() override { return size_; }

  void Clear();
  void* Memory() const { return memory_; }
  int64_t Capacity() const { return capacity_; }

protected:
  // Reallocates the storage for the new capacity, which it may round up (to 8 KB steps here).
  virtual void* Realloc(int64_t& newCapacity);
  // The plain reallocation, no rounding; 0 frees.
  void* ResizeStorage(int64_t newCapacity);

private:
  void SetCapacity(int64_t newCapacity);
  char* memory_ = nullptr;
  int64_t size_ = 0, position_ = 0, capacity_ = 0;
};

// Open modes: one of the access modes, or fmCreate (create or truncate, read and write). The sharing
// flags are accepted for the callers and have no effect.
constexpr uint16_t fmOpenRead = 0x0000;
constexpr uint16_t fmOpenWrite = 0x0001;
constexpr uint16_t fmOpenReadWrite = 0x0002;
constexpr uint16_t fmShareExclusive = 0x0010;
constexpr uint16_t fmShareDenyWrite = 0x0020;
constexpr uint16_t fmShareDenyNone = 0x0040;
constexpr uint16_t fmCreate = 0xFF00;

class TFileStream : public TStream {
public:
  // Raises EFCreateError "Cannot create file "<name>"" or EFOpenError "Cannot open file "<name>"".
  TFileStream(const std::string& fileName, uint16_t mode);
  ~TFileStream() override;

  int64_t Read(void* buffer, int64_t count) override;
  int64_t Write(const void* buffer, int64_t count) override;
  int64_t Seek(int64_t offset, TSeekOrigin origin) override;
  void SetSize(int64_t size) override;
  int64_t GetSize() override;
  // Forces the written data to the disk.
  void Flush();
  const std::string& FileName() const { return fileName_; }

private:
  std::string fileName_;
  std::unique_ptr<platform::File> file_;
};

}  // namespace vante
