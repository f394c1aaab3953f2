/*
 * Measures round trips through an outside loop. Each time the watched discrete input changes, the
 * block flips its discrete output and counts one ping, and it counts every scan in Loops. Serve
 * starts the first round while Ready is clear and starts a round again if something else changed
 * the output. After each 30-second period it copies both counters into the 30-second fields,
 * zeroes them and reports them as text.
 */
#include "blocks/ports/qvfbping.h"

#include "kolt/base/qvbputil.h"
#include "kolt/block/fbtypes.h"

namespace blocks {

using namespace kolt;

namespace {

TFieldInfoFull gFields[] = {
    {},
    {"Count", "Количество pingов", 1, 12, dtWord},
    {"Count30sec", "Количество pingов за 30 секунд", 2, 14, dtWord},
    {"Loops", "Количество циклов", 3, 12, dtWord},
    {"Loops30sec", "Количество циклов за 30 секунд", 4, 14, dtWord},
};

TRefInfo gRefs[] = {
    {},
    {2, "DI", "Дискретный вход", 0, 0, 0, nullptr},
    {3, "DO", "Дискретный выход", 0, 0, 6, nullptr},
};

constexpr uint32_t kPeriod = 3000;  // 30 s

}  // namespace

TFBPing::TFBPing(uint8_t agr, uint16_t pos) : TFB(agr, pos) {
  BaseType = catMiddleLevel;
  SubType = kPingSub;
  NFields = 4;
}

void* TFBPing::FieldByIndex(int i) {
  switch (i) {
    case 1: return &Count;
    case 2: return &Count30sec;
    case 3: return &Loops;
    case 4: return &Loops30sec;
    default: return TFB::FieldByIndex(i);
  }
}

TFieldInfoFull* TFBPing::FieldInfoByIndex(int i) {
  if (i >= 1 && i <= 4) return &gFields[i];
  return TFB::FieldInfoByIndex(i);
}

TRefInfo* TFBPing::RefInfoByIndex(int r) { return r == 1 || r == 2 ? &gRefs[r] : nullptr; }

void TFBPing::InitRefsPtr(TDevice* dev) {
  di_ = static_cast<const uint8_t*>(GetRefValueAddr(1, dev));
  do_ = static_cast<uint8_t*>(GetRefFieldAddr(dev, Ref(2)));
}

// Records the input as it is now, so that only its next change counts as the reply, and records
// the new output, so that a change made by anything else is noticed.
void TFBPing::Toggle() {
  lastDI_ = *di_;
  *do_ = *do_ ? 0 : 1;
  lastDO_ = *do_;
}

void TFBPing::Serve() {
  ++Loops;
  // Loops is counted even when a reference is unresolved, but then nothing else runs, including
  // the periodic report.
  if (!di_ || !do_) return;
  if (!Ready) {
    Toggle();
    StartTimer(period_);
    Ready = 1;
  } else if (*di_ != lastDI_) {
    Toggle();
    ++Count;
  } else if (*do_ != lastDO_) {
    Toggle();  // somebody else set the output: start the round again
  }
  // Example: at the end of the period Count is 7 and Loops is 500. Count30sec becomes 7,
  // Loops30sec becomes 500, and both counters start again from 0.
  if (TimerElapsed(period_) <= kPeriod) return;
  // With fewer than two pings, the loop may be waiting on a lost change, so flipping the output
  // starts a new round.
  if (Count < 2) Toggle();  // a lost ping would stop the meter for good: kick it
  Count30sec = Count;
  Loops30sec = Loops;
  Count = Loops = 0;
  StartTimer(period_);
  ShowErrorPlain("Cnt30s=" + std::to_string(Count30sec) + " Loop30s=" + std::to_string(Loops30sec));
}

}  // namespace blocks
