/*
 * Implements the shared memory stream and its two exceptions. The constructor maps the named
 * region through platform::SharedMemory and converts each failure result into an exception that
 * names the region. Read and Write copy through a single position, clamped to the mapped size.
 */
#include "kolt/ports/sharedmemory.h"

#include <algorithm>
#include <cstring>

#include "kolt/base/qvbputil.h"
#include "vante/codepage.h"

namespace kolt {

// The name is CP1251 bytes; it is converted to UTF-8 for the message text.
ENoSharedMemCreate::ENoSharedMemCreate(const std::string& name)
    : vante::EZul(FormatText("Невозможно создать разделяемую в памяти область %s",
                             vante::Cp1251ToUtf8(name).c_str())) {}

ENoSharedMemFound::ENoSharedMemFound(const std::string& name)
    : vante::EZul(FormatText("Невозможно открыть разделяемую в памяти область %s",
                             vante::Cp1251ToUtf8(name).c_str())) {}

TSharedMemoryStream::TSharedMemoryStream(const std::string& name, bool openIfCannotCreate, size_t size) {
  ZUL_ASSERT(size > 0);
  using R = platform::SharedMemory::Result;
  switch (mem_.Open(name, size, openIfCannotCreate)) {
    // created_ tells a caller that this process made the mapping, so its contents are freshly
    // zeroed.
    case R::Created: created_ = true; break;
    case R::Opened: break;
    case R::CreateFailed: throw ENoSharedMemCreate(name);
    case R::OpenFailed: throw ENoSharedMemFound(name);
  }
  // Size() is the mapped size, which may exceed the size asked for, never fall short of it.
  ZUL_ASSERT(mem_.MappedSize() >= size);
}

void TSharedMemoryStream::Seek(size_t offset) {
  ZUL_ASSERT(offset <= Size());
  pos_ = offset;
}

size_t TSharedMemoryStream::Read(void* buf, size_t count) {
  // Clamped to the mapped size: with Size 8192 at position 8000, a count of 500 copies 192 bytes;
  // at or past the end it copies 0.
  const size_t n = pos_ < Size() ? std::min(count, Size() - pos_) : 0;
  if (n) std::memcpy(buf, Memory() + pos_, n);
  pos_ += n;
  return n;
}

size_t TSharedMemoryStream::Write(const void* buf, size_t count) {
  const size_t n = pos_ < Size() ? std::min(count, Size() - pos_) : 0;
  if (n) std::memcpy(Memory() + pos_, buf, n);
  pos_ += n;
  return n;
}

void TSharedMemoryStream::SetSize(size_t) {
  vante::AssertFailed("TSharedMemoryStream.SetSize: размер разделяемой области не меняется", __FILE__,
                      __LINE__);
}

}  // namespace kolt
