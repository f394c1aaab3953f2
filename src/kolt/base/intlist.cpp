/*
 * Implements the integer list. Its vector's size is the capacity and count_ marks how much of it
 * is in use, so slots past count_ hold stale values. Every indexed access goes through CheckIndex
 * or an explicit bound test and reports failure by throwing EIntListError with the bad number in
 * the text. Growth goes through the virtual Grow, and sorting through a local quicksort over the
 * used part only.
 */
#include "kolt/base/intlist.h"

#include <algorithm>
#include <cstdio>

namespace kolt {

namespace {
[[noreturn]] void Fail(const char* fmt, int v) {
  char buf[64];
  std::snprintf(buf, sizeof buf, fmt, v);
  throw EIntListError(buf);
}

// Hoare partition around the middle element; it recurses into the left part and loops on the
// right. Example [3,1,2]: pivot 1, i stops at 0, j at 1, they swap to [1,3,2], and the loop goes
// on with positions 1..2.
void QuickSort(int32_t* a, int l, int r) {
  while (l < r) {
    int i = l, j = r;
    const int32_t p = a[(l + r) >> 1];
    do {
      while (a[i] < p) ++i;
      while (a[j] > p) --j;
      if (i <= j) {
        std::swap(a[i], a[j]);
        ++i;
        --j;
      }
    } while (i <= j);
    if (l < j) QuickSort(a, l, j);
    l = i;
  }
}
}  // namespace

void TIntList::CheckIndex(int i) const {
  if (i < 0 || i >= count_) Fail("List index out of bounds (%d)", i);
}

// The step depends on the current capacity: up to 8 adds 4, up to 64 adds 16, above that a
// quarter. Example: 0, 4, 8, 12, 28, 44, 60, 76, 95.
void TIntList::Grow() {
  const int cap = Capacity();
  const int delta = cap > 64 ? cap / 4 : (cap > 8 ? 16 : 4);
  SetCapacity(cap + delta);
}

int TIntList::Add(int32_t v) {
  if (count_ == Capacity()) Grow();
  items_[count_] = v;
  return count_++;
}

// Index may equal count_, which appends. Growth happens before the shift, so the slot at count_
// exists for copy_backward.
void TIntList::Insert(int index, int32_t v) {
  if (index < 0 || index > count_) Fail("List index out of bounds (%d)", index);
  if (count_ == Capacity()) Grow();
  std::copy_backward(items_.begin() + index, items_.begin() + count_, items_.begin() + count_ + 1);
  items_[index] = v;
  ++count_;
}

int32_t TIntList::Get(int i) const {
  CheckIndex(i);
  return items_[i];
}

void TIntList::Put(int i, int32_t v) {
  CheckIndex(i);
  items_[i] = v;
}

void TIntList::Delete(int i) {
  CheckIndex(i);
  std::copy(items_.begin() + i + 1, items_.begin() + count_, items_.begin() + i);
  --count_;
}

void TIntList::DecItem(int i) {
  CheckIndex(i);
  items_[i] -= 1;
}

void TIntList::Exchange(int i, int j) {
  CheckIndex(i);
  CheckIndex(j);
  std::swap(items_[i], items_[j]);
}

// to is checked before anything moves, and Get checks from, so a bad index throws with the list
// unchanged. After Delete the list is one shorter, yet to stays valid because it was below the old
// count.
void TIntList::Move(int from, int to) {
  if (from == to) return;
  CheckIndex(to);
  const int32_t v = Get(from);
  Delete(from);
  Insert(to, v);
}

int TIntList::IndexOf(int32_t v) const {
  for (int i = 0; i < count_; ++i)
    if (items_[i] == v) return i;
  return -1;
}

// Removes only the first occurrence and returns its former index, or -1 when absent.
int TIntList::Remove(int32_t v) {
  const int i = IndexOf(v);
  if (i >= 0) Delete(i);
  return i;
}

// New slots are zeroed, since they may hold old values; capacity grows to exactly n.
void TIntList::SetCount(int n) {
  if (n < 0 || n > kMaxCount) Fail("List count out of bounds (%d)", n);
  if (n > Capacity()) SetCapacity(n);
  if (n > count_) std::fill(items_.begin() + count_, items_.begin() + n, 0);
  count_ = n;
}

void TIntList::SetCapacity(int n) {
  // Capacity can never drop below the count in use.
  if (n < count_ || n > kMaxCount) Fail("List capacity out of bounds (%d)", n);
  items_.resize(size_t(n));
}

// Also releases the storage, so capacity returns to 0.
void TIntList::Clear() {
  count_ = 0;
  items_.clear();
  items_.shrink_to_fit();
}

// The copy's capacity equals the source's count, not its capacity.
void TIntList::Assign(const TIntList& other) {
  if (&other == this) return;
  Clear();
  SetCapacity(other.count_);
  std::copy(other.items_.begin(), other.items_.begin() + other.count_, items_.begin());
  count_ = other.count_;
}

bool TIntList::Equals(const TIntList& other) const {
  return count_ == other.count_ && std::equal(items_.begin(), items_.begin() + count_, other.items_.begin());
}

void TIntList::Sort() {
  if (count_ > 1) QuickSort(items_.data(), 0, count_ - 1);
}

void TIntList::Reverse() { std::reverse(items_.begin(), items_.begin() + count_); }

// Shrinks only the count; capacity and the slots past the new count stay as they were.
void TIntList::SortUnique() {
  Sort();
  count_ = int(std::unique(items_.begin(), items_.begin() + count_) - items_.begin());
}

}  // namespace kolt
