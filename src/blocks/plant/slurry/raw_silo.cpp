/*
 * Runs one raw-slurry basin (vertical, horizontal, agitator or calculated) on every scan. It takes
 * level and volume either from a level meter or from its own flow balance, raises alarms, and
 * steps the fill and sink phases that drive the inlet and outlet valves, the PPS and the
 * homogeniser. State shared with other basins lives in Complex (TBasinLink). The basin sets its
 * RowBit in masks there, adjusts the shared sink rates and raises events. In Serve, Filter and
 * EverySecond set LCur, Vnet and ReadyBits before the alarms, leak control and phase machines read
 * them. Operator commands arrive through UnpackCommand, and SetMenuMask and RebuildStatStr then
 * refresh what the forms show.
 */
#include "blocks/plant/slurry/raw_silo.h"

#include <bit>
#include <cmath>
#include <cstdio>

#include "blocks/control/pls.h"
#include "blocks/control/ref_guard.h"
#include "blocks/control/ulu.h"
#include "blocks/plant/blend/basin_history.h"
#include "kolt/block/fbstring.h"
#include "kolt/block/fbtypes.h"
#include "kolt/project/device.h"
#include "kolt/project/qvproject.h"
#include "vante/codepage.h"
#include "vante/exceptions.h"
#include "vante/log.h"

namespace blocks {

using namespace kolt;

namespace {

#include "blocks/plant/slurry/raw_silo_fields.inc"

// Entry 0 is empty so Ref(1) to Ref(7) index the table directly; RefInfoByIndex accepts only 1 to
// 7.
TRefInfo gRawSiloRefs[] = {
    {},
    {11, "HI", "Показания уровнемера", 0, 0, 0, nullptr},
    {1, "PPS", "ППС", catDiscrete, 3, 0, nullptr},
    {6, "SSL", "Сигнализатор ВГ загрузки", 0, 0, 0, nullptr},
    {1, "VLVIn", "Задвижка, управляющая подачей шлама в бассейн", catLowerLevel, 2, 0, nullptr},
    {1, "VLVOut", "Задвижка, управляющая сливом", catLowerLevel, 2, 0, nullptr},
    {1, "Hmg", "Устройство гомогенизации", catLowerLevel, 0, 0, nullptr},
    {6, "SinkStatus", "Cтатус выгрузки басссейна агитатора", 0, 0, 0, nullptr},
};

// What the table and group views read of a row; the basin has no columns of its own to describe.
const uint8_t kMemberDescriptor[4] = {18, 0, 0, 0};

// Measured in TimerElapsed ticks. Serve waits this long after Ready before it trusts the meter and
// the valve states.
constexpr int kStartDelayTicks = 100;
constexpr const char* kAssertFile = "KOLT\\RawSilo";

// Arithmetic is done in long double and narrowed to single precision once, here.
float Single(long double v) { return float(v); }

}  // namespace

const char* const kBasinStepTexts[25] = {"Неопределенное состояние",
                                         "Ожидание",
                                         "Начало загрузки ",
                                         "Открытие затворов загрузки",
                                         "Ожидание открытия впускной задвижки",
                                         "Заполнение до уровня гомогенезации",
                                         "Заполнение",
                                         "Окончание заполнения",
                                         "Закрытие задвижки загрузки бассейна",
                                         "Ожидание закрытия затвора загрузки",
                                         "Ожидание выключения устройства гомогенезации",
                                         "Ожидание закрытия задвижки выгрузки ВБ",
                                         "Начало выгрузки",
                                         "Начало открытия задвижки выгрузки",
                                         "Ожидание включения Сигнализации выгрузки",
                                         "Ожидание открытия задвижки выгрузки",
                                         "Выгрузка",
                                         "Ожидание выгрузки необходимой дозы",
                                         "Прекращение выгрузки",
                                         "Ожидание выключения Сигнализации выгрузки",
                                         "Закрытие задвижки выгрузки",
                                         "Ожидание открытия горизонтального бассейна",
                                         "Ожидание закрытия впускной задвижки",
                                         "Выпускная задвижка горизонтального бассейна закрыта",
                                         "Затвор выгрузки вертикального бассейна закрыт"};

// The number of basins in a mask, one bit per row.
int TBasinLink::Count(uint16_t mask) { return std::popcount(mask); }

TRawSilo* TBasinLink::RowOfBit(uint16_t bit) const {
  // Only a mask with exactly one bit names a row. The bit's position is the row index, so 0x0008
  // gives Rows[3]. Zero bits, several bits or a position past Rows give null.
  if (std::popcount(bit) != 1) return nullptr;
  const size_t row = size_t(std::countr_zero(bit));
  return row < Rows.size() ? Rows[row] : nullptr;
}

TRawSilo::TRawSilo(uint8_t agr, uint16_t pos) : TFBCmd(agr, pos) {
  BaseType = kRawSiloBase;
  SubType = kRawSiloSub;
  // Matches the highest index FieldByIndex serves, 82.
  NFields = 82;
  // StatStr starts as the eight blanks StatText builds on.
  StrSet(StatStr, "        ");
}

TRawSilo::~TRawSilo() {
  // Each string handle the block owns is released.
  for (uint32_t* cell : {&StatStr, &EngName, &DateStart, &DateEnd, &DateGBStartSink, &DateGBEndSink})
    StrClear(*cell);
}

void* TRawSilo::FieldByIndex(int i) {
  switch (i) {
    case 2: return &Sim;
    case 3: return &D;
    case 4: return &Hbas;
    case 5: return &Vcon;
    case 6: return &LLB;
    case 7: return &Lhmg;
    case 8: return &Ltube;
    case 9: return &WrongGBOpening;
    case 10: return &VO;
    case 11: return &DLest;
    case 12: return &DLLB;
    case 13: return &DLcntHB;
    case 14: return &CloseLag;
    case 15: return &DVSink;
    case 16: return &Repair;
    case 17: return &IsLA;
    case 18: return &IsLS;
    case 19: return &BasType;
    case 20: return &ProbesFixed;
    case 21: return &VDoseReal;
    case 22: return &DVcur;
    case 23: return &DLcnt;
    case 24: return &LCalc;
    case 25: return &LCur;
    case 26: return &StatStr;
    case 27: return &ReadyBits;
    case 28: return &Vnet;
    case 29: return &Vmax;
    case 30: return &VDose;
    case 31: return &VStop;
    case 32: return &Step;
    // The order of the Chem slots differs from the field order. Field 46 is PPP, not a Chem slot.
    case 33: return &Chem[chCa];
    case 34: return &Chem[chFe];
    case 35: return &Chem[chSi];
    case 36: return &Chem[chAl];
    case 37: return &Chem[chMg];
    case 38: return &Chem[chS];
    case 39: return &Chem[chK];
    case 40: return &Chem[chKh];
    case 41: return &Chem[chP];
    case 42: return &Chem[chN];
    case 43: return &Chem[chHumidity];
    case 44: return &Chem[chMinCriterion];
    case 45: return &Chem[chDensity];
    case 46: return &PPP;
    case 47: return &Chem[chMaxX];
    case 48: return &Hman;
    case 49: return &ALeak;
    case 50: return &AVHH;
    case 51: return &AVCHH;
    case 52: return &ALSLA;
    case 53: return &BasState;
    case 54: return &Chem[chMinVolume];
    case 55: return &HmState;
    case 56: return &LeakCtrlTime;
    case 57: return &LPrecTimeAgo;
    case 58: return &KnownLeak;
    case 59: return &StopVol;
    case 60: return &PassingMode;
    case 61: return &AVCHCPLX;
    case 62: return &CanAcceptSludge;
    case 63: return &GlobalId;
    case 64: return &StableMeasureZone;
    case 65: return &TowerDiam;
    case 66: return &EngName;
    case 67: return &DCon;
    case 68: return &HMGCloseDelay;
    case 69: return &CLF;
    case 70: return &TCLF;
    case 71: return &DL_OK;
    case 72: return &OutVBVolume;
    case 73: return &FillingDone;
    case 74: return &SunkGBVolume;
    case 75: return &GbSinkDone;
    case 76: return &AdvSinkState;
    case 77: return &DateStart;
    case 78: return &DateEnd;
    case 79: return &DestSilo;
    case 80: return &DosingDone;
    case 81: return &DateGBStartSink;
    case 82: return &DateGBEndSink;
    default: return TFBCmd::FieldByIndex(i);
  }
}

TFieldInfoFull* TRawSilo::FieldInfoByIndex(int i) {
  // Fields 2 to 82 map to gRawSiloFields[i - 2].
  if (i >= 2 && i <= 82) return &gRawSiloFields[i - 2];
  return TFBCmd::FieldInfoByIndex(i);
}

TRefInfo* TRawSilo::RefInfoByIndex(int r) { return r >= 1 && r <= 7 ? &gRawSiloRefs[r] : nullptr; }

void TRawSilo::InitFieldState(int i) {
  TFBCmd::InitFieldState(i);
  // Field i's state lives at FieldStates[i - 1], so i must be at least 1 and at most the size.
  if (FieldStates.size() < size_t(i) || i < 1) return;
  TFieldState& s = FieldStates[size_t(i - 1)];
  // Hbas, Repair, IsLA and the minimum volume are flagged SendUp; WrongGBOpening and PassingMode
  // are archived.
  if (i == 4 || i == 16 || i == 17 || i == 54) s.SendUp = 1;
  if (i == 9 || i == 60) s.Archive = 1;
}

void TRawSilo::GetMemberKind(uint8_t& kind, void*& p) {
  // Every basin reports kind 18 with the same shared descriptor.
  kind = 18;
  p = const_cast<uint8_t*>(kMemberDescriptor);
}

std::string TRawSilo::FieldValueText(int i, const void* value) {
  // CanAcceptSludge is shown as yes or no rather than as a number.
  if (i == 62 && value) return *static_cast<const uint8_t*>(value) ? "Да" : "Нет";
  return TFBCmd::FieldValueText(i, value);
}

void TRawSilo::InitRefsPtr(TDevice* dev) {
  ZUL_ASSERT(dev != nullptr);
  // Each typed reference gives the referenced field's address. Every reader below checks the
  // pointer for null before use.
  HI = static_cast<const float*>(TypedRefFieldAddr(this, dev, Ref(1), {dtReal}));
  SSL = static_cast<const uint8_t*>(TypedRefFieldAddr(this, dev, Ref(3), {dtBoolean}));
  SinkStatus = static_cast<const uint8_t*>(TypedRefFieldAddr(this, dev, Ref(7), {dtBoolean}));
  // dynamic_cast gives null when the referenced block is of another class, so a wrong reference
  // behaves as no device.
  PPS = Ref(2) ? dynamic_cast<TPls*>(dev->GetFBByRef(Ref(2))) : nullptr;
  Hmg = Ref(6) ? dynamic_cast<TUlu*>(dev->GetFBByRef(Ref(6))) : nullptr;
  VLVIn = VLVOut = nullptr;
  // Only vertical and horizontal basins use the valves. For the others VLVIn and VLVOut stay null,
  // so Open, Closed and Moving all report false.
  if (BasType == btVertical || BasType == btHorizontal) {
    VLVIn = Ref(4) ? dynamic_cast<TUlu*>(dev->GetFBByRef(Ref(4))) : nullptr;
    VLVOut = Ref(5) ? dynamic_cast<TUlu*>(dev->GetFBByRef(Ref(5))) : nullptr;
  }
}

// --- geometry and chemistry ---

TBasinGeometry TRawSilo::Shape() const {
  // A fresh copy is built on every call, so VolumeAt and EmptinessAt never change the block. Hc
  // comes from the Prepare call in Initialize.
  TBasinGeometry g;
  g.D = D;
  g.DCon = DCon;
  g.Hbas = Hbas;
  g.Ltube = Ltube;
  g.TowerDiam = TowerDiam;
  g.Hc = hc_;
  g.Vcon = Vcon;
  return g;
}

float TRawSilo::VolumeAt(float l) const { return Shape().VolumeAt(l); }
float TRawSilo::EmptinessAt(float v) const { return Shape().EmptinessAt(v); }

void TRawSilo::ComputeModuli() {
  // Values are read as long double, and each modulus is 0 when its divisor is near zero. Example:
  // Ca 44, Si 13, Al 3, Fe 2, Mg 1 gives Kh = (44 − 4.95 − 0.7) / 36.4 ≈ 1.054, P = 1.5, N = 13 /
  // 5 = 2.6 and MinX = 34.584 + 1.1 = 35.684.
  const long double ca = Chem[chCa], si = Chem[chSi], al = Chem[chAl], fe = Chem[chFe], mg = Chem[chMg];
  Chem[chKh] = std::fabs(Chem[chSi]) <= 0.0001f ? 0.0f : Single((ca - 1.65L * al - 0.35L * fe) / (2.8L * si));
  Chem[chP] = std::fabs(Chem[chFe]) <= 0.0001f ? 0.0f : Single(al / fe);
  Chem[chN] = al + fe <= 0.0002L ? 0.0f : Single(si / (al + fe));
  Chem[chMinX] = Single(0.786L * ca + 1.1L * mg);
}

void TRawSilo::FixReadiness() {
  // Bits 1 to 3 are set together; SetMenuMask treats the basin as ready only when all three are
  // set.
  ReadyBits |= 0x0E;
  AdvSinkState = 0;
  StatusChanged = true;
}

void TRawSilo::SetDoseInput(float value) {
  if (!Complex) return;
  // The first slot holding this basin decides the outcome; the loop returns there even when that
  // slot has no input.
  for (int slot = 1; slot <= TBasinLink::kDoseSlots; ++slot) {
    if (Complex->DoseSlots[size_t(slot)] != this) continue;
    // Only slots 2-6 have dose inputs; a basin in a later slot has none to write.
    if (slot >= 2 && slot <= 6 && Complex->DoseInputs[size_t(slot)])
      *Complex->DoseInputs[size_t(slot)] = value;
    return;
  }
}

// Only horizontal basins get a History, in Initialize, so other types never have an advance.
bool TRawSilo::HasAdvance() const { return History && History->AdvanceCount() > 0; }

std::string TRawSilo::AdvanceList() const {
  // Builds, for example, "(A,B)" from the advance entries in order. An entry without a basin adds
  // an empty name between the commas.
  if (!HasAdvance()) return {};
  std::string names;
  for (int k = 0; k < History->AdvanceCount(); ++k) {
    const TFB* b = History->AdvanceItems(k).Basin;
    if (k) names += ",";
    names += b ? b->Name : std::string();
  }
  return "(" + names + ")";
}

// --- valves, signal, homogeniser ---

bool TRawSilo::Open(const TUlu* v) const { return v && v->SSF == 1; }
// A null valve is neither open, closed nor moving, so a check such as ClosedSteady is false
// without a valve.
bool TRawSilo::Closed(const TUlu* v) const { return v && v->SSF == 0; }
bool TRawSilo::Moving(const TUlu* v) const { return v && v->GS != 0; }
bool TRawSilo::ClosedSteady(const TUlu* v) const { return Closed(v) && !Moving(v); }

void TRawSilo::Drive(TUlu* v, bool on) {
  // ADir 1 asks the device to open or run, 0 to close or stop. A null device is ignored.
  if (v) v->ADir = on ? 1 : 0;
}

void TRawSilo::SignalPps() {
  if (PPS) PPS->ADir = 1;
}

// The phases hand over to the PPS by setting ADir to 1 and waiting until it reads 0 again. Without
// a PPS this never waits.
bool TRawSilo::PpsDone() const { return !PPS || PPS->ADir == 0; }

void TRawSilo::HmgOn(bool on) { Drive(Hmg, on); }

// Texts are converted from UTF-8 to code page 1251 before they are stored.
void TRawSilo::SetText(uint32_t& cell, const std::string& text) { StrSet(cell, vante::Utf8ToCp1251(text)); }

// --- lifecycle ---

void TRawSilo::Initialize() {
  TBasinGeometry g = Shape();
  // Prepare fills in the cone height and volume that later Shape copies use through hc_ and Vcon.
  g.Prepare();
  hc_ = g.Hc;
  Vcon = g.Vcon;
  // Vmax is the volume at LLB. The available volume is Vmax less the dead volume VO.
  Vmax = VolumeAt(LLB);
  Chem[chAvailableVolume] = Single(static_cast<long double>(Vmax) - VO);
  // Made non-negative because EverySecond compares the absolute level change against it.
  DLLB = std::fabs(DLLB);
  prevLLB_ = LLB;
  if (!IsLA) {
    // Without a meter, the start level is derived from the dead volume VO.
    Vnet = VO;
    LCalc = LCur = EmptinessAt(VO);
  }
  prevIsLA_ = IsLA;
  UseMode = umNotUsed;
  SinkMode = 0;
  StatusChanged = true;
  hmgHeld_ = false;
  VDoseReal = 0;
  // DVSink is in m3/h and is turned into m3 per second. Example: 180 m3/h gives 0.05 per second.
  // The nominal and the adapted rate start equal.
  nominalRate_ = sinkRate_ = Single(static_cast<long double>(DVSink) / 3600);
  const std::string now = GetFBDateTimeText();
  for (uint32_t* cell : {&DateStart, &DateEnd, &DateGBStartSink, &DateGBEndSink}) SetText(*cell, now);
  // The advance history is created once and kept across later Initialize calls.
  if (BasType == btHorizontal && !History) {
    AdvSinkState = 0;
    History = std::make_unique<TBasInfos>();
  }
  startupDone_ = false;
  startTimer_ = filterTimer_ = leakTimer_ = fullTimer_ = hmgTimer_ = 0;
}

void TRawSilo::Serve() {
  // On the first scan after Ready is cleared, only the start timer is armed; the rest of Serve
  // waits for it.
  if (!TFB::Ready) {
    TFB::Ready = 1;
    StopTimer(leakTimer_);
    leakTimer_ = 0;
    StartTimer(startTimer_);
    startupDone_ = false;
    return;
  }
  if (!startupDone_) {
    if (TimerElapsed(startTimer_) < uint32_t(kStartDelayTicks)) return;
    startupDone_ = true;
    StopTimer(startTimer_);
    // The filter's reference values are seeded with the current level, so the first comparisons
    // see no jump.
    if (IsLA && HI) LCur = *HI;
    raw_ = lastJump_ = lastSignificant_ = LCur;
    hmgRunning_ = Hmg && Hmg->SSF == 1;
    if (BasType == btHorizontal) {
      // prevSinking_ starts false. An outlet already open at start is therefore seen as a sink
      // start on the first horizontal pass.
      sinking_ = Open(VLVOut) || Moving(VLVOut);
      prevSinking_ = false;
    }
  }
  // FillingDone is a pulse that lasts one scan after phase 9 sets it.
  if (FillingDone) FillingDone = 0;
  if (Repair != prevRepair_) {
    prevRepair_ = Repair;
    // A change of Repair tells the complex that its set of ready vertical basins changed.
    if (Complex) Complex->ReadyVBsChanged = true;
    StatusChanged = true;
    RebuildStatStr();
  }
  // Basins under repair, undefined basins and calculated basins only track their level. They skip
  // flows, alarms, leak control and phases.
  if (Repair || BasType == btUndefined || BasType == btCalculated) {
    if (IsLA && HI) {
      LCur = LCalc = *HI;
    } else {
      // When meter use is switched off, the current level carries over into LCalc, so the level
      // does not jump.
      if (IsLA != prevIsLA_) {
        prevIsLA_ = IsLA;
        LCalc = LCur;
      }
      LCur = LCalc;
    }
    if (BasType >= btVertical && BasType <= btAgitator) Vnet = VO;
    SetMenuMask();
    if (StatusChanged) RebuildStatStr();
    return;
  }
  ZUL_ASSERT_MSG(BasType <= btAgitator, kAssertFile);
  // HmState is 0 without a device, 1 while it runs and 2 when it is stopped.
  HmState = !Hmg ? 0 : Hmg->SSF == 1 ? 1 : 2;
  if (BasType == btAgitator) {
    BasState = 3;
  } else if (!VLVIn || !VLVOut) {
    BasState = 0;
  } else {
    const bool in = Open(VLVIn), out = Open(VLVOut);
    // BasState is 1 with only the inlet open, 2 with only the outlet open, 3 with both closed and
    // 4 with both open. Agitators are always 3, and a missing valve gives 0.
    BasState = in && !out ? 1 : !in && out ? 2 : !in && !out ? 3 : 4;
  }
  // In- and outflow, m3/h.
  inflow_ = outflow_ = 0;
  if (Complex) {
    const TBasinLink& c = *Complex;
    switch (BasType) {
      case btVertical:
        // Mill output is shared evenly between the filling vertical basins. Example: VMills 60 and
        // nFillVBs 2 gives 30 each.
        if (Open(VLVIn) && c.nFillVBs > 0) inflow_ = Single(static_cast<long double>(c.VMills) / c.nFillVBs);
        // Outflow counts only above the dead volume and while at least one horizontal basin is
        // filling.
        if (Open(VLVOut) && Vnet > VO && c.FillingGBCount >= 1) outflow_ = DVSink;
        break;
      case btHorizontal:
        if (Open(VLVIn) && c.SinkingCount > 0) inflow_ = c.SinkRateToGB;
        if (Open(VLVOut) && c.StatPumpGBA && Vnet > VO) outflow_ = DVSink;
        break;
      default:
        if (c.StatPumpGBA) inflow_ = c.SinkRateToGBA;
        if (SinkStatus && *SinkStatus && Vnet > VO) outflow_ = DVSink;
        break;
    }
  }
  Filter();
  // DVcur is in m3/h; EverySecond divides it by 3600 when it integrates.
  DVcur = Single(static_cast<long double>(inflow_) - outflow_);
  if (NewSecond) EverySecond();
  // A basin within one unit of its dead volume is forced ready.
  if (VO + 1.0f > Vnet) ReadyBits |= 0x0E;
  AVCHH = LCur < LLB;
  // With the load signal in use, AVHH follows the signal. ALSLA flags the signal being on while
  // the level says otherwise, and any change of it refreshes the status text.
  if (IsLS && SSL) {
    AVHH = *SSL != 0;
    ALSLA = AVHH && !AVCHH;
    if (ALSLA != prevALSLA_) {
      prevALSLA_ = ALSLA;
      StatusChanged = true;
    }
  } else {
    AVHH = AVCHH;
  }
  if (AVHH != prevAVHH_) {
    prevAVHH_ = AVHH;
    if (Complex) {
      // Only a rise to high on a vertical basin raises the event. The AVBH bit follows both edges.
      if (AVHH && BasType == btVertical) Complex->Raise(evNoRoomForGrinding);
      Complex->AVBH = AVHH ? uint16_t(Complex->AVBH | RowBit) : uint16_t(Complex->AVBH & ~RowBit);
    }
  }
  AVCHCPLX = AVHH || AVCHH;
  hmgRunning_ = Hmg && Hmg->SSF == 1;
  // Leak control.
  if (BasType == btVertical || BasType == btHorizontal) {
    // The leak check runs only while the outlet is closed. An outlet that is open or moving stops
    // the timer and clears the alarm.
    if (!VLVOut || !Closed(VLVOut)) {
      StopTimer(leakTimer_);
      leakTimer_ = 0;
      ALeak = 0;
    } else if (TimerRunning(leakTimer_)) {
      // LeakCtrlTime is scaled by 100 into ticks. At the end, ALeak is set when LCur rose by more
      // than KnownLeak since the start. Example: 2.00 to 2.15 with KnownLeak 0.1 raises it.
      if (double(TimerElapsed(leakTimer_)) > double(LeakCtrlTime) * 100) {
        StopTimer(leakTimer_);
        leakTimer_ = 0;
        ALeak = LCur - LPrecTimeAgo > KnownLeak;
      }
    } else {
      StartTimer(leakTimer_);
      // The level at the start of each check period is remembered in LPrecTimeAgo.
      LPrecTimeAgo = LCur;
    }
  }
  if (BasType == btVertical) {
    // The next-for-filling mark ends once the inlet starts opening.
    if (NextForFilling && (Open(VLVIn) || Moving(VLVIn))) {
      NextForFilling = 0;
      StatusChanged = true;
    }
    CanAcceptSludge = Open(VLVIn) && !AVCHCPLX;
    // The air wish is honoured only when the phases do not hold the homogeniser and it is not
    // moving. It is switched on only when LCur is below Lhmg.
    if (!hmgHeld_ && Hmg && Hmg->GS == 0 && (Hmg->SSF == 1) != hmgWish_) {
      if (hmgWish_ && LCur < Lhmg) HmgOn(true);
      if (!hmgWish_) HmgOn(false);
    }
    VerticalPhases();
  } else if (BasType == btHorizontal) {
    // Edges of the outlet state bracket one sink of the horizontal basin. Example: a start volume
    // of 500 and an end volume of 320 give SunkGBVolume 180.
    sinking_ = Open(VLVOut) || Moving(VLVOut);
    if (sinking_ != prevSinking_) {
      prevSinking_ = sinking_;
      if (sinking_) {
        sinkStartVolume_ = Chem[chVolume];
        SetText(DateGBStartSink, GetFBDateTimeText());
      } else {
        SunkGBVolume = Single(static_cast<long double>(sinkStartVolume_) - Chem[chVolume]);
        sinkStartVolume_ = Chem[chVolume];
        SetText(DateGBEndSink, GetFBDateTimeText());
        GbSinkDone = 1;
      }
    }
    HorizontalPhases();
  }
  SetMenuMask();
  if (StatusChanged) RebuildStatStr();
}

void TRawSilo::Filter() {
  // The meter is used only when IsLA is set and the reference resolved.
  const bool meter = IsLA && HI;
  if (!meter) {
    if (IsLA != prevIsLA_) {
      prevIsLA_ = IsLA;
      LCalc = LCur;
    }
    // Without a meter, the balance in EverySecond moves LCalc, and LCur and Vnet follow it once a
    // second.
    if (NewSecond) {
      LCur = LCalc;
      Vnet = VolumeAt(LCalc);
    }
    if (BasType == btVertical && BasState == 1) FullCheck();
    return;
  }
  prevIsLA_ = IsLA;
  // Settings come from the project: compared as doubles, a negative or huge step converts nothing.
  const double step = static_cast<double>(TCLF) * 100;
  if (BasType == btVertical) {
    // A change of BasState restarts the filter, and the next sink step then starts from the
    // nominal rate.
    if (BasState != prevBasState_) {
      prevBasState_ = BasState;
      StopTimer(filterTimer_);
      filterTimer_ = 0;
      filterRestart_ = true;
    }
    switch (BasState) {
      case 1:
        filterTimer_ = 0;
        if (NewSecond) {
          raw_ = *HI;
          // While filling, a reading at or beyond StableMeasureZone is replaced by Hbas.
          LCur = raw_ >= StableMeasureZone ? Hbas : raw_;
          LCalc = LCur;
          Vnet = VolumeAt(LCur);
          estimate_ = Vnet;
        }
        FullCheck();
        break;
      case 2:
        if (!TimerRunning(filterTimer_)) StartTimer(filterTimer_);
        raw_ = *HI;
        // Example: with estimate_ 400 and sinkRate_ 0.05, one second gives 399.95. The estimate
        // never drops below 0.
        if (raw_ >= StableMeasureZone) {
          // The meter is not believed there: the estimate runs down by the sink rate.
          if (NewSecond) {
            filterTimer_ = 0;
            estimate_ = std::max(0.0f, Single(static_cast<long double>(estimate_) - sinkRate_));
            LCur = LCalc = EmptinessAt(estimate_);
            Vnet = estimate_;
          }
        } else if (double(TimerElapsed(filterTimer_)) > step) {
          filterTimer_ = 0;
          const float v = VolumeAt(raw_);
          float rate;
          if (filterRestart_) {
            rate = nominalRate_;
            filterRestart_ = false;
          } else {
            // The measured rate is the volume lost over one step of TCLF seconds.
            rate = TCLF != 0 ? Single((static_cast<long double>(prevStepVolume_) - v) / TCLF) : nominalRate_;
          }
          prevStepVolume_ = v;
          // Example: nominal 0.05, adapted rate 0.05, volume 400 → 399.4 with TCLF 10 gives rate
          // 0.06. The gap of 0.01 is not above 0.05, so with CLF 0.5 the rate becomes 0.055. A gap
          // larger than the nominal rate resets it to nominal.
          if (std::fabs(sinkRate_ - rate) > nominalRate_)
            sinkRate_ = nominalRate_;
          else
            sinkRate_ = Single(sinkRate_ + (static_cast<long double>(rate) - sinkRate_) * CLF);
          LCur = LCalc = raw_;
          Vnet = v;
          estimate_ = v;
        }
        break;
      case 3:
        filterTimer_ = 0;
        if (NewSecond) {
          raw_ = *HI;
          if (raw_ < StableMeasureZone) {
            // Smoothing by CLF, for example 3.0 towards 3.1 with CLF 0.5 gives 3.05. A remaining
            // gap above 0.2 takes the raw reading outright.
            LCur = Single(LCur + (static_cast<long double>(raw_) - LCur) * CLF);
            if (std::fabs(raw_ - LCur) > 0.2f) LCur = raw_;
            LCalc = LCur;
            Vnet = VolumeAt(LCur);
            estimate_ = Vnet;
          }
        }
        break;
      default: break;
    }
    return;
  }
  // Horizontal and agitator basins: a non-linear filter against jumps of the reading.
  if (TimerRunning(filterTimer_)) {
    if (double(TimerElapsed(filterTimer_)) > step) {
      filterTimer_ = 0;
      filterRestart_ = false;
      const float d = Single(static_cast<long double>(raw_) - LCur);
      if (std::fabs(d) < DL_OK) {
        LCur = Single(LCur + static_cast<long double>(d) * CLF);
        LCalc = LCur;
        Vnet = VolumeAt(LCur);
        outOfBand_ = 0;
      } else if (++outOfBand_ >= 10) {
        outOfBand_ = 0;
        lastJump_ = raw_;
        if (DL_OK > 0) {
          LCur = LCalc = raw_;
          Vnet = VolumeAt(raw_);
        }
      }
    }
  } else {
    StartTimer(filterTimer_);
    raw_ = *HI;
  }
}

void TRawSilo::FullCheck() {
  if (!Complex) return;
  // The event is raised when Vnet exceeds Vmax − StopVol (for example above 950 with Vmax 1000 and
  // StopVol 50), this is the only basin in FillMask and the inlet is still. It repeats each
  // FullRepeatTicks while the condition holds.
  if (Vmax - StopVol >= Vnet || TBasinLink::Count(Complex->FillMask) > 1 || Moving(VLVIn)) {
    fullTimer_ = 0;
  } else if (TimerRunning(fullTimer_)) {
    if (TimerElapsed(fullTimer_) > Complex->FullRepeatTicks) fullTimer_ = 0;
  } else {
    StartTimer(fullTimer_);
    Complex->Raise(evChooseNextToLoad);
  }
}

void TRawSilo::EverySecond() {
  // A change of LLB at run time recomputes Vmax and the available volume.
  if (LLB != prevLLB_) {
    prevLLB_ = LLB;
    Vmax = VolumeAt(LLB);
    Chem[chAvailableVolume] = Single(static_cast<long double>(Vmax) - VO);
  }
  // One second of balance: DVcur / 3600 is added to the volume at LCalc, whose negative values
  // count as 0. Example: 36 m3/h adds 0.01 m3.
  LCalc = EmptinessAt(Single(static_cast<long double>(DVcur) / 3600 + std::max(0.0f, VolumeAt(LCalc))));
  Chem[chReserv] = 0;
  // The usable volume above the dead volume, never negative.
  Chem[chVolume] = std::max(0.0f, Single(static_cast<long double>(Vnet) - VO));
  const float d = Single(static_cast<long double>(lastSignificant_) - LCur);
  // A move of more than DLLB from the last significant level clears the steady bit and restarts
  // the count. A fall of LCur also clears the analysis bits and the use mode. The steady bit is
  // set after DLcntHB consecutive seconds within the band.
  if (std::fabs(d) > DLLB) {
    if (d > 0) {
      ReadyBits &= uint8_t(~0x0E);
      UseMode = umNotUsed;
      StatusChanged = true;
    }
    ReadyBits &= uint8_t(~0x01);
    DLcnt = 0;
    lastSignificant_ = LCur;
  } else if (++DLcnt >= int32_t(DLcntHB)) {
    DLcnt = 0;
    ReadyBits |= 0x01;
  }
  auto passing = [&] {
    // Both valves open or moving sets PassingMode. Either valve closed and still clears it, and
    // any other state keeps it. Message 15 is posted on each rising edge.
    if (ClosedSteady(VLVIn) || ClosedSteady(VLVOut))
      PassingMode = 0;
    else if ((Open(VLVIn) || Moving(VLVIn)) && (Open(VLVOut) || Moving(VLVOut)))
      PassingMode = 1;
    if (PassingMode && !prevPassing_) PostMsg(15);
    prevPassing_ = PassingMode;
  };
  if (BasType == btVertical) passing();
  if (BasType == btHorizontal) {
    // Opening the outlet while an advance is pending, or while ready bit 3 is unset, flags a wrong
    // opening. Message 14 is posted on each rising edge.
    if (ClosedSteady(VLVOut))
      WrongGBOpening = 0;
    else if ((Open(VLVOut) || Moving(VLVOut)) && (HasAdvance() || !(ReadyBits & 0x08)))
      WrongGBOpening = 1;
    if (WrongGBOpening && !prevWrongGB_) PostMsg(14);
    prevWrongGB_ = WrongGBOpening;
    passing();
  }
}

// --- phases ---

void TRawSilo::VerticalPhases() {
  switch (Step) {
    case 2:
      // Fill start: the PPS is signalled only if the inlet is closed, and the start volume is kept
      // for filledVolume_.
      if (Closed(VLVIn)) SignalPps();
      fillStartVolume_ = Vnet;
      Step = 3;
      break;
    case 3:
      if (PpsDone()) {
        Drive(VLVIn, true);
        Step = 4;
      }
      break;
    case 4:
      if (Open(VLVIn)) {
        if (Complex) {
          // Once the inlet is open, the basin claims LoadingBit and joins FillMask.
          Complex->LoadingBit = RowBit;
          Complex->FillMask |= RowBit;
        }
        Step = 5;
      }
      break;
    case 5:
      if (LCur < Lhmg) {
        if (Hmg) {
          HmgOn(true);
          hmgHeld_ = true;
        }
        // Set opposite to the current pump state, so step 6 sees a change on its first second and
        // applies it.
        prevPumpFlag_ = !(Complex && Complex->PumpsOn());
        Step = 6;
      }
      break;
    case 6:
      if (NewSecond && Hmg) {
        const bool pumps = Complex && Complex->PumpsOn();
        if (pumps != prevPumpFlag_) {
          prevPumpFlag_ = pumps;
          // Pumps on keeps the homogeniser running and held. Pumps off remembers whether it ran
          // and starts the HMGCloseDelay countdown, scaled by 100 into ticks.
          if (pumps) {
            HmgOn(true);
            hmgHeld_ = true;
            hmgTimer_ = 0;
          } else {
            hmgWish_ = Hmg->SSF == 1;
            hmgTimer_ = 0;
            StartTimer(hmgTimer_);
            hmgHeld_ = false;
          }
        }
        if (TimerRunning(hmgTimer_) && TimerElapsed(hmgTimer_) > uint32_t(HMGCloseDelay) * 100) {
          hmgTimer_ = 0;
          HmgOn(false);
          hmgWish_ = false;
          hmgHeld_ = false;
        }
      }
      break;
    case 7:
      // Fill end runs through steps 7, 8 and 9: signal the PPS, close the inlet after the
      // handover, then account once it is closed.
      if (Open(VLVIn)) SignalPps();
      Step = 8;
      break;
    case 8:
      if (PpsDone()) {
        Drive(VLVIn, false);
        Step = 9;
      }
      break;
    case 9:
      if (Closed(VLVIn)) {
        // Example: a start volume of 300 and Vnet 820 give filledVolume_ 520.
        filledVolume_ = Single(static_cast<long double>(Vnet) - fillStartVolume_);
        FillingDone = 1;
        if (Complex) Complex->FillMask &= uint16_t(~RowBit);
        hmgTimer_ = 0;
        StartTimer(hmgTimer_);
        Step = 10;
      }
      break;
    case 10:
      if (TimerElapsed(hmgTimer_) > uint32_t(HMGCloseDelay) * 100) {
        hmgTimer_ = 0;
        HmgOn(false);
        hmgWish_ = false;
        hmgHeld_ = false;
        Step = 1;
      }
      break;
    case 11:
      // Nothing is accounted until the outlet reads closed.
      if (!Closed(VLVOut)) break;
      if (SinkMode == 0) {
        // Stopped outside a dosing: only this basin's own accounting closes.
        OutVBVolume = Single(static_cast<long double>(DoseStartVolume) - Chem[chVolume]);
        SetText(DateEnd, GetFBDateTimeText());
        VStop = 0;
        VDoseReal = 0;
        StatusChanged = true;
        Step = 24;
        break;
      }
      if (Complex) {
        TBasinLink& c = *Complex;
        // In a dosing, the basin leaves the candidate and sinking sets and takes its DVSink back
        // out of SinkRateToGB. It then closes its entry in the history of the horizontal basin
        // named by GBLoad.
        c.Raise(evDoseDone);
        c.SinkCandidats &= uint16_t(~RowBit);
        c.SinkingVBs &= uint16_t(~RowBit);
        c.SinkingCount = TBasinLink::Count(c.SinkingVBs);
        c.SinkRateToGB = Single(static_cast<long double>(c.SinkRateToGB) - DVSink);
        SinkMode = 0;
        TRawSilo* gb = c.RowOfBit(c.GBLoad);
        // The loading basin must be a single horizontal basin with a history that holds an entry
        // for this basin.
        ZUL_ASSERT_MSG(gb && gb->BasType == btHorizontal && gb->History, kAssertFile);
        TBasInfo* entry = gb->History->FindByBasin(this);
        ZUL_ASSERT_MSG(entry != nullptr, kAssertFile);
        OutVBVolume = Single(static_cast<long double>(DoseStartVolume) - Chem[chVolume]);
        DoseStartVolume = Chem[chVolume];
        entry->EndVolume = Chem[chVolume];
        SetText(DateEnd, GetFBDateTimeText());
        DosingDone = 1;
        entry->SetPrepared(true);
      } else {
        SinkMode = 0;
      }
      VStop = 0;
      VDoseReal = 0;
      StatusChanged = true;
      Step = 24;
      break;
    case 12:
      hmgHeld_ = false;
      hmgWish_ = false;
      // The stop volume is the current volume less the dose, for example 800 − 150 = 650.
      VStop = Single(static_cast<long double>(Vnet) - VDoseReal);
      // The PPS handover happens in step 14 before step 13 opens the outlet.
      SignalPps();
      Step = 14;
      break;
    case 13:
      Drive(VLVOut, true);
      Step = 15;
      break;
    case 14:
      if (PpsDone()) Step = 13;
      break;
    case 15:
      if (Open(VLVOut)) {
        if (Complex) {
          // While sinking, this basin's DVSink counts in the complex's rate towards the horizontal
          // basin, and its bit is in SinkingVBs.
          Complex->SinkRateToGB = Single(static_cast<long double>(Complex->SinkRateToGB) + DVSink);
          Complex->SinkingVBs |= RowBit;
          Complex->SinkingCount = TBasinLink::Count(Complex->SinkingVBs);
        }
        hmgTimer_ = 0;
        HmgOn(false);
        hmgHeld_ = false;
        Step = 16;
      }
      break;
    case 16: Step = 17; break;
    case 17: {
      // Sinking stops CloseLag seconds early. Example: rate 0.05 and CloseLag 20 give a lead of 1
      // m3, so with VStop 650 it stops once Vnet falls below 651.
      const bool reached =
          IsLA ? sinkRate_ * CloseLag + VStop > Vnet : Vnet < VStop + CloseLag * nominalRate_;
      if (reached) {
        if (PPS) PPS->ADir = 1;
        Step = 20;
      }
      break;
    }
    case 20:
      Drive(VLVOut, false);
      // After the outlet close is requested, step 11 waits for it to read closed.
      Step = 11;
      break;
    case 24:
      // An advance sink in progress, state 1, is marked done, state 2.
      if (AdvSinkState == 1) AdvSinkState = 2;
      Step = 1;
      break;
    default: break;
  }
}

void TRawSilo::HorizontalPhases() {
  switch (Step) {
    case 2:
      // Horizontal fill runs through steps 2, 3, 21 and 6. Steps 7, 8 and 22 close it.
      SignalPps();
      Step = 3;
      break;
    case 3:
      if (PpsDone()) {
        Drive(VLVIn, true);
        Step = 21;
      }
      break;
    case 21:
      if (Open(VLVIn)) {
        if (Complex) {
          // The slurry-open event is raised only when the opening did not start from operator
          // command 1.
          if (!openedByOperator_) Complex->Raise(evGBOpenForSlurry);
          Complex->FillingGBs |= RowBit;
          Complex->FillingGBCount = TBasinLink::Count(Complex->FillingGBs);
        }
        openedByOperator_ = false;
        Step = 6;
      }
      break;
    case 7:
      if (Open(VLVIn)) SignalPps();
      Step = 8;
      break;
    case 8:
      if (PpsDone()) {
        Drive(VLVIn, false);
        Step = 22;
      }
      break;
    case 22:
      if (Closed(VLVIn)) {
        if (Complex) {
          Complex->FillingGBs &= uint16_t(~RowBit);
          Complex->FillingGBCount = TBasinLink::Count(Complex->FillingGBs);
        }
        Step = 1;
      }
      break;
    case 12:
      // Horizontal sink runs through steps 12, 14 and 15 and adds its DVSink to SinkRateToGBA. No
      // case here handles 16, so the step stays there until Step is changed outside this switch.
      SignalPps();
      Step = 14;
      break;
    case 14:
      if (PpsDone()) {
        Drive(VLVOut, true);
        Step = 15;
      }
      break;
    case 15:
      if (Open(VLVOut)) {
        if (Complex)
          Complex->SinkRateToGBA = Single(static_cast<long double>(Complex->SinkRateToGBA) + DVSink);
        Step = 16;
      }
      break;
    case 18:
      // Sink stop runs through steps 18, 19 and 23, which remove DVSink from the rate and mark the
      // basin closed.
      if (Open(VLVOut)) SignalPps();
      Step = 19;
      break;
    case 19:
      if (PpsDone()) {
        Drive(VLVOut, false);
        Step = 23;
      }
      break;
    case 23:
      if (Closed(VLVOut)) {
        if (Complex) {
          Complex->SinkRateToGBA = Single(static_cast<long double>(Complex->SinkRateToGBA) - DVSink);
          Complex->GBClosedMask |= RowBit;
          Complex->Raise(evGBClosed);
        }
        GbSinkDone = 1;
        Step = 1;
      }
      break;
    default: break;
  }
}

// --- shifts ---

void TRawSilo::CloseShift(bool atStart) {
  if (!Complex) return;
  // At most one horizontal basin may be loading.
  ZUL_ASSERT_MSG(TBasinLink::Count(Complex->GBLoad) <= 1, kAssertFile);
  const std::string& end = atStart ? Complex->ShiftStartDateTime : Complex->ShiftEndDateTime;
  if (SinkMode != 0) {
    const long double v = Chem[chVolume];
    // A vertical basin counts what left it (start − now), a horizontal one what entered it (now −
    // start). Example: 900 → 600 gives 300. Counting restarts at the current volume.
    OutVBVolume = BasType == btVertical ? Single(DoseStartVolume - v) : Single(v - DoseStartVolume);
    DoseStartVolume = Chem[chVolume];
    SetText(DateEnd, end);
    DosingDone = 1;
  }
  if (BasType == btHorizontal && sinking_) {
    SunkGBVolume = Single(static_cast<long double>(sinkStartVolume_) - Chem[chVolume]);
    sinkStartVolume_ = Chem[chVolume];
    SetText(DateGBEndSink, end);
    GbSinkDone = 1;
  }
}

void TRawSilo::OpenShiftPeriod() {
  if (!Complex) return;
  ZUL_ASSERT_MSG(TBasinLink::Count(Complex->GBLoad) <= 1, kAssertFile);
  const std::string now = GetFBDateTimeText();
  // Activities still running at the shift change get the new period's start stamps.
  if (SinkMode != 0 && (BasType == btVertical || BasType == btHorizontal)) SetText(DateStart, now);
  if (BasType == btHorizontal && sinking_) {
    sinkStartVolume_ = Chem[chVolume];
    SetText(DateGBStartSink, now);
  }
}

// --- commands ---

void TRawSilo::ToggleIsLA() {
  const uint8_t v = IsLA ? 0 : 1;
  // The toggle goes through SetFieldValue for field 17 rather than a direct assignment.
  SetFieldValue(17, &v);
}

void TRawSilo::UnpackCommand(int) {
  const int32_t c = Command;
  // Command is cleared before dispatch. A positive value is a command menu item; a negative one
  // carries a use-mode item in its low byte.
  Command = 0;
  if (c > 0) RunCommand(int(c));
  if (c < 0) UseModeCommand(int(uint32_t(c) & 0xFF));
}

void TRawSilo::RunCommand(int c) {
  auto levelCorrection = [&] {
    // Level correction accepts the last raw reading as the current level and volume.
    LCur = raw_;
    LCalc = LCur;
    Vnet = VolumeAt(LCur);
  };
  switch (BasType) {
    case btVertical:
      switch (c) {
        case 1:
          if (!Complex) return;
          // Feed open and close are requests to the complex through mask bits and events. Without
          // a complex they do nothing.
          Complex->OpenFeedRequests |= RowBit;
          Complex->Raise(evOpenFeed);
          return;
        case 2:
          if (!Complex) return;
          Complex->CloseFeedRequests |= RowBit;
          Complex->Raise(evCloseFeed);
          // Inverted so that step 6 re-evaluates the pumps on its next second.
          prevPumpFlag_ = !Complex->PumpsOn();
          return;
        case 3:
          // Toggles the mark. Setting it is only requested from the complex, and only outside a
          // dosing.
          if (NextForFilling) {
            NextForFilling = 0;
            StatusChanged = true;
          } else if (SinkMode == 0 && Complex) {
            Complex->NextFillRequests |= RowBit;
            Complex->Raise(evNextForFilling);
          }
          return;
        case 4:
          // Outside a dosing the stop ends this basin's own sink only (phase 11 closes its accounting).
          if (Open(VLVOut) && !Moving(VLVOut) &&
              (SinkMode == 0 || (Complex && (Complex->SinkingVBs & RowBit))))
            Step = 20;
          return;
        // The air wish is the opposite of the homogeniser's current running state.
        case 5: hmgWish_ = !hmgRunning_; return;
        case 6: levelCorrection(); return;
        default: return;
      }
    case btHorizontal:
      switch (c) {
        case 1:
          // Opening a horizontal basin for filling needs the outlet closed and still; otherwise
          // message 5 is posted.
          if (ClosedSteady(VLVOut)) {
            Step = 2;
            openedByOperator_ = true;
          } else {
            PostMsg(5);
          }
          return;
        case 2: Step = 7; return;
        case 3:
          // A sink request needs the inlet closed and still, no pending advance and ready bit 3;
          // otherwise message 4 or 13 is posted.
          if (Open(VLVIn) || Moving(VLVIn)) {
            PostMsg(4);
          } else if (!HasAdvance() && (ReadyBits & 0x08)) {
            if (!Complex) return;
            Complex->GBSinkRequests |= RowBit;
            Complex->Raise(evOpenGBForSink);
          } else {
            PostMsg(13);
          }
          return;
        case 4:
          if (!Complex) return;
          Complex->GBStopRequests |= RowBit;
          Complex->Raise(evCloseGB);
          return;
        case 5: levelCorrection(); return;
        default: return;
      }
    case btAgitator:
      if (c == 1) levelCorrection();
      return;
    default: return;
  }
}

void TRawSilo::UseModeCommand(int item) {
  const bool dosed = SinkMode != 0;
  bool accepted = false;
  switch (BasType) {
    case btVertical: {
      // During a dosing only item 4, the meter toggle, is accepted.
      if (dosed && item != 4) return;
      switch (item) {
        case 1:
          SetDoseInput(0);
          UseMode = umNotUsed;
          if (AdvSinkState != 2) AdvSinkState = 0;
          accepted = true;
          break;
        case 2:
        case 3: {
          // A basin already used for an advance sink is refused with message 8. It is refused with
          // message 10 while the chosen horizontal basin still has advance entries.
          if (AdvSinkState == 2) {
            PostMsg(8);
            return;
          }
          TRawSilo* gb = Complex ? Complex->RowOfBit(Complex->ChosenGB) : nullptr;
          if (gb && gb->HasAdvance()) {
            PostMsg(10);
            return;
          }
          // Item 2 offers the whole volume less the reserve as the dose; item 3 sets the dose
          // input to 0.
          SetDoseInput(item == 2 ? Single(static_cast<long double>(Chem[chVolume]) - Chem[chReserv]) : 0.0f);
          ComputeModuli();
          UseMode = item == 2 ? umFull : umInUse;
          accepted = true;
          break;
        }
        case 5:
          if (AdvSinkState == 2) {
            PostMsg(8);
            return;
          }
          // An advance sink offers the full volume and marks state 1.
          SetDoseInput(Single(static_cast<long double>(Chem[chVolume]) - Chem[chReserv]));
          AdvSinkState = 1;
          UseMode = umFull;
          accepted = true;
          break;
        case 4:
          ToggleIsLA();
          accepted = true;
          break;
        default: return;
      }
      break;
    }
    case btHorizontal:
      // During a dosing a horizontal basin accepts only item 3.
      if (dosed && (item == 1 || item == 2)) return;
      switch (item) {
        case 1: {
          // Choosing this basin is refused with message 11 while it has advance entries and any
          // vertical basin is still in use, or full without a running advance sink.
          bool pending = false;
          if (HasAdvance() && Complex)
            for (TRawSilo* row : Complex->Rows)
              if (row && row->BasType == btVertical &&
                  (row->UseMode == umInUse || (row->UseMode == umFull && row->AdvSinkState != 1)))
                pending = true;
          if (pending) {
            PostMsg(11);
            return;
          }
          if (Complex) {
            Complex->Raise(evChooseGB);
            Complex->ChosenGB = RowBit;
          }
          ComputeModuli();
          UseMode = umCorrBas;
          accepted = true;
          break;
        }
        case 2:
          if (Complex) {
            Complex->Raise(evChooseGB);
            Complex->ChosenGB = 0;
          }
          UseMode = umNotUsed;
          accepted = true;
          break;
        case 3:
          ToggleIsLA();
          accepted = true;
          break;
        default: return;
      }
      break;
    case btAgitator:
      if (item != 1) return;
      ToggleIsLA();
      accepted = true;
      break;
    default: return;
  }
  // Any accepted item rebuilds the status text at the end of the next Serve.
  if (accepted) StatusChanged = true;
}

// --- menus, texts, checks ---

void TRawSilo::CommandNames(int variant, std::string& text) {
  static const char* const kCommands[5] = {
      "",
      "Открыть подачу;Закрыть подачу;Следующий на заполнение;Прекратить слив;Воздух(вкл\\выкл);Коррекция "
      "уровня",
      "Открыть подачу;Закрыть подачу;Слив бассейна;Прекратить слив;Коррекция уровня", "Коррекция уровня", ""};
  static const char* const kUseModes[5] = {
      "", "Не использовать;Полный слив;Дозирование;Уровнемер;Слив авансом;",
      "Использовать ;Не использовать;Уровнемер;", "Уровнемер;", "К реализации;Не использовать;"};
  // Variant 1 selects the use-mode menu, any other variant the command menu. Items are separated
  // by ';', and a command's number is its position from 1. Types past btCalculated get no menu.
  text = BasType <= btCalculated ? (variant == 1 ? kUseModes : kCommands)[BasType] : "";
}

void TRawSilo::SetMenuMask() {
  try {
    // Ready means all of bits 1 to 3 are set.
    const bool r = Repair != 0, s = SinkMode != 0, ready = (ReadyBits & 0x0E) == 0x0E;
    uint16_t use = 0, cmd = 0;
    // Bit b of a mask enables menu item b + 1, the number the command arrives with.
    auto bit = [](uint16_t& m, int b, bool on) {
      if (on) m |= uint16_t(1u << b);
    };
    const bool meter = HI && IsLA;
    switch (BasType) {
      case btVertical: {
        bit(use, 0, !r && !s && UseMode != 0);
        bit(use, 1, !r && !s && ready && UseMode != 2 && Vnet > VO);
        bit(use, 2, !r && !s && ready && UseMode != 1 && Vnet > VO);
        bit(use, 3, !r);
        bit(use, 4, !r && BasState == 3 && !s && !(ReadyBits & 0x08));
        // Closing the feed is disabled while the pumps run and at most one vertical basin is
        // filling.
        const bool lastFilling = Complex && Complex->nFillVBs <= 1 && Complex->PumpsOn();
        bit(cmd, 0, !r && !s && BasState == 3);
        bit(cmd, 1, !r && !lastFilling && !s);
        bit(cmd, 2, !r && BasState == 3 && LCur > LLB);
        bit(cmd, 3, !r);
        bit(cmd, 4, !r && Hmg && !hmgHeld_ && LCur < Lhmg);
        bit(cmd, 5, !r && meter);
        break;
      }
      case btHorizontal:
        bit(use, 0, !r && !s && UseMode != 3);
        bit(use, 1, !r && !s && UseMode != 0);
        bit(use, 2, !r);
        bit(cmd, 0, !r);
        bit(cmd, 1, !r);
        bit(cmd, 2, !r && !s && Closed(VLVOut));
        bit(cmd, 3, !r && Open(VLVOut));
        bit(cmd, 4, !r && meter);
        break;
      case btAgitator:
        bit(use, 0, !r);
        bit(cmd, 0, !r && meter);
        break;
      case btCalculated: bit(use, 0, !r); break;
      default: break;
    }
    MenuMask = cmd;
    MenuMaskTabl = use;
    menuRefresh_ = false;
  } catch (const std::exception& e) {
    // On an exception the masks keep their previous values and the error is logged at level 4.
    vante::Log("TRawSilo.SetMenuMask: " + std::string(e.what()) + "  ,TRawSilo.Name = " + Name + " ", 4);
  }
}

std::string TRawSilo::StatText() const {
  std::string s(8, ' ');
  // The characters are: position 0 the use mode ('A' for a full basin in an advance sink), 2 meter
  // use, 3 the load-signal alarm, 5 next for filling, 6 the sink mode and 7 repair. Positions 1
  // and 4 stay blank.
  auto code = [](uint8_t mode) { return mode == 1 ? '%' : mode == 2 ? '#' : mode == 3 ? '&' : ' '; };
  s[0] = UseMode == umFull && AdvSinkState == 1 ? 'A' : code(UseMode);
  s[2] = IsLA ? '*' : ' ';
  s[3] = ALSLA ? '^' : ' ';
  s[5] = BasType == btVertical && NextForFilling ? '$' : ' ';
  s[6] = code(SinkMode);
  s[7] = Repair ? 'R' : ' ';
  return s;
}

void TRawSilo::RebuildStatStr() {
  StrSet(StatStr, StatText());
  // Clearing StatusChanged here means the status text is rebuilt only after the next change.
  StatusChanged = false;
}

const TMsgInfo* TRawSilo::GetMsgInfo(int msg) {
  const bool horizontalOnly =
      msg == 9 || msg == 11 || msg == 13 || msg == 14 || msg == 17 || msg == 18 || msg == 19 || msg == 20;
  const bool verticalOnly = msg == 10 || msg == 16;
  // Messages tied to one basin type assert that type.
  if (horizontalOnly) ZUL_ASSERT_MSG(BasType == btHorizontal, kAssertFile);
  if (verticalOnly) ZUL_ASSERT_MSG(BasType == btVertical, kAssertFile);
  const std::string& n = Name;
  std::string text;
  // Severity is 3 unless a case raises it to 4.
  uint8_t level = 3;
  switch (msg) {
    case 1:
      level = 4;
      text = "Дозировка для бассейна " + n + ", превышает\n\rколичество имеющегося  материала.";
      break;
    case 2:
      level = 4;
      text = "Недопустимая величина уровня мертвого остатка \n\rБассейн " + n + " .";
      break;
    case 3: text = "Бассейн заполнен."; break;
    case 4:
      level = 4;
      text = "Впускная задвижка бассейна " + n + " не закрыта.";
      break;
    case 5:
      level = 4;
      text = "Выпускная задвижка бассейна " + n + " не закрыта.";
      break;
    case 6:
      level = 4;
      text = "Выпускная задвижка " + (VLVOut ? VLVOut->Name : std::string()) + " бассейна " + n +
             " находится в ручном режиме.";
      break;
    case 7: text = "Недостаточный объем бассейна " + n + " ."; break;
    case 8:
      text = "Бассейн " + n +
             " был использован для авансового слива.\n\rДля того что бы бассейн вновь мог быть участником\n\r"
             "дозирования необходимо ввести данные о химическом \n\rсоставе, влажности и плотности "
             "материала,\n\r"
             "использовавшегося ранее.";
      break;
    case 9:
      ZUL_ASSERT_MSG(History != nullptr, kAssertFile);
      text = "Дозирование бассейна " + n +
             " завершено.\n\rДля окончательного персчета данных химического\n\rсостава, необходимо ввести "
             "данные "
             "химического\n\rсостава смеси бассейнов " +
             AdvanceList() + " .";
      break;
    case 10:
      text = "Бассейн " + n +
             " не может быть полностью или\n\rчастично слит, так как не расчитаны \n\rили не введены данные "
             "химического состава\n\rсмеси горизонтального бассейна участника\n\rдозирования.";
      break;
    case 11:
      text =
          "Бассейн " + n +
          " не может быть использован для\n\rпринятия шлама по той причине что, по бассейнам\n\r,сливаемым в "
          "него ранее авансом " +
          AdvanceList() + " не введены \n\rданные химического состава смеси.";
      break;
    case 12: text = "Дозирование бассейна " + n + " завершено."; break;
    case 13:
      text =
          "Нельзя открывать бассейн " + n +
          " на слив\n\rпо причине того, что в нем еще не произведен пересчет\n\rданных химического "
          "состава.Для произведения пересчета,\n\rнеобходимо ввести данные химического состава бассейнов " +
          AdvanceList() + ".";
      break;
    case 14:
      text =
          "Предпринята попытка открытия на слив горизонтального \n\rбассейна " + n +
          ", в котором не рассчитаны или не введены\n\rданные химического состава.Для сохранения целостности "
          "данных\n\rхимического состава бассейна агитатора бассейн должен быть\n\rнемедленно закрыт.";
      break;
    case 15:
      text = "Предпринята попытка открытия второй\n\rзадвижки бассейна " + n +
             ".Задвижка\n\rдолжна быть немедленно закрыта.";
      break;
    case 16: text = "Данные по бассейну " + n + " занесены \n\rв счет авансового слива"; break;
    case 17:
      text =
          "Фиксировать данные химического состава\n\rгоризонтального бассейна можно только\n\rпри "
          "остановленом "
          "дозировании";
      break;
    case 18:
      text = "Все горизонтальные бассейны кроме \n\rбасейна " + n + " должны быть закрыты на подачу";
      break;
    case 19: text = "Бассейн " + n + " открыт на слив"; break;
    case 20: {
      char num[32];
      // Width 8 with two decimals, so 180 becomes "  180.00".
      std::snprintf(num, sizeof num, "%8.2f", double(SunkGBVolume));
      text = "Слив бассейна " + n + " прекращен\r\nслитый объем = " + num;
      break;
    }
    default: return nullptr;
  }
  // The result lives in msg_, so the returned pointer stays valid until the next call overwrites
  // it.
  msg_.Severity = level;
  msg_.Text = text;
  return &msg_;
}

void TRawSilo::CheckSettings(std::string& text) {
  text.clear();
  std::string lines;
  const std::string nl = "\r\n";
  const std::string clf =
      nl + "Значение коэффициента сглаживаня уровня(CLF)должно быть в пределах от 0 до 1 включительно";
  const std::string tclf = nl + "Значение шага фильтрации(TCLF)должно положительной величиной";
  const std::string noOut = nl + "Неопределена ссылка на выпускную задвижку" + nl;
  const std::string noMeter = nl + "Неопределена ссылка на показания уровнемера" + nl;
  auto filterChecks = [&] {
    // CLF is the smoothing weight and must lie in [0, 1]; a negative TCLF is rejected.
    if (CLF < 0 || CLF > 1) lines += clf;
    if (TCLF < 0) lines += tclf;
  };
  switch (BasType) {
    case btUndefined: lines += "Неопределен тип бассейна\r\n"; break;
    case btVertical:
      if (!Ref(4)) lines += "Неопределена ссылка на впускную задвижку\r\n";
      if (!Ref(5)) lines += noOut;
      if (!Ref(1)) lines += nl + "Неопределена ссылка на фильтрованное " + "показание уровнемера" + nl;
      if (!Ref(3)) lines += nl + "Неопределена сылка на дискретный датчик загрузки " + nl;
      if (LLB >= Lhmg)
        lines += nl + "Уровень включения гомогенизации(Lhmg)должен быть больше " +
                 "минимальной пустоты заполнения" + nl;
      filterChecks();
      break;
    case btHorizontal:
      if (!Ref(4)) lines += "Неопределена ссылка на впускную задвижку";
      if (!Ref(5)) lines += noOut;
      if (!Ref(1)) lines += noMeter;
      filterChecks();
      break;
    case btAgitator:
      if (!Ref(7)) lines += "Неопределена ссылка на статус выгрузки бассейна-агитатора";
      if (!Ref(1)) lines += noMeter;
      filterChecks();
      break;
    case btCalculated:
      if (Repair) lines += nl + "Для рассчетного бассейна признак ремонта должен быть сброшен";
      break;
    default: break;
  }
  auto line = [&](const char* t) { lines += nl + t + nl; };
  if (TowerDiam < 0) line("Значение диаметра башни бассейна не должно быть отрицательной величиной");
  if (TowerDiam > D) line("Значение диаметра башни не должно превышать диаметр бассейна");
  const std::string_view eng = StrView(EngName);
  // A name of only blanks counts as missing. Any byte above 191 counts as a Russian letter, since
  // the code page 1251 Cyrillic letters start at 192.
  const size_t first = eng.find_first_not_of(" \t\r\n");
  if (first == std::string_view::npos) {
    line("Неопределено английское название бассейна");
  } else {
    for (unsigned char ch : eng)
      if (ch > 191) {
        line("В английском названии бассейна присутствуют русские символы");
        break;
      }
  }
  if (LeakCtrlTime <= 0) line("Величина времени контроля утечки(LeakCtrlTime)должна быть >0");
  if (KnownLeak <= 0) line("Параметр допустимой утечки (KnownLeak)должен быть >0");
  if (DCon < 0) line("Параметр диаметра основания конуса(DCon) должен быть больше 0");
  if (BasType >= btVertical && BasType <= btAgitator) {
    // The check uses a prepared copy of the geometry, so it changes no field of the block.
    TBasinGeometry g = Shape();
    g.Prepare();
    if (g.VolumeAt(LLB) <= VO)
      line("Значение объема мертвого остатка(VO)должно быть меньше рабочего объема бассейна");
  }
  // Empty text means no problem. Otherwise the full block name comes first, followed by the
  // collected lines.
  if (lines.empty()) return;
  TProject* prj = CurrentProject();
  text = (prj ? prj->GetFullFBName(this, false) : Name) + lines;
}

}  // namespace blocks
