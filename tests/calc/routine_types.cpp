#include "calc/routine_types.h"

#include <mutex>
#include <string>

#include "calc/routines/group_owners.h"
#include "kolt/block/fbtypes.h"
#include "kolt/block/qvfbutil.h"
#include "kolt/project/device.h"

namespace calc::testing {

using kolt::TFieldInfoFull;

TMechanismStandIn::TMechanismStandIn(uint8_t agr, uint16_t pos, uint16_t sub) : TFB(agr, pos) {
  BaseType = kolt::catLowerLevel;
  SubType = sub;
  NFields = kFieldCount;
}

// Field 2 goes to Other[0], fields 4-7 to Other[1..4], and fields 10-11 to Other[5..6]; field 10
// gives Other[5]. Indexes outside 1..12 fall through to the base class.
void* TMechanismStandIn::FieldByIndex(int i) {
  switch (i) {
    case fCmd: return &Cmd;
    case fADir: return &ADir;
    case fSSF: return &SSF;
    case fGS: return &GS;
    case fMode: return &Mode;
    case 2: return &Other[0];
    default:
      return i >= 4 && i <= 11 && i != 8 && i != 9 ? &Other[i < 8 ? i - 3 : i - 5] : TFB::FieldByIndex(i);
  }
}

TFieldInfoFull* TMechanismStandIn::FieldInfoByIndex(int i) {
  // Built on the first call. Entries 1..12 start as integer fields F<k>, the five named fields
  // then replace theirs, and entry 0 stays unused.
  static std::vector<TFieldInfoFull> infos = [] {
    std::vector<TFieldInfoFull> v(kFieldCount + 1);
    for (int k = 1; k <= kFieldCount; ++k)
      v[size_t(k)] = {"F" + std::to_string(k), "", uint8_t(k), 20, kolt::dtInteger};
    v[fCmd] = {"Cmd", "Команда", fCmd, 20, kolt::dtInteger};
    v[fADir] = {"ADir", "Директива в автомате", fADir, 20, kolt::dtBoolean};
    v[fSSF] = {"SSF", "Состояние", fSSF, 20, kolt::dtBoolean};
    v[fGS] = {"GS", "Переключается", fGS, 20, kolt::dtBoolean};
    v[fMode] = {"Mode", "Режим", fMode, 20, kolt::dtByte};
    return v;
  }();
  return i >= 1 && i <= kFieldCount ? &infos[size_t(i)] : TFB::FieldInfoByIndex(i);
}

kolt::TRefInfo* TMechanismStandIn::RefInfoByIndex(int r) {
  static kolt::TRefInfo signal{6, "Signal", "Сигнал", 0, 0, 1, nullptr};
  return r >= 1 && r <= 3 ? &signal : nullptr;
}

TGroupModeStandIn::TGroupModeStandIn(uint8_t agr, uint16_t pos) : TFB(agr, pos) {
  BaseType = kolt::catCalculator;
  SubType = kSub;
  NFields = 13;
}

void* TGroupModeStandIn::FieldByIndex(int i) {
  return i >= 1 && i <= 13 ? &States[i - 1] : TFB::FieldByIndex(i);
}

TFieldInfoFull* TGroupModeStandIn::FieldInfoByIndex(int i) {
  static std::vector<TFieldInfoFull> infos = [] {
    std::vector<TFieldInfoFull> v(14);
    for (int k = 1; k <= 13; ++k)
      v[size_t(k)] = {"S" + std::to_string(k), "", uint8_t(k), 14, kolt::dtBoolean};
    // Index 12 is field 12, the group's OnState.
    v[12].Name = "OnState";
    return v;
  }();
  return i >= 1 && i <= 13 ? &infos[size_t(i)] : TFB::FieldInfoByIndex(i);
}

kolt::TRefInfo* TGroupModeStandIn::RefInfoByIndex(int r) {
  static kolt::TRefInfo member{1, "", "УЛУ", 0, 0, 3, nullptr};
  // One shared info record serves every existing reference; an index past the current Refs size
  // answers null.
  return r >= 1 && r <= RefCount() ? &member : nullptr;
}

namespace {

// Each reference becomes one member. The member's block is what the reference resolves to on the
// owner's device, or null without a device. Its needed state is false when Needed is shorter than
// Refs.
std::vector<GroupMember> Members(kolt::TFB* owner) {
  auto* g = static_cast<TGroupModeStandIn*>(owner);
  kolt::TDevice* dev = g->MyDevice();
  std::vector<GroupMember> out;
  for (size_t k = 0; k < g->Refs.size(); ++k)
    out.push_back({dev ? dev->GetFBByRef(g->Refs[k]) : nullptr, k < g->Needed.size() && g->Needed[k]});
  return out;
}

}  // namespace

void RegisterRoutineTestTypes() {
  static std::once_flag once;
  // call_once keeps the class records, group entries and group owner from being registered twice
  // when several fixtures call this.
  std::call_once(once, [] {
    using kolt::CreateFbOf;
    using kolt::TFbClassRec;
    using M = TMechanismStandIn;
    static TFbClassRec types[] = {
        {&CreateFbOf<TMechanismOf<M::kUluSub>>, kolt::catLowerLevel, M::kUluSub, 0, 0, nullptr},
        {&CreateFbOf<TMechanismOf<M::kPulseSub>>, kolt::catLowerLevel, M::kPulseSub, 0, 0, nullptr},
        {&CreateFbOf<TMechanismOf<M::kValveSub>>, kolt::catLowerLevel, M::kValveSub, 0, 0, nullptr},
        {&CreateFbOf<TGroupModeStandIn>, kolt::catCalculator, TGroupModeStandIn::kSub, 0, 0, nullptr},
    };
    for (TFbClassRec& rec : types) kolt::RegisterFbClass(rec);
    kolt::AddGroupEntry(kolt::catLowerLevel, M::kUluSub, 2);
    kolt::AddGroupEntry(kolt::catLowerLevel, M::kUluSub, 18);
    kolt::AddGroupEntry(kolt::catLowerLevel, M::kPulseSub, 18);
    kolt::AddGroupEntry(kolt::catPort, 0, 10);
    kolt::AddGroupEntry(kolt::catLink, 0, 10);
    RegisterGroupOwner(kolt::catCalculator, TGroupModeStandIn::kSub, 0, Members);
  });
}

}  // namespace calc::testing
