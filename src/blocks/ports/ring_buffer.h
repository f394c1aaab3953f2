// The byte ring of the port blocks: a plain buffer with a 16-bit size in which one byte always stays
// free, so a ring of size n holds at most max(n - 1, 0) bytes. Writes and reads take what fits and
// answer the count; nothing here raises or blocks.
#pragma once

#include <cstdint>
#include <memory>

namespace blocks {

class TRingBuffer {
public:
  TRingBuffer() = default;
  TRingBuffer(const TRingBuffer&) = delete;
  TRingBuffer& operator=(const TRingBuffer&) = delete;

  void Init(uint16_t size) { Resize(size); }
  // n bytes of storage, empty; the storage is kept when the size stays the same.
  void Resize(uint16_t n);
  void Clear() { wr_ = rd_ = 0; }
  void Done() { Resize(0); }

  uint16_t Size() const { return size_; }
  uint16_t Capacity() const { return size_ > 0 ? uint16_t(size_ - 1) : 0; }
  uint16_t Count() const { return wr_ >= rd_ ? uint16_t(wr_ - rd_) : uint16_t(size_ + wr_ - rd_); }
  uint16_t Free() const { return uint16_t(Capacity() - Count()); }

  // Stores min(n, Free) bytes; the count stored.
  uint16_t Write(const void* src, uint16_t n);
  // Removes min(n, Count) bytes, copying them to dst unless dst is nil; the count removed.
  uint16_t Read(void* dst, uint16_t n);
  // The n stored bytes that begin offset bytes behind the read position, when they lie in one piece;
  // nil when they wrap, when offset >= Count or when fewer than n bytes follow.
  const uint8_t* PeekPtr(uint16_t offset, uint16_t n) const;
  // Copies up to n bytes from that offset without removing them; the count copied.
  uint16_t PeekCopy(void* dst, uint16_t n, uint16_t offset) const;

private:
  std::unique_ptr<uint8_t[]> data_;
  uint16_t size_ = 0;
  uint16_t wr_ = 0;
  uint16_t rd_ = 0;
};

}  // namespace blocks
