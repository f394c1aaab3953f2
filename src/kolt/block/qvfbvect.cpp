/*
 * Makes an extender block whose references (its elements) each name a field of another block on
 * the same controller. Each element owns GroupSize fields of the extender and lends a group of as
 * many virtual fields to the named block. That block's VirtFields records the group under the
 * extender's GlobalId and a key taken from the project's LentVirtualFields counter, and each lent
 * field points at one own field. InitElements matches Elements to Refs: it keeps groups that are
 * still valid, gives back the rest and lends new ones. AddElement, DeleteElement and
 * RemoveFieldsOf change Refs through SetRefCount and then re-run InitRefsPtr. Field names and
 * states travel in the middle-level file: LoadTypeData keeps them until the groups are rebuilt.
 */
#include "kolt/block/qvfbvect.h"

#include <algorithm>

#include "kolt/base/qvbputil.h"
#include "kolt/block/qvfbutil.h"
#include "kolt/files/fbrecord.h"
#include "kolt/files/qvfile.h"
#include "kolt/files/qvflutil.h"
#include "kolt/io/qvfbio.h"
#include "kolt/names/qvprjcheckimpl.h"
#include "kolt/project/device.h"
#include "kolt/project/qvproject.h"
#include "vante/exceptions.h"

namespace kolt {

namespace {

// A lent field of kind 14 becomes kind 15 when the block it is lent to runs only on the upper
// level; all other kinds are kept.
constexpr uint8_t kStatusKind = 14, kStatusSUKind = 15;
constexpr const char* kElementBlockFull = "Расширяемый ФБ заполнен";

uint8_t KindFor(uint8_t kind, const TFB* block) {
  return kind == kStatusKind && FBRunsOnlyOnSU(block) ? kStatusSUKind : kind;
}

// The index (0-based) of the first virtual field of the group with this key and owner; -1 when none.
int FindGroup(const TFB* block, uint32_t key, uint16_t owner) {
  // The fields of a group are stored next to each other, so the first match is where the group
  // starts.
  for (size_t k = 0; k < block->VirtFields.size(); ++k)
    if (block->VirtFields[k].Element == key && block->VirtFields[k].Owner == owner) return int(k);
  return -1;
}

// The dynamic_cast runs only on blocks IsExtender accepts; for any other block the answer is null.
TFBVect* AsExtender(TFB* fb) { return IsExtender(fb) ? dynamic_cast<TFBVect*>(fb) : nullptr; }

}  // namespace

// Controller is the device set as the creating device, for example by CreateFbByType. Without one,
// the extender is not added to any extender list.
TFBVect::TFBVect(uint8_t agr, uint16_t pos) : TFB(agr, pos) {
  BaseType = catData;
  Controller = CreatingDevice();
  if (Controller) Controller->ExtenderList.push_back(this);
}

// Target blocks are collected before ReleaseElement clears each element's Block. Removing groups
// shifts the groups other extenders keep on those blocks, so each of those extenders re-runs
// InitRefsPtr. Errors are reported rather than raised, because this is a destructor.
TFBVect::~TFBVect() {
  try {
    TProject* prj = CurrentProject();
    if (prj && prj->LentVirtualFields > 0) {
      std::vector<TFB*> blocks;
      for (const TElement& e : Elements)
        if (e.Block && std::find(blocks.begin(), blocks.end(), e.Block) == blocks.end())
          blocks.push_back(e.Block);
      for (int i = 1; i <= int(Elements.size()); ++i) ReleaseElement(i);
      SetRefCount(0);
      // The groups left on those blocks moved: their extenders find them again.
      std::vector<TFBVect*> others;
      for (TFB* b : blocks)
        for (const TVirtFieldInfo& v : b->VirtFields) {
          // A project whose HighestGlobalId is 0 has no ids to look up, so the owner counts as
          // absent.
          TFB* owner = prj->HighestGlobalId ? prj->FindFBByGlobalId(v.Owner) : nullptr;
          if (!owner || owner == this) continue;
          TFBVect* ext = AsExtender(owner);
          ZUL_ASSERT(ext != nullptr);
          if (std::find(others.begin(), others.end(), ext) == others.end()) others.push_back(ext);
        }
      for (TFBVect* ext : others) ext->InitRefsPtr(ext->Controller);
    } else {
      SetRefCount(0);
    }
  } catch (const std::exception& e) {
    ReportDoneFault(e.what());
  }
  // The extender leaves its controller's list even when the cleanup above failed.
  if (Controller) {
    auto& list = Controller->ExtenderList;
    list.erase(std::remove(list.begin(), list.end(), this), list.end());
  }
}

// Example: template name "Cnt", base name "X" and suffix 2 give "CntX_2"; with suffix 0 the tail
// is left out.
std::string TFBVect::GroupFieldName(int pos, const std::string& baseName, int suffix) const {
  std::string name = Templates[pos].Name + baseName;
  if (suffix != 0) name += "_" + std::to_string(suffix);
  return name;
}

// Names read from a file win while LoadedDescs holds them. Otherwise the description is rebuilt
// into its cache slot on every call, and the returned pointer stays valid until descCache_ is
// cleared or resized.
TFieldInfoFull* TFBVect::FieldInfoByIndex(int i) {
  CheckFieldNo(i);
  if (i < 1 || i > OwnFieldCount) return TFB::FieldInfoByIndex(i);
  if (!LoadedDescs.empty() && size_t(i) <= LoadedDescs.size()) return &LoadedDescs[size_t(i - 1)];
  ZUL_ASSERT(Templates != nullptr);
  // The cache is reallocated whenever the number of own fields has changed since it was filled.
  if (descCache_.size() != OwnFieldCount) descCache_.assign(OwnFieldCount, TFieldInfoFull{});
  const int e = FieldElement(i);
  // The template is chosen by the field's place in its group: with GroupSize 3, field 5 uses
  // Templates[1].
  const int pos = (i - 1) % GroupSize;
  const TElement* el = size_t(e) <= Elements.size() ? &Elements[size_t(e - 1)] : nullptr;
  const uint32_t ref = size_t(e) <= Refs.size() ? Refs[size_t(e - 1)] : 0;
  // The name uses the reference text made into an identifier; the comment uses the raw text.
  const std::string refText = Controller ? Controller->RefToText(ref) : std::string("<Nil>");
  std::string ident = refText;
  SanitizeIdent(ident);
  TFieldInfoFull& d = descCache_[size_t(i - 1)];
  d.Name = Templates[pos].Name + ident;
  if (el && el->Suffix != 0) d.Name += "_" + std::to_string(el->Suffix);
  d.Comment = Templates[pos].Comment + refText;
  d.AccessKind = el && el->Block ? KindFor(Templates[pos].AccessKind, el->Block) : Templates[pos].AccessKind;
  d.DataType = Templates[pos].DataType;
  d.FldInd = uint8_t(i);
  return &d;
}

// The count arrives in fields and is turned into elements, rounding down: 7 fields with GroupSize
// 3 give 2 elements.
void TFBVect::SetNRefs(int n) { SetRefCount(n / GroupSize); }

void TFBVect::SetRefCount(int n) {
  const int G = GroupSize;
  const int own = OwnFieldCount;
  // Nothing changes when the element count stays the same.
  if (n * G == own) return;
  // Everything is checked before anything changes.
  if (n < 0 || n * G > 255) throw vante::ERangeError();
  // NFields - own is the number of virtual fields, and it stays the same; only the own fields in
  // front of them grow or shrink.
  const int nFields = NFields + n * G - own;
  ZUL_ASSERT(nFields >= n * G && nFields <= 255);
  Refs.resize(size_t(n), 0);
  // ResizeElements does nothing here; it is a hook for derived types.
  ResizeElements(n);
  // A block that started without fields has no state array yet: it gets one for every field.
  const bool fresh = FieldStates.empty();
  // States are inserted or erased at the end of the own fields, so the states of virtual fields
  // keep their order behind them.
  if (fresh)
    FieldStates.resize(size_t(nFields));
  else if (n * G > own)
    FieldStates.insert(FieldStates.begin() + own, size_t(n * G - own), TFieldState{});
  else
    FieldStates.erase(FieldStates.begin() + n * G, FieldStates.begin() + own);
  NFields = uint8_t(nFields);
  OwnFieldCount = uint8_t(n * G);
  descCache_.clear();
  // Virtual fields are numbered right after the own fields, so a change in the own count renumbers
  // all of them.
  for (size_t k = 0; k < VirtFields.size(); ++k) VirtFields[k].Info.FldInd = uint8_t(OwnFieldCount + 1 + k);
  // A fresh state array initialises every field; otherwise only the newly added own fields are
  // initialised.
  for (int i = fresh ? 1 : own + 1; i <= (fresh ? NFields : n * G); ++i) InitFieldState(i);
}

void TFBVect::ResizeElements(int) {}

// The element's block is used when its group is lent; otherwise the reference is resolved. A
// reference to the extender itself is formatted with the base TFB rules on the element's first own
// field.
void TFBVect::ElementValueText(int i, const void* value, std::string& text) {
  text.clear();
  if (i < 1 || size_t(i) > Elements.size() || size_t(i) > Refs.size()) return;
  TFB* block = Elements[size_t(i - 1)].Block;
  if (!block && Controller) block = Controller->GetFBByRef(Refs[size_t(i - 1)]);
  if (!block) return;
  if (block == this)
    text = TFB::FieldValueText(ElementFirstField(i), value);
  else
    text = block->FieldValueText(RefField(Refs[size_t(i - 1)]), value);
}

// Every limit is checked before anything changes: the extender's 255-field cap, the same
// controller, and room on the target block after its channel fields.
void TFBVect::AddElement(TFB* block, int field) {
  ZUL_ASSERT(block != nullptr && block != this);
  if (OwnFieldCount + GroupSize > 255) {
    const std::string name = Controller ? Controller->GetLocalFBName(this) : Name;
    const std::string text = "Расширитель " + name + " заполнен, добавлять в него больше нельзя";
    vante::AssertFailed(text.c_str(), __FILE__, __LINE__);
  }
  if (block->DevIndex != DevIndex)
    vante::AssertFailed("Нельзя добавлять поля в расширитель из другого контроллера", __FILE__, __LINE__);
  // Refused here, before anything changes: found later by InitElements, the new reference would stay
  // behind without its group and fail every resolution. A board's channel fields are taken.
  if (block->NFields + GroupSize > 255 - ChannelFieldCount(block))
    vante::AssertFailed(kElementBlockFull, __FILE__, __LINE__);
  // SetRefCount grows Refs first, so the new slot n exists before it is written.
  const int n = RefCount();
  SetRefCount(n + 1);
  Refs[size_t(n)] = PackRef(block->AgrIndex, block->FBIndex, uint32_t(field));
  // The new reference gets its group on the target when references are resolved again.
  InitRefsPtr(Controller);
}

// A key that is not found adds nothing. Otherwise the new element names the same field number as
// the found one, but on block.
void TFBVect::AddElementLike(TFB* block, uint32_t key) {
  const int i = FindElementByKey(key);
  if (i == 0) return;
  AddElement(block, RefField(Refs[size_t(i - 1)]));
}

// Key 0 never matches, and LendGroup's keys start at 1. The element found last is tried before the
// full scan.
int TFBVect::FindElementByKey(uint32_t key) {
  if (key == 0) return 0;
  if (LastFound >= 1 && LastFound <= Elements.size() && Elements[LastFound - 1].Key == key) return LastFound;
  for (size_t i = 0; i < Elements.size(); ++i)
    if (Elements[i].Key == key) {
      LastFound = uint8_t(i + 1);
      return int(i + 1);
    }
  return 0;
}

int TFBVect::ElementFirstFieldByKey(uint32_t key) {
  const int i = FindElementByKey(key);
  ZUL_ASSERT(i != 0);
  return ElementFirstField(i);
}

// The group ends after GroupSize fields or where the key changes. Its states, NFields and the
// numbers of later virtual fields are adjusted on the target. The element is reset even when no
// group is found.
void TFBVect::ReleaseElement(int i) {
  if (i < 1 || size_t(i) > Elements.size()) return;
  TElement& e = Elements[size_t(i - 1)];
  TProject* prj = CurrentProject();
  if (e.Block && prj && prj->LentVirtualFields > 0) {
    TFB* b = e.Block;
    const int first = FindGroup(b, e.Key, GlobalId);
    if (first >= 0) {
      int count = 0;
      while (size_t(first + count) < b->VirtFields.size() && count < GroupSize &&
             b->VirtFields[size_t(first + count)].Element == e.Key)
        ++count;
      b->VirtFields.erase(b->VirtFields.begin() + first, b->VirtFields.begin() + first + count);
      // A block's state array holds the own-field states first and then one per virtual field, so
      // virtual field k has its state at OwnFieldCount + k.
      const size_t stateAt = size_t(b->OwnFieldCount + first);
      if (stateAt < b->FieldStates.size())
        b->FieldStates.erase(
            b->FieldStates.begin() + long(stateAt),
            b->FieldStates.begin() + long(std::min(stateAt + size_t(count), b->FieldStates.size())));
      b->NFields = uint8_t(b->NFields - count);
      for (size_t k = size_t(first); k < b->VirtFields.size(); ++k)
        b->VirtFields[k].Info.FldInd = uint8_t(b->OwnFieldCount + 1 + k);
    }
  }
  e = TElement{};
}

// This copies the file states of element i's own fields onto its lent fields. Example: target
// OwnFieldCount 10, GroupIndex 3 and k 1 give index 10 + 3 - 1 + 1 = 13.
void TFBVect::ApplyLoadedStates(int i) {
  const TElement& e = Elements[size_t(i - 1)];
  if (LoadedStates.empty() || !e.Block || e.GroupIndex == 0) return;
  for (int k = 0; k < GroupSize; ++k) {
    const size_t from = size_t(ElementFirstField(i) - 1 + k);
    const size_t to = size_t(e.Block->OwnFieldCount + e.GroupIndex - 1 + k);
    if (from >= LoadedStates.size() || to >= e.Block->FieldStates.size()) continue;
    // The archive handle belongs to the live field.
    const uint32_t handle = e.Block->FieldStates[to].ArchiveHandle;
    e.Block->FieldStates[to] = LoadedStates[from];
    e.Block->FieldStates[to].ArchiveHandle = handle;
  }
}

namespace {
// A reference with aggregate 0 has no target block.
TFB* ElementTarget(TDevice* dev, uint32_t ref) {
  return dev && RefAgr(ref) != 0 ? dev->GetFBByRef(ref) : nullptr;
}
}  // namespace

// LoadedDescs is dropped here, so the names read from a file stop being used once the groups are
// rebuilt.
void TFBVect::InitElements() {
  ZUL_ASSERT(Extends);
  ZUL_ASSERT(Templates != nullptr);
  TProject* prj = CurrentProject();
  LoadedDescs.clear();
  descCache_.clear();
  const int n = RefCount();
  KeepOrReleaseElements(n);
  Elements.resize(size_t(n));
  for (int i = 1; i <= n; ++i) {
    uint32_t& ref = Refs[size_t(i - 1)];
    TFB* target = ElementTarget(Controller, ref);
    // A reference to the extender itself is cleared and gets no group.
    if (target == this) {
      ref = 0;
      target = nullptr;
    }
    const TElement& e = Elements[size_t(i - 1)];
    // An element that KeepOrReleaseElements kept must still name the block that holds its group.
    if (e.Block) {
      ZUL_ASSERT(e.Block == target && e.Key > 0 && e.GroupIndex != 0);
      continue;
    }
    // A missing block or a field of 0 leaves the element without a group.
    if (!target || RefField(ref) == 0) continue;
    ZUL_ASSERT(target->DevIndex == DevIndex);
    ZUL_ASSERT(prj != nullptr);
    ZUL_ASSERT_MSG(target->NFields + GroupSize <= 255 - ChannelFieldCount(target), kElementBlockFull);
    const int baseField = RefField(ref);
    const TFieldInfoFull* base = target->FieldInfoByIndex(baseField);
    const std::string baseName = base ? base->Name : std::string();
    // The new group's suffix counts the groups already lent on the same base field by other
    // extenders of this subtype.
    const int suffix = NumberGroupsOnField(*prj, target, baseField, baseName);
    LendGroup(*prj, i, target, baseName, suffix);
  }
  // File states are applied once, to the groups kept or lent during this pass.
  LoadedStates.clear();
}

// An element whose reference still names its block keeps its group there (found again when it moved);
// the others give theirs back.
void TFBVect::KeepOrReleaseElements(int n) {
  // A group is kept only when the element's reference still resolves to the same block and the
  // whole group is found there. The stored GroupIndex is tried first and a search by key follows.
  // A kept group gets its Value pointers and field numbers set again, because own fields and
  // positions may have moved.
  for (int i = 1; i <= int(Elements.size()); ++i) {
    TElement& e = Elements[size_t(i - 1)];
    if (!e.Block) continue;
    TFB* now = i <= n ? ElementTarget(Controller, Refs[size_t(i - 1)]) : nullptr;
    int first = -1;
    if (now == e.Block) {
      const size_t at = size_t(e.GroupIndex) - 1;
      if (e.GroupIndex != 0 && at < e.Block->VirtFields.size() && e.Block->VirtFields[at].Element == e.Key &&
          e.Block->VirtFields[at].Owner == GlobalId)
        first = int(at);
      else
        first = FindGroup(e.Block, e.Key, GlobalId);
    }
    // Elements beyond n, and groups that cannot be found in full, are given back.
    if (first < 0 || size_t(first + GroupSize) > e.Block->VirtFields.size()) {
      ReleaseElement(i);
      continue;
    }
    e.GroupIndex = uint8_t(first + 1);
    for (int k = 0; k < GroupSize; ++k) {
      TVirtFieldInfo& v = e.Block->VirtFields[size_t(first + k)];
      ZUL_ASSERT(v.Owner == GlobalId);
      v.Value = FieldByIndex(ElementFirstField(i) + k);
      v.Info.FldInd = uint8_t(first + 1 + e.Block->OwnFieldCount + k);
    }
    if (i <= n) ApplyLoadedStates(i);
  }
}

// Numbers the groups other extenders of this type lend on the same base field of the block (renaming
// those whose number changed); answers the number of a group added behind them.
int TFBVect::NumberGroupsOnField(TProject& prj, TFB* target, int baseField, const std::string& baseName) {
  // Example: if two such groups already exist on the base field, they are numbered 0 and 1 in
  // their order on the block, and the new group gets 2.
  int suffix = 0;
  for (size_t k = 0; k < target->VirtFields.size(); ++k) {
    const TVirtFieldInfo& v = target->VirtFields[k];
    // A field whose key and owner equal those of the field before it is not the first field of its
    // group.
    if (k > 0 && target->VirtFields[k - 1].Element == v.Element && target->VirtFields[k - 1].Owner == v.Owner)
      continue;  // not the first field of its group
    TFBVect* other = prj.HighestGlobalId ? AsExtender(prj.FindFBByGlobalId(v.Owner)) : nullptr;
    if (!other || other == this || other->SubType != SubType) continue;
    const int oi = other->FindElementByKey(v.Element);
    if (oi == 0 || RefField(other->Refs[size_t(oi - 1)]) != baseField) continue;
    TElement& oe = other->Elements[size_t(oi - 1)];
    // Only groups whose number changed are renamed, and their extender's description cache is
    // cleared.
    if (oe.Suffix != suffix) {
      oe.Suffix = uint8_t(suffix);
      other->descCache_.clear();
      for (int p = 0; p < other->GroupSize && k + size_t(p) < target->VirtFields.size(); ++p)
        target->VirtFields[k + size_t(p)].Info.Name = other->GroupFieldName(p, baseName, suffix);
    }
    ++suffix;
  }
  return suffix;
}

// Element i lends a new group of fields, under a new key, to the block its reference names.
void TFBVect::LendGroup(TProject& prj, int i, TFB* target, const std::string& baseName, int suffix) {
  // The key comes from the project-wide counter, so keys are unique within the project.
  const size_t first = target->VirtFields.size();
  const uint32_t key = uint32_t(++prj.LentVirtualFields);
  for (int p = 0; p < GroupSize; ++p) {
    TVirtFieldInfo v;
    v.Info.Name = GroupFieldName(p, baseName, suffix);
    v.Info.Comment = Templates[p].Comment + baseName;
    v.Info.AccessKind = KindFor(Templates[p].AccessKind, target);
    v.Info.DataType = Templates[p].DataType;
    v.Info.FldInd = uint8_t(target->OwnFieldCount + first + 1 + size_t(p));
    v.Owner = GlobalId;
    v.Element = key;
    v.Value = FieldByIndex(ElementFirstField(i) + p);
    target->VirtFields.push_back(v);
    // A target without a state array gets no states for the lent fields either.
    if (!target->FieldStates.empty())
      target->FieldStates.push_back(target->MakeFieldState(v.Info.AccessKind));
  }
  target->NFields = uint8_t(target->NFields + GroupSize);
  TElement& e = Elements[size_t(i - 1)];
  e.Block = target;
  e.Key = key;
  e.GroupIndex = uint8_t(first + 1);
  e.Suffix = uint8_t(suffix);
  // File states for this element, if any, go onto the new group right away.
  ApplyLoadedStates(i);
}

void TFBVect::DeleteElement(int i) {
  ZUL_ASSERT(i >= 1 && i <= 255);
  const int n = RefCount();
  ZUL_ASSERT(i <= n);
  if (!LoadedStates.empty()) InitRefsPtr(Controller);
  // The reference is cleared and the target is noted before ReleaseElement resets the element.
  Refs[size_t(i - 1)] = 0;
  TFB* block = size_t(i) <= Elements.size() ? Elements[size_t(i - 1)].Block : nullptr;
  ReleaseElement(i);
  // Groups of other extenders behind the removed one moved down on that block.
  if (TProject* prj = CurrentProject(); block && prj && prj->HighestGlobalId) {
    // Each extender that still lends on that block runs InitRefsPtr once, because its groups moved
    // down.
    std::vector<TFBVect*> others;
    for (const TVirtFieldInfo& v : block->VirtFields)
      if (TFBVect* o = AsExtender(prj->FindFBByGlobalId(v.Owner));
          o && o != this && std::find(others.begin(), others.end(), o) == others.end())
        others.push_back(o);
    for (TFBVect* o : others) o->InitRefsPtr(o->Controller);
  }
  // Later references, elements and own-field states move down by one group.
  Refs.erase(Refs.begin() + (i - 1));
  // Refs keeps n entries, so SetRefCount(n - 1) later drops this trailing zero.
  Refs.push_back(0);
  // Blank states are inserted at the end of the own fields, while OwnFieldCount still counts the
  // old total, so the virtual-field states keep their places. SetRefCount then erases those
  // blanks.
  if (!FieldStates.empty()) {
    const auto at = FieldStates.begin() + (i - 1) * GroupSize;
    FieldStates.erase(at, at + GroupSize);
    FieldStates.insert(FieldStates.begin() + (OwnFieldCount - GroupSize), size_t(GroupSize), TFieldState{});
  }
  if (size_t(i) <= Elements.size()) Elements.erase(Elements.begin() + (i - 1));
  SetRefCount(n - 1);
  // Element indexes moved, so the cached LastFound index is no longer valid.
  LastFound = 0;
  // The later groups now lend other own fields: point their virtual fields there.
  if (Controller && Extends) InitRefsPtr(Controller);
}

// The key must belong to an element; otherwise the assertion fails.
void TFBVect::RemoveElementByKey(uint32_t key) {
  const int i = FindElementByKey(key);
  ZUL_ASSERT(i != 0);
  DeleteElement(i);
  InitRefsPtr(Controller);
}

// The required kind is 4 when the referenced block runs only on the upper level, and 3 otherwise,
// including when the reference does not resolve.
void TFBVect::SetRefKind(TRefInfo& info, int i) {
  TFB* block = Controller && size_t(i) <= Refs.size() ? Controller->GetFBByRef(Refs[size_t(i - 1)]) : nullptr;
  info.ReqKind = block && FBRunsOnlyOnSU(block) ? 4 : 3;
}

// The loop runs from the last element down, so DeleteElement moving later elements skips none that
// are still to be checked.
void TFBVect::RemoveFieldsOf(TFB* block) {
  bool any = false;
  for (int i = int(Elements.size()); i >= 1; --i) {
    const TElement& e = Elements[size_t(i - 1)];
    if (e.Block == block && FindGroup(block, e.Key, GlobalId) >= 0) {
      DeleteElement(i);
      any = true;
    }
  }
  if (any && Controller) InitRefsPtr(Controller);
}

// Example: block OwnFieldCount 10, GroupIndex 3 and reference field 14 give pos 1, so the
// reference now names the element's second own field.
void TFBVect::VirtualToOwnRef(uint32_t& ref, uint32_t key, TFB* block) {
  const int i = FindElementByKey(key);
  ZUL_ASSERT(i != 0 && Elements[size_t(i - 1)].Block == block);
  const int pos = RefField(ref) - block->OwnFieldCount - Elements[size_t(i - 1)].GroupIndex;
  ZUL_ASSERT(pos >= 0 && pos < GroupSize);
  ref = PackRef(AgrIndex, FBIndex, uint32_t(ElementFirstField(i) + pos));
}

// This is the reverse of VirtualToOwnRef: with GroupSize 2, own field 4 has pos 1 and maps to
// virtual field GroupIndex + OwnFieldCount + 1.
void TFBVect::OwnToVirtualRef(uint32_t& ref) {
  const int f = RefField(ref);
  ZUL_ASSERT(f >= 1 && f <= OwnFieldCount);
  const int i = FieldElement(f);
  ZUL_ASSERT(size_t(i) <= Elements.size() && Elements[size_t(i - 1)].Block != nullptr);
  const TElement& e = Elements[size_t(i - 1)];
  const int pos = (f - 1) % GroupSize;
  ZUL_ASSERT(pos >= 0 && pos < GroupSize);
  ref = PackRef(e.Block->AgrIndex, e.Block->FBIndex, uint32_t(e.GroupIndex + e.Block->OwnFieldCount + pos));
}

// Every lent field must have the element's key, this extender as owner, a pointer to the matching
// own field, and the number right after the block's own fields plus its place in the group.
void TFBVect::CheckElements() {
  ZUL_ASSERT(OwnFieldCount % GroupSize == 0);
  ZUL_ASSERT(Refs.size() == size_t(RefCount()));
  ZUL_ASSERT(Elements.size() <= size_t(RefCount()));
  for (int i = 1; i <= int(Elements.size()); ++i) {
    const TElement& e = Elements[size_t(i - 1)];
    if (!e.Block) continue;
    ZUL_ASSERT(Controller && Controller->GetFBByRef(Refs[size_t(i - 1)]) == e.Block);
    ZUL_ASSERT(e.Key > 0 && e.GroupIndex >= 1);
    for (int k = 0; k < GroupSize; ++k) {
      const size_t at = size_t(e.GroupIndex - 1 + k);
      ZUL_ASSERT(at < e.Block->VirtFields.size());
      const TVirtFieldInfo& v = e.Block->VirtFields[at];
      ZUL_ASSERT(v.Element == e.Key);
      ZUL_ASSERT(v.Owner == GlobalId);
      ZUL_ASSERT(v.Value == FieldByIndex(ElementFirstField(i) + k));
      ZUL_ASSERT(v.Info.FldInd == e.GroupIndex + e.Block->OwnFieldCount + k);
    }
  }
}

// The record is byte 255, a word size, one name per own field, and, with Extends, one state per
// own field. A state is 8 bytes with sfPermits and 4 bytes otherwise. A state comes from the lent
// field when it exists and is a default otherwise.
void TFBVect::SaveTypeData(TQVStream& s, uint32_t flags) {
  if (!(flags & sfMiddleLevel)) return;
  const bool wide = (flags & sfPermits) != 0;
  const int stateSize = wide ? 8 : 4;
  std::vector<std::string> names;
  size_t size = 0;
  for (int f = 1; f <= OwnFieldCount; ++f) {
    const TFieldInfoFull* d = FieldInfoByIndex(f);
    names.push_back(d ? d->Name : std::string());
    size += StringSize(names.back());
  }
  if (Extends) size += size_t(OwnFieldCount) * size_t(stateSize);
  // The size must fit the word written in the header.
  ZUL_ASSERT(size <= 0xFFFF);
  const uint32_t start = s.Position();
  s.WriteByte(255);
  s.WriteWord(uint16_t(size));
  for (const std::string& n : names) WriteString(s, n);  // the kernel's record strings: a word length
  if (Extends) {
    for (int i = 1; i <= RefCount(); ++i) {
      const TElement* e = size_t(i) <= Elements.size() ? &Elements[size_t(i - 1)] : nullptr;
      for (int k = 0; k < GroupSize; ++k) {
        TFieldState st;
        if (e && e->Block && e->GroupIndex) {
          const size_t at = size_t(e->Block->OwnFieldCount + e->GroupIndex - 1 + k);
          if (at < e->Block->FieldStates.size())
            st = e->Block->FieldStates[at];
          else
            st = e->Block->MakeFieldState(Templates[k].AccessKind);
        } else {
          st = MakeFieldState(Templates[k].AccessKind);
        }
        st.ArchiveHandle = 0;  // issued per run by the archive, never stored
        s.Write(&st, uint16_t(stateSize));
      }
    }
  }
  ZUL_ASSERT(s.Position() - start == size + 3);
}

// The state width is worked out from the bytes left after the names: with 6 own fields, 48 bytes
// mean 8-byte states and 24 bytes mean 4-byte states. The results wait in LoadedDescs and
// LoadedStates for FieldInfoByIndex and ApplyLoadedStates.
void TFBVect::LoadTypeData(TQVStream& s, uint32_t flags) {
  if (!(flags & sfMiddleLevel)) return;
  const uint8_t mark = s.ReadByteValue();
  ZUL_ASSERT(mark == 255);
  const uint16_t size = s.ReadWordValue();
  ZUL_ASSERT(Templates != nullptr);
  const uint32_t start = s.Position();
  std::vector<TFieldInfoFull> descs;
  for (int f = 1; f <= OwnFieldCount; ++f) {
    // Every field other than the name is taken from the template for its place in the group.
    TFieldInfoFull d = Templates[(f - 1) % GroupSize];
    d.Name = ReadString(s);
    d.FldInd = uint8_t(f);
    descs.push_back(std::move(d));
  }
  const uint32_t used = s.Position() - start;
  ZUL_ASSERT(used <= size);
  const uint32_t rest = size - used;
  std::vector<TFieldState> states;
  if (rest > 0) {
    const int stateSize = rest == uint32_t(OwnFieldCount) * 8 ? 8 : 4;
    ZUL_ASSERT(rest == uint32_t(OwnFieldCount) * uint32_t(stateSize));
    for (int f = 1; f <= OwnFieldCount; ++f) {
      TFieldState st;
      s.Read(&st, uint16_t(stateSize));
      st.ArchiveHandle = 0;  // never applied from a file
      states.push_back(st);
    }
  }
  LoadedDescs = std::move(descs);
  LoadedStates = std::move(states);
  descCache_.clear();
}

// Installs the hooks through which block, project and check code reach extenders.
void RegisterFBVect() {
  FBHooks& h = BlockHooks();
  h.RemoveFieldsOf = [](TFB* ext, TFB* block) {
    if (TFBVect* v = AsExtender(ext)) v->RemoveFieldsOf(block);
  };
  h.ElementFirstField = [](TFB* ext, uint32_t key) {
    TFBVect* v = AsExtender(ext);
    ZUL_ASSERT(v != nullptr);
    return v->ElementFirstFieldByKey(key);
  };
  // The hook answers false and leaves ref unchanged unless ref names an own field whose element
  // has a lent group.
  PrjHooks().OwnToVirtualRef = [](TFB* ext, uint32_t& ref) {
    TFBVect* v = AsExtender(ext);
    if (!v || RefField(ref) == 0 || RefField(ref) > v->OwnFieldCount) return false;
    const int i = v->FieldElement(RefField(ref));
    if (size_t(i) > v->Elements.size() || !v->Elements[size_t(i - 1)].Block) return false;
    v->OwnToVirtualRef(ref);
    return true;
  };
  ExtenderCheckHook() = [](TFB* fb) {
    TFBVect* v = dynamic_cast<TFBVect*>(fb);
    ZUL_ASSERT_MSG(v != nullptr, "Расширитель не происходит от TFBVect");
    v->CheckElements();
  };
}

}  // namespace kolt
