// Marks of a grid: cells the user picked for a later operation, and the mark files that keep them.
#pragma once

#include <cstdint>
#include <iosfwd>
#include <string>
#include <vector>

#include "ui/pel/cells.h"

namespace pel {

class TListGrid;
class TColumnData;
using TGridData = uintptr_t;
using ObjClass = const void*;  // the class of an owner object; null = none

class TMarkList {
public:
  explicit TMarkList(TListGrid* grid) : grid_(grid) {}
  void SetObjectCount(int n);
  int Count() const { return static_cast<int>(objs_.size()); }
  void Clear();
  void Add(int obj, int column, int line);
  void Delete(int i);
  void Unmark(int i);
  void ObjectDeleted(int obj);
  void ObjectsDeleted(const std::vector<int>& list);
  int IndexOf(int obj, int column, int line) const;
  int IndexOfLine(int obj, int line) const;
  bool IsObjectMarked(int obj) const;
  void RefreshData();
  int Obj(int i) const { return objs_[i]; }
  int Column(int i) const { return cols_[i]; }
  int Line(int i) const { return lines_[i]; }
  TGridData Data(int i) const { return datas_[i]; }
  size_t Capacity() const { return objs_.capacity(); }
  void SetCapacity(size_t n);
  int ObjectCount() const { return n_; }

private:
  void Remove(int i);
  TListGrid* grid_;
  std::vector<int> objs_, cols_, lines_;
  std::vector<TGridData> datas_;
  std::vector<bool> bits_;
  int n_ = 0;
};

// The key record of one mark.
struct TMarkData {
  int Line = 0;
  int Column = 0;
  std::vector<TCellData> Keys;  // one per key column
};
bool operator==(const TMarkData& a, const TMarkData& b);

}  // namespace pel
