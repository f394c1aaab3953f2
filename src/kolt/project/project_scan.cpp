// The project's scan: start, one scan, model time, TEP interval and work shifts, reference resolution
// with its update bracket, and profiling.
#include <atomic>
#include <cmath>
#include <ctime>

#include "kolt/base/qvbputil.h"
#include "kolt/block/fberror.h"
#include "kolt/block/qvfbutil.h"
#include "kolt/files/qvsettings.h"
#include "kolt/files/settings_writer.h"
#include "kolt/project/agr.h"
#include "kolt/project/device.h"
#include "kolt/project/qvproject.h"
#include "kolt/time/qvshiftlist.h"
#include "kolt/time/qvtimer.h"
#include "platform/clock.h"
#include "vante/exceptions.h"
#include "vante/log.h"
#include "vante/scope_exit.h"

namespace kolt {

// ScanDateTime is written by UpdateModelTime through an atomic_ref, so readers on other threads
// see a whole value without taking a lock.
double ScanDateTime = 0;
int TepInterval = 0;
// TepIntervalStart is the rounded start of the interval in progress, as a date-time. SavedTepStart
// is the start that StartProject resumes after a restart. TepIntervalEnd is 1 only from the scan
// in which the interval ran out until ClearCycleFlags.
double TepIntervalStart = 0;
double SavedTepStart = 0;
uint8_t TepIntervalEnd = 0;
int32_t TepElapsed = 0;
uint8_t ProfilingOn = 0;
int ProfiledScans = 0;
// Entries 0-11 of the profile, reached as ProfileFB(id) with index id + 11: AdvanceCycleTime's
// ProfileFB(-7) lands on entry 4, InitRefs' -6 on 5, the cycle hook's -5 on 6 and the settings
// save's -4 on 7.
const char* const kProfileActivityNames[kProfileActivityCount] = {"Двухсерверная работа",
                                                                  "Проверка связи с НУ",
                                                                  "Архивация",
                                                                  "Сохранение проекта",
                                                                  "Таймерные флаги",
                                                                  "Переинициализация ссылок",
                                                                  "Project PreServe",
                                                                  "Сохранение настроек",
                                                                  "PreServe",
                                                                  "PreLink",
                                                                  "AfterServe",
                                                                  "Проверка кучи"};

namespace {
// The project whose cycle is in progress: marked by each ServeProject, StartProject and settings load for
// their duration, on whichever thread runs them.
std::atomic<TProject*> gServing{nullptr};
// The monotonic seconds of the last profile stamp. Each ProfileFB charges the time since this
// stamp to its entry and moves the stamp on, so successive calls split the scan into back-to-back
// intervals.
double gLastStamp = 0;

}  // namespace

// Rounds down within the day. With TepInterval 3600, 12:17:30 gives secs 44250, floor(44250/3600)
// = 12, and the result is the day plus 12*3600/86400 = 0.5, which is 12:00. The 1e-6 keeps a
// fraction just under a whole second from losing that second.
double RoundToTepInterval(double t) {
  if (TepInterval <= 0) return t;
  const double day = std::floor(t);
  const double secs = std::floor((t - day) * 86400.0 + 1e-6);
  return day + std::floor(secs / TepInterval) * TepInterval / 86400.0;
}

// A function-local static, so the hooks exist from the first call, whatever the order of static
// initialisation.
ProjectHooks& PrjHooks() {
  static ProjectHooks h;
  return h;
}

// Passes when no project is marked or prj is the marked one. It never sets the mark.
void CheckCycleOwner(TProject* prj) {
  TProject* serving = gServing.load();
  ZUL_ASSERT_MSG(serving == nullptr || serving == prj,
                 "Время цикла принадлежит другому выполняемому проекту");
}

// The exchange succeeds only when prj holds the mark. Another project's mark is left in place.
void ReleaseCycleOwner(TProject* prj) {
  TProject* expected = prj;
  gServing.compare_exchange_strong(expected, nullptr);
}

// taken_ records that this instance set the mark. When the same project is marked again further
// in, for example AdvanceCycleTime inside ServeProject, only the outermost mark releases it.
CycleMark::CycleMark(TProject* prj) : prj_(prj) {
  TProject* expected = nullptr;
  if (gServing.compare_exchange_strong(expected, prj)) {
    taken_ = true;
    return;
  }
  // Nested inside its own mark (a load or start from within the project's own cycle) it stays.
  ZUL_ASSERT_MSG(expected == prj, "Время цикла принадлежит другому выполняемому проекту");
}

CycleMark::~CycleMark() {
  if (taken_) ReleaseCycleOwner(prj_);
}

// The shift is found before the time flags are raised. FirstScan makes the first AdvanceCycleTime
// keep the flags that InitTimeFlags set.
void TProject::StartProject(bool initTime) {
  ProjectScope scope(this);
  CycleMark mark(this);
  const double now = GetFBDateTime();
  if (Shifts) CurrentShift = Shifts->FindShift(now);
  if (initTime) InitTimeFlags();
  ClearHashStore();
  RefreshNameList();
  if (!initTime) {
    // The TEP interval in progress is the other running project's too.
    InitTepFields();
  } else if (TepInterval > 0 && SavedTepStart != 0 && (now - SavedTepStart) * 86400.0 < TepInterval) {
    // A restart within one interval of the saved start resumes that interval. With TepInterval
    // 3600, a saved start of 10:00 and now 10:20, 1200 s < 3600, so 10:00 is kept.
    TepIntervalStart = SavedTepStart;
  } else {
    // A start that is already set is kept. Zero becomes the rounded start of now, and it is saved
    // for the next restart.
    if (TepIntervalStart == 0) TepIntervalStart = RoundToTepInterval(now);
    SavedTepStart = TepIntervalStart;
    InitTepFields();
  }
  // The loop stops at the first empty slot, because controllers fill the slots from 1 without gaps
  // (DeviceCount asserts this).
  for (int n = 1; n <= kMaxDevices && Devices[n]; ++n) Devices[n]->Initialize();
  FirstScan = initTime ? 1 : 0;
}

void TProject::UpdateModelTime() {
  const double now = GetFBDateTime();
  // The exchange threads read the cycle date-time beside the scan (and a client's sets it from its
  // MASTER's frames): stored as an atomic of its width, with no lock on the scan's path.
  std::atomic_ref<double>(ScanDateTime).store(now, std::memory_order_relaxed);
  if (TepInterval > 0) {
    // Both sides are in days. Start 10:00 with 3600 s: at 11:00:00 or later the interval ends, the
    // timer restarts and the start becomes the rounded 11:00.
    TepIntervalEnd = (now - TepIntervalStart) >= double(TepInterval) / 86400.0 ? 1 : 0;
    // TepElapsed is read before StartTimer, so on the scan where the interval ends it holds the
    // time of the interval that closed.
    TepElapsed = int32_t(TimerElapsed(TepIntervalTimer));
    if (TepIntervalEnd) {
      StartTimer(TepIntervalTimer);
      TepIntervalStart = RoundToTepInterval(now);
    }
  }
  UpdateShift(now);
}

// Leaving a shift raises ShiftEnd, and also ShiftBegin in the same scan if another shift covers
// now. With no current shift, only ShiftBegin is raised, once one starts. Both stay 1 until
// ClearCycleFlags.
void TProject::UpdateShift(double now) {
  if (!Shifts) return;
  if (CurrentShift) {
    if (!TShiftList::InShift(*CurrentShift, now)) {
      ShiftEnd() = 1;
      CurrentShift = Shifts->FindShift(now);
      if (CurrentShift) ShiftBegin() = 1;
    }
  } else {
    CurrentShift = Shifts->FindShift(now);
    if (CurrentShift) ShiftBegin() = 1;
  }
}

// Runs after the controllers are served, so blocks see each flag for exactly one scan.
// NewTepInterval is dropped only together with TepIntervalEnd.
void TProject::ClearCycleFlags() {
  if (TepIntervalEnd) {
    TepIntervalEnd = 0;
    NewTepInterval = 0;
  }
  ShiftEnd() = 0;
  ShiftBegin() = 0;
  TepElapsed = 0;
}

// A nesting count: ServeProject and the ServeCycle it calls each add one. The ScopeExit guards
// take it back off even when an exception escapes.
static thread_local int tServing = 0;

bool ServingProjectHere() { return tServing != 0; }

void TProject::ServeProject() {
  ProjectScope scope(this);
  ++tServing;
  vante::ScopeExit unmark([] { --tServing; });
  CycleMark mark(this);
  AdvanceCycleTime();
  ServeCycle();
  ClearCycleFlags();
}

void TProject::AdvanceCycleTime() {
  ProjectScope scope(this);
  CycleMark mark(this);
  // ProfileStart sets the stamp, so the ProfileFB(-7) below measures the model time and the time
  // flags.
  if (ProfilingOn) ProfileStart();
  UpdateModelTime();
  // The first scan keeps the flags InitTimeFlags raised, so that it writes the settings file.
  if (FirstScan)
    FirstScan = 0;
  else
    UpdateTimeFlags();
  if (ProfilingOn) ProfileFB(-7);
}

void TProject::ServeCycle() {
  ProjectScope scope(this);
  ++tServing;
  vante::ScopeExit unmark([] { --tServing; });
  CycleMark mark(this);
  // RefChanged on a running project only sets RefsDirty. Resolution happens here, before the hook
  // and the controllers run.
  if (RefsDirty) {
    InitRefs();
    if (ProfilingOn) ProfileFB(-6);
  }
  if (auto& cycle = Hooks().OnServeCycle) {
    cycle(0);
    if (ProfilingOn) ProfileFB(-5);
  }
  if (NewMinute) {
    // A snapshot that cannot be taken costs the snapshot, never the scan.
    try {
      // A failure to queue the snapshot is reported through NoteSettingsSave and the scan goes on.
      QueueSettingsSave(*this);
    } catch (const std::exception& e) {
      NoteSettingsSave(false, e.what());
    }
    if (ProfilingOn) ProfileFB(-4);
  }
  // Reports the outcome of a save queued earlier. The write finishes outside this call.
  CollectSettingsWrites();
  for (int n = 1; n <= kMaxDevices && Devices[n]; ++n) {
    TDevice* dev = Devices[n];
    try {
      // An exception from one controller is reported and the rest are still served. Its time goes
      // to entry GlobalId + 11.
      dev->Serve();
    } catch (...) {
      ReportFbException("TDevice.Serve", dev);
    }
    if (ProfilingOn) ProfileFB(dev->GlobalId);
  }
}

void TProject::CollectSettingsWrites() {
  // Without a file name there is no settings file whose outcome could be collected.
  if (FileName.empty()) return;
  SettingsWriteOutcome out;
  // SettingsWritesSeen is passed with the file name, and an outcome is noted only when the call
  // answers true.
  if (TakeSettingsWriteOutcome(GetSettingsFileName(*this), SettingsWritesSeen, out))
    NoteSettingsSave(out.Ok, out.Error);
}

// Failures at three successive minutes give one log entry and one dialog. A later success logs the
// recovery, and the next failure is shown again.
void TProject::NoteSettingsSave(bool ok, const std::string& error) {
  if (ok) {
    if (SettingsSaveFailing) vante::Log("Настройки проекта " + GetProjectName() + " снова сохраняются", 2);
    SettingsSaveFailing = false;
    return;
  }
  // Shown once per run of failures, not every minute.
  if (SettingsSaveFailing) return;
  SettingsSaveFailing = true;
  const std::string text = "Ошибка при сохранении настроек проекта " + GetProjectName() + ": " + error;
  vante::Log(text, 4);
  ShowError(text);
}

// Every slot is visited, gaps included. Each controller's references are resolved first, then
// Ready is cleared on it, on each aggregate in slots 1..kMaxAgrs and on each block at positions
// 1..Count.
void TProject::PrepareRun() {
  ProjectScope scope(this);
  for (int n = 1; n <= kMaxDevices; ++n) {
    TDevice* dev = Devices[n];
    if (!dev) continue;
    dev->InitRefsInAllFB();
    dev->Ready = 0;
    for (int a = 1; a <= kMaxAgrs; ++a) {
      TAgr* agr = dev->Agrs[a];
      if (!agr) continue;
      agr->Ready = 0;
      for (int p = 1; p <= agr->Count(); ++p)
        if (TFB* fb = agr->FBAt(p)) fb->Ready = 0;
    }
  }
}

void TProject::InitTepFields() {
  for (int n = 1; n <= kMaxDevices && Devices[n]; ++n) Devices[n]->InitTepFields();
}

// --- references ---

void TProject::InitRefs() {
  // A call made while resolving only asks for a repeat, and the outer loop then runs the whole
  // pass again.
  if (Resolving) {
    RepeatRequest = 1;
    return;
  }
  ProjectScope scope(this);
  {
    Resolving = 1;
    const vante::ScopeExit resolved([this] { Resolving = 0; });
    do {
      RepeatRequest = 0;
      ClearHashStore();
      RefreshNameList();
      // Every controller finishes its pre-pass before any controller starts its main pass.
      for (int n = 1; n <= kMaxDevices; ++n)
        if (Devices[n]) Devices[n]->PreInitRefsInAllFB();
      for (int n = 1; n <= kMaxDevices; ++n)
        if (Devices[n]) Devices[n]->InitRefsInAllFB();
    } while (RepeatRequest);
  }
  // Cleared only after a complete pass. If an exception escapes, Resolving is reset but RefsDirty
  // stays set.
  RefsDirty = 0;
}

void TProject::BeginUpdate() {
  ZUL_ASSERT(UpdateLevel >= 0);
  ++UpdateLevel;
}

// Only the outermost EndUpdate resolves. After Begin, Begin, RefChanged and End, nothing happens;
// the second End reaches 0 and calls InitRefs.
void TProject::EndUpdate() {
  ZUL_ASSERT(UpdateLevel > 0);
  if (--UpdateLevel == 0 && RefsDirty) InitRefs();
}

void TProject::MarkRefChanged(TFB* fb, int n) {
  const uint8_t pk = ProgramKind.load(std::memory_order_relaxed);
  // Marks only for program kinds 1 and 2.
  if (pk != 1 && pk != 2) return;
  TDevice* dev = GetDevice(fb);
  dev->SuPrjChanged = 1;
  // Every block sets SuPrjChanged. Blocks that run only on the SU, and reference kinds 4, 5 and
  // 10, go no further.
  if (FBRunsOnlyOnSU(fb)) return;
  const TRefInfo* info = fb->RefInfoByIndex(n);
  ZUL_ASSERT(info != nullptr);
  if (info->ReqKind == 4 || info->ReqKind == 5 || info->ReqKind == 10) return;
  // Blocks with fbReinitRefsOnNU also get fbInternalChanged.
  fb->Flags |= (fb->Flags & fbReinitRefsOnNU) ? (fbRefsChanged | fbInternalChanged) : fbRefsChanged;
  dev->LowPrjChanged = 1;
}

// A running project defers resolution to the next scan and tells the hook. A stopped one resolves
// at once, unless it is inside an update bracket.
void TProject::RefChanged(TFB* fb, int n) {
  MarkRefChanged(fb, n);
  if (ProjectRunning.load(std::memory_order_relaxed)) {
    RefsDirty = 1;
    if (PrjHooks().OnRefChanged) PrjHooks().OnRefChanged(n, &fb->Ref(n), fb->GlobalId);
  } else if (UpdateLevel == 0) {
    InitRefs();
  } else {
    RefsDirty = 1;
  }
}

// --- profiling ---

double QpcSeconds() { return double(platform::MonotonicNs()) * 1e-9; }

// Any exception switches profiling off instead of reaching the scan.
void ProfileStart() {
  try {
    TProject* prj = CurrentProject();
    ZUL_ASSERT(prj != nullptr);
    prj->EnsureProfile();
    gLastStamp = QpcSeconds();
    ++ProfiledScans;
  } catch (...) {
    ProfilingOn = 0;
  }
}

void ProfileFB(int id) {
  try {
    TProject* prj = CurrentProject();
    ZUL_ASSERT(prj != nullptr);
    auto& prof = prj->EnsureProfile();
    const double now = QpcSeconds();
    // Elapsed microseconds since the last stamp, rounded.
    const uint32_t us = uint32_t(std::llround((now - gLastStamp) * 1e6));
    gLastStamp = now;
    // An id below -11 wraps to a huge size_t and is ignored by the size check, like a GlobalId
    // above the table. The stamp has moved on either way.
    const size_t k = size_t(id + 11);
    if (k >= prof.size()) return;
    prof[k].Total += us;
    if (us > prof[k].Max) prof[k].Max = us;
  } catch (...) {
    ProfilingOn = 0;
  }
}

void ProfileAdd(int id, int counter, uint32_t value) {
  try {
    TProject* prj = CurrentProject();
    ZUL_ASSERT(prj != nullptr);
    auto& prof = prj->EnsureProfile();
    const size_t k = size_t(id + 11);
    ZUL_ASSERT(counter >= 0 && counter < 5 && k < prof.size());
    prof[k].Counters[counter] += value;
  } catch (...) {
    ProfilingOn = 0;
  }
}

// HighestGlobalId 100 gives 112 entries: 0-11 for the phases and up to 100 + 11 = 111 for blocks.
// FreeIndexes empties the vector, so it is sized again after a structure change.
std::vector<TProfileRec>& TProject::EnsureProfile() {
  if (Profile.empty()) Profile.assign(size_t(HighestGlobalId) + 12, TProfileRec{});
  return Profile;
}

}  // namespace kolt
