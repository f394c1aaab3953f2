/*
 * Implements the chunked record store. Append adds a whole chunk of kChunkRecords records only
 * when every existing chunk is full, and At finds record i by chunk i / kChunkRecords and offset i
 * % kChunkRecords. Clear and DropOldestChunk pass each leaving record to the free operation before
 * releasing memory, while Forget releases memory without calling it.
 */
#include "blocks/monitor/archive_store.h"

#include <algorithm>
#include <utility>

#include "vante/exceptions.h"

namespace blocks {

TMonitorArchive::TMonitorArchive(size_t recordSize, ItemFree onFree)
    : recordSize_(recordSize), onFree_(std::move(onFree)) {
  ZUL_ASSERT(recordSize > 0);
}

TMonitorArchive::~TMonitorArchive() { Clear(); }

uint8_t* TMonitorArchive::Append() {
  // A new chunk is added only when count_ fills every existing chunk. For example, 16-byte records
  // give 131,072-byte chunks.
  if (count_ == chunks_.size() * kChunkRecords) chunks_.push_back(std::make_unique<uint8_t[]>(ChunkBytes()));
  uint8_t* r = At(count_++);
  std::fill(r, r + recordSize_, uint8_t(0));
  return r;
}

uint8_t* TMonitorArchive::At(size_t i) {
  ZUL_ASSERT(i < count_);
  return chunks_[i / kChunkRecords].get() + (i % kChunkRecords) * recordSize_;
}

const uint8_t* TMonitorArchive::At(size_t i) const {
  ZUL_ASSERT(i < count_);
  return chunks_[i / kChunkRecords].get() + (i % kChunkRecords) * recordSize_;
}

void TMonitorArchive::Clear() {
  if (onFree_)
    for (size_t i = 0; i < count_; ++i) onFree_(At(i));
  Forget();
}

void TMonitorArchive::DropOldestChunk() {
  if (chunks_.empty()) return;
  // The count is capped at count_ because the only chunk may be partly filled. Every later index
  // drops by n.
  const size_t n = std::min(count_, kChunkRecords);
  if (onFree_)
    for (size_t i = 0; i < n; ++i) onFree_(At(i));
  chunks_.pop_front();
  count_ -= n;
}

void TMonitorArchive::Forget() {
  chunks_.clear();
  count_ = 0;
}

}  // namespace blocks
