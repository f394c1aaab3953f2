/*
 * Implements the three blocks declared in the header. Each exposes its fields and references
 * through index tables, binds reference pointers once in InitRefsPtr and does its work in Serve,
 * which runs on every scan. TAsp moves PV towards SP by ZH codes per TZH ticks and copies PV to an
 * analogue output. TSetD drives a discrete output from a set condition and a reset condition.
 * TDerAP samples a real input or a simulated sine and compares its rate of change with four
 * limits. Setting Ready to 0 makes TAsp and TDerAP restart their timers on the next Serve.
 */
#include "blocks/control/setpoints.h"

#include <cmath>
#include <cstdlib>
#include <numbers>

#include "blocks/control/exec_place.h"
#include "blocks/control/ref_guard.h"
#include "kolt/block/fbstring.h"
#include "kolt/block/fbtypes.h"
#include "kolt/block/qvfbutil.h"
#include "kolt/project/device.h"
#include "vante/exceptions.h"

namespace blocks {

using namespace kolt;

namespace {

constexpr uint8_t akEditor = 1, akEditorSU = 2, akTuning = 5, akTuningSU = 6, akSetpoint = 10, akStatus = 14,
                  akAlarm = 17, akWorkData = 20;
constexpr uint8_t rkDiscreteOut = 3, rkAnalogOut = 5, rkBoolean = 6, rkReal = 11;
constexpr uint8_t rqOptionalRO = 0, rqRequiredRO = 3, rqOptionalRW = 6;

// --- setpoint generator ---

TFieldInfoFull gAspFields[6] = {
    {},
    {"Follow", "TRUE - Режим фильтрации SP (FALSE - пила)", 1, akEditor, dtBoolean},
    {"SP", "Уставка задатчика", 2, akSetpoint, dtWord},
    {"PV", "Текущее значение отработки ", 3, akStatus, dtWord},
    {"ZH", "Шаг изменения текущей уставки выходу ", 4, akTuning, dtWord},
    {"TZH", "Квант времени изменения", 5, akTuning, dtWord},
};
// SP while the generator follows it: working data an operator or a calculator writes.
TFieldInfoFull gAspFollowedSP = {"SP", "Уставка задатчика", 2, akWorkData, dtWord};
// The only reference is an optional analogue output channel, which receives PV on every pass where
// the block executes.
TRefInfo gAspRef{rkAnalogOut, "AOut", "Аналоговый выход", 0, 0, rqOptionalRW, nullptr};

// --- output setter ---

TFieldInfoFull gSetDFields[2] = {
    {"TImp", "Время импульса,в дес мс. 0-бесконечный импульс", 2, akTuning, dtInteger},
    {"Status", "Состояние", 3, akStatus, dtBoolean},
};
// Slot 0 is empty, so RefInfoByIndex uses the reference number as the index. DISet is required;
// DO1 and DIReset are optional.
TRefInfo gSetDRefs[4] = {
    {},
    {rkDiscreteOut, "DO1", "Дискретный выход", 0, 0, rqOptionalRW, nullptr},
    {rkBoolean, "DISet", "Условие установки выхода (ПФ)", 0, 0, rqRequiredRO, nullptr},
    {rkBoolean, "DIReset", "Условие сброса выхода (ПФ)", 0, 0, rqOptionalRO, nullptr},
};

// --- derivative ---

TFieldInfoFull gDerFields[21] = {
    {"XI", "Значение производной,ед\\мс", 2, akStatus, dtReal},
    {"XBMin", "Нижняя критическая граница производной", 3, akTuning, dtReal},
    {"XBMax", "Верхняя критическая граница производной", 4, akTuning, dtReal},
    {"XBL", "Нижняя граница производной", 5, akTuning, dtReal},
    {"XBH", "Верхняя граница производной", 6, akTuning, dtReal},
    {"XBLDiap", "Нижняя граница аналоговой величины", 7, akTuning, dtReal},
    {"XBHDiap", "Верхняя граница аналоговой величины", 8, akTuning, dtReal},
    {"Treg", "Время расчета производной, мс", 9, akTuning, dtInteger},
    {"SumAlarms", "Суммировать или нет алармы", 10, akTuning, dtBoolean},
    {"EU", "Инженерные единицы измерения", 11, akEditorSU, dtString},
    {"FltFmt", "Формат отображения вещественных величин", 12, akTuningSU, dtString},
    {"Sim", "Имитация", 13, akTuning, dtBoolean},
    {"Ampl", "Амплитуда,усл.ед", 14, akTuning, dtReal},
    {"Freq", "Частота,Гц", 15, akTuning, dtReal},
    {"Phase", "Фаза", 16, akTuning, dtReal},
    {"Arg", "Аргумент", 17, akStatus, dtReal},
    {"XAH", "Выход за ВГ", 18, akAlarm, dtBoolean},
    {"XAL", "Выход за НГ", 19, akAlarm, dtBoolean},
    {"XAHH", "Выход за КВГ", 20, akAlarm, dtBoolean},
    {"XALL", "Выход за КНГ", 21, akAlarm, dtBoolean},
    {"DerY", "Оценка точности", 22, akStatus, dtReal},
};
// The required real input, sampled only while Sim is off.
TRefInfo gDerRef{rkReal, "PArg", "Вещественное поле для расчета производной", 0, 0, rqRequiredRO, nullptr};

}  // namespace

// ---- analogue setpoint generator ----

TAsp::TAsp(uint8_t agr, uint16_t pos) : TFB(agr, pos) {
  BaseType = catAnalog;
  SubType = kAspSub;
  NFields = 5;
}

void* TAsp::FieldByIndex(int i) {
  switch (i) {
    case 1: return &Follow;
    case 2: return &SP;
    case 3: return &PV;
    case 4: return &ZH;
    case 5: return &TZH;
    default: return TFB::FieldByIndex(i);
  }
}

TFieldInfoFull* TAsp::FieldInfoByIndex(int i) {
  // While Follow is set, SP is described as working data rather than as a setpoint. The storage
  // behind it stays the same.
  if (i == 2 && Follow) return &gAspFollowedSP;
  // gAspFields has an empty slot 0, so the field number indexes it directly.
  return i >= 1 && i <= 5 ? &gAspFields[i] : TFB::FieldInfoByIndex(i);
}

TRefInfo* TAsp::RefInfoByIndex(int r) { return r == 1 ? &gAspRef : nullptr; }

void TAsp::InitRefsPtr(TDevice* dev) {
  ZUL_ASSERT(dev != nullptr);
  // Only a 16-bit cell takes the code: a word is written as it is, a smallint in offset code.
  out_ = static_cast<uint16_t*>(TypedRefFieldAddr(this, dev, Ref(1), {dtWord, dtSmallint}));
  // This is false when no channel is bound or when the channel is a smallint. In the smallint case
  // Serve writes offset code.
  unsignedOut_ = out_ && RefFieldType(dev, Ref(1)) == dtWord;
}

void TAsp::Serve() {
  // Where the block does not execute, PV and the output keep their values.
  if (!BlockExecutesHere(this)) return;
  if (!Ready) {
    StartTimer(timer_);
    Ready = 1;
    reached_ = false;
  }
  const uint32_t elapsed = TimerElapsed(timer_);
  const uint32_t period = TZH == 0 ? 1 : TZH;  // a period of 0 ticks runs as one of a tick
  if (elapsed >= period) {
    // In follow mode reached_ has no effect, so PV keeps tracking SP whenever SP changes.
    if (!Follow && reached_) {
      PV = 0;  // the sawtooth starts again
      reached_ = false;
    } else {
      // The step is whole periods times ZH. With TZH 150, ZH 5 and 310 elapsed ticks it is 2 * 5 =
      // 10 codes, and the 10 leftover ticks are dropped when the timer restarts below. Going from
      // PV 100 towards SP 200, this gives PV 110.
      const int64_t step = int64_t(elapsed / period) * ZH;
      const int64_t gap = std::llabs(int64_t(SP) - int64_t(PV));
      // With ZH 0, or with a step that would reach or pass SP, PV is set exactly to SP, so it
      // never overshoots. reached_ then lets the sawtooth restart from 0 one period later.
      if (ZH != 0 && step < gap) {
        PV = uint16_t(SP > PV ? PV + step : PV - step);
      } else {
        PV = SP;
        reached_ = true;
      }
    }
    StartTimer(timer_);
  }
  // Offset code flips the top bit, so PV 0 is written as 0x8000 and PV 65535 as 0x7FFF.
  if (out_) *out_ = unsignedOut_ ? PV : uint16_t(PV ^ 0x8000);
}

// ---- discrete output setter ----

TSetD::TSetD(uint8_t agr, uint16_t pos) : TFBCmd(agr, pos) {
  BaseType = catDiscrete;
  SubType = kSetDSub;
  NFields = 3;
  Flags |= fbComplex;
}

void* TSetD::FieldByIndex(int i) {
  switch (i) {
    case 2: return &TImp;
    case 3: return &Status;
    default: return TFBCmd::FieldByIndex(i);
  }
}

TFieldInfoFull* TSetD::FieldInfoByIndex(int i) {
  // Fields 2 and 3 map to table slots 0 and 1. Other numbers are handled by the base class.
  return i >= 2 && i <= 3 ? &gSetDFields[i - 2] : TFBCmd::FieldInfoByIndex(i);
}

TRefInfo* TSetD::RefInfoByIndex(int r) { return r >= 1 && r <= 3 ? &gSetDRefs[r] : nullptr; }

void TSetD::InitRefsPtr(TDevice* dev) {
  ZUL_ASSERT(dev != nullptr);
  do1_ = static_cast<uint8_t*>(TypedRefFieldAddr(this, dev, Ref(1), {dtBoolean}));
  // set_ and reset_ stay null when their condition is unbound, and Serve then skips that
  // condition.
  set_ = static_cast<const uint8_t*>(TypedRefValueAddr(this, dev, 2, {dtBoolean}));
  reset_ = static_cast<const uint8_t*>(TypedRefValueAddr(this, dev, 3, {dtBoolean}));
}

void TSetD::Serve() {
  Ready = 1;
  // On a lower-level controller the lower level runs it, unless everything runs here.
  if (!FBRunsOnlyOnSU(this) && !AllOnSU()) return;
  if (set_) {
    // In pulse mode a set condition starts the timer and raises Status; after TImp ticks, Status
    // drops and the timer stops. If the condition is still true on the next pass, a new pulse
    // starts, so a held condition gives a pulse train.
    if (TImp != 0) {
      if (*set_ && !TimerRunning(timer_)) {
        StartTimer(timer_);
        Status = 1;
      }
      if (TimerRunning(timer_) && int64_t(TimerElapsed(timer_)) >= int64_t(TImp)) {
        ResetTimer(timer_);
        Status = 0;
      }
    } else if (*set_) {
      Status = 1;
    }
  }
  // This is checked after the set logic, so reset wins when both conditions are true in the same
  // pass.
  if (reset_ && *reset_) {
    Status = 0;
    ResetTimer(timer_);
  }
  if (do1_) *do1_ = Status;
}

// ---- derivative ----

TDerAP::TDerAP(uint8_t agr, uint16_t pos) : TFBCmd(agr, pos) {
  BaseType = catAnalog;
  SubType = kDerAPSub;
  NFields = 22;
}

// EU and FltFmt are string handles, and they are released here.
TDerAP::~TDerAP() {
  StrClear(EU);
  StrClear(FltFmt);
}

void* TDerAP::FieldByIndex(int i) {
  switch (i) {
    case 2: return &XI;
    case 3: return &XBMin;
    case 4: return &XBMax;
    case 5: return &XBL;
    case 6: return &XBH;
    case 7: return &XBLDiap;
    case 8: return &XBHDiap;
    case 9: return &Treg;
    case 10: return &SumAlarms;
    case 11: return &EU;
    case 12: return &FltFmt;
    case 13: return &Sim;
    case 14: return &Ampl;
    case 15: return &Freq;
    case 16: return &Phase;
    case 17: return &Arg;
    case 18: return &XAH;
    case 19: return &XAL;
    case 20: return &XAHH;
    case 21: return &XALL;
    case 22: return &DerY;
    default: return TFBCmd::FieldByIndex(i);
  }
}

TFieldInfoFull* TDerAP::FieldInfoByIndex(int i) {
  // gDerFields has no empty slot, so field i is at slot i - 2.
  return i >= 2 && i <= 22 ? &gDerFields[i - 2] : TFBCmd::FieldInfoByIndex(i);
}

TRefInfo* TDerAP::RefInfoByIndex(int r) { return r == 1 ? &gDerRef : nullptr; }

void TDerAP::InitRefsPtr(TDevice* dev) {
  ZUL_ASSERT(dev != nullptr);
  in_ = RealValueRef(this, dev, 1);
}

void TDerAP::Serve() {
  constexpr float kTwoPi = 2 * std::numbers::pi_v<float>;
  // On the first pass both timers start and prev_ is 0, so the first derivative measures the
  // change from 0 to the first Arg.
  if (!Ready) {
    computed_ = false;
    StartTimer(derTimer_);
    StartTimer(simTimer_);
    prev_ = 0;
    Ready = 1;
  }
  if (Sim) {
    // Simulated time advances by the ticks since the last pass divided by 100. The derivative
    // below uses the same factor of 100.
    t_ += float(TimerElapsed(simTimer_)) / 100;
    StartTimer(simTimer_);
    Arg = std::sin(kTwoPi * Freq * t_ + Phase) * Ampl;
    // t_ wraps at one period. With Freq 2 the period is 0.5, so t_ 0.505 becomes 0 and t_ 0.73
    // becomes 0.23.
    if (Freq > 0) {
      const float period = 1 / Freq;
      if (std::fabs(t_ - period) <= 0.01f)
        t_ = 0;
      else if (t_ > period + 0.01f)
        t_ = std::fmod(t_, period);  // a long pass stepped over the window: stay within one period
    } else if (std::fabs(t_ - 1 / Freq) <= 0.01f) {
      t_ = 0;
    }
  } else {
    // Without a bound input, Arg reads 0.
    Arg = in_ ? *in_ : 0;
  }
  const uint32_t elapsed = TimerElapsed(derTimer_);
  // A pass on which no tick has elapsed computes nothing (also with Treg 0).
  if (elapsed > 0 && int64_t(elapsed) >= int64_t(Treg)) {
    StartTimer(derTimer_);
    // This is the change per elapsed tick times 100. For example, Arg rising by 2 over 50 ticks
    // gives XI = 2 * 100 / 50 = 4.
    XI = (Arg - prev_) * 100 / float(elapsed);
    computed_ = true;
    prev_ = Arg;
    // This is the exact derivative of the simulated sine, Ampl * 2π * Freq * cos(2π * Freq * t_ +
    // Phase), minus the estimate XI. It is computed even when Sim is off.
    DerY = std::cos(kTwoPi * Freq * t_ + Phase) * (Ampl * kTwoPi * Freq) - XI;
  }
  // Outside the window XBLDiap..XBHDiap, or before the first derivative has been computed, all
  // four alarms are cleared. Inside the window, each alarm is compared with its own limit, without
  // hysteresis.
  if (Arg < XBLDiap || Arg > XBHDiap || !computed_) {
    XAH = XAL = XAHH = XALL = 0;
  } else {
    XAH = XI > XBH;
    XAL = XI < XBL;
    XALL = XI < XBMin;
    XAHH = XI > XBMax;
  }
}

}  // namespace blocks
