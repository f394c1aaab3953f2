/*
 * Implements two pneumatic-transport blocks. TPKN copies eleven boolean inputs through references
 * 1-11, raises alarms, and steps a correction of the setpoint from reference 12. TPKN1 drives a
 * single chamber through phases 0-7 (idle, vent, air, load, close load, pressurise, unload, close
 * all), using one phase timer and four valve outputs. In simulation the valves are its own fields
 * and the sensors are produced by the phases. Both blocks resolve their reference pointers in
 * InitRefsPtr before Serve reads them. Each blanks its state on the first Serve pass after Ready
 * is cleared.
 */
#include "blocks/control/chamber_pump.h"

#include "blocks/control/ref_guard.h"
#include "kolt/block/fbtypes.h"
#include "kolt/project/device.h"
#include "vante/exceptions.h"

namespace blocks {

using namespace kolt;

namespace {

constexpr uint8_t akEditor = 1, akTuning = 5, akComputed = 12, akStatus = 14, akAlarm = 17, akTep = 19;
constexpr uint8_t rkDiscreteIn = 2, rkDiscreteOut = 3, rkReal = 11;
constexpr uint8_t rqOptionalRO = 0, rqRequiredRO = 3, rqRequiredRW = 7;

// --- supervisor ---

const char* const kPknInputNames[TPKN::kInputs] = {"HV101", "HV111", "HV102", "HV112", "HV103", "HV113",
                                                   "LSH10", "LSH11", "PSL10", "PSL11", "PSL12"};
const char* const kPknInputTexts[TPKN::kInputs] = {
    "Открыт шибер загрузки камеры 1 ПКН",
    "Открыт шибер загрузки камеры 2 ПКН",
    "Открыт клапан разгрузки камеры 1 ПКН",
    "Открыт клапан разгрузки камеры 2 ПКН",
    "Клапан выпуска воздуха камеры 1 ПКН",
    "Клапан выпуска воздуха камеры 2 ПКН",
    "Сигнал верхнего уровня камеры 1 ПКН",
    "Сигнал верхнего уровня камеры 2 ПКН",
    "Сигнал низкого давления воздуха в камере 1 ПКН",
    "Сигнал низкого давления воздуха в камере 2 ПКН",
    "Сигнал низкого давления воздуха в магистрали перед ПКН",
};
// Indexes into the inputs.
enum { HV101, HV111, HV102, HV112, HV103, HV113, LSH10, LSH11, PSL10, PSL11, PSL12 };

// Built on the first call to Pkn(). Entry 0 of both arrays is unused, so fields and references are
// indexed by their own numbers.
struct PknTables {
  TFieldInfoFull fields[20];
  TRefInfo refs[13];
  PknTables() {
    fields[1] = {"PKNOk", "Состояние ПКН", 1, akStatus, dtBoolean};
    fields[2] = {"Numer", "Количество снижений производительности (на 10%)", 2, akStatus, dtWord};
    for (int k = 0; k < TPKN::kInputs; ++k) {
      // Inputs k = 0-10 become fields 3-13; references 1-11 take the input's name with a "p"
      // suffix.
      fields[3 + k] = {kPknInputNames[k], kPknInputTexts[k], uint8_t(3 + k), akStatus, dtBoolean};
      // The slot comments of the two air-release valves close a brace the field comments do not.
      std::string slot = kPknInputTexts[k];
      if (k == HV103 || k == HV113) slot += "}";
      refs[1 + k] = {rkDiscreteIn, std::string(kPknInputNames[k]) + "p", slot, 0, 0, rqOptionalRO, nullptr};
    }
    fields[14] = {"AL_Low_PSL12", "{Аларм \"низкое давление перед ПКН}", 14, akAlarm, dtBoolean};
    fields[15] = {"AL_PKN1", "Аларм \"Не работает клапан выпуска воздуха камеры 1 ПКН\"", 15, akAlarm,
                  dtBoolean};
    fields[16] = {"AL_PKN2", "Аларм \"Не работает клапан выпуска воздуха камеры 2 ПКН\"", 16, akAlarm,
                  dtBoolean};
    fields[17] = {"AL_TooMuch", "Аларм-про+изводительность слишком велика даже при уменьшении", 17, akAlarm,
                  dtBoolean};
    fields[18] = {"Corr", "Корректирующее воздействие", 18, akComputed, dtReal};
    fields[19] = {"WaitTime", "Выдержка времени для отработки изменения задания", 19, akTuning, dtInteger};
    // Reference 12 is the optional setpoint that the correction steps are taken from.
    refs[12] = {rkReal, "SP", "Задание дозблоку", 0, 0, rqOptionalRO, nullptr};
  }
};
// A function-local static, so the tables are built once and are never torn down during the run.
PknTables& Pkn() {
  static PknTables t;
  return t;
}

// --- single-chamber pump ---

TFieldInfoFull gPkn1Fields[28] = {
    {},
    {},
    {"PKNVolume", "Объем камеры ПКН", 2, akEditor, dtReal},
    {"CementQty", "Произведенное с начала часа количество цемента", 3, akTep, dtReal},
    {"LWorkPressure", "Нижний диапазон рабочего давления сжатого воздуха", 4, akEditor, dtReal},
    {"HWorkPressure", "Верхний диапазон рабочего давления сжатого воздуха", 5, akEditor, dtReal},
    {"CycleMode", "Непрерывная работа насоса", 6, akEditor, dtBoolean},
    {"PSL", "ПКН разгружен", 7, akComputed, dtBoolean},
    {"PSH", "ПКН готов к разгрузке", 8, akComputed, dtBoolean},
    {"LSH", "Камера ПКН заполнена", 9, akComputed, dtBoolean},
    {"Pressure", "Давление сжатого воздуха", 10, akComputed, dtReal},
    {"CementDensity", "Плотность цемента", 11, akComputed, dtReal},
    {"CurPhase", "Текущая фаза работы ПКН", 12, akComputed, dtByte},
    {"SmallPressure", "Давление воздуха в магистрали ниже нормы", 13, akAlarm, dtBoolean},
    {"HighPressure", "Давление воздуха в магистрали выше нормы", 14, akAlarm, dtBoolean},
    {"LSHAlarm", "Отказ датчика верхнего уровня материала в камере ПКН", 15, akAlarm, dtBoolean},
    {"PSHAlarm", "Отказ датчика верхнего уровня давления в камере ПКН", 16, akAlarm, dtBoolean},
    {"PSLAlarm", "Отказ датчика нижнего уровня давления в камере ПКН", 17, akAlarm, dtBoolean},
    {"CementInVlvAlarm", "Отказ клапана подачи цемента", 18, akAlarm, dtBoolean},
    {"MaxTEndLoading", "Максимальное время закрытия задвижки подачи цемента", 19, akTuning, dtInteger},
    {"MaxTLoading", "Максимальное время загрузки камеры ПКН, мсек", 20, akTuning, dtInteger},
    {"MaxTIncPressure", "Максимальное время набора давления в камере ПКН", 21, akTuning, dtInteger},
    {"MaxTUnloading", "Максимальное время выгрузки цемента из камеры ПКН", 22, akTuning, dtInteger},
    {"Sim", "Режим имитации", 23, akEditor, dtWord},
    {"CementInValve", "Клапан подачи цемента открыт", 24, akComputed, dtBoolean},
    {"CementOutValve", "Клапан выгрузки цемента открыт", 25, akComputed, dtBoolean},
    {"AirInValve", "Клапан подачи воздуха открыт", 26, akComputed, dtBoolean},
    {"AirOutValve", "Клапан выпуска воздуха открыт", 27, akComputed, dtBoolean},
};
// Entry 0 is empty. Slots 1-10 follow the order that InitRefsPtr reads them in. The four valve
// outputs are required and writable.
TRefInfo gPkn1Refs[11] = {
    {},
    {rkDiscreteIn, "", "ПКН разгружен", 0, 0, rqRequiredRO, nullptr},
    {rkDiscreteIn, "", "ПКН готов к разгрузке", 0, 0, rqRequiredRO, nullptr},
    {rkDiscreteIn, "", "Камера ПКН заполнена цементом", 0, 0, rqRequiredRO, nullptr},
    {rkReal, "", "Давление в магистрали воздуха", 0, 0, rqOptionalRO, nullptr},
    {rkDiscreteOut, "", "Открытие клапан загрузки цемента", 0, 0, rqRequiredRW, nullptr},
    {rkDiscreteOut, "", "Открытие клапан разгрузки цемента", 0, 0, rqRequiredRW, nullptr},
    {rkDiscreteOut, "", "Открытие клапан подачи воздуха", 0, 0, rqRequiredRW, nullptr},
    {rkDiscreteOut, "", "Открытие клапан выпуска воздуха", 0, 0, rqRequiredRW, nullptr},
    {rkDiscreteIn, "", "Клапан загрузки цемента закрыт", 0, 0, rqOptionalRO, nullptr},
    {rkReal, "", "Плотность цемента", 0, 0, rqRequiredRO, nullptr},
};

// The referenced field's address when it has the boolean type. Every caller checks the pointer for
// null before reading through it.
const uint8_t* BoolIn(TFB* fb, TDevice* dev, int r) {
  return static_cast<const uint8_t*>(TypedRefFieldAddr(fb, dev, fb->Ref(r), {dtBoolean}));
}

}  // namespace

// --- TPKN ---

TPKN::TPKN(uint8_t agr, uint16_t pos) : TFB(agr, pos) {
  BaseType = catLowerLevel;
  SubType = kPknSub;
  NFields = 19;
}

void* TPKN::FieldByIndex(int i) {
  switch (i) {
    case 1: return &PKNOk;
    case 2: return &Numer;
    case 14: return &AL_Low_PSL12;
    case 15: return &AL_PKN1;
    case 16: return &AL_PKN2;
    case 17: return &AL_TooMuch;
    case 18: return &Corr;
    case 19: return &WaitTime;
    default:
      // Fields 3-13 are the copied inputs; for example, field 9 is In[6], LSH10.
      if (i >= 3 && i <= 13) return &In[i - 3];
      return TFB::FieldByIndex(i);
  }
}

TFieldInfoFull* TPKN::FieldInfoByIndex(int i) {
  if (i >= 1 && i <= 19) return &Pkn().fields[i];
  return TFB::FieldInfoByIndex(i);
}

// References 1-12 have descriptors; any other number answers null.
TRefInfo* TPKN::RefInfoByIndex(int r) { return r >= 1 && r <= 12 ? &Pkn().refs[r] : nullptr; }

void TPKN::InitRefsPtr(TDevice* dev) {
  ZUL_ASSERT(dev != nullptr);
  // Input k is read from reference k + 1.
  for (int k = 0; k < kInputs; ++k) InRef[k] = BoolIn(this, dev, k + 1);
  SPRef = RealRef(this, dev, 12);
}

void TPKN::Serve() {
  // The first pass after Ready is cleared blanks the alarms, inputs and correction, but not PKNOk
  // or Numer.
  if (!Ready) {
    AL_Low_PSL12 = AL_PKN1 = AL_PKN2 = 0;
    for (uint8_t& v : In) v = 0;
    Corr = 0;
    Ready = 1;
  }
  for (int k = 0; k < kInputs; ++k)
    if (InRef[k]) In[k] = *InRef[k] != 0;
  // Low line pressure raises its alarm and skips every other check in this pass.
  if (In[PSL12]) {
    AL_Low_PSL12 = 1;
    return;
  }
  AL_Low_PSL12 = 0;
  // An alarm is raised when a chamber's unload valve and air-release valve report the same state.
  AL_PKN1 = In[HV102] == In[HV103];
  AL_PKN2 = In[HV112] == In[HV113];
  // The correction is only revisited when at least one chamber is full and no wait is running.
  if ((!In[LSH10] && !In[LSH11]) || TimerRunning(WaitTimer)) {
    // Once WaitTime ticks have passed, the timer is stopped, so the next such pass evaluates the
    // pump again.
    if (TimerRunning(WaitTimer) && int64_t(TimerElapsed(WaitTimer)) > int64_t(WaitTime)) StopTimer(WaitTimer);
    return;
  }
  // PKNOk changes only when both chambers are full, both pressure signals are set and HV102 is
  // open; it then follows HV112.
  if (In[LSH10] && In[LSH11] && In[PSL10] && In[PSL11] && In[HV102]) PKNOk = In[HV112];
  // Without a setpoint the steps are 0: the count and the alarm still follow the pump.
  const float sp = SPRef ? *SPRef : 0.0f;
  // Each step takes a tenth of the setpoint off and waits. With sp = 50, Corr goes -5, -10, -15,
  // and Numer stops at 3.
  if (!PKNOk && Numer < 3) {
    Corr -= 0.1f * sp;
    ++Numer;
    StartTimer(WaitTimer);
  }
  // Checked after the increment, so reaching the third step raises the alarm in the same pass.
  AL_TooMuch = !PKNOk && Numer == 3;
  // PKNOk is the same for both branches, so a pass either steps down or steps back, never both.
  if (PKNOk && Numer > 0) {
    Corr += 0.1f * sp;
    --Numer;
    StartTimer(WaitTimer);
  }
}

// --- TPKN1 ---

TPKN1::TPKN1(uint8_t agr, uint16_t pos) : TFBCmd(agr, pos) {
  BaseType = catLowerLevel;
  SubType = kPkn1Sub;
  NFields = 27;
}

// ClearRefs only nulls pointers into other blocks; it releases nothing.
TPKN1::~TPKN1() { ClearRefs(); }

void TPKN1::ClearRefs() {
  PSLRef = PSHRef = LSHRef = LoadClosedRef = nullptr;
  PressureRef = DensityRef = nullptr;
  for (uint8_t*& r : ValveRef) r = nullptr;
}

void* TPKN1::FieldByIndex(int i) {
  switch (i) {
    case 2: return &PKNVolume;
    case 3: return &CementQty;
    case 4: return &LWorkPressure;
    case 5: return &HWorkPressure;
    case 6: return &CycleMode;
    case 7: return &PSL;
    case 8: return &PSH;
    case 9: return &LSH;
    case 10: return &Pressure;
    case 11: return &CementDensity;
    case 12: return &CurPhase;
    case 13: return &SmallPressure;
    case 14: return &HighPressure;
    case 15: return &LSHAlarm;
    case 16: return &PSHAlarm;
    case 17: return &PSLAlarm;
    case 18: return &CementInVlvAlarm;
    case 19: return &MaxTEndLoading;
    case 20: return &MaxTLoading;
    case 21: return &MaxTIncPressure;
    case 22: return &MaxTUnloading;
    case 23: return &Sim;
    default:
      if (i >= 24 && i <= 27) return &Valves[i - 24];
      return TFBCmd::FieldByIndex(i);
  }
}

TFieldInfoFull* TPKN1::FieldInfoByIndex(int i) {
  // Entries 0 and 1 are empty, so the table is indexed directly. Field 1 and anything outside 2-27
  // go to TFBCmd.
  if (i >= 2 && i <= 27) return &gPkn1Fields[i];
  return TFBCmd::FieldInfoByIndex(i);
}

// References 1-10 have descriptors; any other number answers null.
TRefInfo* TPKN1::RefInfoByIndex(int r) { return r >= 1 && r <= 10 ? &gPkn1Refs[r] : nullptr; }

void TPKN1::InitRefsPtr(TDevice* dev) {
  ZUL_ASSERT(dev != nullptr);
  PSLRef = BoolIn(this, dev, 1);
  PSHRef = BoolIn(this, dev, 2);
  LSHRef = BoolIn(this, dev, 3);
  PressureRef = RealRef(this, dev, 4);
  for (int v = 0; v < 4; ++v)
    ValveRef[v] = static_cast<uint8_t*>(TypedRefFieldAddr(this, dev, Ref(5 + v), {dtBoolean}));
  LoadClosedRef = BoolIn(this, dev, 9);
  DensityRef = RealRef(this, dev, 10);
}

void TPKN1::CommandNames(int, std::string& text) { text = "Запуск ПКН;Останов ПКН"; }

void TPKN1::InitTepField(int i) {
  // Only the produced cement quantity, field 3, is reset as a TEP field.
  if (i == 3) CementQty = 0;
}

void TPKN1::UnpackCommand(int) {
  switch (Command) {
    case 1:
      // A start is accepted only from idle; a running cycle ignores it.
      if (CurPhase == 0) CurPhase = 1;
      break;
    case 2: Stop(); break;
    default: break;
  }
  // The command is cleared in every case, so each command acts once.
  Command = 0;
}

void TPKN1::Stop() {
  // A pump that is pressurising or unloading finishes its cycle first.
  if (CurPhase < 5) CurPhase = 7;
  StopRequest = 1;
}

void TPKN1::SetValve(Valve v, bool open) {
  if (Sim)
    Valves[v] = open;
  else if (ValveRef[v])
    *ValveRef[v] = open;
}

void TPKN1::ReadInputs() {
  if (Sim) {
    // The middle of the working range keeps both pressure alarms off; the defaults give (4 + 6) /
    // 2 = 5.
    Pressure = (LWorkPressure + HWorkPressure) / 2;
    CementDensity = 1150.0f;
    // In simulation, PSL, PSH and LSH are set only by the phases themselves.
    return;
  }
  if (PSLRef) PSL = *PSLRef != 0;
  if (PSHRef) PSH = *PSHRef != 0;
  if (LSHRef) LSH = *LSHRef != 0;
  if (PressureRef) Pressure = *PressureRef;
  for (int v = 0; v < 4; ++v)
    if (ValveRef[v]) Valves[v] = *ValveRef[v] != 0;
  if (LoadClosedRef) LoadClosed = *LoadClosedRef != 0;
  if (DensityRef) CementDensity = *DensityRef;
}

void TPKN1::Serve() {
  if (!Ready) {
    PSL = PSH = LSH = 0;
    for (uint8_t& v : Valves) v = 0;
    LoadClosed = 1;
    CementDensity = 1.0f;
    // Outside simulation, every resolved valve output is driven closed on the first pass.
    if (!Sim)
      for (uint8_t* out : ValveRef)
        if (out) *out = 0;
    StopRequest = 0;
    CurPhase = 0;
    Ready = 1;
  }
  ReadInputs();
  // Checked on every pass, in every phase, including idle.
  SmallPressure = Pressure < LWorkPressure;
  HighPressure = Pressure > HWorkPressure;
  // A full chamber in any phase up to 3 (idle included) jumps straight to pressurising, but only
  // when the level sensor is resolved and has not failed.
  if (CurPhase <= 3 && LSHRef && LSH && !LSHAlarm) {
    CurPhase = 5;
    // The air-release output is written directly, not through SetValve, and only when it is open
    // and resolved.
    if (Valves[AirOut] && ValveRef[AirOut]) *ValveRef[AirOut] = 0;
  }
  switch (CurPhase) {
    case 0: break;
    case 1:
      CementInVlvAlarm = 0;
      SetValve(CementIn, false);
      SetValve(CementOut, false);
      SetValve(AirIn, false);
      // Closes everything but the air release, to vent the chamber.
      SetValve(AirOut, true);
      CurPhase = 2;
      break;
    case 2:
      if (!TimerRunning(PhaseTimer)) {
        SetValve(AirIn, true);
        StartTimer(PhaseTimer);
      }
      // A fixed limit of 600 timer counts, independent of the tuning fields.
      if (Elapsed() > 600) {
        StopTimer(PhaseTimer);
        CurPhase = 3;
      }
      break;
    case 3:
      CementInVlvAlarm = 0;
      SetValve(AirIn, false);
      // The block's own valve state, not this pass's write, decides whether loading starts.
      // Outside simulation that state is the one read back at the start of the pass.
      if (!Open(CementIn)) {
        SetValve(CementIn, true);
        SetValve(AirOut, true);
        if (LSHRef) LSHAlarm = 0;
        StartTimer(PhaseTimer);
      }
      if (Sim && Elapsed() > 300) LSH = 1;
      if (LSH && (LSHRef || Sim)) {
        CurPhase = 4;
        StopTimer(PhaseTimer);
      } else if (Elapsed() > MaxTLoading / 10) {
        CurPhase = 4;
        StopTimer(PhaseTimer);
        if (LSHRef) LSHAlarm = 1;
      }
      break;
    case 4:
      SetValve(CementIn, false);
      if (!TimerRunning(PhaseTimer)) StartTimer(PhaseTimer);
      if (LoadClosedRef && LoadClosed) {
        CurPhase = 5;
        StopTimer(PhaseTimer);
      } else if (Elapsed() > MaxTEndLoading / 10) {
        StopTimer(PhaseTimer);
        // Without a load-closed input, or in simulation, a timeout is taken as closed. Otherwise
        // the valve alarm is raised and Stop moves the pump to phase 7.
        if (!LoadClosedRef || Sim) {
          CurPhase = 5;
        } else {
          CementInVlvAlarm = 1;
          Stop();
        }
      }
      break;
    case 5:
      PSHAlarm = 0;
      SetValve(AirOut, false);
      if (!Open(AirIn)) {
        SetValve(AirIn, true);
        StartTimer(PhaseTimer);
      }
      // With MaxTIncPressure = 3000, the pump waits up to 300 counts for PSH, then moves on
      // regardless and raises the alarm if PSH never came.
      if (!PSH && Elapsed() <= MaxTIncPressure / 10) break;
      StopTimer(PhaseTimer);
      CurPhase = 6;
      if (!PSH) PSHAlarm = 1;
      break;
    case 6:
      // The first pass in this phase opens the unload valve and starts the timer; later passes
      // wait for PSL.
      if (TimerRunning(PhaseTimer)) {
        if (Sim && Elapsed() > 50) PSL = 1;
        if (!PSL && Elapsed() <= MaxTUnloading / 10) break;
        StopTimer(PhaseTimer);
        CurPhase = 7;
        // One chamber load is counted per unload, volume × density. With the defaults 1.5 × 1150
        // in simulation, that is 1725.
        CementQty += PKNVolume * CementDensity;
        if (!PSL) PSLAlarm = 1;
      } else {
        if (Sim) LSH = 0;
        PSLAlarm = 0;
        if (!Open(CementOut)) {
          SetValve(CementOut, true);
          StartTimer(PhaseTimer);
        }
      }
      break;
    case 7:
      SetValve(CementIn, false);
      SetValve(CementOut, false);
      SetValve(AirIn, false);
      SetValve(AirOut, false);
      // Continuous mode reloads at phase 3, skipping the venting of phases 1-2. A stop request or
      // single-cycle mode returns to idle.
      CurPhase = !CycleMode || StopRequest ? 0 : 3;
      StopRequest = 0;
      break;
    default: break;
  }
}

}  // namespace blocks
