// A list whose entries keep their indexes: a removed entry leaves nil in its place and the next Add
// reuses the lowest such place, so an index handed out stays valid while others come and go. Entries
// are not owned.
#pragma once

#include <vector>

namespace common {

[[noreturn]] void ObjListIndexError(int index);

template <class T>
class TObjList {
public:
  // Returns the index of the item.
  int Add(T* item) {
    if (lowestFree_ < 0) {
      items_.push_back(item);
      return static_cast<int>(items_.size()) - 1;
    }
    const int index = lowestFree_;
    items_[index] = item;
    // The next free place, if any, lies above the one just taken.
    lowestFree_ = -1;
    for (int i = index + 1; i < Count(); ++i) {
      if (items_[i] == nullptr) {
        lowestFree_ = i;
        break;
      }
    }
    return index;
  }

  // Takes the item out, leaving nil in its place.
  T* Remove(int index) {
    Check(index);
    T* item = items_[index];
    items_[index] = nullptr;
    if (lowestFree_ < 0 || index < lowestFree_) lowestFree_ = index;
    return item;
  }

  T* Items(int index) const {
    Check(index);
    return items_[index];
  }
  int Count() const { return static_cast<int>(items_.size()); }
  int LowestFree() const { return lowestFree_; }
  void Clear() {
    items_.clear();
    lowestFree_ = -1;
  }

private:
  void Check(int index) const {
    if (index < 0 || index >= Count()) ObjListIndexError(index);
  }

  std::vector<T*> items_;
  int lowestFree_ = -1;
};

}  // namespace common
