/*
 * Copies settings between blocks by writing the source through the project file's record writer
 * into a memory stream and reading it back into the target (CopyBody), then rebuilding what the
 * stream cannot carry. CopyFBSettings picks a path by category: CopyDevice for controllers,
 * CopyAgrSettings for aggregates, CopySingle for the rest. After loading, the steps generally run
 * in this order: FreeIndexes, extender rebuilding (skipped for identity copies), ApplyExtenders,
 * then FixCopiedRefs, which also copies extra data. The global kolt::AgrNumberShift is held by
 * ShiftScope for the whole copy: 0 for a settings copy, the target's aggregate count when
 * appending.
 */
#include "apps/designer/core/settings_copy.h"

#include <algorithm>
#include <map>
#include <vector>

#include "kolt/base/qvbputil.h"
#include "kolt/block/fb.h"
#include "kolt/block/qvaccess.h"
#include "kolt/block/qvfbutil.h"
#include "kolt/block/qvfbvect.h"
#include "kolt/files/fbrecord.h"
#include "kolt/files/qvfile.h"
#include "kolt/project/agr.h"
#include "kolt/project/device.h"
#include "kolt/project/qvproject.h"
#include "ui/pel/ui_services.h"
#include "vante/exceptions.h"

namespace designer {

namespace {

kolt::TProject& Current() {
  kolt::TProject* prj = kolt::CurrentProject();
  ZUL_ASSERT(prj != nullptr);
  return *prj;
}

// The kernel's aggregate-number offset for the duration of a copy.
class ShiftScope {
public:
  // Restores the old value on every exit, exceptions included; copying is deleted so that only one
  // scope restores it.
  explicit ShiftScope(int shift) : saved_(kolt::AgrNumberShift) { kolt::AgrNumberShift = shift; }
  ~ShiftScope() { kolt::AgrNumberShift = saved_; }
  ShiftScope(const ShiftScope&) = delete;
  ShiftScope& operator=(const ShiftScope&) = delete;

private:
  int saved_;
};

kolt::TAgr* AsAgr(kolt::TFB* fb) { return dynamic_cast<kolt::TAgr*>(fb); }

// The number of built-in blocks for an aggregate, 0 for any other block.
int BuiltIns(kolt::TFB* fb) {
  kolt::TAgr* agr = AsAgr(fb);
  return agr ? agr->FixedCount() : 0;
}

void CopyBody(kolt::TFB* source, kolt::TFB* target, kolt::TDevice* sourceDev, kolt::TDevice* targetDev,
              uint32_t flags) {
  if (kolt::IsAggregate(source) || kolt::IsAggregate(target)) {
    ZUL_ASSERT(AsAgr(source) != nullptr && AsAgr(target) != nullptr);
    // The number of added references carries across aggregate types. A source with 10 references
    // and 4 built-ins, copied into a type with 6 built-ins, gets 10 - 4 + 6 = 12.
    target->SetNRefs(source->GetNRefs() - BuiltIns(source) + BuiltIns(target));
  } else {
    target->SetNRefs(source->GetNRefs());
  }
  target->Flags = kolt::SetPlaceFlags(source->Flags, target->Flags);
  // The parts are read back in the order written (groups, type data, values), with Category set
  // and checked after the target's groups are loaded.
  kolt::TQVMemStream m;
  kolt::SaveAgrGroups(m, source);
  source->SaveTypeData(m, flags);
  kolt::SaveFbValues(m, source, sourceDev, flags);
  m.Seek(0);
  kolt::LoadAgrGroups(m, target);
  target->Category = source->Category;
  // The category must index a group of the aggregate owning the target, or of the target itself
  // when it is an aggregate. Otherwise, or with no owner, it becomes 0; controllers keep the
  // copied value unchecked.
  if (target->BaseType != kolt::catController) {
    kolt::TAgr* own = target->AgrIndex >= 1 && target->AgrIndex <= kolt::kMaxAgrs
                          ? targetDev->Agrs[target->AgrIndex]
                          : nullptr;
    if (kolt::IsAggregate(target)) own = AsAgr(target);
    if (!own || target->Category >= own->Groups.size()) target->Category = 0;
  }
  target->LoadTypeData(m, flags);
  kolt::LoadFbValues(m, targetDev, target, flags);
}

void CopyExtra(kolt::TFB* source, kolt::TFB* target) {
  kolt::TQVMemStream m;
  // Uses kCopyStreamFlags whether or not the copy keeps identity.
  source->SaveExtra(m, kCopyStreamFlags);
  m.Seek(0);
  target->LoadExtra(m, kCopyStreamFlags);
}

kolt::TFBVect* ExtenderOf(uint16_t globalId) {
  kolt::TFB* fb = Current().FindFBByGlobalId(globalId);
  ZUL_ASSERT_MSG(fb != nullptr && kolt::IsExtender(fb), "the owner of a virtual field is no extender");
  return static_cast<kolt::TFBVect*>(fb);
}

// Mode 1 first removes an extender target's elements that lie in another aggregate. It walks from
// the last element down, so the 1-based indexes still to visit stay valid.
void RebuildExtenders(kolt::TFB* source, kolt::TFB* target, kolt::TDevice* targetDev, int mode) {
  if (mode == 1 && kolt::IsExtender(target)) {
    auto* ext = static_cast<kolt::TFBVect*>(target);
    for (int i = int(ext->Elements.size()); i >= 1; --i) {
      const kolt::TFB* el = ext->Elements[size_t(i - 1)].Block;
      if (el && el->AgrIndex != target->AgrIndex) ext->DeleteElement(i);
    }
    target->InitRefsPtr(targetDev);
  }
  // Works from a copy taken before any removal; afterwards the target belongs to no extender it
  // was in.
  const std::vector<kolt::TVirtFieldInfo> lent = target->VirtFields;
  for (const kolt::TVirtFieldInfo& vf : lent) ExtenderOf(vf.Owner)->RemoveElementByKey(vf.Element);
  // Mode 0 rejoins every extender; other modes rejoin only extenders outside the source's
  // aggregate.
  auto joins = [&](const kolt::TVirtFieldInfo& vf) {
    return mode == 0 || ExtenderOf(vf.Owner)->AgrIndex != source->AgrIndex;
  };
  bool first = true;
  uint32_t lastKey = 0;
  uint16_t lastOwner = 0;
  for (const kolt::TVirtFieldInfo& vf : source->VirtFields) {
    // A run of entries with the same owner and element key adds the target only once.
    const bool repeat = !first && vf.Element == lastKey && vf.Owner == lastOwner;
    first = false;
    lastKey = vf.Element;
    lastOwner = vf.Owner;
    if (repeat || !joins(vf)) continue;
    ExtenderOf(vf.Owner)->AddElementLike(target, vf.Element);
  }
  for (size_t j = 0; j < source->VirtFields.size(); ++j) {
    if (!joins(source->VirtFields[j])) continue;
    // Virtual fields follow the own fields, so with OwnFieldCount 5 entry 0 is field 6. Fields
    // past the target's NFields are skipped, and only saved fields take the source's value.
    const int f = source->OwnFieldCount + int(j) + 1;
    if (f > target->NFields) continue;
    const kolt::TFieldInfoFull* d = target->FieldInfoByIndex(f);
    if (d && (kolt::AccessKindFlags(d->AccessKind) & (kolt::akSavedSU | kolt::akSavedNU)))
      target->SetFieldValue(f, source->FieldByIndex(f));
  }
}

void CopySingle(kolt::TFB* source, kolt::TFB* target, kolt::TDevice* sourceDev, kolt::TDevice* targetDev,
                bool identity) {
  CopyBody(source, target, sourceDev, targetDev, identity ? kCopyIdentityStreamFlags : kCopyStreamFlags);
  Current().FreeIndexes();
  // An identity copy skips extenders and keeps its references as they are (mode 2).
  if (identity) {
    FixCopiedRefs(source, target, sourceDev, targetDev, 2);
    return;
  }
  // Extender membership is rebuilt only within one controller.
  if (sourceDev == targetDev) RebuildExtenders(source, target, targetDev, 0);
  Current().ApplyExtenders();
  FixCopiedRefs(source, target, sourceDev, targetDev, 0);
}

void CopyAgrContents(kolt::TAgr* source, kolt::TAgr* target, kolt::TDevice* sourceDev,
                     kolt::TDevice* targetDev, bool identity, pel::UiServices& ui) {
  const uint32_t flags = kCopyStreamFlags;
  const int srcFixed = source->FixedCount(), tgtFixed = target->FixedCount();
  // Deletes the target's added blocks from the last position down, leaving only its built-ins.
  for (int p = target->Count(); p > tgtFixed; --p)
    if (target->FBAt(p)) targetDev->DeleteFBAt(target->AgrIndex, p);
  CopyBody(source, target, sourceDev, targetDev, flags);
  // Built-ins are paired by position only within one aggregate type; other types keep their own
  // built-ins as made.
  if (source->SubType == target->SubType) {
    ZUL_ASSERT_MSG(srcFixed == tgtFixed, "built-in counts of one aggregate type differ");
    for (int p = 1; p <= tgtFixed; ++p) {
      kolt::TFB* s = source->FBAt(p);
      kolt::TFB* t = target->FBAt(p);
      if (!s || !t) continue;
      t->Name = s->Name;
      t->Comment = s->Comment;
      if (identity) t->GlobalId = s->GlobalId;
      CopyBody(s, t, sourceDev, targetDev, flags);
    }
  }
  // Added blocks keep their order after the target's built-ins. With srcFixed 3 and tgtFixed 5,
  // source position 4 becomes 6 and shift is 2.
  const int shift = tgtFixed - srcFixed;
  for (int s = srcFixed + 1; s <= source->Count(); ++s) {
    kolt::TFB* src = source->FBAt(s);
    if (!src) continue;
    try {
      const int tp = tgtFixed + s - srcFixed;
      target->GrowTo(tp);
      kolt::TFB* fb = kolt::CreateFbByType(targetDev, kolt::PackRef(target->AgrIndex, uint32_t(tp), 0),
                                           src->BaseType, src->SubType, src->Modifier);
      ZUL_ASSERT(fb != nullptr);
      fb->Name = src->Name;
      fb->Comment = src->Comment;
      if (identity) fb->GlobalId = src->GlobalId;
      target->PutFB(fb);
      fb->AssignGlobalId();
      fb->InitFields();
      CopyBody(src, fb, sourceDev, targetDev, flags);
      // References into the target aggregate move by the same shift. A reference to a source
      // built-in gets position 0 and keeps its field: position 4 becomes 6, position 2 becomes 0.
      if (shift != 0)
        for (uint32_t& r : fb->Refs) {
          if (r == 0 || kolt::RefAgr(r) != target->AgrIndex) continue;
          const int pos = kolt::RefPos(r);
          r = kolt::PackRef(kolt::RefAgr(r), uint32_t(pos > srcFixed ? pos + shift : 0), kolt::RefField(r));
        }
    } catch (const vante::EAbort&) {
    } catch (...) {
      ui.ShowCurrentException();
    }
  }
}

// The pairs of blocks of two aggregates position by position (built-ins skipped when the types differ).
template <class Fn>
void ForEachPair(kolt::TAgr* source, kolt::TAgr* target, Fn fn) {
  const int srcFixed = source->FixedCount(), tgtFixed = target->FixedCount();
  const bool same = source->SubType == target->SubType;
  if (same)
    for (int p = 1; p <= srcFixed; ++p)
      if (source->FBAt(p) && target->FBAt(p)) fn(source->FBAt(p), target->FBAt(p));
  for (int s = srcFixed + 1; s <= source->Count(); ++s) {
    const int t = tgtFixed + s - srcFixed;
    // Target positions beyond its Count are skipped.
    if (source->FBAt(s) && t <= target->Count() && target->FBAt(t)) fn(source->FBAt(s), target->FBAt(t));
  }
}

void CopyAgrSettings(kolt::TAgr* source, kolt::TAgr* target, kolt::TDevice* sourceDev,
                     kolt::TDevice* targetDev, bool identity, pel::UiServices& ui) {
  kolt::TProject& prj = Current();
  // Parents are detached during the copy and set again afterwards; with identity the target takes
  // the source's parent. A parent whose master chain is invalid is dropped.
  const uint16_t srcParent = source->MasterAgr, tgtParent = target->MasterAgr;
  source->SetParent(0);
  target->SetParent(0);
  CopyAgrContents(source, target, sourceDev, targetDev, identity, ui);
  prj.FreeIndexes();
  if (!identity) {
    // The aggregate itself rebuilds in mode 0 and each block pair in mode 1.
    RebuildExtenders(source, target, targetDev, 0);
    ForEachPair(source, target, [&](kolt::TFB* s, kolt::TFB* t) { RebuildExtenders(s, t, targetDev, 1); });
  }
  prj.ApplyExtenders();
  const int mode = identity ? 2 : 1;
  FixCopiedRefs(source, target, sourceDev, targetDev, mode);
  ForEachPair(source, target,
              [&](kolt::TFB* s, kolt::TFB* t) { FixCopiedRefs(s, t, sourceDev, targetDev, mode); });
  if (!identity) {
    source->SetParent(srcParent);
    if (!prj.MasterChainValid(source->GlobalId)) source->SetParent(0);
    target->SetParent(tgtParent);
  } else {
    target->SetParent(srcParent);
  }
  if (!prj.MasterChainValid(target->GlobalId)) target->SetParent(0);
}

void CopyDevice(kolt::TDevice* source, kolt::TDevice* target, int offset, bool identity,
                pel::UiServices& ui) {
  kolt::TProject& prj = Current();
  const uint32_t flags = kCopyStreamFlags;
  // A whole copy clears the target but keeps its number. An append (offset above 0) leaves the
  // controller's own settings and aggregates alone.
  if (offset == 0) {
    const uint16_t number = target->FBIndex;
    target->Clear();
    CopyBody(source, target, source, target, flags);
    target->Renumber(number);
  }
  std::map<uint16_t, kolt::TAgr*> copies;  // source aggregate GlobalId -> its copy
  std::vector<std::pair<kolt::TAgr*, kolt::TAgr*>> pairs;
  // Source aggregate i goes to slot offset + i, and i stops where that slot would pass kMaxAgrs.
  for (int i = 1; i <= kolt::kMaxAgrs - offset; ++i) {
    kolt::TAgr* src = source->Agrs[i];
    if (!src) continue;
    ZUL_ASSERT_MSG(target->Agrs[offset + i] == nullptr, "the aggregate slot of the copy is taken");
    auto* agr = static_cast<kolt::TAgr*>(kolt::CreateFbByType(
        target, kolt::PackRef(uint32_t(offset + i), 0, 0), src->BaseType, src->SubType, src->Modifier));
    ZUL_ASSERT(agr != nullptr);
    agr->Name = src->Name;
    agr->Comment = src->Comment;
    if (identity) agr->GlobalId = src->GlobalId;
    target->PutAgr(agr);
    agr->AssignGlobalId();
    agr->InitFields();
    // The new aggregate and its built-ins get ids and default fields before CopyAgrContents fills
    // them.
    for (int p = 1; p <= agr->Count(); ++p)
      if (kolt::TFB* fb = agr->FBAt(p)) {
        fb->AssignGlobalId();
        fb->InitFields();
      }
    CopyAgrContents(src, agr, source, target, identity, ui);
    // Maps each source aggregate's GlobalId to its copy, for re-parenting below.
    copies[src->GlobalId] = agr;
    pairs.emplace_back(src, agr);
  }
  target->AgrCount = uint16_t(target->LastAgrIndex());
  prj.FreeIndexes();
  // Controller references are fixed only for a whole copy, and kept as they are.
  if (offset == 0) FixCopiedRefs(source, target, source, target, 2);
  prj.ApplyExtenders();
  for (auto& [src, agr] : pairs) {
    FixCopiedRefs(src, agr, source, target, 2);
    ForEachPair(src, agr, [&](kolt::TFB* s, kolt::TFB* t) { FixCopiedRefs(s, t, source, target, 2); });
  }
  // A copy whose parent was a copied aggregate points at that copy, while an aggregate parent
  // outside the copy stays. A parent id that no longer resolves, other than the source
  // controller's, is cleared.
  for (auto& [src, agr] : pairs) {
    kolt::TFB* parent = src->MasterAgr ? prj.FindFBByGlobalId(src->MasterAgr) : nullptr;
    if (kolt::IsAggregate(parent)) {
      auto it = copies.find(parent->GlobalId);
      agr->SetParent(it != copies.end() ? it->second->GlobalId : parent->GlobalId);
    } else if (!parent && src->MasterAgr != 0 && src->MasterAgr != source->GlobalId) {
      agr->SetParent(0);
    }
  }
  // A copy left with an invalid master chain is parented to the target controller.
  for (auto& [src, agr] : pairs)
    if (!prj.MasterChainValid(agr->GlobalId)) agr->SetParent(target->GlobalId);
  prj.InitRefs();
}

}  // namespace

void FixCopiedRefs(kolt::TFB* source, kolt::TFB* target, kolt::TDevice* sourceDev, kolt::TDevice* targetDev,
                   int mode) {
  // Only the first min(source, target) references are compared. Each is kept if both devices
  // resolve it to blocks of the same base type, subtype and modifier; otherwise a non-zero one
  // becomes 0.
  const int n = std::min(source->RefCount(), target->RefCount());
  for (int i = 1; i <= n; ++i) {
    kolt::TFB* s = sourceDev->GetFBByRef(source->Ref(i));
    uint32_t& r = target->Ref(i);
    kolt::TFB* t = targetDev->GetFBByRef(r);
    if (s && t && s->BaseType == t->BaseType && s->SubType == t->SubType && s->Modifier == t->Modifier) {
      // For an I/O board reference whose field number exceeds the board's NFields, mode 2 keeps
      // it, mode 1 keeps it only inside the target's aggregate, and mode 0 drops it.
      if (s->BaseType == kolt::catIoBoard && kolt::RefField(r) > s->NFields) {
        bool keep = false;
        switch (mode) {
          case 2: keep = true; break;
          case 1: keep = kolt::RefAgr(r) == target->AgrIndex; break;
          case 0: keep = false; break;
          default: ZUL_ASSERT_MSG(false, "unknown reference mode of a copy");
        }
        // Dropping clears the bits above the low 24 and keeps the rest of the reference.
        if (!keep) r &= 0x00FFFFFFu;
      }
    } else if (r != 0) {
      r = 0;
    }
  }
  // Target references beyond the compared ones are zeroed.
  for (int i = n + 1; i <= target->RefCount(); ++i) target->Ref(i) = 0;
  // Pointers are rebuilt from the fixed numbers before the extra data is copied.
  target->InitRefsPtr(targetDev);
  CopyExtra(source, target);
}

void CopyFBSettings(kolt::TFB* source, kolt::TFB* target, kolt::TDevice* sourceDev, kolt::TDevice* targetDev,
                    bool identity, pel::UiServices& ui) {
  ZUL_ASSERT(source != nullptr && target != nullptr && sourceDev != nullptr && targetDev != nullptr);
  kolt::TProject& prj = Current();
  prj.FreeIndexes();
  prj.FindFBByGlobalId(0);  // builds the index again
  ZUL_ASSERT_MSG(source->BaseType == target->BaseType, "a copy between blocks of different categories");
  // No aggregate shift applies during a settings copy.
  ShiftScope shift(0);
  // Set before dispatch, so every path sees the source's GlobalId on the target.
  if (identity) {
    target->Name = source->Name;
    target->Comment = source->Comment;
    target->GlobalId = source->GlobalId;
  }
  if (source->BaseType == kolt::catController) {
    ZUL_ASSERT(dynamic_cast<kolt::TDevice*>(target) != nullptr);
    CopyDevice(static_cast<kolt::TDevice*>(source), static_cast<kolt::TDevice*>(target), 0, identity, ui);
  } else if (kolt::IsAggregate(source)) {
    CopyAgrSettings(AsAgr(source), AsAgr(target), sourceDev, targetDev, identity, ui);
  } else {
    CopySingle(source, target, sourceDev, targetDev, identity);
  }
}

bool AppendDeviceAggregates(kolt::TDevice* source, kolt::TDevice* target, pel::UiServices& ui) {
  ZUL_ASSERT(source != nullptr && target != nullptr);
  ZUL_ASSERT(source->BaseType == kolt::catController && target->BaseType == kolt::catController);
  const int a = source->GetNRefs(), b = target->GetNRefs();
  // The controllers' reference counts are compared as aggregate counts. 30 + 33 is refused, while
  // 30 + 32 is accepted.
  if (a + b >= 64) {
    ui.Ask(pel::MsgKind::Error,
           kolt::FormatText("Невозможно добавить содержимое %s к %s из-за ограничения на количество "
                            "агрегатов(%d) в контроллере!",
                            source->Name.c_str(), target->Name.c_str(), kolt::kMaxAgrs),
           pel::mbCancel);
    return false;
  }
  // Shift and offset are both b, so source aggregate 1 lands in slot b + 1; CopyDevice asserts
  // that every slot it fills is empty.
  ShiftScope shift(b);
  CopyDevice(source, target, b, false, ui);
  return true;
}

}  // namespace designer
