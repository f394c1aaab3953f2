/*
 * Makes each field of the commutator an alias: field i returns the address of the field that
 * reference i names, or the container's own storage when that reference is unresolved. Targets
 * holds the resolved addresses in guest form, one slot per field. FieldCountChanged keeps it as
 * long as Refs. Until InitRefsPtr has run and set Bound, FieldByIndex resolves its slot anew on
 * every call; after that it only reads the slot. RefInfoByIndex builds each reference's
 * description from the field's own description and takes editability from the bound field when
 * that can be found.
 */
#include "blocks/data/qvfbdref.h"

#include "kolt/block/fberror.h"
#include "kolt/block/fbtypes.h"
#include "kolt/block/qvaccess.h"
#include "kolt/block/qvfbutil.h"
#include "kolt/files/fbrecord.h"
#include "kolt/project/device.h"
#include "platform/blockmem.h"

namespace blocks {

using namespace kolt;

namespace {

// Requirement kinds of the field references.
constexpr uint8_t kOptionalRO = 0, kOptionalRW = 6;
// Access-kind flags of fields that may be changed while the project runs.
constexpr uint32_t kEditableWhileRunning = akChangedByUpper | akChangedByAny;
constexpr uint8_t kAnyField = 15;  // "Любая"

}  // namespace

TFBDataRef::TFBDataRef(uint8_t agr, uint16_t pos) : TFBData(agr, pos) {
  SubType = kDataRefSub;
  SharedInDevice = 1;
  UpdateGlobalDataList(this, true);
}

void TFBDataRef::FieldCountChanged(int n) {
  Refs.resize(size_t(n), 0);
  ResizeTargets(n);
}

void* TFBDataRef::FieldByIndex(int i) {
  if (i >= 1 && i <= OwnFieldCount && Targets && size_t(i) <= Refs.size()) {
    if (!Bound) {
      // Resolved on first use until the references are resolved as a whole.
      void* t = nullptr;
      // A whole-block reference (field 0) leaves the slot empty, so the container's own field
      // answers.
      if (RefField(Refs[size_t(i - 1)]) != 0) {
        try {
          t = GetRefTarget(i);
        } catch (const std::exception&) {
          t = nullptr;  // GetRefTarget dropped the reference
        }
      }
      Targets[i - 1] = platform::ToGuest(t);
    }
    if (Targets[i - 1]) return platform::FromGuest(Targets[i - 1]);
  }
  return TFBData::FieldByIndex(i);
}

void TFBDataRef::InitRefsPtr(TDevice* dev) {
  if (!Targets) ResizeTargets(RefCount());
  if (Refs.size() < size_t(OwnFieldCount)) Refs.resize(size_t(OwnFieldCount), 0);
  for (int i = 1; i <= OwnFieldCount; ++i) {
    const uint32_t ref = Refs[size_t(i - 1)];
    void* t = nullptr;
    TFB* target = dev && RefField(ref) != 0 ? dev->GetFBByRef(ref) : nullptr;
    if (target) {
      try {
        t = GetRefTarget(i);
      } catch (const std::exception&) {
        ReportFbException("TFBDataRef.InitRefsPtr", this);
        t = nullptr;
      }
      const int type = target->FieldType(RefField(ref));
      // The field takes the target field's type, so a bound field is read and written with the
      // aliased field's type; a type outside dtNone..dtBlock leaves the field's type as it was.
      if (t && type >= dtNone && type <= dtBlock) SetFieldType(i, uint8_t(type));
    }
    Targets[i - 1] = platform::ToGuest(t);
  }
  Bound = 1;
}

TRefInfo* TFBDataRef::RefInfoByIndex(int r) {
  if (r < 1 || r > OwnFieldCount) return nullptr;
  const TFieldInfoFull& d = Infos[size_t(r - 1)];
  // info_ is reused by every call, so a pointer returned earlier now shows the latest reference's
  // description.
  info_ = TRefInfo{};
  info_.Name = d.Name;
  info_.Comment = d.Comment;
  info_.Kind = AccessLevel.load() == 4 ? kAnyField : calc::RefKindOfDataType(d.DataType);
  // A bound field is as editable as the field it stands for.
  uint8_t access = d.AccessKind;
  const uint32_t ref = Refs.size() >= size_t(r) ? Refs[size_t(r - 1)] : 0;
  if (TDevice* dev = RefField(ref) != 0 ? MyDevice() : nullptr)
    if (TFB* target = dev->GetFBByRef(ref))
      if (const TFieldInfoFull* t = target->FieldInfoByIndex(int(RefField(ref)))) access = t->AccessKind;
  info_.ReqKind = (AccessKindFlags(access) & kEditableWhileRunning) ? kOptionalRW : kOptionalRO;
  return &info_;
}

}  // namespace blocks
