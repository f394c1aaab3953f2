/*
 * Follows a mill's or pump's run signal, counts the seconds it runs, and writes each change of its
 * run state into the basin table complex bound through reference 2. Serve resets the state on the
 * scan after Ready is cleared. On later scans, for types 1 and 2, it copies the signal into XT
 * unless simulation is on, and then calls Report. Report compares XT with Reported, so each change
 * reaches the complex exactly once. Under simulation, commands 1 and 2 set XT instead of the
 * signal.
 */
#include "blocks/plant/slurry/mech_st.h"

#include "blocks/control/ref_guard.h"
#include "kolt/block/fbtypes.h"
#include "kolt/project/device.h"
#include "kolt/project/qvproject.h"
#include "kolt/time/qvtimer.h"
#include "vante/exceptions.h"

namespace blocks {

using namespace kolt;

namespace {

// Field descriptions for indices 2 to 7, kept in that order; FieldInfoByIndex subtracts 2 to reach
// an entry.
TFieldInfoFull gMechFields[] = {
    {"Sim", "Имитация алармов", 2, 5, dtWord},
    {"XT", "Состояние", 3, 14, dtBoolean},
    {"VMill", "Производительность (мкуб/час)", 4, 5, dtReal},
    {"SelfBit", "Бит самоидентификации", 5, 5, dtInteger},
    {"Typ", "Тип:0-неопредлен, 1-мельница, 2-насос", 6, 1, dtByte},
    {"UseTime", "Количество секунд, которое мотор проработал за период вычисления ТЭП", 7, 19, dtReal},
};

// Entry 0 is empty so that references 1 and 2 index the table directly. Reference 2 must point to
// a block of the complex's base and sub type.
TRefInfo gMechRefs[] = {
    {},
    {6, "MechOn", "Датчик работы", 0, 0, 3, nullptr},
    {1, "BC", "Агрегат-менеджер(комплекс бассейнов)", kBasComplexBase, kBasComplexSub, 0, nullptr},
};

bool IsComplex(const TFB* fb) {
  // A null block is never taken for the complex.
  return fb && fb->BaseType == kBasComplexBase && fb->SubType == kBasComplexSub;
}

// A field of the complex, when it has the data type the report writes.
template <class T>
T* ComplexField(TFB* complex, int i, uint8_t type) {
  const TFieldInfoFull* d = complex->FieldInfoByIndex(i);
  // A missing description or a different data type gives null, so Report skips that field rather
  // than writing a value of the wrong width.
  if (!d || d->DataType != type) return nullptr;
  return static_cast<T*>(complex->FieldByIndex(i));
}

}  // namespace

TMechSt::TMechSt(uint8_t agr, uint16_t pos) : TFBCmd(agr, pos) {
  BaseType = kMechStBase;
  SubType = kMechStSub;
  NFields = 7;
}

void* TMechSt::FieldByIndex(int i) {
  switch (i) {
    case 2: return &Sim;
    case 3: return &XT;
    case 4: return &VMill;
    case 5: return &SelfBit;
    case 6: return &Typ;
    case 7: return &UseTime;
    default: return TFBCmd::FieldByIndex(i);
  }
}

TFieldInfoFull* TMechSt::FieldInfoByIndex(int i) {
  if (i >= 2 && i <= 7) return &gMechFields[i - 2];
  return TFBCmd::FieldInfoByIndex(i);
}

// Only references 1 and 2 have descriptions; any other number gives null.
TRefInfo* TMechSt::RefInfoByIndex(int r) { return r >= 1 && r <= 2 ? &gMechRefs[r] : nullptr; }

void TMechSt::InitRefsPtr(TDevice* dev) {
  ZUL_ASSERT(dev != nullptr);
  // The signal must be a boolean field; Serve checks mechOn_ for null before reading it.
  mechOn_ = static_cast<const uint8_t*>(TypedRefFieldAddr(this, dev, Ref(1), {dtBoolean}));
  complex_ = nullptr;
  if (Ref(2) == 0) return;
  TFB* target = dev->GetFBByRef(Ref(2));
  // A reference that resolves to any other kind of block is cleared in the stored references too,
  // so it stays empty afterwards.
  if (IsComplex(target))
    complex_ = target;
  else
    Ref(2) = 0;  // not a basin table complex: the stored reference goes too
}

// Both the kernel's simulation switch and this block's Sim must be non-zero.
bool TMechSt::Simulated() const { return SimulationEnabled.load() != 0 && Sim != 0; }

void TMechSt::CommandNames(int, std::string& text) {
  text = "Выключить в режиме имитации ;Включить в режиме имитации ;";
}

void TMechSt::UnpackCommand(int) {
  // Outside simulation the command is dropped. Command is zeroed on every path so it is never
  // applied twice.
  if (Simulated()) {
    if (Command == 1) XT = 0;
    if (Command == 2) XT = 1;
  }
  Command = 0;
}

void TMechSt::InitTepField(int i) {
  // Only field 7 is reset when a new indicator period begins.
  if (i == 7) UseTime = 0;
}

void TMechSt::Report() {
  // One reported state serves the signal and the simulated path, so that a switch between them
  // never counts the same run twice.
  if (XT == Reported) return;
  // Reported is updated before the complex is checked, so a change seen with no complex bound is
  // consumed and not replayed later.
  Reported = XT;
  if (!complex_) return;
  if (Typ == 1) {
    if (auto* vmills = ComplexField<float>(complex_, kComplexVMills, dtReal))
      *vmills = float(static_cast<long double>(*vmills) + (XT ? VMill : -VMill));
    if (auto* mills = ComplexField<uint8_t>(complex_, kComplexMills, dtByte))
      *mills = XT ? uint8_t(*mills | SelfBit) : uint8_t(*mills & ~SelfBit);
  } else {
    if (auto* pumps = ComplexField<int32_t>(complex_, kComplexPumps, dtInteger))
      *pumps = XT ? (*pumps | SelfBit) : (*pumps & ~SelfBit);
    if (auto* vims = ComplexField<int32_t>(complex_, kComplexVIMs, dtInteger))
      *vims |= 1 << kComplexPumpEvent;
  }
}

void TMechSt::Serve() {
  if (!Ready) {
    // On the first scan after Ready is cleared, XT and Reported are both zeroed, so nothing is
    // reported; the next scan picks up the signal.
    XT = 0;
    Reported = 0;
    Ready = 1;
    return;
  }
  // One second is added per NewSecond while running, so UseTime counts whole seconds.
  if (NewSecond && XT) UseTime += 1;
  switch (Typ) {
    case 0: return;
    case 1:
    case 2:
      // XT is written only when it differs from the signal.
      if (!Simulated() && mechOn_ && (*mechOn_ != 0) != (XT != 0)) XT = *mechOn_ != 0;
      Report();
      return;
    default: ZUL_ASSERT_MSG(false, "Недопустимый тип механизма");
  }
}

void TMechSt::CheckSettings(std::string& text) {
  text.clear();
  // Types 1 and 2 leave text empty, which means no problem. Type 0 and any other value get their
  // own line prefixed by the full block name.
  if (Typ >= 1 && Typ <= 2) return;
  TProject* prj = CurrentProject();
  const std::string name = prj ? prj->GetFullFBName(this, false) : Name;
  if (Typ == 0)
    text = name + "\r\n" + "ФБ " + name + " Неопределенный тип механизма( 0 )";
  else
    text = name + "\r\n" + "Типа механизма может принимать значения ( 0 1 2)";
}

}  // namespace blocks
