/*
 * Implements the discrete point. Each Serve reads the Boolean input DI, or XSim when Sim is set,
 * and applies Inverse to get XT. XT is copied to the filtered value XI only after the difference
 * has lasted FilterTime ticks, and Alarm is recomputed whenever XI changes. Commands 1 and 2 set
 * XSim to 0 and 1. A point with no DI reference is kept in manual mode by Initialize and
 * SetFieldValue. FieldStatus derives the display importance from AlarmIf and XI.
 */
#include "blocks/control/dpoint.h"

#include "blocks/control/exec_place.h"
#include "blocks/control/ref_guard.h"
#include "kolt/block/fbtypes.h"
#include "kolt/project/device.h"
#include "vante/exceptions.h"

namespace blocks {

using namespace kolt;

namespace {

// Indexed by field number; 0 and 1 stay empty because FieldInfoByIndex sends them to TFBCmd.
TFieldInfoFull gDPointFields[11] = {
    {},
    {},
    {"XT", "Текущее значение входного сигнала", 2, 14, dtBoolean},
    {"XI", "Фильтрованное значение входного сигнала", 3, 14, dtBoolean},
    {"Sim", "Разрешение ручного ввода значения", 4, 5, dtBoolean},
    {"XSim", "Заданное оператором значение", 5, 10, dtBoolean},
    {"AlarmIf", "Условие установки тревоги", 6, 1, dtByte},
    {"Alarm", "Тревога", 7, 17, dtBoolean},
    {"Inverse", "Инверсия входного сигнала", 8, 1, dtBoolean},
    {"FilterTime", "Время фильтрации входного сигнала", 9, 1, dtInteger},
    {"AlarmLevel", "Уровень важности тревоги", 10, 2, dtByte},
};
TRefInfo gDIRef{6, "DI", "Дискретная переменная", 0, 0, 0, nullptr};
// Indexed by AlarmIf 0..2; FieldValueText guards the index.
const char* const kAlarmIfTexts[3] = {"Никогда", "XI = 0", "XI = 1"};

}  // namespace

TDPoint::TDPoint(uint8_t agr, uint16_t pos) : TFBCmd(agr, pos) {
  BaseType = catDiscrete;
  SubType = kDPointSub;
  NFields = 10;
  Flags |= fbComplex;
}

void* TDPoint::FieldByIndex(int i) {
  switch (i) {
    case 2: return &XT;
    case 3: return &XI;
    case 4: return &Sim;
    case 5: return &XSim;
    case 6: return &AlarmIf;
    case 7: return &Alarm;
    case 8: return &Inverse;
    case 9: return &FilterTime;
    case 10: return &AlarmLevel;
    default: return TFBCmd::FieldByIndex(i);
  }
}

TFieldInfoFull* TDPoint::FieldInfoByIndex(int i) {
  if (i >= 2 && i <= 10) return &gDPointFields[i];
  return TFBCmd::FieldInfoByIndex(i);
}

TRefInfo* TDPoint::RefInfoByIndex(int r) { return r == 1 ? &gDIRef : nullptr; }

void TDPoint::InitRefsPtr(TDevice* dev) {
  ZUL_ASSERT(dev != nullptr);
  // DI may stay null; the point then works only from XSim.
  DI = static_cast<const uint8_t*>(TypedRefFieldAddr(this, dev, Ref(1), {dtBoolean}));
}

void TDPoint::UnpackCommand(int) {
  switch (Command) {
    // Command 0 does nothing; any command above 2 is reported through AssertFailed.
    case 0: break;
    case 1: XSim = 0; break;
    case 2: XSim = 1; break;
    default:
      vante::AssertFailed(("TDPoint.UnpackCommand: команда " + std::to_string(Command)).c_str(), __FILE__,
                          __LINE__);
  }
}

void TDPoint::Initialize() {
  XT = 0;
  // Without an input the point can only be manual.
  if (!DI) Sim = 1;
}

void TDPoint::SetFieldValue(int i, const void* value) {
  // Field 4 is Sim. Clearing it on a point without DI is dropped silently; every other write goes
  // through.
  if (i == 4 && value && *static_cast<const uint8_t*>(value) == 0 && !DI) return;
  TFBCmd::SetFieldValue(i, value);
}

void TDPoint::UpdateAlarm() {
  switch (AlarmIf) {
    case 0: Alarm = 0; break;
    case 1: Alarm = !XI; break;
    case 2: Alarm = XI; break;
    default:
      Alarm = 0;
      vante::AssertFailed(("TDPoint: условие тревоги " + std::to_string(AlarmIf)).c_str(), __FILE__,
                          __LINE__);
  }
}

void TDPoint::Serve() {
  // Nothing runs when there is no value source, or when BlockExecutesHere says the block is not
  // served on this controller.
  if ((!DI && !Sim) || !BlockExecutesHere(this)) return;
  const uint8_t raw = Sim ? XSim != 0 : *DI != 0;
  // XT is raw XOR Inverse: e.g. raw 1 with Inverse 1 gives XT 0.
  XT = raw != (Inverse != 0);
  // On the first served scan XI takes XT at once, with no filtering, and the alarm is set for that
  // value.
  if (!Ready) {
    XI = XT;
    Ready = 1;
    UpdateAlarm();
  }
  // Equal values stop the filter, so a difference must last without a break.
  if (XT == XI) {
    FilterTimer = 0;
    return;
  }
  if (FilterTime > 0) {
    // FilterTimer 0 means not running; the first differing scan only starts it.
    if (FilterTimer == 0) {
      StartTimer(FilterTimer);
      return;
    }
    // With FilterTime 10, for example, XI follows XT on the first scan with at least 10 ticks
    // elapsed since the timer started. FilterTime 0 or less lets a change through on the same
    // scan. Both sides are widened to int64_t so the signed and unsigned counts compare as plain
    // numbers.
    if (int64_t(TimerElapsed(FilterTimer)) < int64_t(FilterTime)) return;
    FilterTimer = 0;
  }
  XI = XT;
  UpdateAlarm();
}

uint8_t TDPoint::FieldStatus(int i) {
  (void)i;
  switch (AlarmIf) {
    // The same status serves every field. It is AlarmLevel while XI is in the alarm state and 1
    // otherwise; AlarmIf 0 or any unknown value gives 0.
    case 1: return XI ? 1 : AlarmLevel;
    case 2: return XI ? AlarmLevel : 1;
    default: return 0;
  }
}

std::string TDPoint::FieldValueText(int i, const void* value) {
  if (value && i == 6) {
    const uint8_t v = *static_cast<const uint8_t*>(value);
    return v <= 2 ? kAlarmIfTexts[v] : "";
  }
  if (value && i == 10) {
    const uint8_t v = *static_cast<const uint8_t*>(value);
    // AlarmLevel 0..6 maps to kSeverityNames; any other value shows as empty text.
    return v <= 6 ? kSeverityNames[v] : "";
  }
  return TFBCmd::FieldValueText(i, value);
}

}  // namespace blocks
