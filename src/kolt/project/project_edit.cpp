// Project-wide lookups by name and GlobalId, the master-aggregate tree, and the edits that renumber
// controllers and GlobalIds while references keep their targets: controllers appended from or replaced
// by those of another project, references after a block's field list changed.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "kolt/base/qvbputil.h"
#include "kolt/block/fberror.h"
#include "kolt/block/fbstring.h"
#include "kolt/files/qvfile.h"
#include "kolt/project/agr.h"
#include "kolt/project/device.h"
#include "kolt/project/qvproject.h"
#include "platform/blockmem.h"
#include "vante/exceptions.h"
#include "vante/textcase.h"

namespace kolt {

namespace {

// Splits at every dot and keeps empty parts, so "A..B" gives "A", "", "B" and an empty text gives
// one empty part; the result is never empty.
std::vector<std::string> SplitDots(const std::string& text) {
  std::vector<std::string> parts;
  size_t start = 0;
  for (;;) {
    const size_t dot = text.find('.', start);
    parts.push_back(text.substr(start, dot == std::string::npos ? std::string::npos : dot - start));
    if (dot == std::string::npos) return parts;
    start = dot + 1;
  }
}

// Strips only spaces and tabs; an all-blank text gives an empty string.
std::string Trim(const std::string& s) {
  const size_t b = s.find_first_not_of(" \t");
  if (b == std::string::npos) return {};
  const size_t e = s.find_last_not_of(" \t");
  return s.substr(b, e - b + 1);
}

// parts[from] names an aggregate of dev, matched case-insensitively at the lowest index; each
// later part names a block inside the current aggregate, and any part after a non-aggregate fails.
// An empty range returns the controller.
TFB* FindInDevice(TDevice* dev, const std::vector<std::string>& parts, size_t from, size_t to) {
  if (from >= to) return dev;
  TFB* cur = nullptr;
  for (int a = 1; a <= kMaxAgrs && !cur; ++a)
    if (dev->Agrs[a] && vante::SameText(dev->Agrs[a]->Name, parts[from])) cur = dev->Agrs[a];
  for (size_t k = from + 1; cur && k < to; ++k)
    cur = IsAggregate(cur) ? static_cast<TAgr*>(cur)->FindFBByName(parts[k]) : nullptr;
  return cur;
}

}  // namespace

// --- controller lookups ---

TFB* TDevice::FindFBByName(const std::string& text) {
  // A text that is empty or starts with a dot finds nothing; the first part is an aggregate name,
  // not the controller's own name.
  const std::vector<std::string> parts = SplitDots(text);
  if (parts.empty() || parts[0].empty()) return nullptr;
  return FindInDevice(this, parts, 0, parts.size());
}

uint32_t TDevice::ParseRef(const std::string& text) {
  TFB* fb = FindFBByName(text);
  if (!fb || fb == this) return 0;
  return PackRef(fb->AgrIndex, fb->FBIndex, 0);
}

// The last part is the field name and the rest locate the block, so "Pumps.Level" means field
// Level of aggregate Pumps itself; an unknown field gives 0.
uint32_t TDevice::ParseFieldRef(const std::string& text) {
  std::vector<std::string> parts = SplitDots(text);
  if (parts.size() < 2) return 0;
  TFB* fb = FindInDevice(this, parts, 0, parts.size() - 1);
  if (!fb || fb == this) return 0;
  const int f = fb->FieldByName(parts.back());
  return f ? PackRef(fb->AgrIndex, fb->FBIndex, uint32_t(f)) : 0;
}

// Renders a reference as seen from this controller: "<Nil>" for 0, and the "<Error: ...>" text
// with the raw aggregate, position and field when the target or its field name cannot be found.
std::string TDevice::GetFBRefText(uint32_t ref) {
  if (ref == 0) return "<Nil>";
  char err[64];
  std::snprintf(err, sizeof err, "<Error: %d.%d.%d>", RefAgr(ref), RefPos(ref), RefField(ref));
  TFB* t = GetFBByRef(ref);
  if (!t) return err;
  const bool device = t->AgrIndex == kRefDevice;
  const int tdev = device ? t->FBIndex : t->DevIndex;
  std::string name;
  // Objects of another controller get the project's full name; here, a controller or aggregate
  // shows its bare name, a block shared in the controller only the field, a block in CurrentFB's
  // aggregate its bare name, others "Aggregate.Block".
  if (tdev != DevIndex) {
    TProject* prj = CurrentProject();
    name = prj ? prj->GetFullFBName(t) : t->Name;
  } else if (device || t->BaseType == catAggregate) {
    name = t->Name;
  } else if (const auto* sharing = dynamic_cast<const TFBSharing*>(t); sharing && sharing->SharedInDevice) {
    name.clear();
  } else if (CurrentFB && CurrentFB->AgrIndex == t->AgrIndex && CurrentFB->DevIndex == t->DevIndex) {
    name = t->Name;
  } else {
    TAgr* agr = t->AgrIndex >= 1 && t->AgrIndex <= kMaxAgrs ? Agrs[t->AgrIndex] : nullptr;
    if (!agr) return err;
    name = agr->Name + "." + t->Name;
  }
  if (RefField(ref) != 0) {
    const std::string field = t->FieldName(RefField(ref));  // channel fields have no descriptor
    if (field.empty()) return err;
    name = name.empty() ? field : name + "." + field;
  }
  return name;
}

// --- project lookups ---

TFB* TProject::FindFBByName(const std::string& fullName) {
  // The first part names the controller; controllers sharing that name are tried in number order,
  // the first that resolves the rest wins, and a lone controller name returns the controller.
  const std::vector<std::string> parts = SplitDots(fullName);
  for (int n = 1; n <= kMaxDevices; ++n) {
    TDevice* dev = Devices[n];
    if (!dev || !vante::SameText(dev->Name, parts[0])) continue;
    if (TFB* fb = FindInDevice(dev, parts, 1, parts.size())) return fb;
  }
  return nullptr;
}

namespace {
// A target in the viewer's controller, other than a controller, gets a local reference by
// aggregate and position; otherwise, or with a null viewer, it is referenced by GlobalId, and a
// target without one gives 0.
uint32_t RefAsSeenFrom(TFB* target, int field, TFB* viewer) {
  if (!target) return 0;
  if (viewer && target->AgrIndex != kRefDevice && target->DevIndex == viewer->DevIndex)
    return PackRef(target->AgrIndex, target->FBIndex, uint32_t(field));
  if (target->GlobalId == 0) return 0;
  return PackRef(kRefByGlobalId, target->GlobalId, uint32_t(field));
}
}  // namespace

uint32_t TProject::ParseFBRef(const std::string& text, TFB* viewer) {
  return RefAsSeenFrom(FindFBByName(text), 0, viewer);
}

uint32_t TProject::ParseFieldRef(const std::string& text, TFB* viewer) {
  const std::vector<std::string> parts = SplitDots(text);
  if (parts.size() < 2) return 0;
  for (int n = 1; n <= kMaxDevices; ++n) {
    TDevice* dev = Devices[n];
    if (!dev || !vante::SameText(dev->Name, parts[0])) continue;
    TFB* fb = FindInDevice(dev, parts, 1, parts.size() - 1);
    if (!fb) continue;
    const int f = fb->FieldByName(parts.back());
    if (f) return RefAsSeenFrom(fb, f, viewer);
  }
  return 0;
}

// --- master aggregates ---

std::string TProject::GetAgrPath(uint16_t id) {
  // Walks up the MasterAgr chain prefixing names, so C under B under A gives "A.B.C"; it stops at
  // the first master that is no aggregate, and after 32 names prefixes "...." so a cycle still
  // ends.
  std::string path;
  int steps = 0;
  TFB* fb = id && HighestGlobalId ? FindFBByGlobalId(id) : nullptr;
  while (IsAggregate(fb)) {
    if (steps == 32) {
      path = "...." + path;
      break;
    }
    path = path.empty() ? fb->Name : fb->Name + "." + path;
    ++steps;
    const uint16_t master = static_cast<TAgr*>(fb)->MasterAgr;
    fb = master ? FindFBByGlobalId(master) : nullptr;
  }
  return path.empty() ? "<Проект>" : path;
}

// True only when the masters lead, through aggregates alone, to the controller the aggregate
// belongs to; a missing master, any other kind of object, or more than 33 steps, as in a cycle,
// gives false.
bool TProject::MasterChainValid(uint16_t id) {
  if (HighestGlobalId == 0) return false;
  TFB* start = FindFBByGlobalId(id);
  if (!start || start->BaseType != catAggregate) return false;
  TFB* fb = start;
  for (int steps = 0; steps <= 32; ++steps) {
    const uint16_t master = static_cast<TAgr*>(fb)->MasterAgr;
    TFB* next = master ? FindFBByGlobalId(master) : nullptr;
    if (!next) return false;
    if (next->BaseType == catController) return next->FBIndex == start->DevIndex;
    if (next->BaseType != catAggregate) return false;
    fb = next;
  }
  return false;
}

void TProject::CheckMasterAgrs() {
  ProjectScope scope(this);
  if (HighestGlobalId == 0) return;
  bool broken = false;
  // A controller or aggregate that its own GlobalId does not find means the GlobalId index
  // disagrees with the objects; this is reported once.
  ForEachObject([&](TFB* fb) {
    if ((fb->BaseType == catController || fb->BaseType == catAggregate) &&
        FindFBByGlobalId(fb->GlobalId) != fb)
      broken = true;
  });
  if (broken)
    ShowError("ОБЯЗАТЕЛЬНО выполните переустановку GlobalId, а затем исправьте структуру агрегатов");
  for (int n = 1; n <= kMaxDevices; ++n) {
    TDevice* dev = Devices[n];
    if (!dev) continue;
    for (int a = 1; a <= kMaxAgrs; ++a) {
      TAgr* agr = dev->Agrs[a];
      // Every aggregate whose master chain fails is reported and put directly under its
      // controller.
      if (!agr || MasterChainValid(agr->GlobalId)) continue;
      TFB* master = agr->MasterAgr ? FindFBByGlobalId(agr->MasterAgr) : nullptr;
      char buf[512];
      std::snprintf(buf, sizeof buf,
                    "%s имеет некорректную ссылку на мастер-агрегат %s. Назначьте ссылку правильно.",
                    GetFullFBName(agr).c_str(), master ? master->Name.c_str() : "<Nil>");
      ShowError(buf);
      agr->SetParent(dev->GlobalId);
    }
  }
}

// --- small project operations ---

bool TProject::CanDeleteFB(TFB* fb) {
  // Controllers and aggregates can always be deleted, other blocks only past the aggregate's fixed
  // blocks; an exception is reported and counts as no.
  try {
    if (fb->BaseType == catController || fb->BaseType == catAggregate) return true;
    TAgr* agr = GetAgr(fb);
    return agr && fb->FBIndex > agr->FixedCount();
  } catch (...) {
    ReportFbException("TProject.CanDeleteFB", fb);
    return false;
  }
}

bool TProject::CanInsertAfter(TFB* fb) {
  if (fb->AgrIndex == kRefDevice) return true;
  TAgr* agr = fb->BaseType == catAggregate ? static_cast<TAgr*>(fb) : GetAgr(fb);
  // Insertion is allowed after the last fixed block or any later one, so fixed blocks keep their
  // positions; for an aggregate its own fixed count is compared with its own position.
  return agr && fb->FBIndex >= agr->FixedCount();
}

int TProject::CountObjects() {
  int n = 0;
  ForEachObject([&n](TFB*) { ++n; });
  return n;
}

void TProject::TrimNames() {
  ForEachObject([](TFB* fb) { fb->Name = Trim(fb->Name); });
}

void TProject::RefreshNameList() {
  // Entries whose object is null keep their text.
  for (auto& e : NameList)
    if (e.second) e.first = e.second->Name;
}

bool TProject::IsSimulatorProject() const {
  const size_t slash = FileName.rfind('/');
  const std::string base = slash == std::string::npos ? FileName : FileName.substr(slash + 1);
  return !base.empty() && base[0] == '_';
}

bool TProject::IsLibraryProject() const {
  const size_t dot = FileName.rfind('.');
  return dot != std::string::npos && vante::SameText(FileName.substr(dot), ".QVL");
}

bool TProject::AllDevicesRunOnSU() {
  for (int n = 1; n <= kMaxDevices; ++n)
    if (Devices[n] && !Devices[n]->RunsOnSU()) return false;
  return true;
}

void TProject::ClosePorts() {
  ProjectScope scope(this);
  for (int n = 1; n <= kMaxDevices; ++n)
    if (Devices[n]) Devices[n]->Stop();
}

void TProject::ClearChangeFlags() {
  for (int n = 1; n <= kMaxDevices; ++n)
    if (Devices[n]) Devices[n]->ClearChangeFlags();
}

void TProject::ClearFieldFlags() {
  ForEachObject([](TFB* fb) {
    if (!fb->FieldStates.empty()) fb->InitAllFieldStates();
  });
}

void TProject::AddFileSuffix(const std::string& suffix) {
  for (int n = 1; n <= kMaxDevices; ++n) {
    TDevice* dev = Devices[n];
    if (!dev) continue;
    for (int a = 1; a <= kMaxAgrs; ++a)
      if (TAgr* agr = dev->Agrs[a])
        for (std::string& lib : agr->Libraries) {
          // The suffix goes before the extension of the last path component, or at the end when it
          // has none: "lib/pumps.qvl" with "_2" gives "lib/pumps_2.qvl", "v1.0/pumps" gives
          // "v1.0/pumps_2".
          const size_t slash = lib.rfind('/');
          const size_t dot = lib.rfind('.');
          if (dot == std::string::npos || (slash != std::string::npos && dot < slash))
            lib += suffix;
          else
            lib.insert(dot, suffix);
        }
  }
}

// --- controllers and GlobalIds ---

void TProject::InsertDevice(TDevice* dev) {
  // dev's FBIndex is the slot it takes; the last slot must be free because every controller from
  // that slot up moves one higher.
  ZUL_ASSERT(dev != nullptr);
  const int n = dev->FBIndex;
  ZUL_ASSERT(n >= 1 && n <= kMaxDevices);
  ZUL_ASSERT_MSG(Devices[kMaxDevices] == nullptr, "В проекте не может быть больше 15 контроллеров");
  // The shift runs from the top down so no controller is overwritten, and each moved controller is
  // renumbered to its new slot.
  for (int k = kMaxDevices - 1; k >= n; --k) {
    TDevice* d = Devices[k];
    Devices[k + 1] = d;
    Devices[k] = nullptr;
    if (d) d->Renumber(k + 1);
  }
  dev->Renumber(n);
  AddDevice(dev);
  AfterStructureEdit();
}

void TProject::DeleteDevice(int n) {
  ZUL_ASSERT(n >= 1 && n <= kMaxDevices && Devices[n] != nullptr);
  ProjectScope scope(this);
  TDevice* dev = Devices[n];
  Devices[n] = nullptr;
  // Later controllers move one slot down and are renumbered; indexes are freed before the removed
  // controller is deleted.
  for (int k = n; k < kMaxDevices; ++k) {
    Devices[k] = Devices[k + 1];
    Devices[k + 1] = nullptr;
    if (Devices[k]) Devices[k]->Renumber(k);
  }
  FreeIndexes();
  delete dev;
  AfterStructureEdit();
}

void TProject::RemoveDevice(TDevice* dev) {
  ZUL_ASSERT(dev != nullptr);
  DeleteDevice(dev->FBIndex);
}

void TProject::AfterStructureEdit() {
  ProjectScope scope(this);
  // Indexes are freed, then references by GlobalId that no longer find an object are set to 0,
  // then all references are resolved again.
  FreeIndexes();
  ClearDanglingGlobalRefs();
  InitRefs();
}

// Visits every reference slot of every object and the refs of every controller's stored values,
// with the controller as their holder, so renumbering reaches stored values too.
void TProject::ForEachRefEntry(const std::function<void(TFB*, uint32_t&)>& fn) {
  ForEachObject([&fn](TFB* fb) {
    for (uint32_t& r : fb->Refs) fn(fb, r);
  });
  for (int n = 1; n <= kMaxDevices; ++n)
    if (Devices[n])
      for (TStoredValue& e : Devices[n]->StoredValues) fn(Devices[n], e.Ref);
}

// Numbers all objects start + 1, start + 2, ... in ForEachObject order and rewrites references by
// GlobalId, masters and child lists through an old-to-new table: with start 10, old ids 5, 2, 9
// become 11, 12, 13.
void TProject::ResetGlobalIds(uint16_t start) {
  ProjectScope scope(this);
  std::vector<uint16_t> renumber;  // old -> new
  if (HighestGlobalId) renumber.assign(size_t(HighestGlobalId) + 1, 0);
  RebuildingIndex = 1;
  uint16_t next = start;
  ForEachObject([&](TFB* fb) {
    const uint16_t old = fb->GlobalId;
    // Throws EIntOverflow rather than let the counter wrap past 0xFFFF.
    if (next == 0xFFFF) throw vante::EIntOverflow();
    fb->GlobalId = ++next;
    if (old && old < renumber.size()) renumber[old] = fb->GlobalId;
  });
  RebuildingIndex = 0;
  HighestGlobalId = next;
  for (int n = 1; n <= kMaxDevices; ++n)
    if (Devices[n]) ++Devices[n]->Incarn;
  // Old ids of 0, beyond the old HighestGlobalId, or carried by no object have no entry and map to
  // 0.
  auto remap = [&renumber](uint32_t id) -> uint32_t { return id < renumber.size() ? renumber[id] : 0; };
  ForEachRefEntry([&](TFB*, uint32_t& r) {
    if (RefAgr(r) == kRefByGlobalId) r = PackRef(kRefByGlobalId, remap(RefPos(r)), RefField(r));
  });
  ForEachObject([&](TFB* fb) {
    if (IsAggregate(fb)) {
      auto* agr = static_cast<TAgr*>(fb);
      agr->MasterAgr = uint16_t(remap(agr->MasterAgr));
      for (int& c : agr->Children) c = int(remap(uint32_t(c)));
    }
  });
  FreeIndexes();
}

// Only references, masters and child lists are rewritten; no object's own GlobalId changes here.
void TProject::ReplaceGlobalId(uint16_t from, uint16_t to) {
  ForEachRefEntry([&](TFB*, uint32_t& r) {
    if (RefAgr(r) == kRefByGlobalId && RefPos(r) == from) r = PackRef(kRefByGlobalId, to, RefField(r));
  });
  ForEachObject([&](TFB* fb) {
    if (IsAggregate(fb)) {
      auto* agr = static_cast<TAgr*>(fb);
      if (agr->MasterAgr == from) agr->MasterAgr = to;
      for (int& c : agr->Children)
        if (c == from) c = to;
    }
  });
}

void TProject::ClearDanglingGlobalRefs() {
  ProjectScope scope(this);
  ForEachRefEntry([this](TFB*, uint32_t& r) {
    if (RefAgr(r) != kRefByGlobalId) return;
    // With no GlobalIds in the project every reference by GlobalId is cleared.
    if (HighestGlobalId == 0 || !FindFBByGlobalId(RefPos(r))) r = 0;
  });
}

void TProject::ApplyExtenders() {
  // Without the OwnToVirtualRef hook nothing changes. The hook may rewrite a field reference aimed
  // at an extender; controllers where it did re-resolve their references only after every
  // controller was visited.
  auto& hook = PrjHooks().OwnToVirtualRef;
  if (!hook) return;
  ProjectScope scope(this);
  std::vector<TDevice*> changed;
  for (int n = 1; n <= kMaxDevices; ++n) {
    TDevice* dev = Devices[n];
    if (!dev) continue;
    bool any = false;
    dev->ForEachRefEntry([&](uint32_t& r) {
      if (RefField(r) == 0) return;
      TFB* target = dev->GetFBByRef(r);
      if (target && IsExtender(target) && hook(target, r)) any = true;
    });
    if (any) changed.push_back(dev);
  }
  for (TDevice* dev : changed) {
    dev->PreInitRefsInAllFB();
    dev->InitRefsInAllFB();
  }
}

void TProject::ClearSimulation() {
  ForEachObject([](TFB* fb) {
    // Each object's field named "Sim" is set to 0 in its own width, Boolean, Word or Integer; any
    // other type fails an assertion.
    const int f = fb->FieldByName("Sim");
    if (!f) return;
    void* p = fb->FieldByIndex(f);
    if (!p) return;
    switch (fb->FieldType(f)) {
      case dtBoolean: *static_cast<uint8_t*>(p) = 0; break;
      case dtWord: *static_cast<uint16_t*>(p) = 0; break;
      case dtInteger: *static_cast<int32_t*>(p) = 0; break;
      default:
        vante::AssertFailed((" Type(Sim)=" + std::to_string(fb->FieldType(f))).c_str(), __FILE__, __LINE__);
    }
  });
}

// --- references after a block's field list changed, controllers from other projects ---

void TProject::UpdateFieldRefs(TFB* block, int a, int b, bool resolve) {
  // Remaps field numbers of references to block: a and b both set swap fields a and b; a alone
  // deletes field a, clearing refs to it and lowering higher ones (deleting 3 turns 5 into 4); b
  // alone inserts at b, raising refs at b or above.
  ZUL_ASSERT(block != nullptr);
  ZUL_ASSERT(a > 0 || b > 0);
  ProjectScope scope(this);
  struct Change {
    uint32_t* entry;
    uint32_t value;
    TFB* holder;
  };
  std::vector<Change> changes;  // collected first, written together
  ForEachRefEntry([&](TFB* holder, uint32_t& r) {
    const int f = RefField(r);
    // References to a whole block carry field 0 and are never changed.
    if (f == 0) return;
    const uint8_t ag = RefAgr(r);
    bool names = false;
    // A reference names block by its GlobalId, by the controller form from inside block's
    // controller when block is a controller, or by aggregate and position from inside block's
    // controller.
    if (ag == kRefByGlobalId)
      names = block->GlobalId != 0 && RefPos(r) == block->GlobalId;
    else if (ag == kRefDevice)
      names = block->AgrIndex == kRefDevice && holder->DevIndex == block->DevIndex;
    else if (ag >= 1 && ag <= kMaxAgrs)
      names = holder->DevIndex == block->DevIndex && ag == block->AgrIndex && RefPos(r) == block->FBIndex;
    if (!names) return;
    int nf = f;
    if (a > 0 && b > 0) {
      if (f == a)
        nf = b;
      else if (f == b)
        nf = a;
    } else if (a > 0) {
      if (f == a)
        nf = 0;
      else if (f > a)
        nf = f - 1;
    } else if (f >= b) {
      nf = f + 1;
    }
    if (nf == f) return;
    // A reference to a deleted field becomes 0 as a whole, not a block reference.
    changes.push_back({&r, nf ? PackRef(RefAgr(r), RefPos(r), uint32_t(nf)) : 0u, holder});
  });
  std::vector<TDevice*> touched;
  for (const Change& c : changes) {
    *c.entry = c.value;
    TDevice* dev = GetDevice(c.holder);
    if (std::find(touched.begin(), touched.end(), dev) == touched.end()) touched.push_back(dev);
  }
  // Only controllers that held a changed reference resolve their references again.
  if (resolve)
    for (TDevice* dev : touched) {
      dev->PreInitRefsInAllFB();
      dev->InitRefsInAllFB();
    }
}

void TProject::RefsOnFieldDeleted(TFB* block, int n, bool resolve) { UpdateFieldRefs(block, n, 0, resolve); }
void TProject::RefsOnFieldInserted(TFB* block, int n, bool resolve) { UpdateFieldRefs(block, 0, n, resolve); }

void TProject::AppendProject(TProject& other) {
  // Needs room for all controllers; the other project's controllers are taken from its slots 1 to
  // its controller count, in order, into the slots after this project's.
  ZUL_ASSERT(&other != this);
  const int have = DeviceCount(), more = other.DeviceCount();
  ZUL_ASSERT_MSG(have + more <= kMaxDevices, "В проекте не может быть больше 15 контроллеров");
  {
    ProjectScope scope(&other);
    // The other project's objects are first renumbered after this project's highest GlobalId, so
    // incoming GlobalIds cannot collide with existing ones.
    other.ResetGlobalIds(HighestGlobalId);
  }
  HighestGlobalId = std::max(HighestGlobalId, other.HighestGlobalId);
  ProjectScope scope(this);
  for (int k = 1; k <= more; ++k) {
    TDevice* dev = other.Devices[k];
    other.Devices[k] = nullptr;
    dev->Renumber(have + k);
    Devices[have + k] = dev;
  }
  other.FreeIndexes();
  other.HighestGlobalId = 0;
  LentVirtualFields = std::max(LentVirtualFields, other.LentVirtualFields);  // element keys stay unique
  FreeIndexes();
  for (auto& e : other.NameList) NameList.push_back(e);
  other.NameList.clear();
  ApplyExtenders();
  InitRefs();
}

namespace {

// An object's name inside its controller, folded; the controller itself has the empty key.
std::string LocalKey(TDevice* dev, TFB* fb) {
  return fb == dev ? std::string() : vante::FoldCase(dev->GetLocalFBName(fb));
}

// Controller dev of a project replaced by controller otherDev of another project. Everything is
// decided before anything changes, so a refusal leaves both projects as they were.
class DeviceReplacement {
public:
  // next_ starts at this project's highest GlobalId; the steps must run in the order
  // ReplaceDeviceFrom calls them, since each uses the maps the earlier ones filled.
  DeviceReplacement(TProject& prj, TProject& other, TDevice* dev, TDevice* otherDev)
      : prj_(prj), other_(other), dev_(dev), otherDev_(otherDev), next_(prj.HighestGlobalId) {}

  // An incoming object keeps the GlobalId of the replaced object of the same local name (the first of
  // equal names, once); the rest get new GlobalIds. Block values naming a replaced object follow it to
  // its successor, or are cleared.
  void PlanIdentities() {
    // A replaced "Pumps.P1" with GlobalId 40 and an incoming "PUMPS.p1" with GlobalId 7 match by
    // folded name, so the incoming block takes 40, 7 maps to 40, and values pointing at the old
    // block move to the new one.
    std::unordered_map<std::string, TFB*> oldByName;
    dev_->ForEachObject([&](TFB* fb) {
      oldObjects_.insert(fb);
      oldByName.emplace(LocalKey(dev_, fb), fb);  // the first of equal names
    });
    std::unordered_set<TFB*> taken;
    otherDev_->ForEachObject([&](TFB* fb) {
      auto it = oldByName.find(LocalKey(otherDev_, fb));
      TFB* old = it != oldByName.end() && !taken.count(it->second) ? it->second : nullptr;
      uint16_t id;
      if (old && old->GlobalId) {
        taken.insert(old);
        id = old->GlobalId;
        ptrMap_[old] = fb;
      } else {
        if (next_ >= 0xFFFF) throw vante::EIntOverflow();
        id = uint16_t(++next_);
      }
      if (fb->GlobalId) idMap_[fb->GlobalId] = id;
      newIds_.emplace_back(fb, id);
    });
    // Replaced objects with no successor map to null, so block values pointing at them are
    // cleared.
    for (const TFB* old : oldObjects_)
      if (!ptrMap_.count(old)) ptrMap_[old] = nullptr;
  }

  // Objects of the other project outside the incoming controller: the same full name here, or none.
  void MapOutsideObjects() {
    otherDev_->ForEachObject([&](TFB* fb) { incoming_.insert(fb); });
    ProjectScope otherScope(&other_);
    other_.ForEachObject([&](TFB* fb) {
      if (incoming_.count(fb)) return;
      const std::string name = other_.GetFullFBName(fb, false);
      TFB* here = nullptr;
      {
        ProjectScope own(&prj_);
        here = fb->AgrIndex == kRefDevice ? prj_.FindDeviceByName(name) : prj_.FindFBByName(name);
      }
      // A match among the replaced objects does not count, since they are about to go.
      if (here && oldObjects_.count(here)) here = nullptr;
      ptrMap_[fb] = here;
      // Such a GlobalId maps to the matching object's GlobalId here, or to 0 when nothing matches.
      if (fb->GlobalId) idMap_[fb->GlobalId] = here ? here->GlobalId : 0;
    });
  }

  // The incoming controller leaves the other project, whose later controllers move down, with its
  // entries of the name list.
  void DetachIncoming() {
    // The same shift as in DeleteDevice, but the controller is kept; its name-list entries wait in
    // moved_ for Install.
    const int k = otherDev_->FBIndex;
    other_.Devices[k] = nullptr;
    for (int j = k; j < kMaxDevices; ++j) {
      other_.Devices[j] = other_.Devices[j + 1];
      other_.Devices[j + 1] = nullptr;
      if (other_.Devices[j]) other_.Devices[j]->Renumber(j);
    }
    other_.FreeIndexes();
    for (auto it = other_.NameList.begin(); it != other_.NameList.end();) {
      if (incoming_.count(it->second)) {
        moved_.push_back(*it);
        it = other_.NameList.erase(it);
      } else {
        ++it;
      }
    }
  }

  // The replaced controller goes, with this project current.
  void RemoveReplaced() {
    prj_.Devices[dev_->FBIndex] = nullptr;
    prj_.FreeIndexes();
    // The deleted objects stay in oldObjects_ and ptrMap_ only as keys to compare addresses with.
    std::erase_if(prj_.NameList, [&](const auto& e) { return oldObjects_.count(e.second) != 0; });
    delete dev_;
    dev_ = nullptr;
  }

  // The incoming objects take their GlobalIds; references by GlobalId and the aggregate tree follow.
  void TakeIdentities() {
    // The GlobalIds go in first, so the controller's own new GlobalId is what an aggregate with a
    // lost master falls back to below.
    for (auto& [fb, id] : newIds_) fb->GlobalId = id;
    prj_.HighestGlobalId = uint16_t(next_);
    prj_.LentVirtualFields = std::max(prj_.LentVirtualFields, other_.LentVirtualFields);  // keys stay unique
    otherDev_->ForEachRefEntry([&](uint32_t& r) {
      // Only references by GlobalId are remapped; references by aggregate and position stay valid
      // inside the moved controller. An id with no entry becomes GlobalId 0.
      if (RefAgr(r) == kRefByGlobalId) r = PackRef(kRefByGlobalId, Remap(RefPos(r)), RefField(r));
    });
    otherDev_->ForEachObject([&](TFB* fb) {
      if (!IsAggregate(fb)) return;
      auto* agr = static_cast<TAgr*>(fb);
      // A master left behind in the other project: the aggregate stands under its controller.
      if (agr->MasterAgr) {
        agr->MasterAgr = uint16_t(Remap(agr->MasterAgr));
        if (agr->MasterAgr == 0) agr->MasterAgr = otherDev_->GlobalId;
      }
      // Children that do not map are dropped from the list.
      std::vector<int> children;
      for (int c : agr->Children)
        if (const uint32_t id = Remap(uint32_t(c))) children.push_back(int(id));
      agr->Children = std::move(children);
    });
  }

  // The incoming controller takes the replaced one's number and slot, with its name-list entries.
  void Install(int n) {
    otherDev_->Renumber(n);
    prj_.Devices[n] = otherDev_;
    for (auto& e : moved_) prj_.NameList.push_back(e);
  }

  // Block values (type 8) that pointed at objects gone from this project or left in the other one.
  void RewriteBlockValues() {
    // Walks every object of this project, incoming ones included; a block field holding the
    // address of a mapped object gets its successor's address, or none when the map gives null,
    // and other addresses stay.
    prj_.ForEachObject([&](TFB* fb) {
      for (int i = 1; i <= fb->NFields; ++i) {
        if (fb->FieldType(i) != dtBlock) continue;
        auto* p = static_cast<uint32_t*>(fb->FieldByIndex(i));
        if (!p || *p == 0) continue;
        auto it = ptrMap_.find(static_cast<const TFB*>(platform::FromGuest(*p)));
        if (it != ptrMap_.end()) *p = platform::ToGuest(it->second);
      }
    });
  }

private:
  uint32_t Remap(uint32_t id) const {
    auto it = idMap_.find(id);
    return it == idMap_.end() ? 0u : it->second;
  }

  TProject& prj_;
  TProject& other_;
  TDevice* dev_;
  TDevice* otherDev_;
  uint32_t next_;                                 // the highest GlobalId given out
  std::unordered_set<const TFB*> oldObjects_;     // the replaced controller's objects
  std::unordered_set<const TFB*> incoming_;       // the incoming controller's objects
  std::unordered_map<uint32_t, uint16_t> idMap_;  // other project's GlobalId -> this project's
  std::unordered_map<const TFB*, TFB*> ptrMap_;   // block values to rewrite
  // Each incoming object with the GlobalId it is to take, applied in TakeIdentities.
  std::vector<std::pair<TFB*, uint16_t>> newIds_;
  std::vector<std::pair<std::string, TFB*>> moved_;  // name-list entries of the incoming objects
};

}  // namespace

TDevice* TProject::ReplaceDeviceFrom(TProject& other, TDevice* dev, TDevice* otherDev) {
  // Both controllers must sit in their projects' slots; the result is otherDev, now in the
  // replaced one's slot.
  ZUL_ASSERT(&other != this && dev != nullptr && otherDev != nullptr);
  const int n = dev->FBIndex;
  ZUL_ASSERT(n >= 1 && n <= kMaxDevices && Devices[n] == dev);
  const int k = otherDev->FBIndex;
  ZUL_ASSERT(k >= 1 && k <= kMaxDevices && other.Devices[k] == otherDev);
  ProjectScope scope(this);
  DeviceReplacement replacement(*this, other, dev, otherDev);
  // The first two steps only fill the member maps, so a GlobalId overflow thrown there changes
  // neither project.
  replacement.PlanIdentities();
  replacement.MapOutsideObjects();
  replacement.DetachIncoming();
  replacement.RemoveReplaced();
  replacement.TakeIdentities();
  replacement.Install(n);
  replacement.RewriteBlockValues();
  // Afterwards references by GlobalId that found no object are cleared, extenders are applied and
  // all references are resolved again.
  FreeIndexes();
  ClearDanglingGlobalRefs();
  ApplyExtenders();
  InitRefs();
  return otherDev;
}

}  // namespace kolt
