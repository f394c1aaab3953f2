// A growable list of 32-bit integers with checked indexes.
#pragma once

#include <cstdint>
#include <vector>

#include "vante/exceptions.h"

namespace kolt {

// Raised by every index, count and capacity failure of TIntList.
class EIntListError : public vante::EZul {
public:
  using vante::EZul::EZul;
};

class TIntList {
public:
  // Upper bound that SetCount and SetCapacity accept.
  static constexpr int kMaxCount = 0x7FFFFFF;

  TIntList() = default;
  TIntList(const TIntList& other) { Assign(other); }
  TIntList& operator=(const TIntList& other) {
    Assign(other);
    return *this;
  }
  // Virtual so that a subclass that overrides Grow can be destroyed through a base pointer.
  virtual ~TIntList() { Clear(); }

  int Count() const { return count_; }
  int Capacity() const { return int(items_.size()); }

  int Add(int32_t v);
  void Insert(int index, int32_t v);
  int32_t Get(int i) const;
  void Put(int i, int32_t v);
  void Delete(int i);
  void DecItem(int i);
  void Exchange(int i, int j);
  void Move(int from, int to);
  int IndexOf(int32_t v) const;
  int Remove(int32_t v);
  void SetCount(int n);
  void SetCapacity(int n);
  void Clear();
  void Assign(const TIntList& other);
  bool Equals(const TIntList& other) const;
  void Sort();
  void Reverse();
  void SortUnique();

protected:
  // Called by Add and Insert only when the count has reached the capacity.
  virtual void Grow();

private:
  void CheckIndex(int i) const;
  std::vector<int32_t> items_;  // size() is the capacity
  // Number of slots in use; always between 0 and the capacity.
  int count_ = 0;
};

}  // namespace kolt
