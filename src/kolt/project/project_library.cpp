// Libraries: an aggregate filled from library project files, its blocks replaced by the library's
// blocks of the same names while identities, references and selected values stay.
#include <algorithm>
#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>
#include <vector>

#include "kolt/base/qvbputil.h"
#include "kolt/block/fberror.h"
#include "kolt/block/fbstring.h"
#include "kolt/block/qvaccess.h"
#include "kolt/block/qvfbutil.h"
#include "kolt/files/fbrecord.h"
#include "kolt/files/qvprjfile.h"
#include "kolt/project/agr.h"
#include "kolt/project/device.h"
#include "kolt/project/qvproject.h"
#include "platform/blockmem.h"
#include "vante/exceptions.h"
#include "vante/textcase.h"

namespace kolt {

namespace {

bool IsLibraryDescriptor(const TFB* fb) {
  return fb->BaseType == catData && fb->SubType == kLibraryDescriptorSub;
}

// A type-8 value carried by GlobalId until the library block sits in the target project.
struct PendingBlockValue {
  TFB* block;
  int field;
  uint16_t id;
};

// Copies field `from` of src into the field of the same name of dst (types must agree).
void CopyFieldByName(TFB* src, int from, TFB* dst, int hint, std::vector<PendingBlockValue>& pending) {
  const TFieldInfoFull* s = src->FieldInfoByIndex(from);
  ZUL_ASSERT(s != nullptr);
  int to = 0;
  if (hint >= 1 && hint <= dst->NFields) {
    const TFieldInfoFull* d = dst->FieldInfoByIndex(hint);
    if (d && vante::SameText(d->Name, s->Name)) to = hint;
  }
  if (!to) to = dst->FieldByName(s->Name);
  if (!to) return;
  const TFieldInfoFull* d = dst->FieldInfoByIndex(to);
  if (!d || d->DataType != s->DataType) return;
  const void* sp = src->FieldByIndex(from);
  void* dp = dst->FieldByIndex(to);
  if (!sp || !dp) return;
  switch (s->DataType) {
    case dtString: StrAssign(*static_cast<uint32_t*>(dp), *static_cast<const uint32_t*>(sp)); break;
    case dtBlock: {
      // The target block may be one of those about to be destroyed: carry its identity instead.
      const auto* t = static_cast<const TFB*>(platform::FromGuest(*static_cast<const uint32_t*>(sp)));
      pending.push_back({dst, to, uint16_t(t ? t->GlobalId : 0)});
      break;
    }
    default: {
      const int n = DataTypeSize(s->DataType);
      if (n > 0) std::memcpy(dp, sp, size_t(n));
      break;
    }
  }
}

// Whether a reference value names an existing object of the target project.
bool DesignatesObject(TProject& prj, TDevice* dev, uint32_t ref) {
  if (ref == 0) return false;
  if (RefAgr(ref) == kRefByGlobalId)
    return prj.HighestGlobalId != 0 && prj.FindFBByGlobalId(RefPos(ref)) != nullptr;
  return dev->GetFBByRef(ref) != nullptr;
}

}  // namespace

void TProject::RemapRefsByFieldNames(TFB* block, TFB* other) {
  ZUL_ASSERT(block != nullptr && other != nullptr);
  ProjectScope scope(this);
  struct Change {
    uint32_t* entry;
    uint32_t value;
  };
  std::vector<Change> changes;  // collected first, written together
  ForEachRefEntry([&](TFB* holder, uint32_t& r) {
    const int f = RefField(r);
    if (f == 0) return;
    const uint8_t a = RefAgr(r);
    bool names = false;
    if (a == kRefByGlobalId)
      names = RefPos(r) == block->GlobalId;
    else if (a >= 1 && a <= kMaxAgrs)
      names = holder->DevIndex == block->DevIndex && a == block->AgrIndex && RefPos(r) == block->FBIndex;
    if (!names) return;
    const TFieldInfoFull* d = block->FieldInfoByIndex(f);
    const int nf = d ? other->FieldByName(d->Name) : 0;
    changes.push_back({&r, nf ? PackRef(RefAgr(r), RefPos(r), uint32_t(nf)) : 0u});
  });
  for (const Change& c : changes) *c.entry = c.value;
}

std::vector<std::pair<int, int>> TProject::MatchFieldsByName(TFB* block, TFB* other) {
  ZUL_ASSERT(block != nullptr && other != nullptr);
  std::vector<std::pair<int, int>> pairs;
  for (int f = 1; f <= block->NFields; ++f) {
    const TFieldInfoFull* d = block->FieldInfoByIndex(f);
    if (!d) continue;
    if (const int nf = other->FieldByName(d->Name)) pairs.emplace_back(f, nf);
  }
  return pairs;
}

void TProject::LoadLibraryIntoAgr(TProject& lib, TAgr* agr) {
  // 1. Preconditions.
  ZUL_ASSERT(CurrentProject() == this);
  ZUL_ASSERT(agr != nullptr && IsAggregate(agr));
  TDevice* dev = GetDevice(agr);
  ZUL_ASSERT(dev != nullptr && dev->Agrs[agr->AgrIndex] == agr);
  ZUL_ASSERT(lib.DeviceCount() == 1);
  ZUL_ASSERT(lib.Devices[1]->LastAgrIndex() == 1);
  const int devNo = dev->FBIndex, agrNo = agr->AgrIndex;
  const int B = agr->Count();
  TDevice* ldev = lib.Devices[1];
  TAgr* lagr = ldev->Agrs[1];
  int H = 0;
  std::vector<PendingBlockValue> pending;
  {
    // 2. Steps 3-10 run with the library current.
    ProjectScope libScope(&lib);
    // 3. Library identities follow this project's.
    lib.ResetGlobalIds(HighestGlobalId);
    HighestGlobalId = lib.HighestGlobalId;
    // 4. The library's controller and aggregate take the target's numbers.
    while (ldev->FBIndex < devNo) {
      auto* empty = static_cast<TDevice*>(CreateFbByType(nullptr, PackRef(0, 1, 0), catController, 0, 0));
      lib.InsertDevice(empty);
    }
    while (lagr->AgrIndex < agrNo) {
      auto* empty = static_cast<TAgr*>(CreateFbByType(ldev, PackRef(1, 0, 0), catAggregate, 1, 0));
      ldev->InsertAgr(empty);
    }
    HighestGlobalId = std::max(HighestGlobalId, lib.HighestGlobalId);
    // 5. B empty positions in front, so the library's blocks follow position B.
    for (int k = 0; k < B; ++k) ldev->InsertEmptyAt(agrNo, 1);
    // 6. Library blocks of a name the target has move to that block's position and take its identity.
    for (int q = B + 1; q <= lagr->Count(); ++q) {
      TFB* L = lagr->FBAt(q);
      if (!L) continue;
      const int p = agr->IndexOfFBName(L->Name);
      if (!p) continue;
      ZUL_ASSERT(lagr->FBAt(p) == nullptr);
      lagr->TakeFB(q);
      L->FBIndex = uint16_t(p);
      lagr->PutFB(L);
      ldev->ForEachRefEntry([&](uint32_t& r) {
        if (RefAgr(r) == agrNo && RefPos(r) == q) r = PackRef(uint32_t(agrNo), uint32_t(p), RefField(r));
      });
      TFB* T = agr->FBAt(p);
      if (L->GlobalId != T->GlobalId) {
        lib.ReplaceGlobalId(L->GlobalId, T->GlobalId);
        L->GlobalId = T->GlobalId;
      }
      lib.FreeIndexes();
    }
    // 7. The empty library positions after B go, from the last down.
    for (int q = lagr->Count(); q > B; --q)
      if (!lagr->FBAt(q)) ldev->DeleteFBAt(agrNo, q);
    H = lagr->Count();
    agr->GrowTo(H);
    // 8. Pairs of a library block and the target block it replaces.
    bool descriptor = false;
    for (int p = 1; p <= H; ++p) {
      TFB* L = lagr->FBAt(p);
      TFB* T = agr->FBAt(p);
      if (!L || !T) continue;
      if (IsLibraryDescriptor(L)) descriptor = true;
      if (L->BaseType != catData && L->BaseType != catVector) {
        if (L->GetNRefs() < T->GetNRefs()) L->SetNRefs(T->GetNRefs());
        if (L->RefCount() < T->RefCount()) CheckRefCount(L, T->RefCount());
      }
      RemapRefsByFieldNames(T, L);
      for (int r = 1; r <= int(L->Refs.size()); ++r) {
        if (L->Ref(r) != 0) continue;
        const TRefInfo* li = L->RefInfoByIndex(r);
        if (!li) continue;
        int from = 0;
        if (r <= int(T->Refs.size())) {
          const TRefInfo* ti = T->RefInfoByIndex(r);
          if (ti && vante::SameText(ti->Name, li->Name)) from = r;
        }
        for (int k = 1; !from && k <= int(T->Refs.size()); ++k)
          if (const TRefInfo* ti = T->RefInfoByIndex(k); ti && vante::SameText(ti->Name, li->Name)) from = k;
        if (!from) continue;
        const uint32_t v = T->Ref(from);
        if (!DesignatesObject(*this, dev, v)) continue;
        // Not a block of the target aggregate at a position the library fills.
        if (RefAgr(v) == agrNo && RefPos(v) >= 1 && lagr->FBAt(RefPos(v))) continue;
        L->Ref(r) = v;
      }
    }
    // 9-10. Field values.
    if (descriptor) {
      lib.InitRefs();
      {
        ProjectScope own(this);
        InitRefs();
      }
      for (int p = 1; p <= H; ++p) {
        TFB* L = lagr->FBAt(p);
        TFB* T = agr->FBAt(p);
        if (!L || !T || !IsLibraryDescriptor(L)) continue;
        const int n = L->BaseType == catData ? L->OwnFieldCount : L->GetNRefs();
        for (int i = 1; i <= n && i <= T->NFields; ++i)
          if (PrjHooks().OnKeepLibraryField && PrjHooks().OnKeepLibraryField(L, i))
            CopyFieldByName(T, i, L, i, pending);
      }
    } else {
      for (int p = 1; p <= H; ++p) {
        TFB* L = lagr->FBAt(p);
        TFB* T = agr->FBAt(p);
        if (!L || !T) continue;
        for (int i = 1; i <= T->NFields; ++i) {
          const TFieldInfoFull* d = T->FieldInfoByIndex(i);
          ZUL_ASSERT(d != nullptr);
          if (AccessKindFlags(d->AccessKind) & akFastSave) CopyFieldByName(T, i, L, i, pending);
        }
      }
    }
  }
  // 11. With this project current: the library blocks take their positions.
  std::vector<TFB*> aside;
  for (int p = 1; p <= H; ++p) {
    TFB* L = lagr->TakeFB(p);
    if (!L) continue;
    if (TFB* T = agr->TakeFB(p)) aside.push_back(T);
    L->DevIndex = uint16_t(devNo);
    L->AgrIndex = uint16_t(agrNo);
    L->Flags |= fbSetpointsChanged;
    agr->PutFB(L);
  }
  FreeIndexes();
  for (TFB* T : aside) {
    RemoveGlobalId(T->GlobalId);
    T->GlobalId = 0;
    delete T;
  }
  for (const PendingBlockValue& v : pending) {
    TFB* target = v.id && HighestGlobalId ? FindFBByGlobalId(v.id) : nullptr;
    if (void* p = v.block->FieldByIndex(v.field)) *static_cast<uint32_t*>(p) = platform::ToGuest(target);
  }
  // 12. Merge and resolve.
  FreeIndexes();
  for (auto& e : lib.NameList) NameList.push_back(e);
  lib.NameList.clear();
  ApplyExtenders();
  InitRefs();
}

void TAgr::ReloadLibraries() {
  if (Libraries.empty()) return;
  TProject* prj = CurrentProject();
  ZUL_ASSERT(prj != nullptr);
  // Names are relative to the project file's folder; the process's current folder is never changed.
  const std::filesystem::path base = std::filesystem::path(prj->FileName).parent_path();
  for (const std::string& name : std::vector<std::string>(Libraries)) {
    const std::filesystem::path file =
        std::filesystem::path(name).is_absolute() ? std::filesystem::path(name) : base / name;
    std::error_code ec;
    if (!std::filesystem::exists(file, ec)) continue;
    auto lib = std::make_unique<TProject>();
    try {
      LoadProjectFile(*lib, file.string());
      prj->LoadLibraryIntoAgr(*lib, this);
    } catch (...) {
      ReportFbException("Reload Library " + name, this);
    }
    lib->Clear();
  }
}

void TProject::ReloadLibraries() {
  ProjectScope scope(this);
  for (int n = 1; n <= kMaxDevices; ++n) {
    TDevice* dev = Devices[n];
    if (!dev) continue;
    dev->ClearChangeFlags();
    for (int a = 1; a <= kMaxAgrs; ++a)
      if (TAgr* agr = dev->Agrs[a]) agr->ReloadLibraries();
  }
}

}  // namespace kolt
