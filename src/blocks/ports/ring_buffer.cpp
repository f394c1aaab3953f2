/*
 * Ring storage with read and write indices. Write and PeekCopy split each copy at the end of
 * storage into two memcpy calls.
 */
#include "blocks/ports/ring_buffer.h"

#include <algorithm>
#include <cstring>

namespace blocks {

void TRingBuffer::Resize(uint16_t n) {
  if (n != size_) {
    // A new size drops the old contents. Clear then empties the ring even when the storage is
    // kept.
    data_.reset(n > 0 ? new uint8_t[n] : nullptr);
    size_ = n;
  }
  Clear();
}

uint16_t TRingBuffer::Write(const void* src, uint16_t n) {
  n = std::min(n, Free());
  if (n == 0) return 0;
  const auto* p = static_cast<const uint8_t*>(src);
  const uint16_t first = std::min<uint16_t>(n, uint16_t(size_ - wr_));
  std::memcpy(data_.get() + wr_, p, first);
  // The second copy is zero bytes when nothing wraps. For size 8, wr_ 6 and n 4: two bytes go to
  // 6..7, two go to 0..1, and wr_ becomes 2.
  std::memcpy(data_.get(), p + first, size_t(n - first));
  wr_ = uint16_t((uint32_t(wr_) + n) % size_);
  return n;
}

uint16_t TRingBuffer::Read(void* dst, uint16_t n) {
  n = std::min(n, Count());
  if (n == 0) return 0;
  if (dst) PeekCopy(dst, n, 0);
  rd_ = uint16_t((uint32_t(rd_) + n) % size_);
  return n;
}

const uint8_t* TRingBuffer::PeekPtr(uint16_t offset, uint16_t n) const {
  const uint16_t count = Count();
  if (offset >= count || n > count - offset) return nullptr;
  const uint32_t start = (uint32_t(rd_) + offset) % size_;
  // A span that would cross the end of storage gives null; PeekCopy handles that case instead.
  if (start + n > size_) return nullptr;
  return data_.get() + start;
}

uint16_t TRingBuffer::PeekCopy(void* dst, uint16_t n, uint16_t offset) const {
  const uint16_t count = Count();
  if (offset >= count) return 0;
  n = std::min<uint16_t>(n, uint16_t(count - offset));
  const uint32_t start = (uint32_t(rd_) + offset) % size_;
  const uint16_t first = uint16_t(std::min<uint32_t>(n, size_ - start));
  auto* d = static_cast<uint8_t*>(dst);
  std::memcpy(d, data_.get() + start, first);
  std::memcpy(d + first, data_.get(), size_t(n - first));
  return n;
}

}  // namespace blocks
