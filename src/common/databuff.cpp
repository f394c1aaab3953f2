/*
 * Records live in one byte vector of capacity × recordSize bytes, and the first count records are
 * in use. AddRecord calls Grow when the array is full. SetCapacity reallocates, and SetCount
 * zero-fills whichever range it adds or drops.
 */
#include "common/databuff.h"

#include <cstring>
#include <string>

#include "common/flags.h"
#include "vante/exceptions.h"

namespace common {

TItemsArray::TItemsArray(int recordSize) : recordSize_(recordSize) { ZUL_ASSERT(recordSize > 0); }

void TItemsArray::Grow() {
  // The growth step is 4 up to capacity 8, then 16 up to 64, then a quarter of the capacity. For
  // example: 0, 4, 8, 12, 28, 44, 60, 76, 95.
  int delta = 4;
  if (capacity_ > 64)
    delta = capacity_ / 4;
  else if (capacity_ > 8)
    delta = 16;
  SetCapacity(capacity_ + delta);
}

int TItemsArray::AddRecord(void*& address) {
  ZUL_ASSERT(count_ <= capacity_);
  if (count_ == capacity_) Grow();
  address = storage_.data() + static_cast<size_t>(count_) * recordSize_;
  return count_++;
}

void TItemsArray::SetCapacity(int records) {
  if (records == capacity_) return;
  if (records < count_ || records < 0)
    throw EListError("List capacity out of bounds (" + std::to_string(records) + ")");
  storage_.resize(static_cast<size_t>(records) * recordSize_);
  // shrink_to_fit makes a lower capacity release memory, and any reallocation moves the records.
  storage_.shrink_to_fit();
  capacity_ = records;
}

void TItemsArray::SetCount(int records) {
  if (records == count_) return;
  if (records < 0) throw EListError("List count out of bounds (" + std::to_string(records) + ")");
  if (records > capacity_) SetCapacity(records);
  // The zero-filled range lies between the old and new counts, whichever is larger.
  const int from = records > count_ ? count_ : records;
  const int to = records > count_ ? records : count_;
  std::memset(storage_.data() + static_cast<size_t>(from) * recordSize_, 0,
              static_cast<size_t>(to - from) * recordSize_);
  count_ = records;
}

void TItemsArray::Clear() {
  count_ = 0;
  capacity_ = 0;
  std::vector<uint8_t>().swap(storage_);
}

void* TItemsArray::Record(int index) {
  if (index < 0 || index >= count_)
    throw EListError("List index out of bounds (" + std::to_string(index) + ")");
  return storage_.data() + static_cast<size_t>(index) * recordSize_;
}

// The const overload reuses the checked non-const one.
const void* TItemsArray::Record(int index) const { return const_cast<TItemsArray*>(this)->Record(index); }

}  // namespace common
