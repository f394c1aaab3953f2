/*
 * Runs one incremental PID step per elapsed tick. Serve measures the sample time TS with
 * SampleTmr. ReadInputs then takes PV (or the simulated plant's output), SP, feedback and
 * feed-forward through the references that InitRefsPtr resolved. The differences of PV, error and
 * feed-forward form an output change DOP that is added to OP. The first scan only starts the
 * timer, so OP moves from the second sample on.
 */
#include "blocks/control/pidlow.h"

#include <algorithm>
#include <cmath>

#include "blocks/control/ref_guard.h"
#include "kolt/block/fbtypes.h"
#include "vante/exceptions.h"

namespace blocks {

using namespace kolt;

namespace {

TFieldInfoFull gPidLowFields[] = {
    {"Sim", "Тип имитации сигнала", 2, 5, dtBoolean},
    {"KP", "Общий коэффициент передачи регулятора", 3, 5, dtReal},
    {"TI", "Постоянная интегрирования", 4, 5, dtReal},
    {"TD", "Постоянная дифференцирования", 5, 5, dtReal},
    {"KFF", "Чувствительность к упреждению", 6, 5, dtReal},
    {"TimeBase", "Единица измерения времени", 7, 5, dtByte},
    {"Sigin", "Зона нечувствительности по входу", 8, 5, dtReal},
    {"Sigout", "Зона нечувствительности по выходу", 9, 5, dtReal},
    {"InvPID", "Инверсия ПИД алгоритма", 10, 5, dtBoolean},
    {"SP", "Уставка", 11, 10, dtReal},
    {"PV", "Регулируемая величина", 12, 14, dtReal},
    {"FB_PID", "Обратная связь", 13, 14, dtReal},
    {"FF", "Упреждение", 14, 14, dtReal},
    {"OP", "Расчетное управляющее воздействие", 15, 14, dtReal},
    {"TS", "Время скана", 16, 14, dtReal},
};

TRefInfo gPidLowRefs[] = {
    {},
    {11, "PPV", "Регулируемая величина", 0, 0, 3, nullptr},
    {11, "PSP", "Уставка", 0, 0, 0, nullptr},
    {11, "PFB_PID", "Сигнал обратной связи", 0, 0, 0, nullptr},
    {11, "PFF", "Сигнал упреждения", 0, 0, 0, nullptr},
};

bool IsNonNegative(float v) { return v >= 0.0f; }

}  // namespace

TPIDLow::TPIDLow(uint8_t agr, uint16_t pos) : TFBCmd(agr, pos) {
  BaseType = catLowerLevel;
  SubType = kPidLowSub;
  NFields = 16;
}

// Example: TimeBase 3 gives 6000 ticks per unit, so TI = 10 sets an integral time of 60000 ticks;
// TimeBase 1 and any unlisted value give 1.
float TPIDLow::Unit(uint8_t timeBase) {
  switch (timeBase) {
    case 0: return 0.1f;
    case 2: return 100.0f;
    case 3: return 6000.0f;
    case 4: return 360000.0f;
    default: return 1.0f;
  }
}

void* TPIDLow::FieldByIndex(int i) {
  switch (i) {
    case 2: return &Sim;
    case 3: return &KP;
    case 4: return &TI;
    case 5: return &TD;
    case 6: return &KFF;
    case 7: return &TimeBase;
    case 8: return &Sigin;
    case 9: return &Sigout;
    case 10: return &InvPID;
    case 11: return &SP;
    case 12: return &PV;
    case 13: return &FB_PID;
    case 14: return &FF;
    case 15: return &OP;
    case 16: return &TS;
    default: return TFBCmd::FieldByIndex(i);
  }
}

TFieldInfoFull* TPIDLow::FieldInfoByIndex(int i) {
  if (i >= 2 && i <= 16) return &gPidLowFields[i - 2];
  return TFBCmd::FieldInfoByIndex(i);
}

TRefInfo* TPIDLow::RefInfoByIndex(int r) { return r >= 1 && r <= 4 ? &gPidLowRefs[r] : nullptr; }

// References left unbound stay nil, and ReadInputs then keeps the field's own value.
void TPIDLow::InitRefsPtr(TDevice* dev) {
  ZUL_ASSERT_MSG(dev != nullptr, "PIDLow: нет контроллера");
  PPV = RealValueRef(this, dev, 1);
  PSP = RealValueRef(this, dev, 2);
  PFB_PID = RealValueRef(this, dev, 3);
  PFF = RealValueRef(this, dev, 4);
}

void TPIDLow::ReadInputs() {
  if (SimulationEnabled.load(std::memory_order_relaxed) && Sim) {
    // A first-order lag with dead time: y = 4·TS/(2T + TS)·2·OP + (2T − TS)/(2T + TS)·y_old.
    const int n = std::min(int(std::nearbyint(3.0f / TS)), 500);
    DeadSamples = n;
    const float t2 = 2.0f * 10.0f * U;
    const float y = 4.0f * TS / (t2 + TS) * (OP + OP) + (t2 - TS) / (t2 + TS) * Delay[size_t(n)];
    Delay[size_t(n)] = y;
    for (int k = 1; k <= n; ++k) Delay[size_t(k - 1)] = Delay[size_t(k)];
    PrevPV = PV;
    PV = Delay[0];
  } else if (PPV) {
    // The previous value must follow here too, or the derivative term would see the first difference.
    PrevPV = PV;
    PV = *PPV;
  }
  if (PFB_PID) FB_PID = *PFB_PID;
  if (PFF) FF = *PFF;
  if (PSP) SP = *PSP;
}

void TPIDLow::Serve() {
  if (!Ready) {
    StartTimer(SampleTmr);
    Ready = 1;
    return;
  }
  U = Unit(TimeBase);
  const uint32_t elapsed = TimerElapsed(SampleTmr);
  if (elapsed < 1) return;  // a second scan in the same tick leaves everything as it was
  TS = float(elapsed);
  StartTimer(SampleTmr);
  ReadInputs();
  DFF = FF - PrevFF;
  PrevD1 = D1;
  D1 = PV - PrevPV;
  D2 = D1 - PrevD1;
  PrevER = ER;
  ER = PV - SP;
  DER = ER - PrevER;
  // Inside half the input dead band only the integral term acts: with Sigin = 1 and ER = 0.3, DER
  // and D2 are zeroed but TS / tiu · ER still moves OP.
  if (std::fabs(ER) < Sigin / 2.0f) {
    DER = 0;
    D2 = 0;
  }
  PrevOP = OP;
  PrevFF = FF;
  PrevDOP = DOP;
  const float tiu = TI * U;
  // The histories above are already shifted, so a zero TI freezes OP while the differences keep
  // tracking.
  if (!(tiu > 0)) return;  // no integral time: no step
  // Direct action (InvPID 0) takes s = −1: PV above SP, a positive ER, lowers OP.
  const float s = InvPID ? 1.0f : -1.0f;
  DOP = s * KP * (TS / tiu * ER + DER + TD / tiu * D2) + KFF * DFF;
  // The feedback is used only when DOP changes sign and FB_PID lies on the new direction's side of
  // the last OP.
  if (PFB_PID && IsNonNegative(DOP) != IsNonNegative(PrevDOP) &&
      IsNonNegative(FB_PID - PrevOP) == IsNonNegative(DOP))
    OP = FB_PID + DOP;  // a reversal starts from where the actuator is
  else
    OP = PrevOP + DOP;
  // A move smaller than Sigout is discarded, but DOP stays as PrevDOP for the next reversal test.
  if (std::fabs(OP - PrevOP) < Sigout) OP = PrevOP;
}

}  // namespace blocks
