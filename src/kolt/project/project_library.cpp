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
#include "kolt/block/qvfbvect.h"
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
      const TFB* t = BlockFromCell(*static_cast<const uint32_t*>(sp));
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

// A reference slot of the block with the given name: the slot of the same number when its name
// matches, else the first of that name; 0 when there is none.
int RefSlotByName(TFB* fb, int hint, const std::string& name) {
  const int slots = int(fb->Refs.size());
  if (hint <= slots)
    if (const TRefInfo* info = fb->RefInfoByIndex(hint); info && vante::SameText(info->Name, name))
      return hint;
  for (int k = 1; k <= slots; ++k)
    if (const TRefInfo* info = fb->RefInfoByIndex(k); info && vante::SameText(info->Name, name)) return k;
  return 0;
}

// One library project loaded into one aggregate of the target project. The library's blocks are first
// brought to the target's numbering and paired with the blocks they replace, while the library is
// current; then, with the target current, they move into the aggregate.
class LibraryLoad {
public:
  LibraryLoad(TProject& target, TProject& lib, TAgr* agr) : target_(target), lib_(lib), agr_(agr) {
    ZUL_ASSERT(CurrentProject() == &target);
    ZUL_ASSERT(agr != nullptr && IsAggregate(agr));
    dev_ = target.GetDevice(agr);
    ZUL_ASSERT(dev_ != nullptr && dev_->Agrs[agr->AgrIndex] == agr);
    ZUL_ASSERT(lib.DeviceCount() == 1);
    ZUL_ASSERT(lib.Devices[1]->LastAgrIndex() == 1);
    devNo_ = dev_->FBIndex;
    agrNo_ = agr->AgrIndex;
    targetCount_ = agr->Count();
    ldev_ = lib.Devices[1];
    lagr_ = ldev_->Agrs[1];
  }

  // Library identities follow the target's; the library's controller and aggregate take the target's
  // numbers, and its blocks start behind the positions the target's blocks hold.
  void FollowTargetNumbers() {
    lib_.ResetGlobalIds(target_.HighestGlobalId);
    target_.HighestGlobalId = lib_.HighestGlobalId;
    while (ldev_->FBIndex < devNo_) {
      auto* empty = static_cast<TDevice*>(CreateFbByType(nullptr, PackRef(0, 1, 0), catController, 0, 0));
      lib_.InsertDevice(empty);
    }
    while (lagr_->AgrIndex < agrNo_) {
      auto* empty = static_cast<TAgr*>(CreateFbByType(ldev_, PackRef(1, 0, 0), catAggregate, 1, 0));
      ldev_->InsertAgr(empty);
    }
    target_.HighestGlobalId = std::max(target_.HighestGlobalId, lib_.HighestGlobalId);
    for (int k = 0; k < targetCount_; ++k) ldev_->InsertEmptyAt(agrNo_, 1);
  }

  // A library block of a name the target has moves to that block's position and takes its identity.
  void MoveSameNamedBlocks() {
    for (int q = targetCount_ + 1; q <= lagr_->Count(); ++q) {
      TFB* fresh = lagr_->FBAt(q);
      if (!fresh) continue;
      const int p = agr_->IndexOfFBName(fresh->Name);
      if (!p) continue;
      ZUL_ASSERT(lagr_->FBAt(p) == nullptr);
      lagr_->TakeFB(q);
      fresh->FBIndex = uint16_t(p);
      lagr_->PutFB(fresh);
      ldev_->ForEachRefEntry([&](uint32_t& r) {
        if (RefAgr(r) == agrNo_ && RefPos(r) == q) r = PackRef(uint32_t(agrNo_), uint32_t(p), RefField(r));
      });
      TFB* old = agr_->FBAt(p);
      if (fresh->GlobalId != old->GlobalId) {
        lib_.ReplaceGlobalId(fresh->GlobalId, old->GlobalId);
        fresh->GlobalId = old->GlobalId;
      }
      lib_.FreeIndexes();
    }
  }

  // The empty library positions behind the target's go, from the last down; the aggregate grows to the
  // library's size.
  void DropEmptyPositions() {
    for (int q = lagr_->Count(); q > targetCount_; --q)
      if (!lagr_->FBAt(q)) ldev_->DeleteFBAt(agrNo_, q);
    count_ = lagr_->Count();
    agr_->GrowTo(count_);
  }

  // Each library block takes the reference slots and references of the target block it replaces, and
  // the target's references to that block's fields follow the fields by name. Answers whether the
  // library has a descriptor.
  bool PairBlocks() {
    bool descriptor = false;
    for (int p = 1; p <= count_; ++p) {
      TFB* fresh = lagr_->FBAt(p);
      TFB* old = agr_->FBAt(p);
      if (!fresh || !old) continue;
      if (IsLibraryDescriptor(fresh)) descriptor = true;
      if (fresh->BaseType != catData && fresh->BaseType != catVector) {
        if (fresh->GetNRefs() < old->GetNRefs()) fresh->SetNRefs(old->GetNRefs());
        if (fresh->RefCount() < old->RefCount()) CheckRefCount(fresh, old->RefCount());
      }
      target_.RemapRefsByFieldNames(old, fresh);
      TakeOverReferences(fresh, old);
    }
    return descriptor;
  }

  // With a descriptor, the descriptor's fields that the program keeps carry their values over.
  void KeepDescriptorFields() {
    lib_.InitRefs();
    {
      ProjectScope own(&target_);
      target_.InitRefs();
    }
    const auto& keep = PrjHooks().OnKeepLibraryField;
    for (int p = 1; p <= count_; ++p) {
      TFB* fresh = lagr_->FBAt(p);
      TFB* old = agr_->FBAt(p);
      if (!fresh || !old || !IsLibraryDescriptor(fresh)) continue;
      for (int i = 1; i <= fresh->OwnFieldCount && i <= old->NFields; ++i)
        if (keep && keep(fresh, i)) CopyFieldByName(old, i, fresh, i, pending_);
    }
  }

  // Without a descriptor, every field saved by the quick save carries its value over.
  void KeepSavedFields() {
    for (int p = 1; p <= count_; ++p) {
      TFB* fresh = lagr_->FBAt(p);
      TFB* old = agr_->FBAt(p);
      if (!fresh || !old) continue;
      for (int i = 1; i <= old->NFields; ++i) {
        const TFieldInfoFull* d = old->FieldInfoByIndex(i);
        ZUL_ASSERT(d != nullptr);
        if (AccessKindFlags(d->AccessKind) & akFastSave) CopyFieldByName(old, i, fresh, i, pending_);
      }
    }
  }

  // With the target current: the library blocks take their positions, the blocks they replace are
  // destroyed, and the block values carried by identity find their blocks. The project's lists of data
  // procedures and calculator instances follow: the library's blocks leave the library's lists for the
  // target's (in the library's order), the replaced ones leave the target's as they are destroyed.
  void MoveBlocksIn() {
    std::vector<TFB*> replaced, moved;
    for (int p = 1; p <= count_; ++p) {
      TFB* fresh = lagr_->TakeFB(p);
      if (!fresh) continue;
      moved.push_back(fresh);
      if (TFB* old = agr_->TakeFB(p)) replaced.push_back(old);
      fresh->DevIndex = uint16_t(devNo_);
      fresh->AgrIndex = uint16_t(agrNo_);
      fresh->Flags |= fbSetpointsChanged;
      agr_->PutFB(fresh);
      RehomeExtender(fresh);
    }
    target_.FreeIndexes();
    for (std::vector<TFB*> TProject::*list : {&TProject::DataProcedures, &TProject::CalcInstances}) {
      std::vector<TFB*>& from = lib_.*list;
      for (auto it = from.begin(); it != from.end();) {
        if (std::find(moved.begin(), moved.end(), *it) == moved.end()) {
          ++it;
          continue;
        }
        (target_.*list).push_back(*it);
        it = from.erase(it);
      }
    }
    for (TFB* old : replaced) {
      target_.RemoveGlobalId(old->GlobalId);
      old->GlobalId = 0;
      delete old;
    }
    for (const PendingBlockValue& v : pending_) {
      TFB* block = v.id && target_.HighestGlobalId ? target_.FindFBByGlobalId(v.id) : nullptr;
      if (void* p = v.block->FieldByIndex(v.field)) *static_cast<uint32_t*>(p) = platform::ToGuest(block);
    }
  }

  // The library's names join the target's, and the target resolves its references again.
  void MergeAndResolve() {
    target_.FreeIndexes();
    for (auto& e : lib_.NameList) target_.NameList.push_back(e);
    lib_.NameList.clear();
    target_.ApplyExtenders();
    target_.InitRefs();
  }

private:
  // An extender that came with the library belongs to the target's controller from now on: its element
  // references resolve there, and the library's controller, about to be destroyed, forgets it.
  void RehomeExtender(TFB* fb) {
    auto* ext = IsExtender(fb) ? dynamic_cast<TFBVect*>(fb) : nullptr;
    if (!ext || ext->Controller == dev_) return;
    if (TDevice* from = ext->Controller) {
      auto& list = from->ExtenderList;
      list.erase(std::remove(list.begin(), list.end(), fb), list.end());
    }
    ext->Controller = dev_;
    dev_->ExtenderList.push_back(fb);
  }

  // Empty reference slots of the library block take the value of the target block's slot of the same
  // name, where it still names an object and not a position the library fills.
  void TakeOverReferences(TFB* fresh, TFB* old) {
    for (int r = 1; r <= int(fresh->Refs.size()); ++r) {
      if (fresh->Ref(r) != 0) continue;
      const TRefInfo* li = fresh->RefInfoByIndex(r);
      if (!li) continue;
      const int from = RefSlotByName(old, r, li->Name);
      if (!from) continue;
      const uint32_t v = old->Ref(from);
      if (!DesignatesObject(target_, dev_, v)) continue;
      if (RefAgr(v) == agrNo_ && RefPos(v) >= 1 && lagr_->FBAt(RefPos(v))) continue;
      fresh->Ref(r) = v;
    }
  }

  TProject& target_;
  TProject& lib_;
  TAgr* agr_;
  TDevice* dev_ = nullptr;
  TDevice* ldev_ = nullptr;
  TAgr* lagr_ = nullptr;
  int devNo_ = 0, agrNo_ = 0;
  int targetCount_ = 0;  // the aggregate's positions before the load
  int count_ = 0;        // and after it
  std::vector<PendingBlockValue> pending_;
};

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
  LibraryLoad load(*this, lib, agr);
  {
    // The library is edited, and its left-over blocks destroyed, with the library current.
    ProjectScope libScope(&lib);
    load.FollowTargetNumbers();
    load.MoveSameNamedBlocks();
    load.DropEmptyPositions();
    if (load.PairBlocks())
      load.KeepDescriptorFields();
    else
      load.KeepSavedFields();
  }
  load.MoveBlocksIn();
  load.MergeAndResolve();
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
