/*
 * Keeps the kernel's run globals in step with one record per project window. Save copies the
 * globals into a record, and Restore makes a window's project current and loads the globals back,
 * so every switch is a Save of the active window followed by a Restore of the target. Window 0 is
 * the kernel's main project and windows 1 and up own their projects in extra_, while records_ is
 * indexed by window number. Create adds a project and its record together, and Close removes both,
 * shifting later windows down by one. The commands that change windows stop with the silent abort
 * while a scan step is running.
 */
#include "apps/designer/core/windows.h"

#include "kolt/base/qvbputil.h"
#include "kolt/block/fbtypes.h"
#include "kolt/files/qvprjfile.h"
#include "kolt/project/device.h"
#include "kolt/project/qvproject.h"
#include "vante/exceptions.h"

namespace designer {

namespace {
// Raises the silent abort while the kernel is inside a scan step, before any window state or
// global has been touched.
void RefuseWhileServing() {
  if (kolt::InScanStep.load()) vante::Abort();
}
}  // namespace

// All five conditions must hold. For example, with ImitPairA equal to ImitPairB the result is
// false whatever project is current.
bool IsImitationPairRunning() {
  kolt::TProject* cur = kolt::CurrentProject();
  return kolt::ImitationPairing.load() && kolt::ImitPairA && kolt::ImitPairB &&
         kolt::ImitPairA != kolt::ImitPairB && (cur == kolt::ImitPairA || cur == kolt::ImitPairB);
}

// Any earlier imitation pair is dropped and the main project is made current before AddRecord,
// because AddRecord copies the globals into record 0 and then restores window 0 from it.
TProjectWindows::TProjectWindows(WindowHost& host) : host_(host) {
  kolt::ClearImitPair();
  kolt::SetCurrentProject(&kolt::MainProject());
  AddRecord();
}

TProjectWindows::~TProjectWindows() {
  // Windows not closed by CloseAll still free their blocks with their own project current.
  for (auto& prj : extra_) {
    kolt::ProjectScope scope(prj.get());
    prj->Clear();
  }
}

// Window 0 maps to the main project and window w to extra_[w-1]. For example, with two extra
// windows, window 2 is extra_[1]. The valid range is 0 to extra_.size().
kolt::TProject* TProjectWindows::ProjectAt(int window) const {
  ZUL_ASSERT(window >= 0 && window <= int(extra_.size()));
  return window == 0 ? &kolt::MainProject() : extra_[size_t(window - 1)].get();
}

// The reverse of ProjectAt, found by linear search. A project that belongs to no window fails the
// assertion.
int TProjectWindows::IndexOf(const kolt::TProject* prj) const {
  if (prj == &kolt::MainProject()) return 0;
  for (size_t i = 0; i < extra_.size(); ++i)
    if (extra_[i].get() == prj) return int(i) + 1;
  vante::AssertFailed("a project of no window", __FILE__, __LINE__);
}

TWindowState& TProjectWindows::Record(int window) {
  ZUL_ASSERT(window >= 0 && window < int(records_.size()));
  return *records_[size_t(window)];
}

// The shown block is kept as its GlobalId rather than a pointer, and Restore looks it up again in
// the window's own project; 0 means no block. Flag settings are stored as 0 or 1.
void TProjectWindows::Save(int window) {
  TWindowState& r = Record(window);
  r.DetailFB = kolt::DetailFB ? kolt::DetailFB->GlobalId : 0;
  r.AllOnSU = kolt::AllOnSUSetting() ? 1 : 0;
  r.Running = kolt::ProjectRunning.load();
  r.ClosePorts = ClosePortsOption;
  r.ExtImitation = kolt::ExternalImitation.load();
  r.ImitIP = kolt::ImitIP();
  r.StopOnError = kolt::StopOnEachError.load();
  r.Stopped = kolt::HideStopOnEachError.load();
  r.RunMode = kolt::AccessLevel.load();
  r.InternalImitation = kolt::SimulationEnabled.load();
  r.CalcLinked = CalcLinked;
}

// With -1 no project is current: the shown block, the imitation IP and the running flag are
// cleared, the access level becomes 4 (the RunMode a new record starts with) and active_ becomes
// -1.
void TProjectWindows::Restore(int window) {
  if (window < 0) {
    kolt::SetCurrentProject(nullptr);
    kolt::DetailFB = nullptr;
    kolt::DetailDevice = nullptr;
    kolt::SetImitIP("");
    kolt::ProjectRunning = 0;
    kolt::AccessLevel = 4;
    active_ = -1;
    return;
  }
  kolt::TProject* prj = ProjectAt(window);
  const TWindowState& r = Record(window);
  kolt::SetCurrentProject(prj);
  active_ = window;
  kolt::DetailFB = r.DetailFB ? prj->FindFBByGlobalId(r.DetailFB) : nullptr;
  // The shown device is not stored; it is derived from the restored block every time.
  kolt::DetailDevice = kolt::DetailFB ? prj->GetDevice(kolt::DetailFB) : nullptr;
  kolt::SetAllOnSU(r.AllOnSU != 0);
  kolt::ProjectRunning = r.Running;
  ClosePortsOption = r.ClosePorts;
  kolt::ExternalImitation = r.ExtImitation;
  kolt::SetImitIP(r.ImitIP);
  kolt::StopOnEachError = r.StopOnError;
  kolt::HideStopOnEachError = r.Stopped;
  kolt::AccessLevel = r.RunMode;
  kolt::SimulationEnabled = r.InternalImitation;
  CalcLinked = r.CalcLinked;
}

void TProjectWindows::AddRecord() {
  records_.push_back(std::make_unique<TWindowState>());
  // n is the new window's number, because Create pushes the project into extra_ before calling
  // AddRecord.
  const int n = int(records_.size()) - 1;
  // A new window starts with the active window's options (window 0: the globals as they stand)...
  Save(n);
  // ...but stopped, with nothing shown, and with calculators still to be linked by its first start.
  TWindowState& r = Record(n);
  r.RunMode = 4;
  r.Running = 0;
  r.DetailFB = 0;
  r.CalcLinked = 0;
  // The new window becomes the active one, so the kernel's globals now hold its stopped,
  // nothing-shown state.
  Restore(n);
}

// The outgoing window is saved before Restore overwrites the globals. The save is skipped when no
// window is active, which is the case after Close.
void TProjectWindows::Activate(int window) {
  RefuseWhileServing();
  ZUL_ASSERT(window >= 0 && window < Count());
  if (active_ >= 0) Save(active_);
  host_.HideFBPages();
  Restore(window);
  host_.UpdateMonitorForms();
  host_.RebuildTree();
  kolt::TProject* prj = ProjectAt(window);
  if (!prj->FileName.empty()) host_.AddRecentFile(prj->FileName);
  // The restored block is taken out of the globals and passed to SelectAndShow, which selects its
  // node and shows it. With no block, the pages stay hidden.
  if (kolt::TFB* fb = kolt::DetailFB) {
    kolt::DetailFB = nullptr;
    kolt::DetailDevice = nullptr;
    host_.SelectAndShow(fb);
  } else {
    host_.HideFBPages();
  }
  host_.UpdateDebugMenu();
}

// The order matters. AddRecord makes the new window active, so NewProject and TakeSavedImage work
// on the new project, its history and its baseline through CurrentProject and active_.
void TProjectWindows::Create() {
  RefuseWhileServing();
  if (active_ >= 0) Save(active_);
  host_.HideFBPages();
  extra_.push_back(std::make_unique<kolt::TProject>());
  AddRecord();
  NewProject();
  TakeSavedImage(false);
  host_.RebuildTree();
  host_.UpdateDebugMenu();
}

// Once RunStopper is set, it handles every stop. Otherwise a window that is not running is left
// alone; a running one drops to access level 4 and closes its ports only when the option is on.
void TProjectWindows::StopRun(bool report) {
  if (RunStopper) {
    RunStopper(report);
    return;
  }
  if (!kolt::ProjectRunning.load()) return;
  kolt::ProjectRunning = 0;
  kolt::HideStopOnEachError = 1;
  kolt::AccessLevel = 4;
  if (ClosePortsOption)
    if (kolt::TProject* prj = kolt::CurrentProject()) prj->ClosePorts();
  host_.RunFinished(report);
}

void TProjectWindows::Close(int window) {
  // The previously active window is remembered so that it can be made active again once the
  // closing window is gone.
  const int q = active_;
  if (q >= 0) {
    Save(q);
    host_.HideFBPages();
  } else {
    ZUL_ASSERT(!host_.PagesShown());
  }
  // The closing window is restored first, so that StopRun and the ports act on its own globals and
  // project.
  Restore(window);
  ZUL_ASSERT(!kolt::InScanStep.load());
  kolt::TProject* prj = ProjectAt(window);
  StopRun(true);
  // A closed window never leaves ports open, whatever the option says.
  if (!ClosePortsOption) prj->ClosePorts();
  if (window > 0) {
    {
      kolt::ProjectScope scope(prj);
      prj->Clear();
    }
    extra_.erase(extra_.begin() + (window - 1));
  } else {
    prj->Clear();
  }
  kolt::SetImitIP("");
  records_.erase(records_.begin() + window);
  active_ = -1;
  // The records above the closed window have moved down by one. For example, with window 3 active,
  // closing window 1 restores window 2. Closing the active window, or closing with none active,
  // leaves no project current.
  if (q >= 0 && q != window)
    Restore(q > window ? q - 1 : q);
  else
    Restore(-1);
}

void TProjectWindows::CloseAll() {
  // Closing from the last window down keeps the numbers of the windows still to close unchanged,
  // and window 0 goes last.
  for (int w = Count() - 1; w >= 0; --w) Close(w);
}

// Window 0 cannot be deleted. Next activates another window first, so Close afterwards restores
// that one. For example, with 3 extra windows and window 2 active, Next activates 3, and Close(2)
// then restores it as window 2. The last window wraps to window 0.
void TProjectWindows::DeleteCurrent() {
  RefuseWhileServing();
  ZUL_ASSERT(active_ > 0);
  const int victim = active_;
  Next();
  Close(victim);
}

int TProjectWindows::NextIndex() const {
  const int n = int(extra_.size());
  // A ring over n+1 windows. For example, with n = 2 and window 2 active, (2+1) % 3 = 0. With
  // active_ at -1 the result is 0.
  return n == 0 ? 0 : (active_ + 1) % (n + 1);
}

int TProjectWindows::PreviousIndex() const {
  const int n = int(extra_.size());
  // Window 0, or no active window, wraps to the last window. For example, with n = 2 and window 0
  // active, the result is 2.
  return active_ <= 0 ? n : active_ - 1;
}

WindowMenuState TProjectWindows::Menu() {
  RefuseWhileServing();
  WindowMenuState m;
  // Delete is disabled only while window 0 is active, and the active window's entry is shown
  // checked and cannot be chosen.
  m.deleteEnabled = active_ != 0;
  m.nextEnabled = m.previousEnabled = !extra_.empty();
  for (int w = 0; w < Count(); ++w) {
    WindowMenuEntry e;
    e.caption = ProjectAt(w)->GetProjectName();
    e.window = w;
    if (w == active_) {
      e.checked = true;
      e.enabled = false;
    }
    m.entries.push_back(std::move(e));
  }
  return m;
}

void TProjectWindows::NewProject() {
  host_.HideFBPages();
  host_.UpdateMonitorForms();
  StopRun(true);
  // The imitation pair is broken only when the project being cleared is one of its two.
  if (IsImitationPairRunning()) {
    kolt::ImitationPairing = 0;
    kolt::ClearImitPair();
  }
  kolt::TProject* prj = kolt::CurrentProject();
  ZUL_ASSERT(prj != nullptr);
  prj->Clear();
  History().Clear();
  prj->FileName.clear();
  host_.ProjectFileNameCleared();
  auto* dev = new kolt::TDevice(1);
  dev->InitFields();
  prj->AddDevice(dev);
  dev->Name = "NewDevice" + std::to_string(dev->FBIndex);
  host_.ClearTree();
}

void TProjectWindows::TakeSavedImage(bool skip) {
  if (!skip) host_.PrepareProjectForSave();
  kolt::TProject* prj = kolt::CurrentProject();
  ZUL_ASSERT(prj != nullptr);
  // The stream is rewound, written and then truncated, so a shorter image leaves no tail from an
  // earlier, longer one.
  kolt::TQVMemStream& base = Baseline();
  base.Seek(0);
  kolt::SaveProjectStream(*prj, base);
  base.Truncate();
  SnapshotLowLevelDevices(*prj, LowSnapshots());
}

}  // namespace designer
