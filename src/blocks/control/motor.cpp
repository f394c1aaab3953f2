/*
 * Implements three motor unit blocks on TUlu: TMotor with one running feedback, TMtr2 with a
 * starter contact and an in-mode feedback, and TMtr3 with a second in-mode input. Each Serve
 * applies simulation and, when the block executes here, advances travel, takes feedback from the
 * references or else from the simulated TravelPos, and runs the modes. It then steps a four-way
 * state machine on SSF and GS (stopped, running, starting, stopping) that drives the outputs,
 * starts Tmr and raises alarms when CTm or TAct runs out. PublishState is called on every pass.
 * Fields and references extend the base tables by index, and TMtr3 renumbers TMtr2's.
 */
#include "blocks/control/motor.h"

#include "blocks/control/checked_math.h"
#include "kolt/base/qvbputil.h"
#include "kolt/block/fbtypes.h"
#include "kolt/block/qvfbutil.h"
#include "kolt/project/device.h"

namespace blocks {

using namespace kolt;

// Unlike the tables below, this one has external linkage.
const char* const kMotorAlarms[6] = {"Нет аварии",
                                     "Внутренняя авария",
                                     "Cамопроизвольный пуск",  // Latin "C": the system's own text
                                     "Cамопроизвольный останов",
                                     "Нет пуска",
                                     "Нет останова"};

namespace {

// Used for field 14 of both TMtr2 and TMtr3, since TMtr3 keeps TMtr2's FieldValueText.
const char* const kMtr2Alarms[10] = {"Нет аварии",
                                     "Внутренняя авария мотора",
                                     "Cамопроизвольный пуск",
                                     "Cамопроизвольный останов",
                                     "Нет пуска",
                                     "Нет останова",
                                     "Самопроизвольный вход в режим",
                                     "Самопроизвольный ухода из режима",
                                     "Нет входа в режим",
                                     "Нет ухода из режима"};

TFieldInfoFull gAutoBaseSt{"AutoBaseSt", "Автоматический перевод в базовое состояние", 20, 5, dtBoolean};
TRefInfo gMotorS0{2, "S0", "Резерв - не используется", 0, 0, 11, nullptr};
TRefInfo gMotorS1{2, "S1", "Состояние УЛУ (останов/работа)", 0, 0, 2, nullptr};

TRefInfo gMtr2S0{2, "S0", "Датчик обратной связи (блок-контакт)", 0, 0, 2, nullptr};
TRefInfo gMtr2S1{2, "S1", "УЛУ в режиме", 0, 0, 2, nullptr};
TRefInfo gMtr3S0{2, "S0", "Датчик обратной связи", 0, 0, 2, nullptr};
TRefInfo gMtr3S1{2, "S1", "УЛУ в режиме 1", 0, 0, 2, nullptr};
TRefInfo gMtr3S2{2, "S2", "УЛУ в режиме 2", 0, 0, 2, nullptr};

// TAct, TKB and MotorON, numbered from 20 (TMtr2) or 21 (TMtr3).
TFieldInfoFull gMtr2Fields[3] = {
    {"TAct", "Контрольное время срабатывания пускателя", 20, 5, dtInteger},
    {"TKB", "Последнее срабатывания пускателя", 21, 14, dtWord},
    {"MotorON", "Мотор включён", 22, 14, dtBoolean},
};
// OneFromTwo takes index 20, so TMtr3's copies of TMtr2's fields sit one index higher.
TFieldInfoFull gMtr3Fields[4] = {
    {"OneFromTwo", "Использовать один (любой) датчик", 20, 1, dtByte},
    {"TAct", "Контрольное время срабатывания пускателя", 21, 5, dtInteger},
    {"TKB", "Последнее срабатывания пускателя", 22, 14, dtWord},
    {"MotorON", "Мотор включён", 23, 14, dtBoolean},
};

// The value is read as one byte; an index past the table, such as 7 for the six-entry table, gives
// an empty string.
std::string AlarmTextOf(const char* const* table, int size, const void* value) {
  const uint8_t n = *static_cast<const uint8_t*>(value);
  return n < size ? table[n] : "";
}

// Serve checks this together with TimerRunning(Tmr) and resets switching, rather than raising an
// alarm, while either holds.
bool Drives(uint8_t lastDir) { return lastDir == Set_0 || lastDir == Set_1; }

}  // namespace

// Returns empty when AutoBaseSt is off or OutTyp is okSolenoid or okBernard; otherwise it returns
// a message that CheckSettings appends.
std::string AutoBaseStCheck(TFB* fb, uint8_t autoBaseSt, uint8_t outTyp) {
  if (!autoBaseSt || outTyp == okSolenoid || outTyp == okBernard) return {};
  // The two blanks before "или поле" are the system's own text.
  return FormatText(
      "В %s поле OutTyp обязательно должно быть установлено в <%s> или <%s>  или поле AutoBaseSt должно быть "
      "FALSE",
      DescribeFB(fb).c_str(), kOutKindTexts[okSolenoid], kOutKindTexts[okBernard]);
}

// --- TMotor ---

TMotor::TMotor(uint8_t agr, uint16_t pos) : TUlu(agr, pos) {
  SubType = kMotorSub;
  NFields = 20;
}

void* TMotor::FieldByIndex(int i) { return i == 20 ? &AutoBaseSt : TUlu::FieldByIndex(i); }
TFieldInfoFull* TMotor::FieldInfoByIndex(int i) { return i == 20 ? &gAutoBaseSt : TUlu::FieldInfoByIndex(i); }

TRefInfo* TMotor::RefInfoByIndex(int r) {
  if (r == 6) return &gMotorS0;
  if (r == 7) return &gMotorS1;
  return TUlu::RefInfoByIndex(r);
}

std::string TMotor::FieldValueText(int i, const void* value) {
  if (i == 14 && value) return AlarmTextOf(kMotorAlarms, 6, value);
  return TUlu::FieldValueText(i, value);
}

void TMotor::CheckSettings(std::string& text) {
  TUlu::CheckSettings(text);
  text = JoinLines(text, AutoBaseStCheck(this, AutoBaseSt, OutTyp));
}

// For okBernard the output is Support(v != BaseSt). In NotReady or Alarm v is false, giving
// Support(BaseSt); in the general case v = SSF xor BaseSt xor GS, so the output is SSF xor GS. For
// example, SSF 1 and GS 0 give Support(1) whatever BaseSt is.
void TMotor::HoldBase() {
  if (OutTyp == okBernard) {
    bool v;
    if (Mode == UluMode::NotReady || Mode == UluMode::Alarm || (Mode == UluMode::Start && AutoBaseSt))
      v = false;
    else if (Mode == UluMode::Loc || Mode == UluMode::Start)
      v = true;
    else
      v = ((SSF != 0) != (BaseSt != 0)) != (GS != 0);
    Support(v != (BaseSt != 0));
  } else if (OutTyp == okSolenoid) {
    // okSolenoid holds BaseSt only below FMan, and only with AutoBaseSt or in Alarm; otherwise the
    // output is left as it is.
    if (Mode < UluMode::FMan && (AutoBaseSt || Mode == UluMode::Alarm)) Support(BaseSt != 0);
  }
}

void TMotor::SetStable(uint8_t state, uint8_t switching) {
  TUlu::SetStable(state, switching);
  // The base state is held again only in Alarm or higher modes.
  if (Mode >= UluMode::Alarm) HoldBase();
}

void TMotor::ResetSwitching() {
  TUlu::ResetSwitching();
  HoldBase();
}

void TMotor::SetMode(uint8_t m) {
  // Setting the same mode again does nothing, so neither TUlu::SetMode nor HoldBase runs again.
  if (m == Mode) return;
  TUlu::SetMode(m);
  HoldBase();
}

void TMotor::LeaveStart() {
  SetStable(Running, 0);
  PreferredMode();
}

void TMotor::Serve() {
  ApplySimulation();
  if (ExecutesHere()) {
    UpdateTravel();
    if (S1) {
      // When S1 comes on while the block is not yet Running, travel jumps to CTm so the simulated
      // position matches the feedback.
      if (*S1 && !Running) TravelPos = CTm;
      Running = *S1 != 0;
    } else {
      // Without S1, travel gives hysteresis. With CTm 100, Running comes on only at 100 and then
      // stays on down to 1, going off only at 0.
      Running = (Running && TravelPos > 0) || TravelPos >= CTm;
    }
    RunModes();
    if (Mode == UluMode::NotReady || Mode == UluMode::Loc) {
      if (Mode == UluMode::NotReady)
        SetStable(0, 0);
      else
        SetStable(Running, 0);
      // In NotReady and Loc these output kinds follow SSF unless AutoBaseSt lets HoldBase keep the
      // base state.
      if ((OutTyp == okSolenoid || OutTyp == okBernard) && !AutoBaseSt) Support(SSF != 0);
    } else {
      // The time since Tmr started; starting and stopping compare it with CTm.
      const int64_t t = TimerElapsed(Tmr);
      if (!SSF && !GS) {  // stopped
        // A start command while already running only makes the state stable; otherwise the block
        // drives Set_1 and times the start.
        if (Dir) {
          if (Running) {
            SetStable(1, 0);
          } else {
            SetStable(0, 1);
            Drive(Set_1);
            StartTimer(Tmr);
          }
        } else if (Drives(LastDir) || TimerRunning(Tmr)) {
          ResetSwitching();
        } else if (Running) {
          SetAlarm(2);
          SetStable(BaseSt, 0);
        }
      } else if (SSF && !GS) {  // running
        if (!Dir) {
          if (!Running) {
            SetStable(0, 0);
          } else {
            SetStable(1, 1);
            Drive(Set_0);
            StartTimer(Tmr);
          }
        } else if (Drives(LastDir) || TimerRunning(Tmr)) {
          ResetSwitching();
        } else if (!Running) {
          SetAlarm(3);
          SetStable(BaseSt, 0);
        }
      } else if (!SSF) {  // starting
        if (Running) {
          SetStable(1, 0);
          ResetSwitching();
        } else if (t >= CTm) {
          SetStable(BaseSt, 0);
          ResetSwitching();
          SetAlarm(4);
        }
      } else {  // stopping
        if (!Running) {
          SetStable(0, 0);
          ResetSwitching();
        } else if (t >= CTm) {
          SetStable(BaseSt, 0);
          ResetSwitching();
          SetAlarm(5);
        }
      }
    }
  }
  PublishState();
}

// --- TMtr2 ---

TMtr2::TMtr2(uint8_t agr, uint16_t pos) : TUlu(agr, pos) {
  SubType = kMtr2Sub;
  NFields = 22;
}

void* TMtr2::FieldByIndex(int i) {
  if (i == firstOwnField_) return &TAct;
  if (i == firstOwnField_ + 1) return &TKB;
  if (i == firstOwnField_ + 2) return &MotorON;
  return TUlu::FieldByIndex(i);
}

TFieldInfoFull* TMtr2::FieldInfoByIndex(int i) {
  if (i >= 20 && i <= 22) return &gMtr2Fields[i - 20];
  return TUlu::FieldInfoByIndex(i);
}

TRefInfo* TMtr2::RefInfoByIndex(int r) {
  if (r == 6) return &gMtr2S0;
  if (r == 7) return &gMtr2S1;
  return TUlu::RefInfoByIndex(r);
}

std::string TMtr2::FieldValueText(int i, const void* value) {
  if (value && i == 14) return AlarmTextOf(kMtr2Alarms, 10, value);
  if (value && i == firstOwnField_ + 2) return OnOffText(value);
  return TUlu::FieldValueText(i, value);
}

void TMtr2::Initialize() {
  TUlu::Initialize();
  ContactDir = 1;
  // The contact threshold begins at half of TAct, for example 100 for a TAct of 200.
  ContactThreshold = TAct / 2;
}

void TMtr2::LeaveStart() {
  // When the in-mode feedback does not match the contact, the block goes to Alarm with 4 or 5
  // depending on BaseSt, unless GS is set.
  const uint8_t im = InModeFeedback();
  if (im == MotorON) {
    SetStable(im, 0);
    PreferredMode();
  } else if (!GS) {
    SetMode(UluMode::Alarm);
    SetAlarm(BaseSt ? 4 : 5);
  }
}

void TMtr2::OnStartMode() {
  // Switching starts only when the contact and the in-mode feedback disagree, the base mode allows
  // it and Tmr is idle.
  if (MotorON != InModeFeedback() && BaseMode != UluBaseMode::OnlyLoc && BaseMode != UluBaseMode::LocIL &&
      !TimerRunning(Tmr))
    StartSwitching(BaseSt != 0, true);
}

void TMtr2::Serve() {
  ApplySimulation();
  if (ExecutesHere()) {
    UpdateTravel();
    const uint8_t v = LastDir == ClrOuts || LastDir == Set_1 ? 1 : 0;
    if (v != ContactDir) {
      ContactDir = v;
      // When the direction turns, the threshold moves half of TAct ahead of the current travel.
      // With TravelPos 300 and TAct 200 it becomes 400 when v is 1 and 200 when v is 0;
      // CheckedNarrow guards the int32 range.
      ContactThreshold =
          CheckedNarrow<int32_t>(v ? int64_t(TravelPos) + TAct / 2 : int64_t(TravelPos) - TAct / 2);
    }
    MotorON = S0 ? *S0 != 0 : TravelPos >= ContactThreshold;
    // Without S1, InMode follows the same travel hysteresis as TMotor's Running.
    InMode = S1 ? *S1 != 0 : (InMode && TravelPos > 0) || TravelPos >= CTm;
    // TMtr3 supplies its own version, which adds InMode2 and InModeAll.
    UpdateSecondInMode();
    RunModes();
    const uint8_t im = InModeFeedback();
    if (Mode == UluMode::NotReady || Mode == UluMode::Loc) {
      // Alarms other than alarm 1 are cleared in NotReady and Loc.
      if (AlarmNo != 1) ClearAlarms();
      if (im == MotorON)
        SetStable(im, 0);
      else
        SetStable(SSF, 1);
    } else {
      const int64_t t = TimerElapsed(Tmr);
      if (!SSF && !GS) {  // stopped
        if (Dir) {
          if (MotorON && im) {
            SetStable(1, 0);
          } else {
            SetStable(0, 1);
            TKB = 0;
            Drive(Set_1);
            StartTimer(Tmr);
          }
        } else if (Drives(LastDir) || TimerRunning(Tmr)) {
          ResetSwitching();
        } else if (MotorON || im) {
          if (MotorON && im) SetStable(1, 0);
          SetAlarm(MotorON ? 2 : 6);
        }
      } else if (SSF && !GS) {  // running
        if (!Dir) {
          if (!MotorON && !im) {
            SetStable(0, 0);
          } else {
            SetStable(1, 1);
            TKB = 0;
            Drive(Set_0);
            StartTimer(Tmr);
          }
        } else if (Drives(LastDir) || TimerRunning(Tmr)) {
          ResetSwitching();
        } else if (!(MotorON && im)) {
          if (!MotorON && !im) SetStable(0, 0);
          SetAlarm(!MotorON ? 3 : 7);
        }
      } else if (!SSF) {  // starting
        // The first contact, or the end of TAct, settles the contact check. TKB was zeroed when
        // the drive began, so it keeps only the first contact time, saturated to a word.
        if (MotorON || t >= TAct) {
          if (!MotorON) {
            SetAlarm(4);
          } else {
            ClearAlarms();
            if (TKB == 0) TKB = SaturateWord(t);
          }
        }
        // Mode or CTm settles the result, and a contact without mode raises alarm 8.
        if (im || t >= CTm) {
          if (MotorON && im) {
            SetStable(1, 0);
          } else if (!MotorON && t >= TAct) {
            SetStable(SSF, 0);
            SetAlarm(4);
          } else if (MotorON && !im) {
            SetStable(1, 0);
            SetAlarm(8);
          }
        }
        // GS is set on entry to this branch, so switching is reset only after a call above has
        // left GS clear.
        if (!GS) ResetSwitching();
      } else {  // stopping
        // This mirrors starting for the stop, with alarms 5 and 9.
        if (!MotorON || t >= TAct) {
          if (MotorON) {
            SetAlarm(5);
          } else {
            ClearAlarms();
            if (TKB == 0) TKB = SaturateWord(t);
          }
        }
        if (!im || t >= CTm) {
          if (!MotorON && !im) {
            SetStable(0, 0);
          } else if (MotorON && t >= TAct) {
            SetStable(SSF, 0);
            SetAlarm(5);
          } else if (!MotorON && im) {
            SetStable(0, 0);
            SetAlarm(9);
          }
        }
        if (!GS) ResetSwitching();
      }
    }
  }
  PublishState();
}

// --- TMtr3 ---

TMtr3::TMtr3(uint8_t agr, uint16_t pos) : TMtr2(agr, pos) {
  SubType = kMtr3Sub;
  NFields = 23;
  // Shifts the block's own fields by one and moves ilRef_ to 9 to leave room for S2.
  firstOwnField_ = 21;
  ilRef_ = 9;
}

void* TMtr3::FieldByIndex(int i) { return i == 20 ? &OneFromTwo : TMtr2::FieldByIndex(i); }

TFieldInfoFull* TMtr3::FieldInfoByIndex(int i) {
  if (i >= 20 && i <= 23) return &gMtr3Fields[i - 20];
  // Falls back to TUlu, not TMtr2, because its own table covers indexes 20 to 23.
  return TUlu::FieldInfoByIndex(i);
}

TRefInfo* TMtr3::RefInfoByIndex(int r) {
  switch (r) {
    case 6: return &gMtr3S0;
    case 7: return &gMtr3S1;
    case 8: return &gMtr3S2;
    case 9:
    // References 9 and 10 reuse TUlu's descriptors 8 and 9, because reference 8 is now S2.
    case 10: return TUlu::RefInfoByIndex(r - 1);
    default: return TUlu::RefInfoByIndex(r);
  }
}

void TMtr3::InitRefsPtr(TDevice* dev) {
  TMtr2::InitRefsPtr(dev);
  // S2 stays null when reference 8 is unbound, and then travel decides InMode2.
  S2 = static_cast<const uint8_t*>(GetRefValueAddr(8, dev));
}

void TMtr3::UpdateSecondInMode() {
  if (S2)
    InMode2 = *S2 != 0;
  else
    InMode2 = ContactDir ? int64_t(TravelPos) >= int64_t(CTm) - TAct / 2 : TravelPos >= TAct / 2;
  // OneFromTwo accepts either input; otherwise both must be on.
  InModeAll = OneFromTwo ? (InMode || InMode2) : (InMode && InMode2);
}

}  // namespace blocks
