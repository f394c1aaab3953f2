// Project-wide lookups by name and GlobalId, the master-aggregate tree, and the edits that renumber
// controllers and GlobalIds while references keep their targets.
#include <cstdio>
#include <cstring>
#include <vector>

#include "kolt/base/qvbputil.h"
#include "kolt/block/fberror.h"
#include "kolt/block/fbstring.h"
#include "kolt/files/qvfile.h"
#include "kolt/project/agr.h"
#include "kolt/project/device.h"
#include "kolt/project/qvproject.h"
#include "vante/exceptions.h"
#include "vante/textcase.h"

namespace kolt {

namespace {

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

std::string Trim(const std::string& s) {
  const size_t b = s.find_first_not_of(" \t");
  if (b == std::string::npos) return {};
  const size_t e = s.find_last_not_of(" \t");
  return s.substr(b, e - b + 1);
}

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
  const std::vector<std::string> parts = SplitDots(text);
  if (parts.empty() || parts[0].empty()) return nullptr;
  return FindInDevice(this, parts, 0, parts.size());
}

uint32_t TDevice::ParseRef(const std::string& text) {
  TFB* fb = FindFBByName(text);
  if (!fb || fb == this) return 0;
  return PackRef(fb->AgrIndex, fb->FBIndex, 0);
}

uint32_t TDevice::ParseFieldRef(const std::string& text) {
  std::vector<std::string> parts = SplitDots(text);
  if (parts.size() < 2) return 0;
  TFB* fb = FindInDevice(this, parts, 0, parts.size() - 1);
  if (!fb || fb == this) return 0;
  const int f = fb->FieldByName(parts.back());
  return f ? PackRef(fb->AgrIndex, fb->FBIndex, uint32_t(f)) : 0;
}

std::string TDevice::GetFBRefText(uint32_t ref) {
  if (ref == 0) return "<Nil>";
  char err[64];
  std::snprintf(err, sizeof err, "<Error: %d.%d.%d>", RefAgr(ref), RefPos(ref), RefField(ref));
  TFB* t = GetFBByRef(ref);
  if (!t) return err;
  const bool device = t->AgrIndex == kRefDevice;
  const int tdev = device ? t->FBIndex : t->DevIndex;
  std::string name;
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
    const TFieldInfoFull* d = t->FieldInfoByIndex(RefField(ref));
    if (!d) return err;
    name = name.empty() ? d->Name : name + "." + d->Name;
  }
  return name;
}

// --- project lookups ---

TFB* TProject::FindFBByName(const std::string& fullName) {
  const std::vector<std::string> parts = SplitDots(fullName);
  for (int n = 1; n <= kMaxDevices; ++n) {
    TDevice* dev = Devices[n];
    if (!dev || !vante::SameText(dev->Name, parts[0])) continue;
    if (TFB* fb = FindInDevice(dev, parts, 1, parts.size())) return fb;
  }
  return nullptr;
}

namespace {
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
  ZUL_ASSERT(dev != nullptr);
  const int n = dev->FBIndex;
  ZUL_ASSERT(n >= 1 && n <= kMaxDevices);
  ZUL_ASSERT_MSG(Devices[kMaxDevices] == nullptr, "В проекте не может быть больше 15 контроллеров");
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
  FreeIndexes();
  ClearDanglingGlobalRefs();
  InitRefs();
}

void TProject::ForEachRefEntry(const std::function<void(TFB*, uint32_t&)>& fn) {
  ForEachObject([&fn](TFB* fb) {
    for (uint32_t& r : fb->Refs) fn(fb, r);
  });
  for (int n = 1; n <= kMaxDevices; ++n)
    if (Devices[n])
      for (TStoredValue& e : Devices[n]->StoredValues) fn(Devices[n], e.Ref);
}

void TProject::ResetGlobalIds(uint16_t start) {
  ProjectScope scope(this);
  std::vector<uint16_t> renumber;  // old -> new
  if (HighestGlobalId) renumber.assign(size_t(HighestGlobalId) + 1, 0);
  RebuildingIndex = 1;
  uint16_t next = start;
  ForEachObject([&](TFB* fb) {
    const uint16_t old = fb->GlobalId;
    if (next == 0xFFFF) throw vante::EIntOverflow();
    fb->GlobalId = ++next;
    if (old && old < renumber.size()) renumber[old] = fb->GlobalId;
  });
  RebuildingIndex = 0;
  HighestGlobalId = next;
  for (int n = 1; n <= kMaxDevices; ++n)
    if (Devices[n]) ++Devices[n]->Incarn;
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
    if (HighestGlobalId == 0 || !FindFBByGlobalId(RefPos(r))) r = 0;
  });
}

void TProject::ApplyExtenders() {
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

}  // namespace kolt
