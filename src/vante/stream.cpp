/*
 * TStream derives its size, all-or-error buffer calls and chunked copying from a subclass's Read,
 * Write and Seek. TMemoryStream keeps its bytes in one realloc'd block that grows in 8 KB steps.
 * Size and position are separate, so a seek past the end followed by a write zero-fills the gap.
 * TFileStream maps open modes to platform flags and turns failures into stream exceptions that
 * carry errno.
 */
#include "vante/stream.h"

#include <cstdlib>
#include <cstring>
#include <new>
#include <vector>

#include "platform/fileio.h"

namespace vante {

// ---- TStream

void TStream::SetSize(int64_t) {}

// Moves the position to the end to learn the size, then restores it.
int64_t TStream::GetSize() {
  const int64_t pos = Seek(0, TSeekOrigin::Current);
  const int64_t size = Seek(0, TSeekOrigin::End);
  Seek(pos, TSeekOrigin::Beginning);
  return size;
}

void TStream::ReadBuffer(void* buffer, int64_t count) {
  // A zero count never calls Read; a short read raises.
  if (count != 0 && Read(buffer, count) != count) throw EReadError("Stream read error");
}

void TStream::WriteBuffer(const void* buffer, int64_t count) {
  if (count != 0 && Write(buffer, count) != count) throw EWriteError("Stream write error");
}

int64_t TStream::CopyFrom(TStream& source, int64_t count) {
  // Example: a whole 100,000-byte source is copied in two passes of 61,440 and 38,560 bytes.
  if (count == 0) {
    source.SetPosition(0);
    count = source.GetSize();
  }
  std::vector<char> buf(static_cast<size_t>(std::min<int64_t>(count, 0xF000)));
  int64_t left = count;
  while (left > 0) {
    const int64_t n = std::min<int64_t>(left, static_cast<int64_t>(buf.size()));
    // Raises EReadError if the source ends early.
    source.ReadBuffer(buf.data(), n);
    WriteBuffer(buf.data(), n);
    left -= n;
  }
  return count;
}

// ---- TMemoryStream

TMemoryStream::~TMemoryStream() { std::free(memory_); }

void* TMemoryStream::ResizeStorage(int64_t newCapacity) {
  // A capacity of zero or less frees the block; SetCapacity then records capacity 0.
  if (newCapacity <= 0) {
    std::free(memory_);
    return nullptr;
  }
  void* p = std::realloc(memory_, static_cast<size_t>(newCapacity));
  // On failure the old block is still valid, and memory_ is unchanged because SetCapacity assigns
  // only after the call returns.
  if (p == nullptr) throw EStreamError("Out of memory while expanding memory stream");
  return p;
}

void* TMemoryStream::Realloc(int64_t& newCapacity) {
  constexpr int64_t kDelta = 0x2000;
  // Rounds up to 8 KB steps (10,000 becomes 16,384), except when the request equals the current
  // size.
  if (newCapacity > 0 && newCapacity != size_) newCapacity = (newCapacity + kDelta - 1) & ~(kDelta - 1);
  // An unchanged capacity keeps the current block.
  if (newCapacity == capacity_) return memory_;
  return ResizeStorage(newCapacity);
}

void TMemoryStream::SetCapacity(int64_t newCapacity) {
  memory_ = static_cast<char*>(Realloc(newCapacity));
  capacity_ = memory_ != nullptr ? newCapacity : 0;
}

int64_t TMemoryStream::Read(void* buffer, int64_t count) {
  // A negative position, or one at or past the end, reads nothing.
  if (position_ < 0 || count <= 0) return 0;
  const int64_t n = std::min(count, size_ - position_);
  if (n <= 0) return 0;
  std::memcpy(buffer, memory_ + position_, static_cast<size_t>(n));
  position_ += n;
  return n;
}

int64_t TMemoryStream::Write(const void* buffer, int64_t count) {
  if (position_ < 0 || count <= 0) return 0;
  const int64_t end = position_ + count;
  if (end > size_) {
    if (end > capacity_) SetCapacity(end);
    // Example: size 10, position 20, writing 5 bytes zeroes bytes 10..19 and gives size 25.
    if (position_ > size_) std::memset(memory_ + size_, 0, static_cast<size_t>(position_ - size_));
    size_ = end;
  }
  std::memcpy(memory_ + position_, buffer, static_cast<size_t>(count));
  position_ = end;
  return count;
}

int64_t TMemoryStream::Seek(int64_t offset, TSeekOrigin origin) {
  switch (origin) {
    // Positions are not clamped; a negative one makes Read and Write return 0.
    case TSeekOrigin::Beginning: position_ = offset; break;
    case TSeekOrigin::Current: position_ += offset; break;
    case TSeekOrigin::End: position_ = size_ + offset; break;
  }
  return position_;
}

void TMemoryStream::SetSize(int64_t size) {
  if (size < 0) size = 0;
  const int64_t old = size_;
  // Shrinking also shrinks the storage; growth is zero-filled and the position is clamped to the
  // new size.
  SetCapacity(size);
  if (size > old) std::memset(memory_ + old, 0, static_cast<size_t>(size - old));
  size_ = size;
  if (position_ > size) position_ = size;
}

void TMemoryStream::Clear() {
  SetCapacity(0);
  size_ = position_ = 0;
}

// ---- TFileStream

TFileStream::TFileStream(const std::string& fileName, uint16_t mode)
    : fileName_(fileName), file_(std::make_unique<platform::File>()) {
  unsigned flags;
  // fmCreate is compared as a whole, since its low bits alone would read as fmOpenRead.
  if (mode == fmCreate) {
    flags = platform::kFileRead | platform::kFileWrite | platform::kFileCreate | platform::kFileTruncate;
  } else {
    // The low two bits pick the access; sharing bits are ignored, and 3 falls back to read.
    switch (mode & 3) {
      case fmOpenWrite: flags = platform::kFileWrite; break;
      case fmOpenReadWrite: flags = platform::kFileRead | platform::kFileWrite; break;
      default: flags = platform::kFileRead; break;
    }
  }
  *file_ = platform::File::Open(fileName, flags);
  if (!file_->IsOpen()) {
    // The error is read once here and passed into the exception.
    const int err = file_->LastError();
    if (mode == fmCreate) throw EFCreateError("Cannot create file \"" + fileName + "\"", err);
    throw EFOpenError("Cannot open file \"" + fileName + "\"", err);
  }
}

TFileStream::~TFileStream() = default;

int64_t TFileStream::Read(void* buffer, int64_t count) {
  if (count <= 0) return 0;
  const int64_t n = file_->Read(buffer, static_cast<size_t>(count));
  // Only a negative count is an error; 0 means the end of the file.
  if (n < 0)
    throw EReadError("Cannot read \"" + fileName_ + "\": " + platform::ErrorText(file_->LastError()),
                     file_->LastError());
  return n;
}

int64_t TFileStream::Write(const void* buffer, int64_t count) {
  if (count <= 0) return 0;
  if (!file_->Write(buffer, static_cast<size_t>(count)))
    throw EWriteError("Cannot write \"" + fileName_ + "\": " + platform::ErrorText(file_->LastError()),
                      file_->LastError());
  return count;
}

int64_t TFileStream::Seek(int64_t offset, TSeekOrigin origin) {
  const platform::FileSeek o = origin == TSeekOrigin::Beginning ? platform::FileSeek::Begin
                               : origin == TSeekOrigin::Current ? platform::FileSeek::Current
                                                                : platform::FileSeek::End;
  return file_->Seek(offset, o);
}

void TFileStream::SetSize(int64_t size) {
  if (!file_->Truncate(size))
    throw EStreamError(
        "Cannot set the size of \"" + fileName_ + "\": " + platform::ErrorText(file_->LastError()),
        file_->LastError());
  // A position past the new end is moved back to it.
  if (GetPosition() > size) Seek(size, TSeekOrigin::Beginning);
}

int64_t TFileStream::GetSize() { return file_->Size(); }

void TFileStream::Flush() {
  // Any failure to reach the disk raises EWriteError with errno.
  if (!file_->Sync())
    throw EWriteError(
        "Cannot write \"" + fileName_ + "\" to the disk: " + platform::ErrorText(file_->LastError()),
        file_->LastError());
}

}  // namespace vante
