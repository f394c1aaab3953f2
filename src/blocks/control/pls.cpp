/*
 * Generates the pulse train of TPls. Serve reads ADir from reference 3 when it is bound and
 * detects edges against LastADir. While ADir stays on, it times alternating phases with
 * PhaseTimer, drives each state through Drive and counts the started phases in Cnt. Reset and the
 * first scan fix the resting state from BaseSt.
 */
#include "blocks/control/pls.h"

#include "blocks/control/exec_place.h"
#include "kolt/block/fbtypes.h"
#include "kolt/project/device.h"
#include "vante/exceptions.h"

namespace blocks {

using namespace kolt;

namespace {

TFieldInfoFull gPlsFields[] = {
    {"CntPrj", "Задатчик числа импульсов", 7, 5, dtInteger},
    {"Cnt", "Счетчик числа импульсов", 8, 12, dtInteger},
    {"Tm0", "Уставка таймера на удержание в 0", 9, 5, dtInteger},
    {"Tm1", "Уставка таймера на удержание в 1", 10, 5, dtInteger},
    {"ShowStatus", "Нужны ли изменения Status", 11, 1, dtBoolean},
    {"Status", "Состояние", 12, 14, dtBoolean},
    {"StartImmediately", "Признак немедленного переключения по ADir", 13, 5, dtBoolean},
};

TRefInfo gPlsRefs[] = {
    {},
    {3, "DO0", "Дискретный выход 0", 0, 0, 6, nullptr},
    {3, "DO1", "Дискретный выход 1", 0, 0, 6, nullptr},
    {6, "ADir", "Управление ADir", 0, 0, 0, nullptr},
};

}  // namespace

TPls::TPls(uint8_t agr, uint16_t pos) : TDoFB(agr, pos) {
  BaseType = catDiscrete;
  SubType = kPlsSub;
  NFields = 13;
  Flags |= fbComplex;
}

void* TPls::FieldByIndex(int i) {
  switch (i) {
    case 7: return &CntPrj;
    case 8: return &Cnt;
    case 9: return &Tm0;
    case 10: return &Tm1;
    case 11: return &ShowStatus;
    case 12: return &Status;
    case 13: return &StartImmediately;
    default: return TDoFB::FieldByIndex(i);
  }
}

TFieldInfoFull* TPls::FieldInfoByIndex(int i) {
  if (i >= 7 && i <= 13) return &gPlsFields[i - 7];
  return TDoFB::FieldInfoByIndex(i);
}

TRefInfo* TPls::RefInfoByIndex(int r) { return r >= 1 && r <= 3 ? &gPlsRefs[r] : nullptr; }

std::string TPls::FieldValueText(int i, const void* value) {
  if (value && (i == 12 || i == 13)) return OnOffText(value);
  return TDoFB::FieldValueText(i, value);
}

void TPls::InitRefsPtr(TDevice* dev) {
  ZUL_ASSERT(dev != nullptr);
  DO0 = static_cast<uint8_t*>(GetRefFieldAddr(dev, Ref(1)));
  DO1 = static_cast<uint8_t*>(GetRefFieldAddr(dev, Ref(2)));
  adirRef_ = static_cast<const uint8_t*>(GetRefValueAddr(3, dev));
}

void TPls::Reset() {
  LastADir = 0;
  Status = BaseSt;
}

void TPls::Serve() {
  // A block that executes elsewhere touches neither its outputs nor Status.
  if (!BlockExecutesHere(this)) return;
  if (!Ready) {
    Out = BaseSt != 0;
    Drive(SetBaseSt);
    Ready = 1;
    // Infinite is fixed here once, so a later change of CntPrj does not switch between a finite
    // and an endless train.
    Infinite = CntPrj == 0;
  }
  ServicePulse();
  if (adirRef_) ADir = *adirRef_ != 0;
  const uint8_t adir = ADir != 0;
  if (adir != LastADir) {
    LastADir = adir;
    StopTimer(PhaseTimer);
    if (!adir) {
      Drive(SetBaseSt);
      Out = BaseSt != 0;
    } else {
      // The first phase is the base state, or its opposite when StartImmediately is set.
      Out = (BaseSt != 0) != (StartImmediately != 0);
      if (StartImmediately) Drive(NotBaseSt);
      Cnt = 0;
    }
  } else if (!adir) {
    return;  // idle: Status keeps what it showed
  }
  // With both times 0 no phase runs, and Out keeps the state set at the edge.
  if (adir && (Tm0 != 0 || Tm1 != 0)) {
    // A stopped timer marks the end of a phase, so each switch below lets the next scan start and
    // count the following phase.
    if (!TimerRunning(PhaseTimer) && (Cnt < CntPrj || Infinite)) {
      StartTimer(PhaseTimer);
      ++Cnt;
    }
    // Example: CntPrj = 4 from base 0 times phases 0, 1 and 0; the fourth phase, state 1, begins
    // in this scan and is never timed.
    if (Cnt >= CntPrj && !Infinite) {
      // The train is over: the output of the last phase stays.
      ADir = 0;
      LastADir = 0;
      Cnt = 0;
    }
    const int64_t t = TimerElapsed(PhaseTimer);
    if (Out) {
      if (t >= Tm1) {
        Out = 0;
        Drive(Set_0);
        StopTimer(PhaseTimer);
      }
    } else if (t >= Tm0) {
      Out = 1;
      Drive(Set_1);
      StopTimer(PhaseTimer);
    }
  }
  if (ShowStatus) Status = Out;
}

}  // namespace blocks
