/*
 * Runs a ULU's mode machine. RunModes takes the scan's command once, then repeats ModesPass until
 * mode, directive and command settle; each pass picks a mode from the referenced inputs, the
 * internal failure, the interlocks and BaseMode. SetMode records a preferred Man or Auto choice in
 * SaveMode and resets switching or alarms on entry, while StartSwitching and ResetSwitching move
 * the directive Dir against the stable state SSF. PublishState turns the mode and trust modes into
 * State and the two menu masks, and UpdateTravel models the device's position from the last output
 * directive.
 */
#include "blocks/control/ulu.h"

#include <algorithm>
#include <cstring>

#include "blocks/control/exec_place.h"
#include "kolt/base/qvbputil.h"
#include "kolt/block/fbtypes.h"
#include "kolt/block/qvfbutil.h"
#include "kolt/project/device.h"
#include "vante/exceptions.h"

namespace blocks {

using namespace kolt;

// Each table is indexed by the byte value of its field in FieldValueText; each Ids table pairs
// with the texts table of the same length, index for index, for FieldCommandText.
const char* const kUluModeTexts[8] = {"Неисправен",  "Местный",    "Старт",  "Авария",
                                      "Преодоление", "Блокировка", "Ручной", "Автомат"};
const char* const kUluModeIds[8] = {"NotReady", "Loc", "Start", "Alarm", "FMan", "IL", "Man", "Auto"};
const char* const kUluBaseModeTexts[6] = {"Только автомат",          "Только ручное",
                                          "Преимущественно автомат", "Преимущественно ручное",
                                          "Только местное",          "Местное + блокировки"};
const char* const kUluBaseModeIds[6] = {"OnlyAuto", "OnlyMan", "PriorAuto", "PriorMan", "OnlyLoc", "LocIL"};
const char* const kUluSaveModeTexts[5] = {"Неизвестно", "Ручное, но лучше автомат", "Автомат", "Ручное",
                                          "Автомат, но лучше ручное"};
const char* const kUluSaveModeIds[5] = {"Unknown", "PrAu_Man", "PrAu_Auto", "PrMan_Man", "PrMan_Auto"};
const char* const kUluStateTexts[6] = {"Стоянка", "Запуск",        "Работа",
                                       "Останов", "Регулирование", "Рег.пауза"};
const char* const kUluStateIds[6] = {"Stand", "Started", "Run", "Stoped", "RegGo", "RegStop"};

namespace {

// Slots 0..6 are empty, so fields 7..19 index this table directly.
TFieldInfoFull gUluFields[] = {
    {},
    {},
    {},
    {},
    {},
    {},
    {},
    {"CTm", "Контрольное время отработки директивы переключения", 7, 5, dtInteger},
    {"SSF", "Последнее стабильное состояние", 8, 14, dtBoolean},
    {"GS", "Идет переключение", 9, 14, dtBoolean},
    {"Dir", "Текущая директива", 10, 14, dtBoolean},
    {"Tmr", "Последнее время переключения", 11, 14, dtInteger},
    {"Mode", "Текущий режим работы", 12, 14, dtByte},
    {"Alm", "Комплексный признак аварии", 13, 17, dtBoolean},
    {"AlarmNo", "Внутренняя авария", 14, 17, dtByte},
    {"ILP", "Приоритетная блокировка", 15, 1, dtBoolean},
    {"BaseMode", "Ограничения режима работы", 16, 5, dtByte},
    {"SaveMode", "Преимущественный режим работы", 17, 16, dtByte},
    {"EnaForce", "Разрешить преодоления блокировок по командам оператора", 18, 1, dtBoolean},
    {"State", "Текущее состояние", 19, 15, dtByte},
};

// References 1..9, with slot 0 empty; RefInfoByIndex may swap DO0 and DO1 for the descriptors
// below.
TRefInfo gUluRefs[] = {
    {},
    {3, "DO0", "Дискретный выход 0", 0, 0, 7, nullptr},
    {3, "DO1", "Дискретный выход 1", 0, 0, 7, nullptr},
    {2, "LS", "Ключ МПУ", 0, 0, 1, nullptr},
    {2, "RS", "Готовность УЛУ", 0, 0, 2, nullptr},
    {2, "AL_IN", "Внутренний отказ устройства", 0, 0, 1, nullptr},
    {2, "S0", "Состояние датчика 0", 0, 0, 2, nullptr},
    {2, "S1", "Состояние датчика 1", 0, 0, 2, nullptr},
    {6, "IL0", "Останавливающая блокировка", 0, 0, 0, nullptr},
    {6, "IL1", "Запускающая блокировка", 0, 0, 0, nullptr},
};
TRefInfo gDO0Optional{3, "DO0", "Дискретный выход 0", 0, 0, 6, nullptr};
TRefInfo gDO1Optional{3, "DO1", "Дискретный выход 1", 0, 0, 6, nullptr};
TRefInfo gDO1Unused{3, "DO1", "Неиспользуемый выход 1", 0, 0, 11, nullptr};

std::string TableText(const char* const* table, int size, const void* value) {
  // Out of range values give empty text, e.g. a Mode byte of 9 against the eight mode entries.
  const uint8_t v = *static_cast<const uint8_t*>(value);
  return v < size ? table[v] : "";
}

std::string PairText(const void* value, const char* off, const char* on) {
  const uint8_t b = *static_cast<const uint8_t*>(value);
  // Only 0 and 1 have texts; any other byte gives empty text.
  return b == 0 ? off : b == 1 ? on : "";
}

bool OneOf(uint8_t v, std::initializer_list<uint8_t> set) {
  return std::find(set.begin(), set.end(), v) != set.end();
}

}  // namespace

TUlu::TUlu(uint8_t agr, uint16_t pos) : TDoFB(agr, pos) {
  Flags |= fbComplex;
  BaseType = catLowerLevel;
  NFields = kUluFieldCount;
}

// --- fields and references ---

void* TUlu::FieldByIndex(int i) {
  switch (i) {
    case 7: return &CTm;
    case 8: return &SSF;
    case 9: return &GS;
    case 10: return &Dir;
    case 11: return &Tmr;
    case 12: return &Mode;
    case 13: return &Alm;
    case 14: return &AlarmNo;
    case 15: return &ILP;
    case 16: return &BaseMode;
    case 17: return &SaveMode;
    case 18: return &EnaForce;
    case 19: return &State;
    default: return TDoFB::FieldByIndex(i);
  }
}

TFieldInfoFull* TUlu::FieldInfoByIndex(int i) {
  if (i >= 7 && i <= kUluFieldCount) return &gUluFields[i];
  return TDoFB::FieldInfoByIndex(i);
}

bool TUlu::NeverDriven() const {
  // True for base mode OnlyLoc, or when one of references 3..5 has its permit bit (bit r-1, e.g.
  // bit 3 for RS) set and sits in the fixed trust mode shown: LS on, RS off or AL_IN on. The
  // result picks the optional DO0 and DO1 descriptors.
  auto fixed = [this](int r, uint8_t mode) { return GetRefMode(r) == mode && ((PermitBits >> (r - 1)) & 1); };
  return BaseMode == UluBaseMode::OnlyLoc || fixed(3, kTrustOn) || fixed(4, kTrustOff) || fixed(5, kTrustOn);
}

TRefInfo* TUlu::RefInfoByIndex(int r) {
  if (r < 1 || r > 9) return nullptr;
  const bool never = NeverDriven();
  if (r == 1) return never ? &gDO0Optional : &gUluRefs[1];
  if (r == 2) {
    // Only the output kinds okTwoWithFb, okPulseTwo and okBernard use DO1; every other kind shows
    // it as unused.
    if (OutTyp != okTwoWithFb && OutTyp != okPulseTwo && OutTyp != okBernard) return &gDO1Unused;
    return never ? &gDO1Optional : &gUluRefs[2];
  }
  return &gUluRefs[r];
}

void TUlu::InitRefsPtr(TDevice* dev) {
  ZUL_ASSERT(dev != nullptr);
  ZUL_ASSERT(int(Refs.size()) >= RefCount());
  DO0 = static_cast<uint8_t*>(GetRefFieldAddr(dev, Ref(1)));
  DO1 = static_cast<uint8_t*>(GetRefFieldAddr(dev, Ref(2)));
  LS = static_cast<const uint8_t*>(GetRefValueAddr(3, dev));
  RS = static_cast<const uint8_t*>(GetRefValueAddr(4, dev));
  AL_IN = static_cast<const uint8_t*>(GetRefValueAddr(5, dev));
  S0 = static_cast<const uint8_t*>(GetRefValueAddr(6, dev));
  S1 = static_cast<const uint8_t*>(GetRefValueAddr(7, dev));
  IL0 = static_cast<const uint8_t*>(GetRefFieldAddr(dev, Ref(ilRef_)));
  IL1 = static_cast<const uint8_t*>(GetRefFieldAddr(dev, Ref(ilRef_ + 1)));
  // Absent LS and AL_IN read a constant false cell and an absent RS a constant true one, so
  // ModesPass reads them without checks; the interlocks and sensors may stay null and are checked
  // before use.
  if (!LS) LS = ConstFalseCell();
  if (!AL_IN) AL_IN = ConstFalseCell();
  if (!RS) RS = ConstTrueCell();
}

void TUlu::SetFieldValue(int i, const void* value) {
  // While simulation is applied (bit 1 of Sim), a write to field 2 keeps every bit of Sim but bit
  // 0, which comes from the value: Sim 0x13 written with 0 becomes 0x12.
  if (i == 2 && value && (Sim & 2)) {
    int32_t v;
    std::memcpy(&v, value, sizeof v);
    v = (Sim & ~1) | (v & 1);
    TDoFB::SetFieldValue(i, &v);
    return;
  }
  TDoFB::SetFieldValue(i, value);
}

// --- texts ---

uint8_t TUlu::FieldStatus(int i) {
  // Alarm flag: status 6 when set, 1 when clear. Alarm number: 1 with none, 6 while Alm is set,
  // otherwise 4; AlarmText uses this as its severity index.
  if (i == 13) return Alm ? 6 : 1;
  if (i == 14) return AlarmNo == 0 ? 1 : Alm ? 6 : 4;
  return TDoFB::FieldStatus(i);
}

void TUlu::CommandNames(int variant, std::string& text) {
  switch (variant) {
    // The eight names are in the order of the MenuMask bits 0..7 set by PublishState.
    case 0: text = "Автомат;Ручное;Включить;Выключить;В ремонт;Из ремонта;Из местного;Сбросить аварию"; break;
    case 1: text.clear(); break;
    case 2: text = "Auto;Manual;Start;Stop;ToRepair;FromRepair;FromLocal;ClearAlarms"; break;
    default:
      vante::AssertFailed(("TUlu.CommandNames: вариант " + std::to_string(variant)).c_str(), __FILE__,
                          __LINE__);
  }
}

std::string TUlu::FieldValueText(int i, const void* value) {
  if (!value) return TDoFB::FieldValueText(i, value);
  switch (i) {
    case 8:
    case 10:
    case 15: return OnOffText(value);
    case 9:
    case 18: return PairText(value, "Нет", "Да");
    case 13: return PairText(value, "Сброс", "Установка");
    case 12: return TableText(kUluModeTexts, 8, value);
    case 16: return TableText(kUluBaseModeTexts, 6, value);
    case 17: return TableText(kUluSaveModeTexts, 5, value);
    case 19: return TableText(kUluStateTexts, 6, value);
    default: return TDoFB::FieldValueText(i, value);
  }
}

std::string TUlu::FieldCommandText(int i, const void* value) {
  if (value) {
    switch (i) {
      case 12: return TableText(kUluModeIds, 8, value);
      case 16: return TableText(kUluBaseModeIds, 6, value);
      case 17: return TableText(kUluSaveModeIds, 5, value);
      case 19: return TableText(kUluStateIds, 6, value);
      default: break;
    }
  }
  // Fields without an identifier table get the base class's text, not this class's FieldValueText.
  return TDoFB::FieldValueText(i, value);
}

void TUlu::AlarmText(std::string& text) {
  text.clear();
  if (Alm) text = FieldComment(13);
  if (AlarmNo != 0) {
    const uint8_t sev = FieldStatus(14);
    // A severity index of 7 or more falls back to entry 0.
    text =
        JoinLines(text, std::string(kSeverityNames[sev < 7 ? sev : 0]) + ": " + FieldValueText(14, &AlarmNo));
  }
}

void TUlu::CheckSettings(std::string& text) {
  text.clear();
  if (EnaForce && BaseMode == UluBaseMode::LocIL)
    text = FormatText("В %s разрешено преодоление блокировок, что несовместимо с ограничением режима <%s>",
                      DescribeFB(this).c_str(), kUluBaseModeTexts[UluBaseMode::LocIL]);
}

// --- commands ---

void TUlu::UnpackCommand(int) {}

void TUlu::ForwardCommand(int i) {
  // Only commands on field 1 count, and none while the internal failure (AlarmNo 1) holds. Each
  // repair command flips RS trust only from the opposite fixed mode; FromLocal releases a
  // trusted-on LS unless the ULU is NotReady.
  if (i != 1 || AlarmNo == 1) return;
  switch (Command) {
    case UluCmd::ToRepair:
      if (GetRefMode(rsRef_) == kTrustOn) SetRefMode(rsRef_, kTrustOff);
      break;
    case UluCmd::FromRepair:
      if (GetRefMode(rsRef_) == kTrustOff) SetRefMode(rsRef_, kTrustOn);
      break;
    case UluCmd::FromLocal:
      if (Mode != UluMode::NotReady && GetRefMode(lsRef_) == kTrustOn) SetRefMode(lsRef_, kTrustOff);
      break;
    default: break;
  }
}

// --- life cycle ---

void TUlu::Initialize() {
  TDoFB::Initialize();
  // The run starts in Start mode, stable in the state BaseSt gives, with no switching under way.
  Mode = UluMode::Start;
  SetStable(BaseSt != 0, 0);
  Alm = 1;
  ClearAlarms();
  StopTimer(TravelTimer);
  ResetSwitching();
  // State is SSF times 2 plus GS: stable on and idle gives 2, stable off and switching gives 1.
  State = uint8_t((SSF != 0) * 2 + (GS != 0));
}

bool TUlu::ExecutesHere() { return BlockExecutesHere(this); }

// --- switching ---

void TUlu::SetStable(uint8_t state, uint8_t switching) {
  SSF = state != 0;
  GS = switching != 0;
  // While switching, the directive is the opposite of the stable state; at rest it equals it.
  Dir = SSF ^ GS;
}

void TUlu::ResetSwitching() {
  // Clears the outputs and returns the directive to the stable state; LastDir ClrOuts makes
  // UpdateTravel take the position from the sensors.
  Drive(ClrOuts);
  Dir = SSF;
  GS = 0;
  StopTimer(Tmr);
  LastDir = ClrOuts;
}

void TUlu::StartSwitching(uint8_t target, bool force) {
  // Acts when forced or when the target differs from Dir; target 1 gives SSF 0 and Dir 1.
  if (force || DirDiffers(target)) {
    SSF = target == 0;
    GS = 0;
    Dir = target != 0;
  }
}

bool TUlu::DirDiffers(uint8_t target) { return (target != 0) != (Dir != 0); }

void TUlu::OnStartMode() {}

void TUlu::ClearAlarms() {
  Alm = 0;
  AlarmNo = 0;
}

void TUlu::SetAlarm(uint8_t n) {
  // Repeating the current number changes nothing; Alm follows whether the number is nonzero.
  if (n == AlarmNo) return;
  AlarmNo = n;
  Alm = n != 0;
}

// --- modes ---

void TUlu::SetMode(uint8_t m) {
  // An unchanged mode is a no-op. Under PriorAuto or PriorMan, entering Man or Auto stores the
  // choice, e.g. PriorMan plus Auto gives PrMan_Auto. Mode is assigned last, so the entry actions
  // below see the old mode.
  if (m == Mode) return;
  if ((BaseMode == UluBaseMode::PriorAuto || BaseMode == UluBaseMode::PriorMan) &&
      (m == UluMode::Man || m == UluMode::Auto)) {
    const bool priorAuto = BaseMode == UluBaseMode::PriorAuto;
    uint8_t keep = m == UluMode::Auto ? (priorAuto ? UluSaveMode::PrAu_Auto : UluSaveMode::PrMan_Auto)
                                      : (priorAuto ? UluSaveMode::PrAu_Man : UluSaveMode::PrMan_Man);
    // Through SetFieldValue, so that the choice is saved with the settings.
    if (SaveMode != keep) SetFieldValue(17, &keep);
  }
  switch (m) {
    // Entering Auto adopts the current directive as the automatic one, so the switch makes no
    // jump.
    case UluMode::Auto: ADir = Dir; break;
    case UluMode::NotReady:
    case UluMode::Loc:
      ClearAlarms();
      ResetSwitching();
      break;
    case UluMode::Alarm: ResetSwitching(); break;
    case UluMode::Start: OnStartMode(); break;
    default: break;
  }
  Mode = m;
}

uint8_t TUlu::ModeOfSave() const {
  // Unknown or any other saved value leads back to Start.
  switch (SaveMode) {
    case UluSaveMode::PrAu_Man:
    case UluSaveMode::PrMan_Man: return UluMode::Man;
    case UluSaveMode::PrAu_Auto:
    case UluSaveMode::PrMan_Auto: return UluMode::Auto;
    default: return UluMode::Start;
  }
}

void TUlu::PreferredMode() {
  // A saved choice is restored only when it belongs to the current base mode (values 3 and 4 under
  // PriorMan, 1 and 2 under PriorAuto); otherwise byBase gives Auto for OnlyAuto and PriorAuto,
  // Man for OnlyMan and PriorMan, Loc for both local base modes.
  if ((BaseMode == UluBaseMode::PriorMan && OneOf(SaveMode, {3, 4})) ||
      (BaseMode == UluBaseMode::PriorAuto && OneOf(SaveMode, {1, 2}))) {
    SetMode(ModeOfSave());
    return;
  }
  static const uint8_t byBase[6] = {UluMode::Auto, UluMode::Man, UluMode::Auto,
                                    UluMode::Man,  UluMode::Loc, UluMode::Loc};
  ZUL_ASSERT(BaseMode <= 5);
  SetMode(byBase[BaseMode]);
}

void TUlu::RunModes() {
  if (!Ready) {
    StartTimer(TravelTimer);
    ResetTimer(Tmr);
    // Mode is forced to NotReady first, so that SetMode(Start) is not skipped as unchanged and the
    // Start entry action runs.
    Mode = UluMode::NotReady;
    SetMode(UluMode::Start);
    Ready = 1;
  }
  ServicePulse();
  const bool il0 = IL0 && *IL0, il1 = IL1 && *IL1;
  const bool ilActive = il0 || il1;
  // Both interlocks: ILP chooses the target; only IL1: target 1; only IL0: target 0. IL0 and IL1
  // with ILP 0 give 0.
  const uint8_t target = il0 && il1 ? uint8_t(ILP != 0) : uint8_t(il1);
  // The command is taken once and cleared, so the next scan does not see it again; branches
  // consume it by zeroing cmd.
  int32_t cmd = Command;
  Command = 0;
  // Passes until nothing moves. A pass that took the command is followed by another, so that what the
  // command changed (a trust mode) takes effect in the same scan.
  for (int pass = 1;; ++pass) {
    // More than six passes means the modes do not settle, and it fails the assertion.
    ZUL_ASSERT_MSG(pass <= 6, ("TUlu.RunModes: седьмой проход в " + DescribeFB(this)).c_str());
    const uint8_t mode0 = Mode, dir0 = Dir;
    const int32_t cmd0 = cmd;
    ModesPass(cmd, ilActive, target, mode0);
    if (Mode == mode0 && Dir == dir0 && cmd == cmd0) break;
  }
}

void TUlu::ModesPass(int32_t& cmd, bool ilActive, uint8_t target, uint8_t passMode) {
  // The first branch that matches decides the pass. A new internal failure sets alarm 1 and resets
  // switching once; its end clears the alarms.
  const bool ls = *LS != 0, rs = *RS != 0, failed = *AL_IN != 0;
  if (failed && AlarmNo != 1) {
    SetAlarm(1);
    ResetSwitching();
  } else if (!failed && AlarmNo == 1) {
    ClearAlarms();
  }
  const uint8_t pk = ProgramKind.load(std::memory_order_relaxed);
  const bool fromMenu = Mode == UluMode::Alarm || Mode == UluMode::Man || Mode == UluMode::Auto;
  // Start and Stop are accepted in Alarm, Man and Auto, and in FMan and IL only with EnaForce or
  // program kind 1.
  const bool overriding = (Mode == UluMode::FMan || Mode == UluMode::IL) && (EnaForce || pk == 1);

  if (AlarmNo == 1) {
    SetMode(UluMode::NotReady);
    SetAlarm(1);
  } else if (cmd == UluCmd::ClearAlarms) {
    ClearAlarms();
    if (Mode == UluMode::Alarm) SetMode(UluMode::Start);
    cmd = 0;
  } else if (cmd == UluCmd::ToRepair) {
    if (GetRefMode(rsRef_) == kTrustOn) SetRefMode(rsRef_, kTrustOff);
    cmd = 0;
  } else if (cmd == UluCmd::FromRepair) {
    if (GetRefMode(rsRef_) == kTrustOff) SetRefMode(rsRef_, kTrustOn);
    cmd = 0;
  } else if (!rs) {
    SetMode(UluMode::NotReady);
  } else if (cmd == UluCmd::FromLocal) {
    if (GetRefMode(lsRef_) == kTrustOn) SetRefMode(lsRef_, kTrustOff);
    cmd = 0;
  } else if (ilActive && BaseMode == UluBaseMode::LocIL) {
    SetMode(UluMode::IL);
    StartSwitching(target, passMode != UluMode::IL);
  } else if (ls || BaseMode == UluBaseMode::OnlyLoc || BaseMode == UluBaseMode::LocIL) {
    SetMode(UluMode::Loc);
  } else if (Mode == UluMode::Start) {
    ZUL_ASSERT(BaseMode <= 5 && SaveMode <= 4);
    // Leaving Start is left to the virtual LeaveStart; the assertion guards the table indexes it
    // may use.
    LeaveStart();
  } else if ((cmd == UluCmd::Start || cmd == UluCmd::Stop) && (fromMenu || overriding)) {
    ClearAlarms();
    StartSwitching(cmd == UluCmd::Start, true);
    if (Mode == UluMode::Alarm) PreferredMode();
    if (Mode == UluMode::Auto) ADir = Dir;
    // An operator's directive against the interlock's target turns IL into FMan.
    if (Mode == UluMode::IL && (Dir != 0) != (target != 0)) SetMode(UluMode::FMan);
    cmd = 0;
  } else if (cmd == UluCmd::Auto && (Mode == UluMode::Alarm || Mode == UluMode::Man) &&
             OneOf(BaseMode, {0, 2, 3})) {
    ClearAlarms();
    if (Mode == UluMode::Alarm) StartSwitching(Dir, true);
    SetMode(UluMode::Auto);
    cmd = 0;
  } else if (cmd == UluCmd::Manual && (Mode == UluMode::Alarm || Mode == UluMode::Auto) &&
             OneOf(BaseMode, {1, 2, 3})) {
    ClearAlarms();
    SetMode(UluMode::Man);
    cmd = 0;
  } else if (Alm) {
    SetMode(UluMode::Alarm);
  } else if (ilActive && (Mode == UluMode::FMan || Mode == UluMode::IL)) {
    if ((Dir != 0) == (target != 0)) SetMode(UluMode::IL);
    if (Mode == UluMode::IL) StartSwitching(target, false);
  } else if (ilActive && DirDiffers(target)) {
    SetMode(UluMode::IL);
    cmd = 0;
  } else {
    // No input forces a mode: NotReady and Loc go back to Start, Alarm, FMan and IL to the
    // preferred mode, Auto follows ADir and Man holds.
    switch (Mode) {
      case UluMode::NotReady:
      case UluMode::Loc: SetMode(UluMode::Start); break;
      case UluMode::Alarm:
      case UluMode::FMan:
      case UluMode::IL: PreferredMode(); break;
      case UluMode::Auto: StartSwitching(ADir, false); break;
      case UluMode::Man: break;
      default:
        vante::AssertFailed(("TUlu.RunModes: режим " + std::to_string(Mode)).c_str(), __FILE__, __LINE__);
    }
  }
}

void TUlu::PublishState() {
  State = uint8_t((SSF != 0) * 2 + (GS != 0));
  const uint8_t pk = ProgramKind.load(std::memory_order_relaxed);
  const bool alarmOrMan = Mode == UluMode::Alarm || Mode == UluMode::Man;
  const bool forced = Mode == UluMode::FMan || Mode == UluMode::IL;
  uint16_t en = 0;
  // MenuMask bits follow the order of the command names: 0 Auto, 1 Manual, 2-3 Start and Stop, 4
  // ToRepair, 5 FromRepair, 6 FromLocal, 7 ClearAlarms.
  if (alarmOrMan && OneOf(BaseMode, {0, 2, 3})) en |= 1 << 0;
  if ((Mode == UluMode::Alarm || Mode == UluMode::Auto) && OneOf(BaseMode, {1, 2, 3})) en |= 1 << 1;
  if ((pk == 1 && (forced || Mode == UluMode::Auto)) || alarmOrMan || (forced && EnaForce)) en |= 3 << 2;
  if (GetRefMode(rsRef_) == kTrustOn)
    en |= 1 << 4;
  else if (GetRefMode(rsRef_) == kTrustOff)
    en |= 1 << 5;
  if (Mode != UluMode::NotReady && GetRefMode(lsRef_) == kTrustOn) en |= 1 << 6;
  if (Mode == UluMode::Alarm || AlarmNo != 0) en |= 1 << 7;
  MenuMask = en;

  uint16_t sure = 0;
  // In a forced mode one of Start or Stop is marked: IL with Dir 1 marks bit 3, FMan with Dir 1
  // marks bit 2. Alarm and Auto mark both; bits 4..6 are always set.
  if (forced)
    sure = ((Dir != 0) ^ (Mode != UluMode::IL)) ? 1 << 3 : 1 << 2;
  else if (Mode == UluMode::Alarm || Mode == UluMode::Auto)
    sure = 3 << 2;
  SureMenuMask = uint16_t(sure | (7 << 4));
}

// --- simulation and the travel model ---

void TUlu::ApplySimulation() { ApplySimulationModes(kSimTrustSet); }

void TUlu::ApplySimulationModes(uint32_t modes) {
  // Bit 0 of Sim asks for simulation, bit 1 shows it applied, and the higher bits hold the trust
  // modes saved while it is applied.
  const bool wanted = SimulationEnabled.load(std::memory_order_relaxed) && (Sim & 1);
  const bool applied = (Sim & 2) != 0;
  if (wanted == applied) return;
  if (wanted) {
    // Applying saves TrustModes with both low bits set and installs the simulation modes; removing
    // restores them with bits 0 and 1 cleared and keeps the request bit.
    Sim = int32_t(TrustModes | 3u);
    TrustModes = modes;
  } else {
    TrustModes = uint32_t(Sim) & ~3u;
    Sim &= 1;
  }
  Flags |= fbTrustChanged;
  // References are resolved again because the trust modes have changed.
  InitRefsPtr(MyDevice());
}

// One unit per timer unit in either direction.
int64_t TUlu::TravelSpeed(bool) { return 1; }

void TUlu::UpdateTravel() {
  const uint32_t t = TimerElapsed(TravelTimer);
  // The position moves only after more than 5 timer units, by speed times (t + 1), kept within
  // 0..CTm: t = 9, speed 1, from 0 with CTm 100 gives 10.
  if (t <= 5) return;
  const int64_t step = int64_t(t) + 1;
  switch (LastDir) {
    case Set_1:
    case Support_1: TravelPos = int32_t(std::min<int64_t>(TravelPos + TravelSpeed(true) * step, CTm)); break;
    case Set_0:
    case Support_0: TravelPos = int32_t(std::max<int64_t>(TravelPos - TravelSpeed(false) * step, 0)); break;
    case ClrOuts:
      if (Mode == UluMode::NotReady || Mode == UluMode::Loc || Mode == UluMode::Start) {
        // At rest in NotReady, Loc or Start: S0 on, or S1 present and off, gives 0; otherwise a
        // present S0, or S1 on, gives CTm; with neither sensor the position stays.
        if ((S0 && *S0) || (S1 && !*S1))
          TravelPos = 0;
        else if (S0 || (S1 && *S1))
          TravelPos = CTm;
      }
      break;
    default: break;
  }
  // The timer restarts only after an update, so short scans add up until the threshold.
  StartTimer(TravelTimer);
}

}  // namespace blocks
