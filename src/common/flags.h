// Bit sets with allocatable slots: one change mark per reader of a tag.
#pragma once

#include <cstdint>
#include <vector>

#include "vante/cash.h"
#include "vante/exceptions.h"

namespace common {

using vante::EBitsError;
using vante::EListError;

// Not thread-safe by itself: the tag that holds one guards it.
class TFlags {
public:
  TFlags() = default;
  virtual ~TFlags() = default;

  // Takes the lowest free slot (growing by one word when none is free), stores the initial value and
  // marks the slot used.
  int AllocSlot(bool initial);

  bool Get(int slot) const;
  void Put(int slot, bool value);
  bool IsFree(int slot) const;
  void SetFree(int slot, bool free);

  void ClearAll();
  void SetAll();
  // Whether any slot in use has its value bit set.
  bool AnyUsedSet() const;

  // Rounds up to whole words; new words start with value 0 and all slots free.
  void SetCapacity(int bits);
  int Capacity() const { return capacity_; }

private:
  void CheckSlot(int slot) const;

  int capacity_ = 0;
  std::vector<uint32_t> values_;
  std::vector<uint32_t> free_;
};

}  // namespace common
