/*
 * Measures a port's echo rate by writing one byte and waiting for a byte back. A byte equal to the
 * last one written counts toward Speed, any other toward Errors. The first reply starts the
 * observation timer. Once ObsPeriod has elapsed, Speed moves to SpeedRes and the counts restart.
 */
#include "blocks/ports/speedmeter.h"

#include "blocks/ports/qvfberrp.h"
#include "blocks/ports/ref_port.h"
#include "kolt/block/fbtypes.h"
#include "kolt/ports/qvfbport.h"

namespace blocks {

using namespace kolt;

namespace {

TFieldInfoFull gFields[] = {
    {},
    {"ObsPeriod", "Время наблюдения, в дес.мс", 1, 5, dtWord},
    {"Speed", "Количество передач(пингов) за время наблюдения", 2, 14, dtInteger},
    {"Errors", "Количество ошибок за время наблюдения", 3, 14, dtInteger},
    {"SpeedRes", "Результат", 4, 14, dtInteger},
};

TRefInfo gPortRef{1, "Port", "Com-порт", catPort, 0, 0, nullptr};

}  // namespace

TSpeedMeter::TSpeedMeter(uint8_t agr, uint16_t pos) : TFB(agr, pos) {
  BaseType = catMiddleLevel;
  SubType = kSpeedMeterSub;
  NFields = 4;
}

void* TSpeedMeter::FieldByIndex(int i) {
  switch (i) {
    case 1: return &ObsPeriod;
    case 2: return &Speed;
    case 3: return &Errors;
    case 4: return &SpeedRes;
    default: return TFB::FieldByIndex(i);
  }
}

TFieldInfoFull* TSpeedMeter::FieldInfoByIndex(int i) {
  if (i >= 1 && i <= 4) return &gFields[i];
  return TFB::FieldInfoByIndex(i);
}

TRefInfo* TSpeedMeter::RefInfoByIndex(int r) { return r == 1 ? &gPortRef : nullptr; }

void TSpeedMeter::InitRefsPtr(TDevice* dev) { port_ = ResolvePortRef(this, dev, 1); }

void TSpeedMeter::Serve() {
  if (!port_ || !EnsureConnected(port_)) return;
  // The first Serve after the port connects zeroes the counts and stops the timer.
  if (!Ready) {
    Speed = Errors = 0;
    last_ = 0;
    waiting_ = false;
    ResetTimer(obs_);
    Ready = 1;
  }
  uint8_t b = 0;
  if (port_->Read(&b, 1) == 1) {
    if (b == last_)
      ++Speed;
    else
      ++Errors;
    waiting_ = false;
    if (!TimerRunning(obs_)) StartTimer(obs_);
  } else if (waiting_) {
    return;
  }
  if (TimerRunning(obs_) && TimerElapsed(obs_) >= ObsPeriod) {
    SpeedRes = Speed;
    Speed = Errors = 0;
    last_ = 0;
    // The timer stays stopped until the next reply, so each period is measured from a first echo.
    ResetTimer(obs_);
    return;
  }
  if (waiting_) return;
  last_ = uint8_t('A' + RandomIndex(26));
  if (port_->Write(&last_, 1) == 1) waiting_ = true;
}

}  // namespace blocks
