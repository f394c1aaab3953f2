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

// A regulating valve and its imitator wired as a plant: the valve's outputs drive the imitator's
// inputs, the imitator's position, limit and torque outputs come back through the banks. Both share
// the span and the travel time; the imitator's noise is off unless a test turns it on.
#include "blocks/control/ivc.h"
#include "blocks/control/ivci.h"

namespace blocks_test {

struct ValveLoop {
  // Bank Booleans and the analogue word that carry the imitator's outputs.
  static constexpr int kS0 = 11, kS1 = 12, kAMS0 = 13, kAMS1 = 14, kFBWord = 1;

  ControlHarness& h;
  blocks::TIVC* v = nullptr;
  blocks::TIvcI* imit = nullptr;

  ValveLoop(ControlHarness& harness, int32_t tm = 1000) : h(harness) {
    // The imitator first: at the valve's first scan the plant's outputs are already its own.
    imit = h.Add<blocks::TIvcI>(blocks::kIvcISub, "Imit");
    v = h.Add<blocks::TIVC>(blocks::kIvcSub, "Valve");
    v->Ref(1) = ControlHarness::FieldRef(imit, 21);  // DO0 closes
    v->Ref(2) = ControlHarness::FieldRef(imit, 22);  // DO1 opens
    h.WireAnalog(imit, 4, TAnalogBankFB::Word(kFBWord));
    h.Wire(imit, 5, TBankFB::Bool(kS0));
    h.Wire(imit, 6, TBankFB::Bool(kS1));
    h.Wire(imit, 14, TBankFB::Bool(kAMS0));
    h.Wire(imit, 15, TBankFB::Bool(kAMS1));
    h.WireAnalog(v, 8, TAnalogBankFB::Word(kFBWord));
    h.Wire(v, 6, TBankFB::Bool(kS0));
    h.Wire(v, 7, TBankFB::Bool(kS1));
    h.Wire(v, 9, TBankFB::Bool(kAMS0));
    h.Wire(v, 10, TBankFB::Bool(kAMS1));
    imit->FB0 = v->FB0;
    imit->FB100 = v->FB100;
    imit->TM = uint16_t(tm);
    imit->CalcDerivedSettings();
    imit->Dev = 0;
    imit->FB = imit->FB0;
    v->SetFieldValue(7, &tm);  // derives the zones again
    const int16_t gap = int16_t(imit->Gap);
    v->SetFieldValue(29, &gap);
    // The time to leave an end must cover the imitator's coasting past it and its sensor's scan: the
    // default 3.5 leaves half a per cent of the travel, which the coasting alone takes.
    const float kToff = 4.5f;
    v->SetFieldValue(47, &kToff);
    v->AutoCorrect = 0;
  }
  // Puts the imitated valve at a position (ticks of travel) before the start.
  void Place(int32_t ticks) {
    imit->SimPos = ticks;
    imit->FB = uint16_t(imit->TicksToCode(ticks));
  }
  // Writes the valve's setpoint in per cent the way a PID's output reference does.
  void Setpoint(float sp) { v->SP = sp; }
  void Command(int32_t c) { v->SetFieldValue(1, &c); }
};

}  // namespace blocks_test
