/*
 * Holds the profiler window's counter rules and its own copy of the project's profile. Take copies
 * the records and the scan count under the project lock, and then sums the totals from that same
 * copy, so CellText's ratios divide by totals of exactly the rows shown. Starting, stopping and
 * the panel update read or write the shared profiling globals under the same lock. Names looks
 * blocks up again only when a row is drawn.
 */
#include "ui/props/profiler.h"

#include <cstdio>

#include "kolt/base/qvbputil.h"
#include "kolt/block/fb.h"
#include "kolt/project/project_lock.h"
#include "ui/props/grouptables.h"
#include "vante/exceptions.h"

namespace props {

uint64_t ProfileCounter(const kolt::TProfileRec& r, int k) {
  if (k == 0) return r.Total;
  if (k == 1) return r.Max;
  ZUL_ASSERT(k >= 2 && k < kProfileCounterCount);
  // Counters 2-6 map to Counters[0..4]; any other k asserts.
  return r.Counters[k - 2];
}

bool ProfileRowShown(const kolt::TProfileRec& r) {
  if (r.Max > 0) return true;
  for (uint32_t c : r.Counters)
    if (c != 0) return true;
  return false;
}

ProfileTotals SumProfile(const std::vector<kolt::TProfileRec>& profile) {
  ProfileTotals t{};
  // Whole sums first: a double would round long runs of small counts.
  uint64_t sums[kProfileCounterCount] = {};
  for (const kolt::TProfileRec& r : profile) {
    sums[0] += r.Total;
    sums[1] += r.Max;
    // Counters has five slots, one for each of sums[2..6].
    for (int k = 0; k < 5; ++k) sums[k + 2] += r.Counters[k];
  }
  for (int k = 0; k < kProfileCounterCount; ++k) t[size_t(k)] = double(sums[k]);
  return t;
}

std::string ProfileRatioText(uint64_t counter, double total, bool percent, int scans) {
  double v;
  if (percent) {
    if (total <= 0) return {};
    // Example: a counter of 25 against a total of 200 gives "12.50"; per scan, 25 over 10 scans
    // gives " 2.50".
    v = double(counter) / total * 100.0;
  } else {
    if (scans <= 0) return {};
    v = double(counter) / double(scans);
  }
  // A zero ratio leaves the cell blank, just like a missing total or a missing scan count.
  if (v == 0) return {};
  char buf[64];
  std::snprintf(buf, sizeof buf, "%5.2f", v);
  return buf;
}

std::string ProfileMaxText(uint64_t value) { return value == 0 ? std::string() : std::to_string(value); }

void TProfileView::Take(kolt::TProject& prj) {
  kolt::ProjectLockGuard lock;
  prj_ = &prj;
  records_ = prj.Profile;
  scans_ = kolt::ProfiledScans;
  totals_ = SumProfile(records_);
}

bool TProfileView::TakeIfScanned(kolt::TProject& prj) {
  {
    kolt::ProjectLockGuard lock;
    // The lock is released before Take takes it again, so Take copies whatever count it finds at
    // that moment.
    if (kolt::ProfiledScans <= 0) return false;
  }
  Take(prj);
  return true;
}

void TProfileView::ClearCounters() {
  // The records keep their positions, so each entry still maps to the same activity or block; each
  // now reads as not shown.
  for (kolt::TProfileRec& r : records_) r = kolt::TProfileRec{};
  totals_ = {};
}

ProfileNames TProfileView::Names(int entry) const {
  ProfileNames n;
  if (entry < 0 || size_t(entry) >= records_.size() || !Shown(entry)) return n;
  // The first kProfileActivityCount entries are fixed activities. Later entries are blocks, found
  // by the GlobalId entry - 11.
  if (entry < kolt::kProfileActivityCount) {
    n.dev = kolt::kProfileActivityNames[entry];
    return n;
  }
  if (!prj_) return n;
  kolt::ProjectLockGuard lock;
  if (kolt::TFB* fb = prj_->FindFBByGlobalId(entry - 11)) {
    n.block = true;
    n.dev = ObjectDevName(*prj_, fb);
    n.agr = ObjectAgrName(*prj_, fb);
    n.name = fb->Name;
  }
  return n;
}

std::string TProfileView::CellText(int entry, int k, bool percent) const {
  if (entry < 0 || size_t(entry) >= records_.size()) return {};
  const uint64_t v = ProfileCounter(records_[size_t(entry)], k);
  // The longest time is shown as a plain number. Every other counter goes through the ratio text
  // against its own column's total.
  if (k == 1) return ProfileMaxText(v);
  return ProfileRatioText(v, totals_[size_t(k)], percent, scans_);
}

void StartProfiling(kolt::TProject& prj) {
  kolt::ProjectLockGuard lock;
  kolt::ProfiledScans = 0;
  // The records and the scan count are cleared before measuring is switched on, all under one
  // lock, so the first refresh never mixes old and new counts.
  for (kolt::TProfileRec& r : prj.Profile) r = kolt::TProfileRec{};
  kolt::ProfilingOn = 1;
}

int StopProfiling() {
  kolt::ProjectLockGuard lock;
  kolt::ProfilingOn = 0;
  return kolt::ProfiledScans;
}

ProfilerControls UpdateProfilerControls() {
  ProfilerControls c;
  kolt::ProjectLockGuard lock;
  const bool running = kolt::ProjectRunning.load() != 0;
  // When the project stops, measuring stops with it, so the next run starts with "Старт" enabled.
  if (!running) kolt::ProfilingOn = 0;
  c.start = running && !kolt::ProfilingOn;
  c.stop = running && kolt::ProfilingOn;
  c.timer = c.stop;
  c.scans = kolt::ProfiledScans;
  return c;
}

std::string ProfiledScansText(int scans) { return std::to_string(scans) + " скан"; }

}  // namespace props
