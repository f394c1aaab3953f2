/*
 * Implements the time-based blocks of counters.h. The vector blocks keep one record per element in
 * Recs, at index e-1 for the 1-based element e, holding the input flag In, the last seen input, a
 * tick timer and a tick count. Results go into Cell(e, k), the k-th field of the element's group.
 * TFBTOn, TFBOnTime and TFBLCnt walk every element in their own Serve, while TFBCnt2 and TFBFltr
 * supply only ServeElement for the vector frame to call. TFBCtrlTimer is a plain block whose three
 * fields are reached through FieldByIndex and gTimerFields.
 */
#include "blocks/control/counters.h"

#include <cmath>

#include "blocks/control/checked_math.h"
#include "blocks/control/exec_place.h"
#include "kolt/block/fbtypes.h"
#include "kolt/project/qvproject.h"
#include "vante/exceptions.h"

namespace blocks {

using namespace kolt;

namespace {

constexpr uint8_t akEditor = 1, akTuning = 5, akComputed = 12, akStatus = 14, akTep = 19, akDirValue = 22;
constexpr uint8_t rkBoolean = 6;
constexpr const char* kMeasured = "Измеряемый вход";

// There is one template per field of an element's group, and the counts match the group sizes the
// constructors pass: 1, 1, 1, 2 and 3.
const TFieldInfoFull kTOn[1] = {{"TOnV_", "Длина импульса ", 1, akStatus, dtInteger}};
const TFieldInfoFull kOnTime[1] = {{"OnTime_", "Наработка ", 1, akTep, dtReal}};
const TFieldInfoFull kSOnTime[1] = {{"SOnTime_", "Выработка за смену ", 1, akTep, dtReal}};
const TFieldInfoFull kLCnt[1] = {{"LCnt_", "Величина переключений", 1, akTep, dtReal}};
const TFieldInfoFull kCnt2[2] = {{"nON_", "Количество включений ", 1, akStatus, dtInteger},
                                 {"nOFF_", "Количество отключений ", 2, akStatus, dtInteger}};
const TFieldInfoFull kFltr[3] = {{"Delay_", "Пауза для фильтрации дребезга ", 1, akTuning, dtWord},
                                 {"FType_", "Тип фильтрации", 2, akEditor, dtByte},
                                 {"Filtr_", "Фильтрованное значение ", 3, akStatus, dtBoolean}};
// Names for FType_ values 0 to 2, matching ServeElement: 0 delays both edges, 1 only switch-on and
// 2 only switch-off.
const char* const kFilterKinds[3] = {"Оба", "Вкл", "Выкл"};

// Slot 0 stays empty so that FieldInfoByIndex can index by field number 1 to 3 directly.
TFieldInfoFull gTimerFields[4] = {
    {},
    {"XT", "Выход таймера", 1, akComputed, dtBoolean},
    {"Active", "Вход таймера (если TRUE - таймер считает)", 2, akDirValue, dtBoolean},
    {"Delay", "Уставка (задержка) в десятках миллисекунд", 3, akTuning, dtInteger},
};

}  // namespace

// --- pulse length ---

TFBTOn::TFBTOn(uint8_t agr, uint16_t pos)
    : TVectorBlock(agr, pos, kTOnSub, kTOn, 1, rkBoolean, kMeasured, {dtBoolean, dtByte}) {}

void TFBTOn::Initialize() {
  for (int e = 1; e <= int(Recs.size()); ++e) {
    Recs[size_t(e - 1)].Last = 0;
    Recs[size_t(e - 1)].Timer = 0;
    Cell(e, 0).i = 0;
  }
  StartTimer(BlockTimer);
  Ready = 1;
}

// Runs only where the block executes, and at most once per block-timer tick. A rising edge zeroes
// the output and starts the element's timer, and the falling edge writes the pulse length in
// ticks. For example, an input on from tick 100 to 350 reads 0 in between and 250 afterwards.
void TFBTOn::Serve() {
  Ready = 1;
  if (!BlockExecutesHere(this) || TimerElapsed(BlockTimer) < 1) return;
  StartTimer(BlockTimer);
  for (int e = 1; e <= int(Recs.size()); ++e) {
    Element& r = Recs[size_t(e - 1)];
    if (!r.In) continue;
    const uint8_t in = InputOn(e);
    if (in == r.Last) continue;
    if (in) {
      Cell(e, 0).i = 0;
      StartTimer(r.Timer);
    } else {
      Cell(e, 0).i = int32_t(TimerElapsed(r.Timer));
      r.Timer = 0;
    }
    r.Last = in;
  }
}

// --- operating time family ---

TOnTimeBase::TOnTimeBase(uint8_t agr, uint16_t pos, uint16_t subType, const TFieldInfoFull* templates)
    : TVectorBlock(agr, pos, subType, templates, 1, rkBoolean, kMeasured, {dtBoolean, dtByte}) {
  // Only on the middle level: no lower-to-middle link.
  Flags = uint16_t((Flags | fbOnlySU) & ~fbComplex);
}

void TOnTimeBase::Initialize() {
  for (int e = 1; e <= int(Recs.size()); ++e) Recs[size_t(e - 1)].Ticks = Round(Cell(e, 0).f);
}

// Restarts the shared block timer and LastSeen before the range check, so this happens for every
// element. Only the element that owns field i is cleared.
void TOnTimeBase::InitTepField(int i) {
  StartTimer(BlockTimer);
  LastSeen = 0;
  const int e = FieldElement(i);
  if (e < 1 || e > int(Recs.size())) return;
  Recs[size_t(e - 1)].Ticks = 0;
  Cell(e, 0).f = 0;
}

TFBOnTime::TFBOnTime(uint8_t agr, uint16_t pos, uint16_t subType)
    : TOnTimeBase(agr, pos, subType, subType == kOnTimeSub ? kOnTime : kSOnTime) {}

double TFBOnTime::FullScale() const { return double(TepInterval) * 100; }

// While Ready is zero, it first rebuilds Ticks as ceil(FullScale × stored fraction). Each call
// then adds the ticks since LastSeen to every element whose input is on and stores Ticks/divisor.
// With TepInterval 3600 the nominal length is 360000 ticks and the tolerance is 18000, so a
// TepElapsed of 365000 becomes the divisor and 90000 on-ticks read about 0.247. TFBSOnTime always
// divides by kTicksPerHour.
void TFBOnTime::Serve() {
  if (!Ready) {
    StartTimer(BlockTimer);
    LastSeen = 0;
    Ready = 1;
    for (int e = 1; e <= int(Recs.size()); ++e)
      Recs[size_t(e - 1)].Ticks = int64_t(std::ceil(FullScale() * double(Cell(e, 0).f)));
  }
  if (TepInterval <= 0) return;
  const uint32_t elapsed = TimerElapsed(BlockTimer);
  if (elapsed <= LastSeen) return;
  const uint32_t dt = elapsed - LastSeen;
  LastSeen = elapsed;
  double divisor = FullScale();
  if (SubType == kOnTimeSub) {
    // The interval's own length when it is near the nominal one (a clock step may stretch it).
    const int64_t nominal = int64_t(TepInterval) * 100;
    if (std::llabs(int64_t(TepElapsed) - nominal) <= nominal / 20) divisor = double(TepElapsed);
  }
  for (int e = 1; e <= int(Recs.size()); ++e) {
    Element& r = Recs[size_t(e - 1)];
    if (!r.In || !InputOn(e)) continue;
    r.Ticks += dt;
    Cell(e, 0).f = float(double(r.Ticks) / divisor);
  }
}

TFBSOnTime::TFBSOnTime(uint8_t agr, uint16_t pos) : TFBOnTime(agr, pos, kSOnTimeSub) {}

// --- switch counter ---

TFBLCnt::TFBLCnt(uint8_t agr, uint16_t pos) : TOnTimeBase(agr, pos, kLCntSub, kLCnt) {}

void TFBLCnt::Initialize() {
  for (int e = 1; e <= int(Recs.size()); ++e) InitTepField(ElementFirstField(e));
}

// Encodes the state in the sign: +1 when the input is on, -1 otherwise. Unlike the base version,
// it leaves the block timer alone.
void TFBLCnt::InitTepField(int i) {
  const int e = FieldElement(i);
  if (e < 1 || e > int(Recs.size())) return;
  Element& r = Recs[size_t(e - 1)];
  r.Ticks = r.In && InputOn(e) ? 1 : -1;
  Cell(e, 0).f = float(r.Ticks);
}

void TFBLCnt::Serve() {
  Ready = 1;
  if (TepInterval <= 0) return;
  for (int e = 1; e <= int(Recs.size()); ++e) {
    Element& r = Recs[size_t(e - 1)];
    if (!r.In) continue;
    const bool on = InputOn(e);
    // Each switch adds one to the magnitude and flips the sign. Starting at -1, a switch-on gives
    // 2, a switch-off -3 and another switch-on 4, so the magnitude minus one is the number of
    // switches.
    if (on && r.Ticks < 0)
      r.Ticks = 1 - r.Ticks;
    else if (!on && r.Ticks > 0)
      r.Ticks = -r.Ticks - 1;
    Cell(e, 0).f = float(r.Ticks);
  }
}

// --- on/off counters ---

TFBCnt2::TFBCnt2(uint8_t agr, uint16_t pos)
    : TVectorBlock(agr, pos, kCnt2Sub, kCnt2, 2, rkBoolean, kMeasured, {dtBoolean, dtByte}) {}

// Last starts at the current input so that an input already on is not counted as a switch-on.
void TFBCnt2::Initialize() {
  for (int e = 1; e <= int(Recs.size()); ++e) {
    Recs[size_t(e - 1)].Last = Recs[size_t(e - 1)].In ? InputOn(e) : 0;
    Cell(e, 0).i = 0;
    Cell(e, 1).i = 0;
  }
}

void TFBCnt2::ServeElement(int e) {
  Element& r = Recs[size_t(e - 1)];
  const uint8_t in = InputOn(e);
  if (in == r.Last) return;
  r.Last = in;
  // Field 0 counts switch-ons and field 1 counts switch-offs.
  ++Cell(e, in ? 0 : 1).i;
}

// --- on/off filter ---

TFBFltr::TFBFltr(uint8_t agr, uint16_t pos)
    : TVectorBlock(agr, pos, kFltrSub, kFltr, 3, rkBoolean, kMeasured, {dtBoolean, dtByte}) {}

void TFBFltr::Initialize() {
  for (int e = 1; e <= int(Recs.size()); ++e) {
    Element& r = Recs[size_t(e - 1)];
    r.Last = r.In ? InputOn(e) : 0;
    Cell(e, 2).b = r.Last;
    r.Timer = 0;
  }
}

// Cell 0 holds the pause, cell 1 the kind and cell 2 the filtered output. A change back to the
// output value cancels the pending timer. A filtered edge starts the timer and is taken once the
// input has held for more than the pause. Any other edge, including every edge when the kind is
// above 2, passes at once. With kind 1 and pause 50, a 0→1 change shows after 51 steady ticks,
// while a drop back after 20 ticks keeps the output at 0.
void TFBFltr::ServeElement(int e) {
  Element& r = Recs[size_t(e - 1)];
  const uint8_t in = InputOn(e);
  bool take = false;
  if (in == r.Last) {
    take = TimerRunning(r.Timer) && int64_t(TimerElapsed(r.Timer)) > int64_t(Cell(e, 0).w);
  } else {
    r.Last = in;
    if (in == Cell(e, 2).b) {
      r.Timer = 0;  // a bounce back before the pause ended
    } else {
      const uint8_t kind = Cell(e, 1).b;
      const bool filtered = kind == 0 || (kind == 1 && in) || (kind == 2 && !in);
      if (filtered)
        StartTimer(r.Timer);
      else
        take = true;
    }
  }
  if (take) {
    Cell(e, 2).b = r.Last;
    r.Timer = 0;
  }
}

std::string TFBFltr::FieldValueText(int i, const void* value) {
  // With GroupSize 3, field 5 gives (5-1)%3 = 1, which is the FType_ of element 2. Kinds above 2
  // show as empty text.
  if (value && i >= 1 && i <= OwnFieldCount && (i - 1) % GroupSize == 1) {
    const uint8_t k = *static_cast<const uint8_t*>(value);
    return k <= 2 ? kFilterKinds[k] : "";
  }
  return TVectorBlock::FieldValueText(i, value);
}

// --- controller timer ---

TFBCtrlTimer::TFBCtrlTimer(uint8_t agr, uint16_t pos) : TFB(agr, pos) {
  BaseType = catMiddleLevel;
  SubType = kCtrlTimerSub;
  NFields = 3;
}

void* TFBCtrlTimer::FieldByIndex(int i) {
  switch (i) {
    case 1: return &XT;
    case 2: return &Active;
    case 3: return &Delay;
    default: return TFB::FieldByIndex(i);
  }
}

TFieldInfoFull* TFBCtrlTimer::FieldInfoByIndex(int i) {
  return i >= 1 && i <= 3 ? &gTimerFields[i] : TFB::FieldInfoByIndex(i);
}

// Keeps XT only while Active is set and the timer is not idle.
void TFBCtrlTimer::UnpackCommand(int) { XT = XT && Active && Timer != 0; }

void TFBCtrlTimer::Initialize() {
  Timer = 0;
  XT = 0;
  Ready = 1;
}

void TFBCtrlTimer::Serve() {
  Ready = 1;
  if (!BlockExecutesHere(this)) return;
  // Active with an idle timer starts timing, and losing Active returns the timer to idle. Once
  // more than Delay ticks have passed, XT rises and the timer stops, so Delay 100 sets XT on the
  // first serve after more than 100 ticks.
  if (Active && Timer == 0) {
    StartTimer(Timer);
    XT = 0;
  } else if (!Active && Timer != 0) {
    Timer = 0;
    XT = 0;
  } else if (Active && !XT && TimerRunning(Timer) && int64_t(TimerElapsed(Timer)) > int64_t(Delay)) {
    XT = 1;
    StopTimer(Timer);
  }
}

}  // namespace blocks
