/*
 * Implements two analogue blocks. TSAPoint turns an ADC code, or the simulated XSim, into XT and
 * limits its change per scan. It filters the result into XI, sets level and range flags with hold
 * times, and archives XI and XT on flag changes and every TArj ticks. TIAOut turns the physical
 * setpoint behind reference 1 into a code Cmd and ramps the output word behind reference 2 toward
 * it by at most Step codes per tick.
 */
#include "blocks/control/sapoint.h"

#include <algorithm>
#include <cmath>

#include "blocks/control/checked_math.h"
#include "blocks/control/exec_place.h"
#include "blocks/control/ref_guard.h"
#include "kolt/base/qvbputil.h"
#include "kolt/block/fbtypes.h"
#include "kolt/block/qvfbutil.h"
#include "kolt/project/device.h"
#include "vante/exceptions.h"

namespace blocks {

using namespace kolt;

namespace {

TFieldInfoFull gSAPointCommand{"Command", "Команда", 1, 8, dtInteger};
TFieldInfoFull gSAPointFields[5] = {
    {"CfXI", "Коэффициент фильтрации показаний АД", 22, 5, dtReal},
    {"THold", "Время удержания аномального состояния выхода за границы L, H", 23, 5, dtInteger},
    {"TReg", "Интервал регулярной передачи с НУ на СУ", 24, 5, dtInteger},
    {"TArj", "Интервал между записями в архив на СУ", 25, 6, dtInteger},
    {"XSim", "Затравка имитации сигнала", 26, 11, dtReal},
};

TFieldInfoFull gIAOutFields[8] = {
    {},
    {"Cmd", "Задание в кодах АЦП", 1, 9, dtWord},
    {"Step", "Max измннение за 10 мсек", 2, 3, dtWord},
    {"TM", "Полное время перехода ADMin-ADMax", 3, 6, dtWord},
    {"ADMin", "АЦП. Минимум диапазона показаний АД", 4, 2, dtWord},
    {"ADMax", "АЦП. Максимум диапазона показаний АД", 5, 2, dtWord},
    {"XBmin", "Минимум диапазона показаний АД (физ. ед.)", 6, 2, dtReal},
    {"XBmax", "Максимум диапазона показаний АД (физ. ед.)", 7, 2, dtReal},
};
TRefInfo gIAOutRefs[3] = {
    {},
    {11, "SP", "Задание (физ.ед.)", 0, 0, 4, nullptr},
    {5, "AO", "Выход ЦАП", 0, 0, 7, nullptr},
};

// An empty range is repaired without wrapping at the top of the code range.
float RepairedScale(uint16_t& adMin, uint16_t& adMax, float xbMin, float& xbMax) {
  // Example: ADMin = ADMax = 65535 becomes 65534..65535, and equal physical limits gain 1.
  if (adMin == adMax) {
    if (adMax < 65535)
      adMax = uint16_t(adMin + 1);
    else
      adMin = uint16_t(adMax - 1);
  }
  if (xbMax == xbMin) xbMax = xbMin + 1.0f;
  // The result is physical units per code: codes 0..4000 over 0..100 give 0.025.
  return float((double(xbMax) - xbMin) / (double(adMax) - adMin));
}

}  // namespace

// --- composite analogue point ---

TSAPoint::TSAPoint(uint8_t agr, uint16_t pos) : TAPoint(agr, pos) {
  SubType = kSAPointSub;
  NFields = 26;
  Flags |= fbComplex;
}

void* TSAPoint::FieldByIndex(int i) {
  switch (i) {
    case 22: return &CfXI;
    case 23: return &THold;
    case 24: return &TReg;
    case 25: return &TArj;
    case 26: return &XSim;
    default: return TAPoint::FieldByIndex(i);
  }
}

TFieldInfoFull* TSAPoint::FieldInfoByIndex(int i) {
  if (i == 1) return &gSAPointCommand;
  if (i >= 22 && i <= 26) return &gSAPointFields[i - 22];
  return TAPoint::FieldInfoByIndex(i);
}

void TSAPoint::UnpackCommand(int i) {
  if (i != 1) return;
  // Each step is a twentieth of the range: over 0..100, command 2 lowers XSim by 5, but not below
  // XBmin.
  const float step = (XBmax - XBmin) / 20;
  switch (Command & 0xFF) {
    case 1: XSim = XBmin; break;
    case 2: XSim = std::max(XSim - step, XBmin); break;
    case 3: XSim = std::min(XSim + step, XBmax); break;
    case 4: XSim = XBmax; break;
    default: break;
  }
  Command = 0;
}

std::string TSAPoint::FieldValueText(int i, const void* value) {
  if (i == 22) return TFBCmd::FieldValueText(i, value);  // by its type's default format
  return TAPoint::FieldValueText(i, value);
}

void TSAPoint::ComputeScale() { Scale = RepairedScale(ADMin, ADMax, XBmin, XBmax); }

// A change restarts ArcTmr, so the periodic archive counts from this record.
void TSAPoint::SetFlag(uint8_t& flag, bool value) {
  if (flag == uint8_t(value)) return;
  if (&flag == &XADH && !FieldStates.empty()) ArchiveField(4);
  flag = value;
  StartTimer(ArcTmr);
  ArchiveXIXT();
}

void TSAPoint::Initialize() {
  ComputeScale();
  SetFlag(XADH, false);
  SetFlag(XALINT, false);
  SetFlag(XAL, false);
  SetFlag(XALL, false);
  SetFlag(XAH, false);
  SetFlag(XAHH, false);
}

// Starts the hold on its first call. Once THold ticks have passed it answers true and clears the
// timer, as the first scan does, so a later hold is timed from its own first call.
bool TSAPoint::LevelHoldDone() {
  if (!TimerRunning(LevelHoldTmr)) StartTimer(LevelHoldTmr);
  if (int64_t(TimerElapsed(LevelHoldTmr)) < int64_t(THold)) return false;
  LevelHoldTmr = 0;
  return true;
}

void TSAPoint::Serve() {
  const bool first = !Ready;
  if (first) {
    LevelHoldTmr = 0;
    StartTimer(ArcTmr);
  }
  if (BlockExecutesHere(this)) {
    if (!AIACP)
      XT = XSim;
    else
      XT = float((double(ReadCode()) - ADMin) * Scale + XBmin);
    // On the first scan XI starts at XT, so the filter begins without a step.
    if (first) XI = XT;
    Ready = 1;
    DXT = XT - XI;
    const float half = XdBH / 2;
    // Without a code input the change is only clamped to half of XdBH. With one, a change above
    // XdBH sets XADH and is clamped to XdBH; XADH clears once THold ticks pass since the last such
    // change.
    if (!AIACP) {
      if (std::fabs(DXT) > half) DXT = std::copysign(half, DXT);
      if (XADH) {
        SetFlag(XADH, false);
        RateHoldTmr = 0;
      }
    } else if (std::fabs(DXT) > XdBH) {
      SetFlag(XADH, true);
      StartTimer(RateHoldTmr);
      DXT = std::copysign(XdBH, DXT);
    } else if (XADH && int64_t(TimerElapsed(RateHoldTmr)) >= int64_t(THold)) {
      SetFlag(XADH, false);
      RateHoldTmr = 0;
    }
    // Example: XI = 50, XT = 60, XdBH = 4, CfXI = 0.5: DXT is clamped to 4 and XI becomes 52.
    XI = XI + CfXI * DXT;
    // An active IlAlm keeps only the range flag XALINT and clears the others.
    if (IlAlm && *IlAlm) {
      RateHoldTmr = 0;
      SetFlag(XADH, false);
      SetFlag(XALINT, XI > XBmax || XI < XBmin);
      XAL = XALL = XAH = XAHH = 0;
    } else if (XI > XBH) {
      XAL = XALL = 0;
      XALINT = XI > XBmax;
      if (XALINT || XI > XBHH)
        XAH = XAHH = 1;
      else if (XAHH && LevelHoldDone())
        XAHH = 0;
    } else if (XI >= XBL) {
      XALINT = 0;
      if (LevelHoldDone()) XAL = XALL = XAH = XAHH = 0;
    } else {
      XAH = XAHH = 0;
      XALINT = XI < XBmin;
      if (XALINT || XI < XBLL)
        XAL = XALL = 1;
      else if (XALL && LevelHoldDone())
        XALL = 0;
    }
  } else {
    Ready = 1;
  }
  // With TArj = 0 this archives on every scan; it also runs when the block executes elsewhere.
  if (int64_t(TimerElapsed(ArcTmr)) >= int64_t(TArj)) {
    StartTimer(ArcTmr);
    ArchiveXIXT();
  }
}

void TSAPoint::CheckSettings(std::string& text) {
  text.clear();
  CheckPoint(false, text);
  const std::string d = DescribeFB(this);
  if (TReg < 10 || TReg > 500)
    text =
        JoinLines(text, FormatText("В %s время между передачами данных с НУ на СУ (TReg) должно быть от 100 "
                                   "мсек до 5 сек, а не %.3f сек.",
                                   d.c_str(), TReg / 100.0));
  // A TArj above 60000 is reported. Otherwise a nonzero TArj must be a multiple of TReg, and a
  // TReg of 0 is reported before the modulo is taken. Example: TReg = 50 accepts a TArj of 300 but
  // not 310.
  if (TArj > 60000)
    text = JoinLines(text,
                     FormatText("В %s время между архивациями (TArj) должно быть меньше 10 минут, а не %.3f "
                                "минут.",
                                d.c_str(), TArj / 6000.0));
  else if (TArj != 0 && (TReg == 0 || TArj % TReg != 0))
    text = JoinLines(text,
                     FormatText("В %s время между архивациями (TArj) должно быть кратно TReg (%.3f сек), а "
                                "не %.3f сек.",
                                d.c_str(), TReg / 100.0, TArj / 100.0));
}

// --- composite analogue output ---

TIAOut::TIAOut(uint8_t agr, uint16_t pos) : TFB(agr, pos) {
  BaseType = catAnalog;
  SubType = kIAOutSub;
  NFields = 7;
  Flags |= fbComplex;
}

void* TIAOut::FieldByIndex(int i) {
  switch (i) {
    case 1: return &Cmd;
    case 2: return &Step;
    case 3: return &TM;
    case 4: return &ADMin;
    case 5: return &ADMax;
    case 6: return &XBmin;
    case 7: return &XBmax;
    default: return TFB::FieldByIndex(i);
  }
}

TFieldInfoFull* TIAOut::FieldInfoByIndex(int i) {
  if (i >= 1 && i <= 7) return &gIAOutFields[i];
  return TFB::FieldInfoByIndex(i);
}

TRefInfo* TIAOut::RefInfoByIndex(int r) { return r == 1 || r == 2 ? &gIAOutRefs[r] : nullptr; }

void TIAOut::InitRefsPtr(TDevice* dev) {
  ZUL_ASSERT(dev != nullptr);
  SP = static_cast<const float*>(TypedRefFieldAddr(this, dev, Ref(1), {dtReal}));
  // The code is written as 16 bits: only a word or a signed word may take it.
  AO = static_cast<uint16_t*>(TypedRefFieldAddr(this, dev, Ref(2), {dtWord, dtSmallint}));
  // A signed-word target makes RampBy flip the top bit of the code.
  Unsigned = AO && RefFieldType(dev, Ref(2)) == dtWord;
}

void TIAOut::Initialize() {
  Scale = RepairedScale(ADMin, ADMax, XBmin, XBmax);
  RampTmr = 0;
  // A TM of 0 gives the largest step, so the output jumps. Otherwise the full range is spread over
  // TM + 1 ticks: codes 0..4095 with TM = 99 give 40 codes per tick, and a quotient of 0 becomes
  // 1.
  if (TM == 0) {
    Step = 65535;
  } else {
    const int32_t s = std::abs(int32_t(ADMax) - int32_t(ADMin)) / (int32_t(TM) + 1);
    Step = uint16_t(s == 0 ? 1 : s);
  }
}

void TIAOut::RampBy(int64_t ticks) {
  const int64_t allowed = std::min<int64_t>(ticks * Step, 65535);
  const int64_t current = OutputCode();
  int64_t next = Cmd;
  // The output moves toward Cmd by at most the allowed number of codes.
  if (std::abs(int64_t(Cmd) - current) > allowed) next = current + (Cmd > current ? allowed : -allowed);
  *AO = Unsigned ? uint16_t(next) : uint16_t(uint16_t(next) ^ 0x8000);
  // Reaching Cmd clears RampTmr, so the next change starts a fresh ramp.
  if (next == Cmd) RampTmr = 0;
}

void TIAOut::Serve() {
  Ready = SP && AO;
  if (!Ready) return;
  // Example: XBmin = 0, Scale = 0.025 and SP = 50 give q = 2000 and Cmd = ADMin + 2000; SP = −10
  // with ADMin = 0 gives code 0.
  const double q = (double(*SP) - XBmin) / Scale;
  // A setpoint that is not a number leaves the command as it was; one outside the range gives its end.
  if (std::isfinite(q)) {
    const auto code =
        uint16_t(std::clamp<int64_t>(Round(std::clamp(q, -131072.0, 131072.0)) + ADMin, 0, 65535));
    if (code != Cmd) {
      Cmd = code;
      Flags |= fbDirValuesChanged;
    }
  }
  if (!BlockExecutesHere(this) || OutputCode() == Cmd) return;
  if (TimerRunning(RampTmr)) {
    const int32_t n = int32_t(TimerElapsed(RampTmr));
    // LastStep holds the ticks already applied, so each scan applies only the ticks since the last
    // one.
    if (n > LastStep) {
      const int32_t k = n - LastStep;
      LastStep = n;
      RampBy(k);
    }
  } else {
    StartTimer(RampTmr);
    LastStep = 0;
    RampBy(1);
  }
}

void TIAOut::CheckSettings(std::string& text) {
  text.clear();
  if (!(XBmin < XBmax))
    text = FormatText("В %s минимум диапазона АД (%s) должен быть МЕНЬШЕ максимума (%s)",
                      DescribeFB(this).c_str(), FormatFieldValue(6).c_str(), FormatFieldValue(7).c_str());
}

}  // namespace blocks
