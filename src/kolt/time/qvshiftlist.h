// The calendar of work shifts: each shift is a start and an end time of day; a shift whose start is not
// below its end runs over midnight.
#pragma once

#include <memory>
#include <vector>

namespace kolt {

struct TShiftRec {
  double Start = 0;  // date-times of which only the time of day counts
  double End = 0;
};

class TShiftList {
public:
  void Add(const TShiftRec& r) { items_.push_back(std::make_unique<TShiftRec>(r)); }
  void Delete(int i);
  int Count() const { return int(items_.size()); }
  void Get(int i, TShiftRec& out) const;
  // The stored shift itself (what FindShift answers for it); ERangeError outside the list.
  const TShiftRec* Item(int i) const;

  static bool InShift(const TShiftRec& r, double t);  // both ends belong to the shift
  const TShiftRec* FindShift(double t) const;
  int IndexOfTime(double t) const;  // both ends excluded
  int NearestShift(double t) const;
  void UpdateCurrent();
  int PreviousShift(double t) const;

  int CurrentIndex = -1;
  double CurrentDate = 0;

private:
  std::vector<std::unique_ptr<TShiftRec>> items_;
};

}  // namespace kolt
