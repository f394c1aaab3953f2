// TSpeedMeter, the exchange-speed meter: sends one random capital letter at a time over its port and
// waits for it to come back (an echo at the far end), counting the round trips and the wrong answers
// within an observation period.
#pragma once

#include <cstdint>

#include "kolt/block/fb.h"
#include "kolt/time/qvtimer.h"

namespace kolt {
class TFBPort;
}

namespace blocks {

constexpr uint16_t kSpeedMeterSub = 10;  // category 14

class TSpeedMeter : public kolt::TFB {
public:
  TSpeedMeter(uint8_t agr, uint16_t pos);

  uint16_t ObsPeriod = 0;  // 1: ticks of one observation
  int32_t Speed = 0;       // 2: round trips in the observation so far
  int32_t Errors = 0;      // 3
  int32_t SpeedRes = 0;    // 4: round trips of the last whole observation

  void* FieldByIndex(int i) override;
  kolt::TFieldInfoFull* FieldInfoByIndex(int i) override;
  void InitRefsPtr(kolt::TDevice* dev) override;
  int RefCount() override { return 1; }
  kolt::TRefInfo* RefInfoByIndex(int r) override;
  void Serve() override;

private:
  kolt::TFBPort* port_ = nullptr;
  uint8_t last_ = 0;
  bool waiting_ = false;
  kolt::TTickTimer obs_ = 0;
};

}  // namespace blocks
