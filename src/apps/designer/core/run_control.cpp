/*
 * Runs the designer's projects on the window thread. Start, Stop, Step and InitAndStart act on the
 * active window and, through ForPartner, on the other half of a running imitation pair, swapping
 * window state with TProjectWindows' Save and Restore. The host's timer calls TimerTick, whose
 * Pass serves every running window in order. A stop asked for during a serve only clears the run
 * flags; the pass finishes the run outside the scan. Run state is shared through kernel globals
 * such as ProjectRunning, InScanStep and AccessLevel.
 */
#include "apps/designer/core/run_control.h"

#include <cctype>

#include "apps/designer/core/device_checksums.h"
#include "apps/designer/core/link_walk.h"
#include "apps/designer/core/windows.h"
#include "kolt/base/qvbputil.h"
#include "kolt/block/fbtypes.h"
#include "kolt/files/qvsettings.h"
#include "kolt/project/project_lock.h"
#include "kolt/project/qvproject.h"
#include "kolt/time/random_source.h"
#include "vante/exceptions.h"
#include "vante/scope_exit.h"
#include "vante/winsys.h"

namespace designer {

std::string TogglePrefix(const std::string& name, const std::string& prefix) {
  if (name.empty()) return name;
  // With prefix "_IMIT_", "_imit_plant" gives "plant" and "plant" gives "_IMIT_plant".
  bool starts = name.size() >= prefix.size();
  for (size_t i = 0; starts && i < prefix.size(); ++i)
    starts = std::tolower(static_cast<unsigned char>(name[i])) ==
             std::tolower(static_cast<unsigned char>(prefix[i]));
  return starts ? name.substr(prefix.size()) : prefix + name;
}

std::string TogglePrefix(const std::string& prefix) {
  kolt::TProject* prj = kolt::CurrentProject();
  return TogglePrefix(prj ? prj->GetProjectName() : std::string(), prefix);
}

TRunControl::TRunControl(TProjectWindows& windows, RunHost& host, uint64_t randomStart)
    : windows_(windows), host_(host), randomStart_(randomStart) {}

int TRunControl::PartnerWindow() const {
  if (!IsImitationPairRunning()) return -1;
  kolt::TProject* cur = kolt::CurrentProject();
  kolt::TProject* other = cur == kolt::ImitPairA ? kolt::ImitPairB : kolt::ImitPairA;
  return windows_.IndexOf(other);
}

bool TRunControl::WindowRunning(int window) const {
  // The active window's run state lives in the kernel globals; other windows' states live in their
  // saved records.
  if (window == windows_.Active()) return kolt::ProjectRunning.load() != 0;
  return windows_.Record(window).Running != 0;
}

bool TRunControl::AnyWindowRunning() const {
  for (int w = 0; w < windows_.Count(); ++w)
    if (WindowRunning(w)) return true;
  return false;
}

// The partner's state is loaded for the work and saved after it; the active window is current again
// afterwards, also on failure.
template <class F>
void TRunControl::ForPartner(F&& work) {
  const int partner = PartnerWindow();
  if (partner < 0) return;
  const int active = windows_.Active();
  windows_.Save(active);
  // Registered before the partner is restored, so a work that throws still brings the active
  // window back.
  vante::ScopeExit back([&] { windows_.Restore(active); });
  windows_.Restore(partner);
  work();
  windows_.Save(partner);
}

void TRunControl::InitWindow(bool initTime) {
  kolt::TProject* prj = kolt::CurrentProject();
  ZUL_ASSERT(prj != nullptr);
  kolt::AccessLevel = uint8_t(host_.CheckedRunMode());
  {
    kolt::ProjectLockGuard hold;
    prj->PrepareRun();
    prj->StartProject(initTime);
  }
  // With CalcLinked set, the LinkCalculators call in Start skips linking for this window.
  windows_.CalcLinked = 1;
}

void TRunControl::InitAndStart() {
  Stop(true);
  host_.HideFBPages();
  // The program's cycle state belongs to the windows already running: a start beside them keeps it.
  const bool alone = !AnyWindowRunning();
  InitWindow(alone);
  ForPartner([&] { InitWindow(alone); });
  Start();
}

void TRunControl::StartWindow() {
  kolt::TProject* prj = kolt::CurrentProject();
  ZUL_ASSERT(prj != nullptr);
  UpdateStructureChecksums(*prj);
  LinkCalculators();
  kolt::ProjectRunning = 1;
  kolt::HideStopOnEachError = 0;
}

void TRunControl::Start() {
  try {
    // A fixed seed makes every run repeat the same random sequence.
    if (RandomizeAtStart)
      kolt::SeedRandomFromClock();
    else
      kolt::SeedRandom(randomStart_);
    StartWindow();
    ForPartner([&] { StartWindow(); });
    UpdateRunMenu();
    // The pass interval is measured from here, so the first pass does not count the time before
    // the start.
    lastStamp_ = vante::GetTimeStamp();
    kolt::AvgScanInterval = 0.0f;
    if (!timerOn_) {
      vante::SetTimerAccuracy();
      timerOn_ = true;
      host_.StartTimer();
    }
  } catch (...) {
    Stop(false);
    throw;
  }
}

void TRunControl::LinkCalculators() {
  if (windows_.CalcLinked) return;
  kolt::TProject* prj = kolt::CurrentProject();
  ZUL_ASSERT(prj != nullptr);
  LinkAllCalculators(*prj);
  windows_.CalcLinked = 1;
}

void TRunControl::UnlinkCalculators() {
  if (!windows_.CalcLinked) return;
  kolt::TProject* prj = kolt::CurrentProject();
  ZUL_ASSERT(prj != nullptr);
  UnlinkAllCalculators(*prj);
  windows_.CalcLinked = 0;
}

void TRunControl::MarkRunStopped() {
  kolt::ProjectRunning = 0;
  kolt::HideStopOnEachError = 1;
  kolt::AccessLevel = 4;
}

void TRunControl::Stop(bool report) {
  if (!kolt::ProjectRunning.load()) return;
  kolt::TProject* prj = kolt::CurrentProject();
  // The name is kept for the stopped message, which may come later from a pass.
  stoppedName_ = prj ? prj->GetProjectName() : std::string();
  MarkRunStopped();
  ForPartner([&] {
    MarkRunStopped();
    // The partner finishes only outside a scan; otherwise ServeWindows finishes it once it sees
    // ProjectRunning cleared.
    if (!kolt::InScanStep.load()) FinishRun();
  });
  report_ = report;
  // Inside a scan, report_ holds the request until ServeWindows calls ReportRunStopped after the
  // pass.
  if (kolt::InScanStep.load()) return;
  FinishRun();
  ReportRunStopped();
}

void TRunControl::TimerOff() {
  if (!timerOn_) return;
  timerOn_ = false;
  host_.StopTimer();
  vante::ClearTimerAccuracy();
}

void TRunControl::FinishRun() {
  try {
    // One timer serves every window: it stops with the last running one.
    if (!AnyWindowRunning()) TimerOff();
    kolt::TProject* prj = kolt::CurrentProject();
    ZUL_ASSERT(prj != nullptr);
    kolt::SaveSettings(*prj);
    UnlinkCalculators();
    if (windows_.ClosePortsOption) prj->ClosePorts();
  } catch (const std::exception& e) {
    host_.ShowException(e.what());
  }
}

void TRunControl::ReportRunStopped() {
  UpdateRunMenu();
  // report_ is reset, so the message appears only once for one stop.
  if (!report_) return;
  report_ = false;
  std::string text;
  if (IsImitationPairRunning()) {
    kolt::TProject* prj = kolt::CurrentProject();
    text = kolt::FormatText("Выполнение проектов %s и %s остановлено", prj->GetProjectName().c_str(),
                            TogglePrefix("_IMIT_").c_str());
  } else {
    text = kolt::FormatText("Выполнение проекта %s остановлено", stoppedName_.c_str());
  }
  host_.ShowRunStopped(text);
}

void TRunControl::UpdateRunMenu() {
  const bool running = kolt::ProjectRunning.load() != 0;
  kolt::AccessLevel = running ? uint8_t(host_.CheckedRunMode()) : uint8_t(4);
  kolt::HideStopOnEachError = running ? 0 : 1;
  host_.UpdateRunMenu();
}

void TRunControl::ChooseRunMode(int mode) {
  // Outside a run, or for the mode already set, nothing changes here; the menu's choice is read at
  // the next start.
  if (!kolt::ProjectRunning.load() || mode == kolt::AccessLevel.load()) return;
  kolt::AccessLevel = uint8_t(mode);
  host_.RunModeChanged();
}

void TRunControl::ServeWindows(const std::vector<int>& list, bool force) {
  const int remembered = windows_.Active();
  bool stopped = false;
  bool timeAdvanced = false;
  // Runs however the loop ends: it clears cycle flags once time advanced, brings back the
  // remembered window, then reports a stop seen during the pass.
  vante::ScopeExit after([&] {
    if (timeAdvanced) {
      kolt::ProjectLockGuard hold;
      if (kolt::TProject* prj = kolt::CurrentProject()) prj->ClearCycleFlags();
    }
    if (windows_.Active() != remembered) {
      windows_.Save(windows_.Active());
      windows_.Restore(remembered);
      ZUL_ASSERT(kolt::CurrentProject() != nullptr);
    }
    if (stopped) ReportRunStopped();
  });
  // A window started with the time flags raised keeps them for its first scan, whichever window the
  // pass serves first.
  bool firstScan = false;
  for (int w : list)
    if (force || WindowRunning(w)) firstScan = firstScan || windows_.ProjectAt(w)->FirstScan;
  for (int w : list) {
    ZUL_ASSERT(w >= 0 && w < windows_.Count());
    if (!force && !WindowRunning(w)) continue;
    if (w != windows_.Active()) {
      windows_.Save(windows_.Active());
      windows_.Restore(w);
    }
    kolt::TProject* prj = kolt::CurrentProject();
    {
      kolt::InScanStep = 1;
      vante::ScopeExit clear([] { kolt::InScanStep = 0; });
      {
        kolt::ProjectLockGuard hold;
        // Only the first served project advances the cycle time; the later ones update their shift
        // from the ScanDateTime it set, so every project shares one time per pass.
        if (!timeAdvanced) {
          prj->FirstScan = firstScan ? 1 : 0;
          timeAdvanced = true;
          prj->AdvanceCycleTime();
        } else {
          prj->FirstScan = 0;
          prj->UpdateShift(kolt::ScanDateTime);
        }
        prj->ServeCycle();
      }
      // Yield runs while InScanStep is still set, so a Stop reached from it only marks the stop.
      host_.Yield();
    }
    if (!force && !kolt::ProjectRunning.load()) {
      // Stopped during its serve: the pass finishes the run.
      FinishRun();
      stopped = true;
    }
  }
}

void TRunControl::Pass() {
  // A pass reached again from within a serve is dropped.
  if (kolt::InScanStep.load()) return;
  const vante::TimeStamp now = vante::GetTimeStamp();
  const int32_t interval = vante::TimeStampDiffMs(now, lastStamp_);
  lastStamp_ = now;
  const float avg = kolt::AvgScanInterval.load();
  // Smoothing with weight 1/50: an average of 10 ms and an interval of 60 ms give 10 + 50/50 = 11
  // ms.
  kolt::AvgScanInterval = avg + (float(interval) - avg) / 50.0f;
  std::vector<int> list;
  for (int w = 0; w < windows_.Count(); ++w) list.push_back(w);
  ServeWindows(list, false);
}

void TRunControl::TimerTick() {
  if (AnyWindowRunning())
    Pass();
  else
    TimerOff();
}

void TRunControl::Step() {
  if (kolt::InScanStep.load()) return;
  LinkCalculators();
  // force serves the active window even when it is not running, and a stop during the step is not
  // finished here.
  ServeWindows({windows_.Active()}, true);
}

}  // namespace designer
