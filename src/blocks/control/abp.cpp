/*
 * Runs two ULUs as a duty/standby pair. On each scan where the block executes here, Serve derives
 * the pair's readiness and alarms from the two ULUs. ServeStates then writes their automatic
 * directives ADir from this block's own ULU state and its SwapPhase. A swap goes through phases 0,
 * 1, 2 and back to 0, timed by Tmr; PairTimer measures how long both have been on, and CycleTimer
 * how long the active one has worked. InitRefsPtr must run before Initialize and Serve, since both
 * read LU1 and LU2. SetStable and ResetSwitching are overridden so that state changes end a swap
 * but mode changes do not.
 */
#include "blocks/control/abp.h"

#include <algorithm>

#include "blocks/control/checked_math.h"
#include "kolt/base/qvbputil.h"
#include "kolt/block/fbtypes.h"
#include "kolt/block/qvfbutil.h"
#include "kolt/project/device.h"
#include "vante/exceptions.h"

namespace blocks {

using namespace kolt;

namespace {

// Indexed by the byte of field 14, the same numbers SetAlarm takes; FieldValueText leaves values
// of 10 and above blank.
const char* const kAbpAlarms[10] = {"Нет аварии",
                                    "Внутренняя авария",
                                    "Cамопроизвольный пуск",  // Latin "C": the system's own text
                                    "Cамопроизвольный останов",
                                    "Нет пуска",
                                    "Нет останова",
                                    "Нет резерва",
                                    "Включены оба УЛУ",
                                    "Работают оба УЛУ",
                                    "Оба УЛУ стоят"};

// Fields 20-25 in order, so FieldInfoByIndex finds field i at i - 20.
TFieldInfoFull gAbpFields[] = {
    {"PriorLU", "Приоритетное УЛУ", 20, 10, dtBoolean},
    {"TCircle", "Период регулярной работы обоих УЛУ", 21, 10, dtInteger},
    {"PriPrcnt", "% работы приоритетного УЛУ", 22, 10, dtByte},
    {"OnOffSeq", "Прямая/обратная последовательность переключения УЛУ", 23, 10, dtBoolean},
    {"RegTime", "Регламентная задержка при переключении", 24, 10, dtInteger},
    {"TPair", "Допустимое время одновременой работы обоих УЛУ", 25, 5, dtInteger},
};
// Replaces the inherited info of field 7; Initialize and Serve overwrite CTm with the sum of the
// two ULUs' control times.
TFieldInfoFull gAbpCTm{"CTm", "Контрольное время отработки директивы переключения", 7, 13, dtInteger};

// The ULUs: any block of group 2 (the ULU types).
TRefInfo gAbpRefs[] = {
    {},
    {1, "LU1", "УЛУ1", catGroup, 2, 3, nullptr},
    {1, "LU2", "УЛУ2", catGroup, 2, 3, nullptr},
    {6, "IL0", "Останавливающая блокировка", 0, 0, 0, nullptr},
    {6, "IL1", "Запускающая блокировка", 0, 0, 0, nullptr},
};

}  // namespace

TABP::TABP(uint8_t agr, uint16_t pos) : TUlu(agr, pos) {
  SubType = kAbpSub;
  NFields = 25;
  // Only a starting value until both ULUs are bound and Initialize sums their CTm.
  CTm = 2000;
}

void* TABP::FieldByIndex(int i) {
  switch (i) {
    case 20: return &PriorLU;
    case 21: return &TCircle;
    case 22: return &PriPrcnt;
    case 23: return &OnOffSeq;
    case 24: return &RegTime;
    case 25: return &TPair;
    default: return TUlu::FieldByIndex(i);
  }
}

TFieldInfoFull* TABP::FieldInfoByIndex(int i) {
  if (i == 7) return &gAbpCTm;
  if (i >= 20 && i <= 25) return &gAbpFields[i - 20];
  return TUlu::FieldInfoByIndex(i);
}

// Entry 0 is empty, so reference r is entry r; any other r gives nullptr.
TRefInfo* TABP::RefInfoByIndex(int r) { return r >= 1 && r <= 4 ? &gAbpRefs[r] : nullptr; }

std::string TABP::FieldValueText(int i, const void* value) {
  if (value) {
    const uint8_t b = *static_cast<const uint8_t*>(value);
    switch (i) {
      case 14: return b < 10 ? kAbpAlarms[b] : "";
      case 20: return b == 0 ? "УЛУ 1" : b == 1 ? "УЛУ 2" : "";
      case 23: return b == 0 ? "Сначала остановить" : b == 1 ? "Сначала запустить" : "";
      default: break;
    }
  }
  return TUlu::FieldValueText(i, value);
}

// Appends the swap command after the inherited names: variant 0 gets the display text, variant 2
// the identifier, and other variants nothing.
void TABP::CommandNames(int variant, std::string& text) {
  TUlu::CommandNames(variant, text);
  if (variant == 0) text += ";Сменить УЛУ";
  if (variant == 2) text += ";ChangeUlu";
}

void TABP::InitRefsPtr(TDevice* dev) {
  ZUL_ASSERT(dev != nullptr);
  // Only a ULU can be switched over: its directive is written and its state read as one.
  auto ulu = [&](int r) -> TUlu* {
    // A reference to a field rather than to a whole block leaves the ULU null, and so does a block
    // that is not a TUlu; Serve then does nothing.
    if (RefField(Ref(r)) != 0) return nullptr;
    return dynamic_cast<TUlu*>(dev->GetFBByRef(Ref(r)));
  };
  LU1 = ulu(1);
  LU2 = ulu(2);
  IL0 = static_cast<const uint8_t*>(GetRefFieldAddr(dev, Ref(3)));
  IL1 = static_cast<const uint8_t*>(GetRefFieldAddr(dev, Ref(4)));
  // No outputs and no state inputs, so the pair acts only through the ULUs' ADir.
  DO0 = DO1 = nullptr;
  S0 = S1 = nullptr;
  // LS and AL_IN read a constant false and RS a constant true until Serve takes readiness from the
  // ULUs.
  LS = AL_IN = ConstFalseCell();
  RS = ConstTrueCell();
}

void TABP::Initialize() {
  if (LU1 && LU2) {
    // The sum is formed in 64 bits before narrowing; e.g. 1500 and 2500 give 4000. Without both
    // ULUs the inherited initialisation is skipped.
    CTm = CheckedNarrow<int32_t>(int64_t(LU1->CTm) + LU2->CTm);
    TUlu::Initialize();
  }
  ResetTimer(PairTimer);
  ResetTimer(CycleTimer);
  // The prior ULU counts as active until Serve sees which one actually runs.
  ActiveLU = PriorLU != 0;
}

void TABP::SetStable(uint8_t state, uint8_t switching) {
  // A change of either the stable state or the switching flag abandons a swap and stops Tmr;
  // repeating the current values leaves both alone.
  if ((state != 0) != (SSF != 0) || (switching != 0) != (GS != 0)) {
    StopTimer(Tmr);
    SwapPhase = 0;
  }
  TUlu::SetStable(state, switching);
}

void TABP::ResetSwitching() {
  // A mode change (to Alarm, say) resets the switching, but a swap under way goes on with its timer.
  const kolt::TTickTimer t = Tmr;
  TUlu::ResetSwitching();
  // Only Tmr is restored; with no swap under way the inherited reset stands.
  if (SwapPhase != 0) Tmr = t;
}

void TABP::SetAlarm(uint8_t n) {
  // A repeated number changes nothing, so Alm is not recomputed.
  if (n == AlarmNo) return;
  AlarmNo = n;
  Alm = n != 0 && n != 6 && n != 8 && n != 9;  // 6, 8 and 9 are warnings
}

void TABP::LeaveStart() {
  // Stays in Start while either ULU is switching or in Start itself; then this block turns on if
  // either ULU is on or starting (On is SSF xor GS).
  if (LU1->GS || LU2->GS || LU1->Mode == UluMode::Start || LU2->Mode == UluMode::Start) return;
  SetStable(On(LU1) || On(LU2), 0);
  PreferredMode();
}

void TABP::CheckSettings(std::string& text) {
  TUlu::CheckSettings(text);
  const std::string desc = DescribeFB(this);
  if (PriPrcnt < 50 || PriPrcnt > 99)
    text = JoinLines(text, FormatText("У %s %% работы приоритетного УЛУ должен быть от 50 до 99, а не %d",
                                      desc.c_str(), PriPrcnt));
  if (TCircle < 360000)
    text = JoinLines(
        text, FormatText("У %s период регулярной работы обоих УЛУ должен быть НЕ меньше часа", desc.c_str()));
}

void TABP::SetDirectives(uint8_t target) {
  // Target 0 directs LU1 to run and LU2 to stop, and target 1 the reverse, so exactly one ULU has
  // ADir set.
  LU1->ADir = !target;
  LU2->ADir = target != 0;
}

void TABP::Serve() {
  // Without both ULUs nothing is published and the menu mask keeps its value.
  if (!LU1 || !LU2) return;
  const bool a1 = LU1->Mode == UluMode::Auto, a2 = LU2->Mode == UluMode::Auto;
  if (ExecutesHere()) {
    const bool on1 = On(LU1), on2 = On(LU2);
    Feedback0 = on1;
    Feedback1 = on2;
    // Readiness comes from the two ULUs.
    if (LU1->Mode == UluMode::NotReady && LU2->Mode == UluMode::NotReady) {
      // Both ULUs not ready makes LS and RS false; neither in Auto makes both true; at least one
      // in Auto gives LS false and RS true.
      LS = RS = ConstFalseCell();
    } else if (!a1 && !a2) {
      LS = RS = ConstTrueCell();
    } else {
      LS = ConstFalseCell();
      RS = ConstTrueCell();
      // Only one ULU in Auto leaves no reserve. Warning 6 is set only when no other alarm stands,
      // and cleared once both are in Auto.
      if (a1 != a2 && AlarmNo == 0) SetAlarm(6);  // no reserve
      if (a1 && a2 && AlarmNo == 6) ClearAlarms();
    }
    CTm = CheckedNarrow<int32_t>(int64_t(LU1->CTm) + LU2->CTm);
    // The target is the ULU in Auto when only one is (a2 gives 1, LU2), else the prior one. It is
    // frozen during a swap while the pair is on and not switching, so the swap keeps its aim.
    if (!(SwapPhase != 0 && SSF && !GS)) TargetLU = a1 != a2 ? a2 : PriorLU != 0;
    if (Command == kChangeUlu && SwapAllowed(a1, a2)) {
      Command = 0;
      SwapPhase = 1;
      StartTimer(Tmr);
      TargetLU = !ActiveLU;
    }
    RunModes();
    // Both on outside a swap raises warning 8, and alarm 7 once PairTimer reaches TPair. During a
    // swap, or once 7 stands, PairTimer is stopped.
    if (on1 && on2) {
      if (AlarmNo != 7 && SwapPhase == 0) {
        SetAlarm(8);
        if (!TimerRunning(PairTimer)) StartTimer(PairTimer);
        if (int64_t(TimerElapsed(PairTimer)) >= TPair) SetAlarm(7);
      } else {
        StopTimer(PairTimer);
      }
    } else {
      if (AlarmNo == 7) ClearAlarms();
      StopTimer(PairTimer);
    }
    // With exactly one on, ActiveLU follows it (1 when LU2 runs); a change restarts CycleTimer, so
    // each ULU's share is counted from its own start.
    if (on1 != on2 && Feedback1 != ActiveLU) {
      ActiveLU = Feedback1;
      StartTimer(CycleTimer);
    }
    if (on1 || on2) {
      if (!TimerRunning(CycleTimer)) StartTimer(CycleTimer);
    } else {
      StopTimer(CycleTimer);
    }
    // In NotReady or Local this block only mirrors the ULUs and clears alarms 2 and 3; it writes
    // no directives.
    if (Mode == UluMode::NotReady || Mode == UluMode::Loc) {
      SetStable(LU1->SSF || LU2->SSF, LU1->GS || LU2->GS);
      if (AlarmNo == 2 || AlarmNo == 3) ClearAlarms();
    } else {
      ServeStates(a1, a2);
    }
  }
  PublishState();
  // Menu bit 8 offers the swap only while SwapAllowed holds; this runs even where the block does
  // not execute.
  if (SwapAllowed(a1, a2))
    MenuMask |= 1 << 8;
  else
    MenuMask &= uint16_t(~(1u << 8));
}

void TABP::ServeStates(bool a1, bool a2) {
  const bool on1 = Feedback0, on2 = Feedback1;
  // Busy after this scan's directives: a ULU that has yet to follow its new ADir counts.
  auto busy = [this] { return Busy(LU1) || Busy(LU2); };
  // Read once at entry, so a StartTimer below takes effect on the next scan.
  const int64_t t = TimerElapsed(Tmr);
  if (!SSF && !GS) {  // off
    if (Dir) {
      SetStable(0, 1);
      StartTimer(Tmr);
    } else {
      // Off with no directive, both ULUs are told to stop; one running anyway raises alarm 2 and
      // turns this block on.
      LU1->ADir = LU2->ADir = 0;
      if (on1 || on2) {
        SetAlarm(2);
        SetStable(1, 0);
      }
    }
  } else if (SSF && !GS) {  // on
    // No ULU in Auto drops any swap.
    if (!a1 && !a2) SwapPhase = 0;
    if (!Dir) {
      SetStable(1, 1);
      StartTimer(Tmr);
      return;
    }
    switch (SwapPhase) {
      case 0: {
        // Keeps the active ULU running and the other stopped.
        SetDirectives(ActiveLU);
        // Both on past TPair swaps away from the current target; both off raises warning 9 and
        // starts a swap towards the target.
        if (on1 && on2 && AlarmNo == 7) {
          SwapPhase = 1;
          TargetLU = !TargetLU;
          StartTimer(Tmr);
        } else if (!on1 && !on2) {
          SetAlarm(9);
          SwapPhase = 1;
          StartTimer(Tmr);
        } else if (on1 != on2 && (AlarmNo == 8 || AlarmNo == 9)) {
          ClearAlarms();  // one works again; with both on, alarm 8 stands until TPair makes it 7
        }
        if (a1 && a2 && SwapPhase == 0) {  // the regular swap after the active one's share of the period
          // The prior ULU works PriPrcnt percent of TCircle and the other works the rest. E.g.
          // TCircle 360000 with PriPrcnt 70 gives 252000 to the prior ULU and 108000 to the other.
          int64_t p = int64_t(TCircle) * PriPrcnt / 100;
          if (p > 0 && p < TCircle && ActiveLU != (PriorLU != 0)) p = TCircle - p;
          if (int64_t(TimerElapsed(CycleTimer)) >= p) {
            TargetLU = !ActiveLU;
            SwapPhase = 1;
            StartTimer(Tmr);
          }
        }
        break;
      }
      case 1:
        // OnOffSeq 1 directs both to run, so the reserve starts before the worker stops; 0 directs
        // both to stop.
        LU1->ADir = LU2->ADir = OnOffSeq != 0;
        // Phase 1 ends after RegTime, or at once when both are off under OnOffSeq 1 or both on
        // under OnOffSeq 0.
        if (t >= RegTime || (OnOffSeq && !on1 && !on2) || (!OnOffSeq && on1 && on2)) {
          SwapPhase = 2;
          StartTimer(Tmr);
        }
        break;
      case 2:
        SetDirectives(TargetLU);
        if (busy() && t <= CTm) break;  // still moving
        // After CTm a ULU still moving decides the alarm. If it is the target (LU1 for target 0),
        // the alarm is 4; otherwise it is 5. Either way the phase returns to 0.
        if (busy()) SetAlarm((Busy(LU1) && !TargetLU) || (Busy(LU2) && TargetLU) ? 4 : 5);
        SwapPhase = 0;
        StopTimer(Tmr);
        break;
      default:
        vante::AssertFailed(("TABP: фаза переключения " + std::to_string(SwapPhase)).c_str(), __FILE__,
                            __LINE__);
    }
  } else if (!SSF) {  // starting
    ZUL_ASSERT_MSG(a1 || a2, "TABP: пуск без УЛУ в автомате");
    // Prefers a ULU already running. With both in Auto it takes the one that is on, or the prior
    // one when both or neither are. With one in Auto it takes the other ULU if that one runs, else
    // the one in Auto.
    if (a1 && a2)
      TargetLU = on1 == on2 ? PriorLU != 0 : on2;
    else
      TargetLU = a1 ? on2 : !on1;
    SetDirectives(TargetLU);
    // Once settled, the block is on if either ULU is on; otherwise alarm 4 puts it back to off.
    // Still moving after CTm is also alarm 4.
    if (!busy()) {
      if (LU1->SSF || LU2->SSF) {
        SetStable(1, 0);
      } else {
        SetAlarm(4);
        SetStable(0, 0);
      }
    } else if (t >= CTm) {
      SetStable(0, 0);
      SetAlarm(4);
    }
  } else {  // stopping
    // Both are directed to stop. One still on when they settle, or still moving after CTm, gives
    // alarm 5 with the block back on.
    LU1->ADir = LU2->ADir = 0;
    if (!busy()) {
      if (LU1->SSF || LU2->SSF) {
        SetAlarm(5);
        SetStable(1, 0);
      } else {
        SetStable(0, 0);
      }
    } else if (t >= CTm) {
      SetStable(1, 0);
      SetAlarm(5);
    }
  }
}

}  // namespace blocks
