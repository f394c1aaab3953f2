/*
 * Builds a lower-level unit whose start and stop are run by an SFC sequence. InitRefsPtr binds the
 * unit's inputs and resolves six step references through the manager. On each Serve where the unit
 * executes, it runs the manager, then the unit's modes, then FollowSequence. FollowSequence maps
 * the current step onto one of four states, turns Dir into activating the start-up or shut-down
 * step, and raises alarms when a switch times out or the sequence moves uncommanded. PublishState
 * runs on every pass.
 */
#include "blocks/control/sfculu.h"

#include "blocks/control/motor.h"
#include "calc/blocks/sfc_step.h"
#include "kolt/base/qvbputil.h"
#include "kolt/block/fberror.h"
#include "kolt/block/fbtypes.h"
#include "kolt/project/agr.h"
#include "kolt/project/device.h"
#include "vante/exceptions.h"

namespace blocks {

using namespace kolt;

namespace {

TFieldInfoFull gSfcUluFields[4] = {
    {"Step", "Номер текущего шага SFC", 20, 14, dtWord},
    {"AgrIL", "Признак - менеджер отрабатывает блокирову", 21, 17, dtBoolean},
    {"Active", "SFC последовательность выполняется", 22, 14, dtBoolean},
    {"Debug", "Выводить сообщения о переходе на новый шаг", 23, 10, dtBoolean},
};

// The reference names "NoWorktep" and "ShutupStep" are the system's own.
TRefInfo gSfcUluRefs[11] = {
    {6, "LS", "Ключ МПУ", 0, 0, 1, nullptr},
    {6, "RS", "Готовность УЛУ", 0, 0, 2, nullptr},
    {6, "AL_IN", "Внутренний отказ устройства", 0, 0, 1, nullptr},
    {6, "IL0", "Останавливающая блокировка", 0, 0, 0, nullptr},
    {6, "IL1", "Запускающая блокировка", 0, 0, 0, nullptr},
    {1, "StartStep", "Начальный шаг SFC", catSfcStep, calc::kSfcStepSub, 3, nullptr},
    {1, "ILStep", "Шаг SFC при внутреннем отказе", catSfcStep, calc::kSfcStepSub, 0, nullptr},
    {1, "NoWorktep", "Шаг \"СТОЯНКА\"", catSfcStep, calc::kSfcStepSub, 3, nullptr},
    {1, "PuskStep", "Шаг \"ЗАПУСК\"", catSfcStep, calc::kSfcStepSub, 3, nullptr},
    {1, "WorkStep", "Шаг \"РАБОТА\"", catSfcStep, calc::kSfcStepSub, 3, nullptr},
    {1, "ShutupStep", "Шаг \"ОСТАНОВКА\"", catSfcStep, calc::kSfcStepSub, 3, nullptr},
};

}  // namespace

TSfcUlu::TSfcUlu(uint8_t agr, uint16_t pos) : TUlu(agr, pos) {
  SubType = kSfcUluSub;
  NFields = 23;
  lsRef_ = 1;
  rsRef_ = 2;
  Mgr.Init(this);
}

void* TSfcUlu::FieldByIndex(int i) {
  switch (i) {
    case 20: return &Mgr.CurStep;
    case 21: return &Mgr.LastIL;
    case 22: return &Mgr.Running;
    case 23: return &Mgr.Log;
    default: return TUlu::FieldByIndex(i);
  }
}

TFieldInfoFull* TSfcUlu::FieldInfoByIndex(int i) {
  return i >= 20 && i <= 23 ? &gSfcUluFields[i - 20] : TUlu::FieldInfoByIndex(i);
}

// Reference numbers start at 1, while the table starts at 0.
TRefInfo* TSfcUlu::RefInfoByIndex(int r) { return r >= 1 && r <= 11 ? &gSfcUluRefs[r - 1] : nullptr; }

std::string TSfcUlu::FieldValueText(int i, const void* value) {
  if (value && i == 14) {
    const uint8_t n = *static_cast<const uint8_t*>(value);
    // Alarm codes 0 to 5 have texts; any other code shows as empty.
    return n < 6 ? kMotorAlarms[n] : "";
  }
  if (value && i == 20) {
    const uint16_t pos = *static_cast<const uint16_t*>(value);
    // Position 0 means no step and shows as empty.
    const TFB* fb = pos != 0 && Mgr.Agr ? Mgr.Agr->FBAt(pos) : nullptr;
    return fb ? fb->Name : std::string();
  }
  return TUlu::FieldValueText(i, value);
}

void TSfcUlu::InitRefsPtr(TDevice* dev) {
  ZUL_ASSERT(dev != nullptr && dev->BaseType == catController);
  ZUL_ASSERT(int(Refs.size()) >= RefCount());
  // Nothing stale is left when a step reference raises.
  StandStep = PuskStep = WorkStep = ShutStep = 0;
  Mgr.InitStep = Mgr.ILStep = 0;
  DO0 = DO1 = nullptr;
  S0 = S1 = nullptr;
  LS = static_cast<const uint8_t*>(GetRefValueAddr(1, dev));
  RS = static_cast<const uint8_t*>(GetRefValueAddr(2, dev));
  AL_IN = static_cast<const uint8_t*>(GetRefValueAddr(3, dev));
  // An unbound LS or AL_IN reads as false, and an unbound RS reads as true.
  if (!LS) LS = ConstFalseCell();
  if (!AL_IN) AL_IN = ConstFalseCell();
  if (!RS) RS = ConstTrueCell();
  // IL0 and IL1 are read as fields and may stay null.
  IL0 = static_cast<const uint8_t*>(GetRefFieldAddr(dev, Ref(4)));
  IL1 = static_cast<const uint8_t*>(GetRefFieldAddr(dev, Ref(5)));
  // An internal failure is the sequence's interlock.
  Mgr.ILCond = AL_IN;
  Mgr.BindAggregate(dev);
  // References 6 and 7 feed the manager's initial and interlock steps. References 8 to 11 are the
  // four steps that FollowSequence compares against.
  Mgr.InitStep = Mgr.ResolveStepRef(dev, 6);
  Mgr.ILStep = Mgr.ResolveStepRef(dev, 7);
  StandStep = Mgr.ResolveStepRef(dev, 8);
  PuskStep = Mgr.ResolveStepRef(dev, 9);
  WorkStep = Mgr.ResolveStepRef(dev, 10);
  ShutStep = Mgr.ResolveStepRef(dev, 11);
}

void TSfcUlu::CheckSettings(std::string& text) {
  TUlu::CheckSettings(text);
  Mgr.CheckSettings(text);
  // The four state steps are checked after the base class and the manager, and all findings go
  // into the same text.
  Mgr.CheckStepRef(StandStep, "стояночный", text);
  Mgr.CheckStepRef(PuskStep, "пусковой", text);
  Mgr.CheckStepRef(WorkStep, "рабочий", text);
  Mgr.CheckStepRef(ShutStep, "остановочный", text);
}

void TSfcUlu::Initialize() {
  // While the state is Unknown, FollowSequence does not call SetStable, until the sequence reaches
  // one of the four steps.
  SfcState = SfcUluState::Unknown;
  TUlu::Initialize();
  Mgr.Initialize();
}

void TSfcUlu::LeaveStart() {
  // A start is left by activating the sequence's initial step before the unit picks its preferred
  // mode.
  Mgr.ActivateStep(Mgr.InitStep);
  PreferredMode();
}

void TSfcUlu::Serve() {
  try {
    if (ExecutesHere()) {
      Mgr.Serve();
      RunModes();
      FollowSequence();
    }
    PublishState();
  } catch (...) {
    // Any exception from the manager or the mode logic is reported under the block's name instead
    // of leaving Serve.
    ReportFbException("TSfcUlu.Serve", this);
  }
}

void TSfcUlu::FollowSequence() {
  const uint16_t cur = Mgr.CurStep;
  // Step 0, or a step that matches none of the four, keeps the previous state.
  if (cur != 0) {
    if (cur == StandStep)
      SfcState = SfcUluState::Stand;
    else if (cur == PuskStep)
      SfcState = SfcUluState::Pusk;
    else if (cur == WorkStep)
      SfcState = SfcUluState::Work;
    else if (cur == ShutStep)
      SfcState = SfcUluState::Shut;
  }
  // Feedback shows only the two resting states: Stand is feedback 0 and Work is feedback 1.
  Feedback0 = SfcState == SfcUluState::Stand;
  Feedback1 = SfcState == SfcUluState::Work;

  // A sequence that moved by itself is reported only while no alarm is pending: after a start or a
  // stop that timed out, the alarm mode ends the switching while the sequence still stands in the
  // start-up or the shut-down step, and that alarm must not turn into a spontaneous one a scan later.
  if (Mode >= UluMode::Start) {
    // A switch times out once Tmr has run at least CTm ticks; a stopped timer never times out.
    const bool timedOut = TimerRunning(Tmr) && int64_t(TimerElapsed(Tmr)) >= int64_t(CTm);
    // These are read before this pass's SetStable below, so they show the state set on the
    // previous pass.
    const bool on = SSF != 0, switching = GS != 0;
    if (!on && !switching) {
      // At rest and off, with Dir 0: a running switch timer is stopped; with no timer, a sequence
      // in start-up or work with no pending alarm raises alarm 2. Any other Dir activates the
      // start-up step.
      if (Dir == 0) {
        if (TimerRunning(Tmr))
          ResetSwitching();
        else if (AlarmNo == 0 && (SfcState == SfcUluState::Pusk || SfcState == SfcUluState::Work))
          SetAlarm(2);
      } else if (SfcState == SfcUluState::Unknown || SfcState == SfcUluState::Stand ||
                 SfcState == SfcUluState::Shut) {
        Mgr.ActivateStep(PuskStep);
        SfcState = SfcUluState::Pusk;
      }
    } else if (on && !switching) {
      // This mirrors the case above for at rest and on. Alarm 3 is raised when the sequence is
      // found in Stand or Shut, and any Dir other than 1 activates the shut-down step.
      if (Dir == 1) {
        if (TimerRunning(Tmr))
          ResetSwitching();
        else if (AlarmNo == 0 && (SfcState == SfcUluState::Stand || SfcState == SfcUluState::Shut))
          SetAlarm(3);
      } else if (SfcState == SfcUluState::Unknown || SfcState == SfcUluState::Pusk ||
                 SfcState == SfcUluState::Work) {
        Mgr.ActivateStep(ShutStep);
        SfcState = SfcUluState::Shut;
      }
    } else if (!on && switching) {
      // Starting: reaching the work step ends the switch, and a timeout clears SSF and raises
      // alarm 4.
      if (StepActive(WorkStep)) {
        ResetSwitching();
      } else if (timedOut) {
        SetStable(SSF, 0);
        ResetSwitching();
        SetAlarm(4);
      }
    } else {
      // Stopping: reaching the stand step ends the switch, and a timeout raises alarm 5.
      if (StepActive(StandStep)) {
        ResetSwitching();
      } else if (timedOut) {
        SetStable(SSF, 0);
        ResetSwitching();
        SetAlarm(5);
      }
    }
  }

  // The switching is timed from the moment the ULU leaves a stable state for the start-up or the
  // shut-down; ResetSwitching stops the timer.
  const bool wasStable = GS == 0;
  switch (SfcState) {
    case SfcUluState::Unknown: break;
    // Pusk and Shut pass 1 as the second value. When GS goes from zero to nonzero through this
    // call, Tmr starts below.
    case SfcUluState::Stand: SetStable(0, 0); break;
    case SfcUluState::Pusk: SetStable(0, 1); break;
    case SfcUluState::Work: SetStable(1, 0); break;
    case SfcUluState::Shut: SetStable(1, 1); break;
    default:
      vante::AssertFailed(("TSfcUlu.Serve: состояние " + std::to_string(SfcState)).c_str(), __FILE__,
                          __LINE__);
  }
  if (wasStable && GS != 0) StartTimer(Tmr);
}

void RegisterSfcUluManager() {
  // Registered under the lower-level category with this subtype, so steps can reach a TSfcUlu's
  // manager.
  calc::RegisterSFCManagerOwner(catLowerLevel, kSfcUluSub, 0,
                                [](TFB* fb) { return &static_cast<TSfcUlu*>(fb)->Mgr; });
}

}  // namespace blocks
