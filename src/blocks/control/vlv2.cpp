/*
 * Implements TVLV2, the ULU member for a valve with limit switches KV0 (closed) and KV1 (open)
 * and, for three output kinds, torque switches. Each Serve applies the simulation trust set. Where
 * a sensor is absent it derives KV0 and KV1 from the travel model, and it turns the torque signals
 * into alarms 13 and 14. It then runs the common mode logic. Below Alarm mode the stable state
 * follows the limit switches; otherwise ServeSwitching, ServeOpening and ServeClosing drive and
 * supervise a switching timed by Tmr against CTm. A close may reopen for a share of CTm up to
 * three times. HoldBase sets the Bernard or solenoid output relative to the base state and is
 * re-run from SetStable, ResetSwitching and SetMode.
 */
#include "blocks/control/vlv2.h"

#include "blocks/control/checked_math.h"
#include "blocks/control/motor.h"
#include "kolt/base/qvbputil.h"
#include "kolt/block/fbtypes.h"
#include "kolt/block/qvfbutil.h"

namespace blocks {

using namespace kolt;

namespace {

// Indexed by AlarmNo; FieldValueText shows numbers of 15 and above as empty text.
const char* const kVlv2Alarms[15] = {"Нет аварии",
                                     "Внутренняя авария клапана",
                                     "Нет сброса КВ1",
                                     "Нет сброса КВ0",
                                     "Нет включения КВ1",
                                     "Нет включения КВ0",
                                     "Нет переключения",
                                     "Самопроизвольный сход с КВ0",
                                     "Самопроизвольный сход с КВ1",
                                     "Включены оба КВ",
                                     "Cамопроизвольное переключение",  // Latin "C": the system's own text
                                     "Установлено недоверие КВ1",
                                     "Установлено недоверие КВ0",
                                     "Сработал момент закрытия",
                                     "Сработал момент открытия"};
const char* const kVlv2States[4] = {"Закрыто", "Открывается", "Открыто", "Закрывается"};

// Fields 20 to 25, indexed by the field number minus 20.
TFieldInfoFull gVlv2Fields[6] = {
    {"TOff", "Контрольное время схода с КВ", 20, 5, dtInteger},
    {"Ena1KB", "Автоустановка недоверия одному КВ", 21, 1, dtBoolean},
    {"EnaRclk0", "% отката при незакрытии", 22, 5, dtByte},
    {"TKB", "Последнее время схода с конечника", 23, 14, dtWord},
    {"TMB", "Контрольное время перевода в безопасное положение", 24, 5, dtWord},
    {"AutoBaseSt", "Автоматический перевод в базовое состояние", 25, 5, dtBoolean},
};
TRefInfo gVlv2S0{2, "S0", "Состояние КВ0", 0, 0, 2, nullptr};
TRefInfo gVlv2S1{2, "S1", "Состояние КВ1", 0, 0, 2, nullptr};
TRefInfo gAMS0{2, "AMS0", "Момент закрытия", 0, 0, 1, nullptr};
TRefInfo gAMS1{2, "AMS1", "Момент открытия", 0, 0, 1, nullptr};
// Reported in place of the torque references when the output kind has no torque switches.
TRefInfo gAMS0Unused{2, "AMS0", "Неиспользуемый момент закрытия", 0, 0, 11, nullptr};
TRefInfo gAMS1Unused{2, "AMS1", "Неиспользуемый момент открытия", 0, 0, 11, nullptr};

// True only for the active drive directives Set_0 and Set_1, not for the Support_* directives.
bool Drives(uint8_t lastDir) { return lastDir == Set_0 || lastDir == Set_1; }
// Indices 13 and 14 of kVlv2Alarms, the closing and opening torque alarms.
bool IsTorqueAlarm(uint8_t n) { return n == 13 || n == 14; }

}  // namespace

TVLV2::TVLV2(uint8_t agr, uint16_t pos) : TUlu(agr, pos) {
  SubType = kVlv2Sub;
  NFields = 25;
}

bool TVLV2::HasTorqueSwitches() const {
  // Only these three output kinds read references 10 and 11; for the others those references are
  // shown as unused and resolve to nil.
  return OutTyp == okTwoWithFb || OutTyp == okPulseTwo || OutTyp == okBernard;
}

// --- fields, references, texts ---

void* TVLV2::FieldByIndex(int i) {
  switch (i) {
    case 20: return &TOff;
    case 21: return &Ena1KB;
    case 22: return &EnaRclk0;
    case 23: return &TKB;
    case 24: return &TMB;
    case 25: return &AutoBaseSt;
    default: return TUlu::FieldByIndex(i);
  }
}

TFieldInfoFull* TVLV2::FieldInfoByIndex(int i) {
  if (i >= 20 && i <= 25) return &gVlv2Fields[i - 20];
  return TUlu::FieldInfoByIndex(i);
}

TRefInfo* TVLV2::RefInfoByIndex(int r) {
  switch (r) {
    case 6: return &gVlv2S0;
    case 7: return &gVlv2S1;
    case 10: return HasTorqueSwitches() ? &gAMS0 : &gAMS0Unused;
    case 11: return HasTorqueSwitches() ? &gAMS1 : &gAMS1Unused;
    default: return TUlu::RefInfoByIndex(r);
  }
}

void TVLV2::InitRefsPtr(TDevice* dev) {
  TUlu::InitRefsPtr(dev);
  if (HasTorqueSwitches()) {
    AMS0 = static_cast<const uint8_t*>(GetRefValueAddr(10, dev));
    AMS1 = static_cast<const uint8_t*>(GetRefValueAddr(11, dev));
  } else {
    AMS0 = AMS1 = nullptr;
  }
}

uint8_t TVLV2::FieldStatus(int i) {
  // The alarm field reports status 3 while a close that may roll back is running under a closing
  // torque alarm that raised no Alm.
  if (i == 14 && AlarmNo == 13 && !Alm && EnaRclk0 > 0 && CloseRunning()) return 3;
  return TUlu::FieldStatus(i);
}

void TVLV2::CommandNames(int variant, std::string& text) {
  if (variant == 0)
    text = "Автомат;Ручное;Открыть;Закрыть;В ремонт;Из ремонта;Из местного;Сбросить аварию";
  else
    TUlu::CommandNames(variant, text);
}

std::string TVLV2::FieldValueText(int i, const void* value) {
  if (value) {
    const uint8_t b = *static_cast<const uint8_t*>(value);
    switch (i) {
      case 3:
      case 4:
      case 8:
      case 10:
      // These fields show 0 and 1 as closed and open, and any other byte as empty text.
      case 15: return b == 0 ? "Закр." : b == 1 ? "Откр." : "";
      case 21: return b == 0 ? "Нет" : b == 1 ? "Да" : "";
      case 19: return b < 4 ? kVlv2States[b] : "";
      case 14: return b < 15 ? kVlv2Alarms[b] : "";
      default: break;
    }
  }
  return TUlu::FieldValueText(i, value);
}

void TVLV2::CheckSettings(std::string& text) {
  TUlu::CheckSettings(text);
  const std::string desc = DescribeFB(this);
  const char* d = desc.c_str();
  // TOff may be at most half of CTm. Example: CTm 800 and TOff 100 give maxRclk = 599 * 100 / 800
  // = 74 and minRclk = 100 / 800 = 0, so EnaRclk0 must be below 74.
  if (TOff > CTm / 2) {
    text =
        JoinLines(text, FormatText("В %s поле TOff (%d) должно быть меньше или равно %d", d, TOff, CTm / 2));
  } else if (CTm > 0) {  // the roll-back bounds are shares of CTm: nothing to compute without it
    const int64_t maxRclk = (int64_t(CTm) - 2 * int64_t(TOff) - 1) * 100 / CTm;
    const int64_t minRclk = 100 / CTm;
    // minRclk exceeds maxRclk only when the two TOff windows leave no room: CTm 4 and TOff 2 give
    // maxRclk -25 and minRclk 25, and then only 0 is accepted.
    if (minRclk > maxRclk && EnaRclk0 > 0)
      text = JoinLines(
          text, FormatText("В %s поле EnaRclk0 должно быть 0 (отключено) либо СИЛЬНО уменьшите TOff (%d)", d,
                           TOff));
    else if (EnaRclk0 >= maxRclk)
      text = JoinLines(text, FormatText("В %s поле EnaRclk0 должно быть меньше %lld", d, (long long)maxRclk));
    else if (EnaRclk0 > 0 && EnaRclk0 <= minRclk)
      text =
          JoinLines(text, FormatText("В %s поле EnaRclk0 должно быть большее %lld", d, (long long)minRclk));
  }
  if ((Ref(10) != 0 || Ref(11) != 0) && !HasTorqueSwitches())
    text = JoinLines(
        text, FormatText("В %s поле OutTyp обязательно должно быть установлено в <%s>, <%s> или <%s> или "
                         "убраны ссылки на датчики моментов открытия и закрытия",
                         d, kOutKindTexts[okTwoWithFb], kOutKindTexts[okPulseTwo], kOutKindTexts[okBernard]));
  if (OutTyp == okBernard) {
    if (EnaRclk0 > 0)
      text =
          JoinLines(text, FormatText("В %s поле EnaRclk0 должно быть 0 или поле OutTyp не должно быть <%s>",
                                     d, kOutKindTexts[okBernard]));
    // For a Bernard output TMB must be at most CTm / 5, below 1000 ticks and above 10 ticks.
    if (CTm / 5 < TMB)
      text = JoinLines(text, FormatText("В %s поле TMB (%3.2f) должно быть НЕ БОЛЬШЕ пятой части CTm (%3.2f)",
                                        d, TMB / 100.0, (CTm / 5) / 100.0));
    else if (TMB >= 1000)
      text =
          JoinLines(text, FormatText("В %s поле TMB (%3.2f) должно быть МЕНЬШЕ 10 секунд", d, TMB / 100.0));
    else if (TMB <= 10)
      text = JoinLines(text, FormatText("В %s поле TMB (%d) должно быть БОЛЬШЕ 10 тиков таймера", d, TMB));
  }
  text = JoinLines(text, AutoBaseStCheck(this, AutoBaseSt, OutTyp));
}

// --- the family's operations ---

void TVLV2::Initialize() {
  TUlu::Initialize();
  // Holding is cleared and PrevAlarm is synced, so the first scan's torque disambiguation starts
  // from the current alarm.
  Holding = 0;
  PrevAlarm = AlarmNo;
}

void TVLV2::ApplySimulation() { ApplySimulationModes(kSimTrustSet); }

void TVLV2::HoldBase() {
  Holding = 0;
  if (OutTyp == okBernard) {
    bool v;
    // v asks for the non-base state. It is false in NotReady, and with AutoBaseSt also in Start or
    // Alarm. It is true in Loc and otherwise in Start. Elsewhere it follows the stable state
    // against the base and flips while switching. Example: BaseSt 0, SSF 0, GS 1 (opening) gives v
    // = true and supports state 1.
    if (Mode == UluMode::NotReady || (AutoBaseSt && (Mode == UluMode::Start || Mode == UluMode::Alarm)))
      v = false;
    else if (Mode == UluMode::Loc || Mode == UluMode::Start)
      v = true;
    else
      v = ((SSF != 0) != (BaseSt != 0)) != (GS != 0);
    Support((BaseSt != 0) != v);
    // Set only while switching towards the base state, that is GS with SSF different from BaseSt.
    Holding = GS && !v;
  } else if (OutTyp == okSolenoid) {
    // A solenoid is held at its base only with AutoBaseSt in Start or Alarm.
    if (AutoBaseSt && (Mode == UluMode::Start || Mode == UluMode::Alarm)) Support(BaseSt != 0);
  }
}

void TVLV2::SetStable(uint8_t state, uint8_t switching) {
  TUlu::SetStable(state, switching);
  // HoldBase runs here only in Alarm mode and above.
  if (Mode >= UluMode::Alarm) HoldBase();
  if (CloseRunning()) {  // a close starts: prepare its roll-back
    // The roll-back time is EnaRclk0 percent of CTm, rounded: CTm 800 and EnaRclk0 10 give (8000 +
    // 50) / 100 = 80 ticks. For okTwoWithFb the pulse time is added.
    int64_t rt = (int64_t(CTm) * EnaRclk0 + 50) / 100;
    if (OutTyp == okTwoWithFb) rt += ImpulsTime;
    RollbackTime = CheckedNarrow<uint32_t>(rt);
    RollbackUntil = 0;
    RollbackCount = 0;
  }
}

void TVLV2::ResetSwitching() {
  TUlu::ResetSwitching();
  HoldBase();
}

void TVLV2::SetMode(uint8_t m) {
  // Setting the current mode again does nothing, so HoldBase runs only on a real change.
  if (m == Mode) return;
  TUlu::SetMode(m);
  HoldBase();
}

void TVLV2::SetAlarm(uint8_t n) {
  // Repeating the current alarm leaves Alm as it is.
  if (n == AlarmNo) return;
  AlarmNo = n;
  switch (n) {
    case 0: Alm = 0; break;
    case 2:
    // No release of a limit switch (2, 3) raises Alm unless Ena1KB is set and both sensor
    // references are trusted as inputs, the case DistrustStuckSwitch handles.
    case 3: Alm = !(Ena1KB && GetRefMode(6) == kTrustInput && GetRefMode(7) == kTrustInput); break;
    // A spontaneous switching raises Alm only while the local key reference is trusted as an
    // input.
    case 10: Alm = GetRefMode(3) == kTrustInput; break;
    case 11:
    case 12: Alm = !Ena1KB; break;
    // A closing torque raises no Alm while the last directive opens or during a close that may
    // roll back. An opening torque raises Alm unless the last directive closes.
    case 13: Alm = !(LastDir == Set_1 || (EnaRclk0 > 0 && CloseRunning())); break;
    case 14: Alm = LastDir != Set_0; break;
    default: Alm = 1; break;
  }
}

void TVLV2::LeaveStart() {
  // With exactly one limit switch made, the position is known and becomes the stable state. With
  // both or neither for CTm, the result is alarm 9 if both are made and alarm 6 if neither is.
  if ((KV0 != 0) != (KV1 != 0)) {
    SetStable(KV1, 0);
    PreferredMode();
    ResetSwitching();
    // Without AutoBaseSt the output holds the position that was found.
    if (!AutoBaseSt) Support(KV1 != 0);
  } else if (int64_t(TimerElapsed(Tmr)) >= CTm) {
    SetStable(BaseSt, 0);
    ResetSwitching();
    SetMode(UluMode::Alarm);
    SetAlarm(KV0 ? 9 : 6);
  }
}

void TVLV2::OnStartMode() {
  // The position is unknown: LeaveStart waits CTm for a limit switch.
  if ((KV0 != 0) == (KV1 != 0) && BaseMode != UluBaseMode::OnlyLoc && BaseMode != UluBaseMode::LocIL &&
      !TimerRunning(Tmr))
    StartTimer(Tmr);
}

int64_t TVLV2::TravelSpeed(bool towardsOne) {
  // A Bernard actuator returns to its base state at the speed TMB gives.
  if (OutTyp == okBernard && towardsOne == (BaseSt != 0)) return CheckedDiv(CTm, TMB) + 1;
  return 1;
}

void TVLV2::HandleTorque(bool on, uint8_t side, uint8_t alarm) {
  if (on) {
    SetAlarm(alarm);
    if (Alm && GS) SetStable(!SSF, 0);  // the running switching counts as finished
  } else {
    // A close that gave up after its roll-backs stays stopped with its alarm until the operator resets
    // it: closing again would only drive into the same obstruction.
    if (side == 0 && !SSF && !GS && RollbackCount > 3) return;
    ClearAlarms();
    // When the torque clears, a valve that is stable on that side with neither limit switch made
    // is driven to that side again, with force.
    if ((SSF != 0) == (side != 0) && !GS && !KV0 && !KV1) StartSwitching(side, true);
  }
}

// --- the scan ---

void TVLV2::Serve() {
  // Applied before anything reads the references, so this scan sees the simulation's trust modes.
  ApplySimulation();
  if (ExecutesHere()) {
    UpdateTravel();
    if (!S0) {
      // Without a KV0 sensor, KV0 is modelled: it sets at TravelPos 0 and, once set, holds until
      // the travel passes TOff / 2. With TOff 100 it clears at 51.
      KV0 = (KV0 && TravelPos <= TOff / 2) || TravelPos <= 0;
    } else {
      // A real switch that makes snaps the model to the closed end; KV1 likewise snaps it to CTm.
      if (*S0 && !KV0) TravelPos = 0;
      KV0 = *S0 != 0;
    }
    if (!S1) {
      // The open-end model mirrors the closed one at CTm - TOff / 2.
      KV1 = (KV1 && int64_t(TravelPos) >= int64_t(CTm) - TOff / 2) || TravelPos >= CTm;
    } else {
      if (*S1 && !KV1) TravelPos = CTm;
      KV1 = *S1 != 0;
    }

    bool a0 = AMS0 && *AMS0, a1 = AMS1 && *AMS1;
    if (a0 && a1) {
      // One signal wired to both references after a torque alarm cannot show which side it means,
      // so the previous alarm decides instead of the directive.
      const bool sameSignal = AMS0 == AMS1 && IsTorqueAlarm(PrevAlarm);
      if (Drives(LastDir) && !sameSignal) {
        if (LastDir == Set_0)
          a1 = false;  // closing: the opening torque cannot be meant
        else
          a0 = false;
      } else if (PrevAlarm == 14) {
        a0 = false;
      } else {
        a1 = false;
      }
    }
    // Under an internal failure (alarm 1) the torque signals change no alarm. Otherwise
    // HandleTorque runs only when a signal disagrees with the alarm now set.
    if (AlarmNo != 1) {
      if (a0 != (AlarmNo == 13)) HandleTorque(a0, 0, 13);
      if (a1 != (AlarmNo == 14)) HandleTorque(a1, 1, 14);
    }
    // Kept for the next scan's tie-break between two torque signals.
    PrevAlarm = AlarmNo;
    RunModes();

    if (Mode < UluMode::Alarm) {
      // Below Alarm mode the block only follows the limit switches. Both made gives alarm 9, and
      // neither made keeps the stable state but marks a switching.
      if (KV0 && KV1 && AlarmNo != 1) {
        SetAlarm(9);
      } else {
        // Alarms other than an internal failure or a torque alarm are cleared.
        if (AlarmNo != 1 && !IsTorqueAlarm(AlarmNo)) ClearAlarms();
        if (KV0 && !KV1)
          SetStable(0, 0);
        else if (KV1 && !KV0)
          SetStable(1, 0);
        else
          SetStable(SSF, 1);
      }
    } else {
      ServeSwitching(a0, a1);
    }
  }
  // Runs even when the block does not execute here.
  DistrustStuckSwitch();
  // A switching that nobody commanded under a local key held off: the valve is in local control.
  if (AlarmNo == 10 && GetRefMode(3) == kTrustOff) SetRefMode(3, kTrustOn);
  PublishState();
  if (AlarmNo == 13) {
    MenuMask &= uint16_t(~(1u << 3));
    SureMenuMask &= uint16_t(~(1u << 3));
  } else if (AlarmNo == 14) {
    MenuMask &= uint16_t(~(1u << 2));
    SureMenuMask &= uint16_t(~(1u << 2));
  }
}

void TVLV2::ServeSwitching(bool a0, bool a1) {
  const int64_t t = TimerElapsed(Tmr);
  // Stable closed: a directive to open starts driving and the timer, unless KV1 already shows the
  // valve open.
  if (!SSF && !GS) {  // closed
    if (Dir) {
      if (KV1 && !KV0) {
        SetStable(1, 0);
      } else {
        SetStable(0, 1);
        TKB = 0;
        // For a Bernard valve whose base is open, the opening is a return to base and is held by
        // HoldBase timing.
        Holding = OutTyp == okBernard && BaseSt;
        Drive(Set_1);
        StartTimer(Tmr);
      }
    } else if (Drives(LastDir) || TimerRunning(Tmr)) {
      ResetSwitching();
    } else if (!KV0 && !KV1) {
      if (AlarmNo != 5 && AlarmNo != 6 && !IsTorqueAlarm(AlarmNo)) SetAlarm(7);
    } else if (KV1 && !KV0) {
      // KV1 made while stable closed is taken as open with alarm 10, unless an alarm is already
      // raised while the output supports state 1.
      if (!(Alm && LastDir == Support_1)) {
        SetStable(1, 0);
        SetAlarm(10);
      }
    } else if (KV0 && KV1) {
      SetAlarm(9);
    }
  } else if (SSF && !GS) {  // open
    // Stable open mirrors stable closed: a directive to close drives, losing KV1 is alarm 8, and
    // KV0 alone is alarm 10.
    if (!Dir) {
      if (KV0 && !KV1) {
        SetStable(0, 0);
      } else {
        SetStable(1, 1);
        TKB = 0;
        Holding = OutTyp == okBernard && !BaseSt;
        Drive(Set_0);
        StartTimer(Tmr);
      }
    } else if (Drives(LastDir) || TimerRunning(Tmr)) {
      ResetSwitching();
    } else if (!KV0 && !KV1) {
      if (AlarmNo != 4 && AlarmNo != 6 && !IsTorqueAlarm(AlarmNo)) SetAlarm(8);
    } else if (KV0 && !KV1) {
      if (!(Alm && LastDir == Support_0)) {
        SetStable(0, 0);
        SetAlarm(10);
      }
    } else if (KV0 && KV1) {
      SetAlarm(9);
    }
  } else if (!SSF) {
    ServeOpening(t);
  } else {
    ServeClosing(t, a0);
  }
  if (AlarmNo != 1) {
    // A torque signal on the side being driven, or on a stable valve without Alm, is raised again
    // through HandleTorque after clearing.
    if (a0 && (LastDir == Set_0 || (!Alm && !GS))) {
      ClearAlarms();
      HandleTorque(a0, 0, 13);
    }
    if (a1 && (LastDir == Set_1 || (!Alm && !GS))) {
      ClearAlarms();
      HandleTorque(a1, 1, 14);
    }
  }
}

void TVLV2::ServeOpening(int64_t t) {
  if (Holding) {
    // During a Bernard return to base the block waits for KV1 or TMB; then t becomes CTm so the
    // completion branch below runs at once.
    if (KV1 || t >= TMB) {
      t = CTm;
    } else {
      ClearAlarms();
      return;
    }
  }
  // After TOff, KV0 still made is alarm 3. The first tick at which KV0 is off records the time
  // taken to leave it in TKB.
  if (!KV0 || t >= TOff) {
    if (KV0) {
      SetAlarm(3);
    } else if (TKB == 0 && t > 0 && !Holding) {
      if (!IsTorqueAlarm(AlarmNo)) ClearAlarms();
      TKB = SaturateWord(t);
    }
  }
  // KV1 completes the opening. At timeout, KV0 still made keeps the old state with alarm 6, and
  // neither switch made is taken as open with alarm 4.
  if (KV1 || t >= CTm) {
    if (KV1) {
      SetStable(1, 0);
    } else if (KV0) {
      SetStable(SSF, 0);
      SetAlarm(6);
    } else {
      SetStable(1, 0);
      SetAlarm(4);
    }
  }
  // Once GS is clear, the switching is reset.
  if (!GS) ResetSwitching();
}

void TVLV2::ServeClosing(int64_t t, bool a0) {
  if (Holding) {
    if (KV0 || t >= TMB) {
      t = CTm;
    } else {
      ClearAlarms();
      return;
    }
  }
  if (!KV1 || t >= TOff) {
    if (KV1) {
      SetAlarm(2);
    } else if (TKB == 0 && t > 0 && !Holding) {
      if (!IsTorqueAlarm(AlarmNo)) ClearAlarms();
      TKB = SaturateWord(t);
    }
  }
  // A closing torque, or a directive other than Set_0, starts a roll-back. Example with
  // RollbackTime 80 at t 300: the valve reopens until 380 and then closes again unless the torque
  // is still on. The fourth roll-back gives up and counts the valve as closed.
  if ((a0 || LastDir != Set_0) && EnaRclk0 > 0 && !Holding) {
    if (RollbackUntil == 0) {
      RollbackUntil = CheckedNarrow<uint32_t>(int64_t(RollbackTime) + t);
      ++RollbackCount;
      if (RollbackCount <= 3)
        Drive(Set_1);  // open again for RollbackTime
      else
        SetStable(0, 0);  // give up: taken as closed
    } else if (RollbackUntil <= t) {
      if (!a0) Drive(Set_0);
      RollbackUntil = 0;
    }
  }
  // The deadline grows with each roll-back: CTm 800, RollbackTime 80 and two roll-backs give 800 +
  // 3 * 80 * 2 = 1280.
  if (KV0 || t >= int64_t(CTm) + 3 * int64_t(RollbackTime) * RollbackCount) {
    if (KV0) {
      SetStable(0, 0);
    } else if (KV1) {
      SetStable(SSF, 0);
      SetAlarm(6);
    } else {
      SetStable(0, 0);
      if (!IsTorqueAlarm(AlarmNo)) SetAlarm(5);
    }
  }
  if (!GS) ResetSwitching();
}

void TVLV2::DistrustStuckSwitch() {
  // With Ena1KB, both switches made after a failed release (alarm 2 or 3) and both sensor
  // references trusted as inputs, the switch that failed is distrusted. Its pointer is cleared so
  // Serve models it, and alarm 11 or 12 is raised.
  if (Ena1KB && !GS && KV0 && KV1 && (AlarmNo == 2 || AlarmNo == 3) && GetRefMode(6) == kTrustInput &&
      GetRefMode(7) == kTrustInput) {
    if (AlarmNo == 2) {
      SetRefMode(7, kTrustNone);
      S1 = nullptr;
      SetAlarm(11);
    } else {
      SetRefMode(6, kTrustNone);
      S0 = nullptr;
      SetAlarm(12);
    }
  } else if (AlarmNo == 11 && GetRefMode(7) != kTrustNone) {
    ClearAlarms();
  } else if (AlarmNo == 12 && GetRefMode(6) != kTrustNone) {
    ClearAlarms();
  }
}

}  // namespace blocks
