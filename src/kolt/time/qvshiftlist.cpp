/*
 * Keeps an owned list of shift records and finds which shift holds a date-time. Only the time of
 * day is compared, rounded to whole milliseconds. InShift and FindShift count both ends of a
 * shift, while IndexOfTime excludes them; a shift whose start is not below its end wraps past
 * midnight. UpdateCurrent reads the block system date-time and sets CurrentIndex from IndexOfTime,
 * falling back to NearestShift, and sets CurrentDate to the day.
 */
#include "kolt/time/qvshiftlist.h"

#include <cmath>

#include "kolt/time/qvtimer.h"
#include "vante/exceptions.h"

namespace kolt {

namespace {
// Time of day in whole milliseconds: a date-time and a bare time of the same moment compare equal
// although their fractions differ in the last bits.
double TimeOf(double t) {
  // Takes the fraction of the day and rounds it to milliseconds: t = 5.25 gives 0.25 × 86400000 =
  // 21600000 ms, returned as 0.25.
  double ms = std::round((t - std::floor(t)) * 86400000.0);
  // The last half millisecond before midnight rounds up to a full day, so it wraps to 0 and the
  // result stays in [0, 1).
  if (ms >= 86400000.0) ms = 0;
  return ms / 86400000.0;
}
}  // namespace

void TShiftList::Delete(int i) {
  if (i < 0 || i >= Count()) throw vante::ERangeError();
  items_.erase(items_.begin() + i);
}

void TShiftList::Get(int i, TShiftRec& out) const {
  if (i < 0 || i >= Count()) throw vante::ERangeError();
  out = items_[size_t(i)] ? *items_[size_t(i)] : TShiftRec{};
}

const TShiftRec* TShiftList::Item(int i) const {
  if (i < 0 || i >= Count()) throw vante::ERangeError();
  return items_[size_t(i)].get();
}

bool TShiftList::InShift(const TShiftRec& r, double t) {
  const double f = TimeOf(t), s = TimeOf(r.Start), e = TimeOf(r.End);
  // For 22:00–06:00, s ≈ 0.9167 and e = 0.25, so this test fails and the wrap test below accepts
  // both 23:00 and 01:00; when s equals e the wrap test accepts the whole day.
  if (s < e) return s <= f && f <= e;
  return f >= s || f <= e;
}

const TShiftRec* TShiftList::FindShift(double t) const {
  for (const auto& r : items_)
    if (InShift(*r, t)) return r.get();
  return nullptr;
}

int TShiftList::IndexOfTime(double t) const {
  const double f = TimeOf(t);
  for (int i = 0; i < Count(); ++i) {
    const double s = TimeOf(items_[size_t(i)]->Start), e = TimeOf(items_[size_t(i)]->End);
    // The same two cases as InShift with strict comparisons, so a time exactly on a start or end
    // matches no shift here.
    if (s < e ? (s < f && f < e) : (f > s || f < e)) return i;
  }
  return -1;
}

int TShiftList::NearestShift(double t) const {
  if (items_.empty()) return -1;
  const double f = TimeOf(t);
  int best = -1;
  // A distance is at most one day, so the first edge examined always becomes the best; distances
  // do not wrap across midnight, and a tie keeps the earlier shift because of the strict
  // comparison.
  double bestD = 1.0;
  for (int i = 0; i < Count(); ++i) {
    for (double edge : {TimeOf(items_[size_t(i)]->Start), TimeOf(items_[size_t(i)]->End)}) {
      const double d = std::fabs(f - edge);
      if (d < bestD) {
        bestD = d;
        best = i;
      }
    }
  }
  return best;
}

void TShiftList::UpdateCurrent() {
  const double now = GetFBDateTime();
  CurrentIndex = IndexOfTime(now);
  // Leaves CurrentIndex at -1 only when the list is empty.
  if (CurrentIndex < 0 && !items_.empty()) CurrentIndex = NearestShift(now);
  CurrentDate = std::floor(now);
}

int TShiftList::PreviousShift(double t) const {
  for (int i = 0; i < Count(); ++i)
    if (InShift(*items_[size_t(i)], t)) return i == 0 ? Count() - 1 : i - 1;
  const double f = TimeOf(t);
  for (int i = Count() - 1; i >= 0; --i) {
    const double s = TimeOf(items_[size_t(i)]->Start), e = TimeOf(items_[size_t(i)]->End);
    if (e < f) {
      if (s < e) return i;
      if (std::floor(t) + e + 1 < t) return i;
    }
  }
  // When no shift qualifies, the last one is used, or -1 for an empty list.
  return items_.empty() ? -1 : Count() - 1;
}

}  // namespace kolt
