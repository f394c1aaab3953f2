/*
 * Holds the project's controller slots, its GlobalId table and the current project of each thread
 * that kernel code consults. Clear, AddDevice and FreeIndexes drop the table and the profile
 * whenever the structure changes, and FindFBByGlobalId rebuilds the table from ForEachObject on
 * its next use. The main project is one heap object that is never destroyed. TakeContentsFrom
 * moves a whole project into an empty one member by member. The two work-shift flags sit in block
 * memory shared by all projects.
 */
#include "kolt/project/qvproject.h"

#include <utility>

#include "kolt/block/fberror.h"
#include "kolt/project/agr.h"
#include "kolt/project/device.h"
#include "platform/blockmem.h"
#include "vante/exceptions.h"
#include "vante/textcase.h"

namespace kolt {

namespace {
// Two bytes allocated once in block memory and shared by every project: ShiftEnd at 0, ShiftBegin
// at 1.
uint8_t* CycleCells() {
  static uint8_t* cells = static_cast<uint8_t*>(platform::BlockAlloc(2));  // never freed
  return cells;
}
}  // namespace

uint8_t& ShiftEnd() { return CycleCells()[0]; }
uint8_t& ShiftBegin() { return CycleCells()[1]; }

namespace {
// Null on each new thread until SetCurrentProject or a ProjectScope sets it.
thread_local TProject* tCurrent = nullptr;
}

TProject* CurrentProject() { return tCurrent; }
void SetCurrentProject(TProject* p) { tCurrent = p; }

TProject& MainProject() {
  static TProject* main = new TProject;  // lives to the end: blocks may still be destroyed at exit
  return *main;
}

void SelectMainProject() { SetCurrentProject(&MainProject()); }

void CheckIsMainProject(TProject* p) { ZUL_ASSERT(p == &MainProject()); }

TProject::TProject() = default;

TProject::~TProject() {
  // The cycle mark is dropped before the controllers go.
  ReleaseCycleOwner(this);
  Clear();
}

void TProject::Clear() {
  ProjectScope scope(this);
  FreeIndexes();
  NameList.clear();
  HashStore.clear();
  LentVirtualFields = 0;  // destruction then does not detach virtual fields one by one
  HighestGlobalId = 0;
  for (int n = 1; n <= kMaxDevices; ++n) {
    TDevice* dev = Devices[n];
    // The slot is emptied before the delete, and a throwing destructor is swallowed so the
    // remaining slots are still cleared.
    Devices[n] = nullptr;
    try {
      delete dev;
    } catch (...) {}
  }
}

// Every member is listed below; a member added to TProject must be moved there too.
static_assert(sizeof(TProject) == 384, "TProject changed: move the new member in TakeContentsFrom");

void TProject::TakeContentsFrom(TProject& other) {
  ZUL_ASSERT(&other != this);
  for (int n = 1; n <= kMaxDevices; ++n) ZUL_ASSERT(Devices[n] == nullptr);
  // std::exchange leaves each member of other at its empty value.
  for (int n = 1; n <= kMaxDevices; ++n) Devices[n] = std::exchange(other.Devices[n], nullptr);
  FileName = std::exchange(other.FileName, {});
  Shifts = std::exchange(other.Shifts, nullptr);
  LentVirtualFields = std::exchange(other.LentVirtualFields, 0);
  HighestGlobalId = std::exchange(other.HighestGlobalId, 0);
  CalcInstances = std::exchange(other.CalcInstances, {});
  DataProcedures = std::exchange(other.DataProcedures, {});
  NameList = std::exchange(other.NameList, {});
  HashStore = std::exchange(other.HashStore, {});
  Profile = std::exchange(other.Profile, {});
  RefsDirty = std::exchange(other.RefsDirty, 0);
  UpdateLevel = std::exchange(other.UpdateLevel, 0);
  CurrentShift = std::exchange(other.CurrentShift, nullptr);
  RebuildingIndex = std::exchange(other.RebuildingIndex, 0);
  Resolving = std::exchange(other.Resolving, 0);
  RepeatRequest = std::exchange(other.RepeatRequest, 0);
  FirstScan = std::exchange(other.FirstScan, 0);
  SettingsStamp = std::exchange(other.SettingsStamp, 0);
  index_ = std::exchange(other.index_, {});
  indexBuilt_ = std::exchange(other.indexBuilt_, false);
  if (PrjHooks().OnProjectMoved) PrjHooks().OnProjectMoved(other, *this);
}

void TProject::AddDevice(TDevice* dev) {
  ZUL_ASSERT(dev != nullptr);
  const int n = dev->FBIndex;
  ZUL_ASSERT(n >= 1 && n <= kMaxDevices && Devices[n] == nullptr);
  Devices[n] = dev;
  ProjectScope scope(this);
  // Fields are initialised only for objects without a GlobalId or with no field states, and the
  // table is dropped so the next lookup rebuilds it.
  ForEachObject([](TFB* fb) {
    if (fb->GlobalId == 0 || fb->FieldStates.empty()) fb->InitFields();
  });
  FreeIndexes();
}

void TProject::ForEachObject(const std::function<void(TFB*)>& fn) {
  for (int n = 1; n <= kMaxDevices; ++n)
    if (TDevice* dev = Devices[n]) dev->ForEachObject(fn);
}

TDevice* TProject::GetDevice(const TFB* fb) {
  ZUL_ASSERT(fb != nullptr);
  // A controller is its own device.
  if (fb->AgrIndex == kRefDevice) return const_cast<TDevice*>(static_cast<const TDevice*>(fb));
  const int n = fb->DevIndex;
  // A number outside 1..kMaxDevices fails with the number as the message.
  if (n < 1 || n > kMaxDevices) vante::AssertFailed(std::to_string(n).c_str(), __FILE__, __LINE__);
  ZUL_ASSERT(Devices[n] != nullptr);
  return Devices[n];
}

TAgr* TProject::GetAgr(const TFB* fb) {
  if (!fb || fb->AgrIndex < 1 || fb->AgrIndex > kMaxAgrs) return nullptr;
  TDevice* dev = GetDevice(fb);
  return dev->Agrs[fb->AgrIndex];
}

void TProject::BuildIndex() {
  ZUL_ASSERT(HighestGlobalId != 0);
  // HighestGlobalId 5 gives 6 slots. Slot 0 stays null, because objects with GlobalId 0 are not
  // entered.
  index_.assign(size_t(HighestGlobalId) + 1, nullptr);
  ForEachObject([this](TFB* fb) {
    ZUL_ASSERT(fb->GlobalId <= HighestGlobalId);
    if (fb->GlobalId) index_[fb->GlobalId] = fb;
  });
  indexBuilt_ = true;
}

TFB* TProject::FindFBByGlobalId(int id) {
  if (!indexBuilt_) BuildIndex();
  if (id < 0 || size_t(id) >= index_.size()) return nullptr;
  return index_[size_t(id)];
}

void TProject::RemoveGlobalId(uint16_t& id) {
  // The id is zeroed only when its entry was cleared in a built table. Otherwise it stays
  // unchanged.
  if (id != 0 && indexBuilt_ && id < index_.size()) {
    index_[id] = nullptr;
    id = 0;
  }
}

void TProject::ForgetDestroyedFB(TFB* fb) {
  const uint16_t id = fb->GlobalId;
  if (id != 0 && indexBuilt_ && id < index_.size() && index_[id] == fb) index_[id] = nullptr;
}

void TProject::FreeIndexes() {
  // While RebuildingIndex is set, the table and the profile are kept.
  if (RebuildingIndex) return;
  Profile.clear();
  index_.clear();
  indexBuilt_ = false;
}

// Slots 1-3 filled give 3. A filled slot after an empty one fails the assertion.
int TProject::DeviceCount() {
  int n = 0;
  bool gap = false;
  for (int i = 1; i <= kMaxDevices; ++i) {
    if (Devices[i]) {
      ZUL_ASSERT(!gap);
      ++n;
    } else {
      gap = true;
    }
  }
  return n;
}

TDevice* TProject::FindDeviceByName(std::string_view name) {
  for (int i = 1; i <= kMaxDevices; ++i)
    if (Devices[i] && vante::SameText(Devices[i]->Name, name)) return Devices[i];
  return nullptr;
}

std::string TProject::GetFullFBName(const TFB* fb, bool report) {
  if (!fb) return "<Nil>";
  try {
    if (fb->AgrIndex == kRefDevice) return fb->Name;
    if (fb->DevIndex < 1 || fb->DevIndex > kMaxDevices || !Devices[fb->DevIndex]) return "<Error>";
    TDevice* dev = Devices[fb->DevIndex];
    return dev->Name + "." + dev->GetLocalFBName(fb);
  } catch (...) {
    if (report) ReportFbException("TProject.GetFullFBName", const_cast<TFB*>(fb), false);
    return "<Exception>";
  }
}

std::string TProject::GetProjectName() const {
  std::string n = FileName;
  // "dir/plant.prj" gives "plant". The dot is searched only after the directory is cut, so "a.b/c"
  // gives "c".
  const size_t slash = n.rfind('/');
  if (slash != std::string::npos) n = n.substr(slash + 1);
  const size_t dot = n.rfind('.');
  if (dot != std::string::npos) n.resize(dot);
  return n;
}

}  // namespace kolt
