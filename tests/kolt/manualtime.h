// A hand-driven time base for the scan tests: ticks and both wall clocks move only when a test says so.
// kolt::ResetKernelState takes it away again.
#pragma once

#include <cstdint>

#include "kolt/time/qvtimer.h"
#include "vante/datetime.h"

namespace kolt_rec {

struct ManualTime {
  static inline uint32_t tick = 1000;
  static inline double local = 0;  // a TDateTime
  static uint32_t Ticks() { return tick & kolt::kTickMask; }
  static void Init() {}
  static double Local() { return local; }
  static double Utc() { return local; }

  static void Install(double start) {
    kolt::ResetTimeBase();
    tick = 1000;
    local = start;
    kolt::SetTickSource(&Ticks, &Init);
    kolt::SetWallClock(&Local, &Utc);
  }
  // Moves ticks and both clocks together.
  static void Advance(uint32_t ticks) {
    tick += ticks;
    local += double(ticks) / 100.0 / 86400.0;
  }
};

}  // namespace kolt_rec
