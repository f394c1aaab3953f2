// The archive monitor's record store: fixed-size records in chunks of 8,192, appended without moving
// older ones; the oldest chunk can be dropped to keep memory within a budget. Records are freed through
// the item-free operation when they leave (Clear, DropOldestChunk, destruction), unless the caller
// takes their contents first (Forget).
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>

namespace blocks {

class TMonitorArchive {
public:
  static constexpr size_t kChunkRecords = 8192;
  using ItemFree = std::function<void(uint8_t* record)>;

  TMonitorArchive(size_t recordSize, ItemFree onFree);
  ~TMonitorArchive();
  TMonitorArchive(const TMonitorArchive&) = delete;
  TMonitorArchive& operator=(const TMonitorArchive&) = delete;

  size_t RecordSize() const { return recordSize_; }
  size_t Count() const { return count_; }
  size_t ChunkCount() const { return chunks_.size(); }
  size_t ChunkBytes() const { return recordSize_ * kChunkRecords; }
  // Bytes held by the chunks.
  size_t Bytes() const { return chunks_.size() * ChunkBytes(); }
  // Appends a zero-filled record.
  uint8_t* Append();
  uint8_t* At(size_t i);
  const uint8_t* At(size_t i) const;
  void Clear();
  // Frees the records of the oldest chunk; later records move down by one chunk.
  void DropOldestChunk();
  // Empties the store without freeing the records (their contents moved elsewhere).
  void Forget();

private:
  size_t recordSize_;
  ItemFree onFree_;
  std::deque<std::unique_ptr<uint8_t[]>> chunks_;
  size_t count_ = 0;
};

}  // namespace blocks
