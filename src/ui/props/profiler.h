// The rules of the profiler window: the seven counters of a profile entry, which entries have a row,
// the ratio texts, and the profile as the window shows it, copied with its totals in one hold of the
// project lock so that a scan running meanwhile never leaves the totals and the rows apart.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "kolt/project/qvproject.h"

namespace props {

// Counter k of an entry: 0 total scan time, 1 longest scan time (microseconds), 2-6 the record's
// counters (transfers to and receptions from the lower level, archived fields, fields sent up,
// transfers to the imitator).
constexpr int kProfileCounterCount = 7;
uint64_t ProfileCounter(const kolt::TProfileRec& r, int k);
// An entry has a row when its longest scan time is above 0 or one of counters 2-6 is not 0.
bool ProfileRowShown(const kolt::TProfileRec& r);

using ProfileTotals = std::array<double, kProfileCounterCount>;
ProfileTotals SumProfile(const std::vector<kolt::TProfileRec>& profile);

// A ratio cell: the counter in percent of its total (empty when the total is 0) or per scan, "%5.2f"
// with "."; 0 is empty.
std::string ProfileRatioText(uint64_t counter, double total, bool percent, int scans);
// The longest scan time: the number, empty when 0.
std::string ProfileMaxText(uint64_t value);

// The names of an entry's row: a fixed activity's name or the block's controller, aggregate and name
// (empty for a GlobalId that finds no object).
struct ProfileNames {
  std::string dev, agr, name;
  bool block = false;  // an object was found
};

class TProfileView {
public:
  // Copies the project's profile and ProfiledScans (remembered as the scan count) and sums the totals,
  // in one hold of the project lock.
  void Take(kolt::TProject& prj);
  // The timer's refresh: Take when ProfiledScans is above 0; false otherwise.
  bool TakeIfScanned(kolt::TProject& prj);
  // Zeroes the copy and the totals, keeping the scan count (after "Старт").
  void ClearCounters();

  const std::vector<kolt::TProfileRec>& Records() const { return records_; }
  const ProfileTotals& Totals() const { return totals_; }
  int Scans() const { return scans_; }
  void SetScans(int n) { scans_ = n; }
  // The grid shows rows when the project has a profile and a scan was counted.
  bool HasRows() const { return !records_.empty() && scans_ > 0; }
  bool Shown(int entry) const { return ProfileRowShown(records_[size_t(entry)]); }
  // The names of a shown entry, read under the project lock when asked: only the rows on screen are
  // named, and a block renamed or deleted since the copy shows as it is now.
  ProfileNames Names(int entry) const;
  // The text of counter k of an entry.
  std::string CellText(int entry, int k, bool percent) const;

private:
  std::vector<kolt::TProfileRec> records_;
  ProfileTotals totals_{};
  int scans_ = 0;
  kolt::TProject* prj_ = nullptr;  // of the last Take
};

// "Старт": every record, ProfiledScans and the measuring switched on, in one hold of the project lock.
void StartProfiling(kolt::TProject& prj);
// "Стоп": measuring off; answers ProfiledScans.
int StopProfiling();

// The panel: measuring is switched off while nothing runs; "Старт" while running and off, "Стоп"
// while running and on, the timer while both.
struct ProfilerControls {
  bool start = false, stop = false, timer = false;
  int scans = 0;  // ProfiledScans for "%d скан"
};
ProfilerControls UpdateProfilerControls();
std::string ProfiledScansText(int scans);

}  // namespace props
