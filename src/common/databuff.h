// A growable array of fixed-size records in one block of memory. Growing moves the records: an address
// handed out by AddRecord or Record holds only until the next change of capacity.
#pragma once

#include <cstdint>
#include <vector>

namespace common {

class TItemsArray {
public:
  explicit TItemsArray(int recordSize);
  virtual ~TItemsArray() = default;

  // Appends a record without clearing it; returns its index and its address.
  virtual int AddRecord(void*& address);
  void SetCapacity(int records);
  // Records gained and records dropped are both zero-filled; grows the capacity when needed.
  void SetCount(int records);
  void Clear();

  int Capacity() const { return capacity_; }
  int Count() const { return count_; }
  int RecordSize() const { return recordSize_; }
  void* Record(int index);
  const void* Record(int index) const;

protected:
  virtual void Grow();

private:
  int capacity_ = 0;
  int count_ = 0;
  std::vector<uint8_t> storage_;
  int recordSize_;
};

}  // namespace common
