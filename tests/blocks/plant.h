// Plant pieces for the closed-loop tests of the control blocks: hooks that the harness runs before each
// scan, reading the bank's outputs and writing its sensors.
#pragma once

#include <cstdint>

#include "blocks/harness.h"

namespace blocks_test {

// A sensor that follows an output: it takes the output's value `riseDelay` ticks after the output came
// on and `fallDelay` ticks after it went off (-1: never). Ticks count from the scan that changed the
// output, so a block that waits for the sensor measures exactly the delay.
struct Follower {
  ControlHarness& h;
  int output, sensor;
  int64_t riseDelay, fallDelay = 0;
  uint8_t last = 0;
  int64_t since = -1;

  void operator()() {
    const uint8_t o = h.Bit(output) != 0;
    if (o != last) {
      last = o;
      since = int64_t(h.Now()) - 1;
    }
    if (since < 0) return;
    const int64_t delay = o ? riseDelay : fallDelay;
    if (delay >= 0 && int64_t(h.Now()) - since >= delay) h.Bit(sensor) = o;
  }
};

// A gate valve on two outputs: one position step per tick towards open while the opening output is
// on, towards closed while the closing output is on. The limit switches read the end positions. A
// "stone" stops a close at its position and trips the closing torque, which stays tripped (the wedge
// holds the stem) until the valve opens off it; it does so for as many trips as it is given. A jam
// stops the valve where it is.
struct ValvePlant {
  ControlHarness& h;
  int closeOut, openOut, s0, s1, ams0;  // bank Booleans
  int length = 600;
  int pos = 600;
  int stone = -1, stoneTrips = 0;
  bool jammed = false, s0Stuck = false;

  void operator()() {
    if (!jammed) {
      if (h.Bit(openOut)) {
        pos = pos < length ? pos + 1 : length;
      } else if (h.Bit(closeOut)) {
        if (!(stoneTrips > 0 && pos == stone)) pos = pos > 0 ? pos - 1 : 0;
      }
    }
    if (ams0 > 0) {
      const bool tripped = stoneTrips > 0 && pos == stone && (h.Bit(ams0) || h.Bit(closeOut));
      if (h.Bit(ams0) && !tripped) --stoneTrips;  // opened off the stone: one trip used
      h.Bit(ams0) = tripped;
    }
    if (!s0Stuck) h.Bit(s0) = pos <= 0;
    h.Bit(s1) = pos >= length;
  }
};

}  // namespace blocks_test
