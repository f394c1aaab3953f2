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
    for (int k = 0; k < 5; ++k) sums[k + 2] += r.Counters[k];
  }
  for (int k = 0; k < kProfileCounterCount; ++k) t[size_t(k)] = double(sums[k]);
  return t;
}

std::string ProfileRatioText(uint64_t counter, double total, bool percent, int scans) {
  double v;
  if (percent) {
    if (total <= 0) return {};
    v = double(counter) / total * 100.0;
  } else {
    if (scans <= 0) return {};
    v = double(counter) / double(scans);
  }
  if (v == 0) return {};
  char buf[64];
  std::snprintf(buf, sizeof buf, "%5.2f", v);
  return buf;
}

std::string ProfileMaxText(uint64_t value) { return value == 0 ? std::string() : std::to_string(value); }

void TProfileView::Take(kolt::TProject& prj) {
  kolt::ProjectLockGuard lock;
  records_ = prj.Profile;
  scans_ = kolt::ProfiledScans;
  totals_ = SumProfile(records_);
  nameOf_.assign(records_.size(), -1);
  names_.clear();
  for (size_t e = 0; e < records_.size(); ++e) {
    if (!ProfileRowShown(records_[e])) continue;
    ProfileNames n;
    if (e < size_t(kolt::kProfileActivityCount)) {
      n.dev = kolt::kProfileActivityNames[e];
    } else if (kolt::TFB* fb = prj.FindFBByGlobalId(int(e) - 11)) {
      n.block = true;
      n.dev = ObjectDevName(prj, fb);
      n.agr = ObjectAgrName(prj, fb);
      n.name = fb->Name;
    }
    nameOf_[e] = int32_t(names_.size());
    names_.push_back(std::move(n));
  }
}

bool TProfileView::TakeIfScanned(kolt::TProject& prj) {
  {
    kolt::ProjectLockGuard lock;
    if (kolt::ProfiledScans <= 0) return false;
  }
  Take(prj);
  return true;
}

void TProfileView::ClearCounters() {
  for (kolt::TProfileRec& r : records_) r = kolt::TProfileRec{};
  totals_ = {};
  nameOf_.assign(records_.size(), -1);
  names_.clear();
}

const ProfileNames& TProfileView::Names(int entry) const {
  static const ProfileNames none;
  if (entry < 0 || size_t(entry) >= nameOf_.size() || nameOf_[size_t(entry)] < 0) return none;
  return names_[size_t(nameOf_[size_t(entry)])];
}

std::string TProfileView::CellText(int entry, int k, bool percent) const {
  if (entry < 0 || size_t(entry) >= records_.size()) return {};
  const uint64_t v = ProfileCounter(records_[size_t(entry)], k);
  if (k == 1) return ProfileMaxText(v);
  return ProfileRatioText(v, totals_[size_t(k)], percent, scans_);
}

void StartProfiling(kolt::TProject& prj) {
  kolt::ProjectLockGuard lock;
  kolt::ProfiledScans = 0;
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
  if (!running) kolt::ProfilingOn = 0;
  c.start = running && !kolt::ProfilingOn;
  c.stop = running && kolt::ProfilingOn;
  c.timer = c.stop;
  c.scans = kolt::ProfiledScans;
  return c;
}

std::string ProfiledScansText(int scans) { return std::to_string(scans) + " скан"; }

}  // namespace props
