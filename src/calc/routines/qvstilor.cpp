// The group library: starting a group's mechanisms one after the other (routine 15), over the registry
// of group owners.
#include <cstdint>
#include <cstring>
#include <vector>

#include "calc/exec/routine_stubs.h"
#include "calc/routines/group_owners.h"
#include "calc/routines/routine_support.h"
#include "kolt/base/qvbputil.h"
#include "kolt/block/fb.h"
#include "kolt/block/fbtypes.h"
#include "kolt/block/qvfbutil.h"
#include "kolt/procs/qvstproc.h"
#include "kolt/procs/qvstreg.h"
#include "vante/exceptions.h"

namespace calc {

namespace {

// One registered owner type: the block's base type, subtype and modifier, and the function that
// lists its members.
struct Owner {
  uint16_t base, sub, mod;
  GroupMembersFn members;
};

// The registry is a function-local static, so it exists before the first registration no matter
// the order in which statics are initialised.
std::vector<Owner>& Owners() {
  static std::vector<Owner> owners;
  return owners;
}

}  // namespace

// The members function must not be null, and each base/sub/modifier triple may be registered only
// once. Entries are appended in registration order.
void RegisterGroupOwner(uint16_t baseType, uint16_t subType, uint16_t modifier, GroupMembersFn members) {
  ZUL_ASSERT(members != nullptr);
  for (const Owner& o : Owners())
    ZUL_ASSERT_MSG(!(o.base == baseType && o.sub == subType && o.mod == modifier),
                   "a group owner type registered twice");
  Owners().push_back({baseType, subType, modifier, members});
}

// A linear search on the exact triple. The result is null for a null block or a type that no
// registration matched.
GroupMembersFn GroupOwnerOf(const kolt::TFB* fb) {
  if (!fb) return nullptr;
  for (const Owner& o : Owners())
    if (o.base == fb->BaseType && o.sub == fb->SubType && o.mod == fb->Modifier) return o.members;
  return nullptr;
}

namespace routines {

namespace {

using kolt::TFB;

const char* const kModule = "QVSTILOR";
constexpr uint16_t kGroupModeCategory = kolt::catCalculator, kGroupModeSub = 6;
// The ULU's fields this routine reads and writes.
constexpr int kADir = 3, kSSF = 8, kGS = 9, kMode = 12;
constexpr int32_t kModeFault = 0, kModeStarting = 2, kModeAuto = 7;

// Accepts data types from dtBoolean to dtInteger and widens the field to int32. One byte is read
// unsigned; two bytes are sign-extended only for dtSmallint, so 0xFFFE gives -2 for Smallint but
// 65534 for Word. Any other field, or a missing one, throws with an OnMarsh message.
int32_t IntField(TFB* fb, int i) {
  const kolt::TFieldInfoFull* d = fb->FieldInfoByIndex(i);
  const void* p = fb->FieldByIndex(i);
  if (!d || !p || d->DataType < kolt::dtBoolean || d->DataType > kolt::dtInteger)
    throw vante::EZul(
        kolt::FormatText("OnMarsh: %s не УЛУ и не группа (поле %d)", kolt::DescribeFB(fb).c_str(), i));
  switch (kolt::DataTypeSize(d->DataType)) {
    case 1: return *static_cast<const uint8_t*>(p);
    case 2: {
      uint16_t v;
      std::memcpy(&v, p, 2);
      return d->DataType == kolt::dtSmallint ? int16_t(v) : v;
    }
    default: {
      int32_t v;
      std::memcpy(&v, p, 4);
      return v;
    }
  }
}

// A member that is itself a group counts as on when its on-state field is non-zero. A mechanism
// counts as on when its mode is neither fault nor starting, GS is zero, and whether SSF is set
// matches m.Needed.
bool IsOn(const GroupMember& m) {
  if (GroupOwnerOf(m.Block)) return IntField(m.Block, kGroupOnStateField) != 0;
  const int32_t mode = IntField(m.Block, kMode);
  return mode != kModeFault && mode != kModeStarting && IntField(m.Block, kGS) == 0 &&
         (IntField(m.Block, kSSF) != 0) == m.Needed;
}

// Walks the members in list order, skipping null blocks, and stops at the first member that is not
// on. That member is started only if it is a mechanism in automatic mode; a nested group, or a
// mechanism in another mode, stops the walk and nothing is started. Each call starts at most one
// mechanism.
void OnMarsh(platform::Cpu&) {
  TFB* owner = BlockArg(1);
  const GroupMembersFn members = GroupOwnerOf(owner);
  if (!members) throw vante::EZul("OnMarsh: " + kolt::DescribeFB(owner) + " не группа");
  for (const GroupMember& m : members(owner)) {
    if (!m.Block) continue;
    if (IsOn(m)) continue;
    // The first member not on starts, when it is a mechanism in automatic mode.
    if (!GroupOwnerOf(m.Block) && IntField(m.Block, kMode) == kModeAuto) SetIntField(m.Block, kADir, 1);
    return;
  }
}

const kolt::TRefInfo kOnMarsh{0, "OnMarsh", "Запустить по On-карте", 0, 0, 0, nullptr};
const kolt::TRefInfo kGroupMode{1, "GroupMode", "Групповой режим", kGroupModeCategory, kGroupModeSub,
                                0, nullptr};

}  // namespace

void RegisterGroupRoutines() {
  kolt::RegisterSTProc(OnMarsh, 15);
  kolt::RegisterSTFunction(OnMarsh, kModule, {&kOnMarsh, &kGroupMode});
}

}  // namespace routines
}  // namespace calc
