/*
 * Implements the discrete-output base. Drive maps a directive onto DO0 and DO1 according to the
 * output kind in OutTyp. ServicePulse, called each scan, ends a pulse or pause once PulseTimer
 * reaches ImpulsTime and replays PendingDir through Drive. Drive first turns the relative
 * directives SetBaseSt and NotBaseSt into Set_1 or Set_0 via BaseSt. It then writes the outputs
 * unless simulation is active or a needed output pointer is missing, and records the directive in
 * LastDir. Field 6 gets a description that depends on OutTyp.
 */
#include "blocks/control/dofb.h"

#include "kolt/block/fbtypes.h"
#include "vante/exceptions.h"

namespace blocks {

using namespace kolt;

// Indexed by OutTyp 0..5 in DoOutKind order; FieldValueText guards the index.
const char* const kOutKindTexts[6] = {"соленоид",   "2 вых. с О.С.", "имп. 2вых.",
                                      "имп. 1вых.", "1вых. с О.С.",  "Бернард"};

namespace {

// Indexed directly by field number; entries 0 and 1 are empty because those fields belong to
// TFBCmd.
TFieldInfoFull gDoFields[] = {
    {},
    {},
    {"Sim", "Тип имитации сигнала", 2, 5, dtInteger},
    {"ADir", "Директива программы в авторежиме", 3, 20, dtBoolean},
    {"BaseSt", "Базовое состояние", 4, 1, dtBoolean},
    {"OutTyp", "Тип управления", 5, 1, dtByte},
};

// Field 6 says what the time means for the output kind.
TFieldInfoFull gImpulsPause{"ImpulsTime", "Длительность паузы в тиках таймера", 6, 5, dtWord};
TFieldInfoFull gImpulsPulse{"ImpulsTime", "Длительность импульса в тиках таймера", 6, 5, dtWord};
TFieldInfoFull gImpulsBoth{"ImpulsTime", "Длительность импульса и паузы в тиках таймера", 6, 5, dtWord};
TFieldInfoFull gImpulsUnused{"ImpulsTime", "Длительность импульса (не используется)", 6, 5, dtWord};

}  // namespace

TDoFB::TDoFB(uint8_t agr, uint16_t pos) : TFBCmd(agr, pos) {
  NFields = kDoFieldCount;
  // The pulse timer starts stopped, so PulseRunsWithin is false until a pulse begins.
  StopTimer(PulseTimer);
}

void* TDoFB::FieldByIndex(int i) {
  switch (i) {
    case 2: return &Sim;
    case 3: return &ADir;
    case 4: return &BaseSt;
    case 5: return &OutTyp;
    case 6: return &ImpulsTime;
    default: return TFBCmd::FieldByIndex(i);
  }
}

TFieldInfoFull* TDoFB::FieldInfoByIndex(int i) {
  if (i >= 2 && i <= 5) return &gDoFields[i];
  if (i == 6) {
    // Field 6 is the same ImpulsTime word for every kind; only its description changes. Kind 1
    // times the pause before a reversal, kinds 2 and 4 a pulse, and kind 3 both.
    switch (OutTyp) {
      case okTwoWithFb: return &gImpulsPause;
      case okPulseTwo:
      case okOneWithFb: return &gImpulsPulse;
      case okPulseOne: return &gImpulsBoth;
      default: return &gImpulsUnused;
    }
  }
  return TFBCmd::FieldInfoByIndex(i);
}

std::string TDoFB::OnOffText(const void* value) {
  const uint8_t b = *static_cast<const uint8_t*>(value);
  return b == 0 ? "Выкл." : b == 1 ? "Вкл." : "";
}

std::string TDoFB::FieldValueText(int i, const void* value) {
  if (value && (i == 3 || i == 4)) return OnOffText(value);
  if (value && i == 5) {
    const uint8_t k = *static_cast<const uint8_t*>(value);
    return k <= 5 ? kOutKindTexts[k] : "";
  }
  return TFBCmd::FieldValueText(i, value);
}

bool TDoFB::PulseRunsWithin() const {
  // True while a pulse or pause is still within ImpulsTime ticks; a stopped timer counts as
  // finished.
  return TimerRunning(PulseTimer) && TimerElapsed(PulseTimer) <= ImpulsTime;
}

// Set_0 raises DO0 and Set_1 raises DO1, never both. Any other directive, including the Support
// ones, leaves both at 0. Both pointers must be non-null.
void TDoFB::WriteBoth(uint8_t d) {
  *DO0 = d == Set_0 ? 1 : 0;
  *DO1 = d == Set_1 ? 1 : 0;
}

void TDoFB::Drive(uint8_t d) {
  const bool base = BaseSt != 0;
  // Relative directives become absolute: with BaseSt 1, SetBaseSt gives Set_1 and NotBaseSt gives
  // Set_0. On kinds 1..4 a Support directive becomes a clear.
  if (d == SetBaseSt)
    d = base ? Set_1 : Set_0;
  else if (d == NotBaseSt)
    d = base ? Set_0 : Set_1;
  else if ((d == Support_0 || d == Support_1) && OutTyp >= 1 && OutTyp <= 4)
    d = ClrOuts;

  // Kinds 1, 2 and 5 need DO1 as well. The outputs are left alone when simulation is active for
  // this block or a needed output is missing.
  const bool twoOutputs = OutTyp == okTwoWithFb || OutTyp == okPulseTwo || OutTyp == okBernard;
  const bool untouched =
      (Sim != 0 && SimulationEnabled.load(std::memory_order_relaxed)) || !DO0 || (!DO1 && twoOutputs);
  if (!untouched) {
    // Reset so that an old pending directive is not replayed unless a branch below sets it again.
    PendingDir = ClrOuts;
    switch (OutTyp) {
      case okSolenoid:
        // A clear leaves a solenoid as it is.
        if (d == Set_0 || d == Support_0)
          *DO0 = 0;
        else if (d == Set_1 || d == Support_1)
          *DO0 = 1;
        break;
      case okPulseTwo:
        // Each non-clear directive restarts the pulse; ServicePulse then replays ClrOuts after
        // ImpulsTime ticks.
        if (d == ClrOuts)
          StopTimer(PulseTimer);
        else
          StartTimer(PulseTimer);
        WriteBoth(d);
        break;
      case okTwoWithFb:
        // With no pause time, directions switch straight away.
        if (ImpulsTime == 0) {
          WriteBoth(d);
        } else if (d == HeldDir) {
          StopTimer(PulseTimer);
          WriteBoth(d);
        } else {
          // The wanted direction waits in PendingDir. For example, if DO0 is on and Set_1 arrives,
          // both outputs go to 0 and the timer starts; when the pause runs out, ServicePulse
          // replays Set_1.
          PendingDir = d;
          if (PulseRunsWithin()) {
            d = ClrOuts;  // the pause goes on
          } else if ((*DO1 && d == Set_0) || (*DO0 && d == Set_1)) {
            d = ClrOuts;  // a reversal begins with a pause
            StartTimer(PulseTimer);
          }
          if (d != ClrOuts) HeldDir = d;
          WriteBoth(d);
        }
        break;
      case okPulseOne:
      case okOneWithFb: {
        // One-output kinds only care whether DO0 should be on; a request that matches the current
        // output does nothing.
        const uint8_t want = d != ClrOuts ? 1 : 0;
        if ((*DO0 != 0) == (want != 0)) break;
        // Kind 4 drops its output at once on a clear. Otherwise a change that comes during a
        // running pulse or pause waits in PendingDir.
        if (OutTyp == okOneWithFb && want == 0) {
          StopTimer(PulseTimer);
          *DO0 = 0;
        } else if (PulseRunsWithin()) {
          PendingDir = d;
        } else {
          // The timer starts with each change; when it runs out, ServicePulse replays PendingDir.
          StartTimer(PulseTimer);
          *DO0 = want;
        }
        break;
      }
      case okBernard:
        // Bernard outputs are relative to BaseSt. With BaseSt 1, Set_0 raises both outputs and
        // Set_1 lowers both. A clear drops only DO0 when BaseSt is 1, and only DO1 when it is 0.
        switch (d) {
          case ClrOuts:
            if (base)
              *DO0 = 0;
            else
              *DO1 = 0;
            break;
          case Set_0: *DO0 = *DO1 = base ? 1 : 0; break;
          case Set_1: *DO0 = *DO1 = base ? 0 : 1; break;
          case Support_0:
            *DO0 = 0;
            *DO1 = base ? 1 : 0;
            // With BaseSt 1, Support_0 is recorded as ClrOuts; with BaseSt 0, Support_1 is.
            if (base) d = ClrOuts;
            break;
          case Support_1:
            *DO0 = base ? 0 : 1;
            *DO1 = 0;
            if (!base) d = ClrOuts;
            break;
          default: break;
        }
        break;
      default:
        vante::AssertFailed(("Неверный тип управления OutTyp=" + std::to_string(OutTyp)).c_str(), __FILE__,
                            __LINE__);
    }
  } else if (OutTyp == okBernard) {
    // Even with the outputs untouched, the Bernard kind records LastDir as it would have with them
    // written.
    if ((d == Support_0 && base) || (d == Support_1 && !base)) d = ClrOuts;
  }
  // Kinds 0..4 do not record a clear, so LastDir keeps the last direction; the Bernard kind
  // records clears as well.
  if (d != ClrOuts || OutTyp == okBernard) LastDir = d;
}

void TDoFB::ServicePulse() {
  // Only the timed kinds 1..4 use the pulse timer.
  if (OutTyp < 1 || OutTyp > 4) return;
  // Fires on the first scan with at least ImpulsTime ticks elapsed; with ImpulsTime 0 it fires on
  // the very next call.
  if (TimerRunning(PulseTimer) && TimerElapsed(PulseTimer) >= ImpulsTime) {
    ResetTimer(PulseTimer);
    Drive(PendingDir);
  }
}

}  // namespace blocks
