// The analogue setpoint generator (ramp and sawtooth onto a real analogue output board), the discrete
// output setter (latched, pulses, reset) and the derivative block (computation, alarms, self-test).
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <utility>
#include <vector>

#include "blocks/control/setpoints.h"
#include "blocks/harness.h"
#include "kolt/block/fbtypes.h"
#include "kolt/io/qvfbios.h"
#include "kolt/manualtime.h"

namespace blocks_test {
namespace {

using namespace blocks;
using namespace kolt;

// A generator driving channel 1 of an analogue output board; PV is recorded.
struct AspRig {
  explicit AspRig(bool wordChannel = true) {
    a = h.Add<TAsp>(kAspSub, "Asp", catAnalog);
    ao = h.Add<TFBIOFltOut>(ioAnalogOut, "AO", catIoBoard);
    ao->IsWord = wordChannel;
    ao->SetNRefs(2);
    a->Ref(1) = ControlHarness::FieldRef(ao, 255);  // channel 1
    h.rec.WatchField("PV", a, 3);
  }
  SwitchScope sw{2};
  ControlHarness h;
  TAsp* a = nullptr;
  TFBIOFltOut* ao = nullptr;
};

TEST(SetpointGenerator, RampsAndSawtooth) {
  struct Case {
    const char* name;
    bool follow;
    uint16_t sp, zh, tzh;
    int scans;
    std::vector<std::pair<int, int>> pvAt;  // (value, nth time) -> ticks after the first served pass
    std::vector<int64_t> expectTicks;
    uint16_t finalPV;
  };
  const Case cases[] = {
      // ZH 0: SP at the first period.
      {"zh0", true, 100, 0, 150, 400, {{100, 1}}, {150}, 100},
      // 5 codes per 150 ticks until SP.
      {"ramp", true, 100, 5, 150, 3200, {{5, 1}, {10, 1}, {95, 1}, {100, 1}}, {150, 300, 2850, 3000}, 100},
      // The sawtooth with SP 0 stays at 0.
      {"saw0", false, 0, 5, 150, 1000, {}, {}, 0},
      // Sawtooth: up to SP, to 0 one period later, up again.
      {"saw", false, 10, 5, 150, 700, {{5, 1}, {10, 1}, {0, 2}, {5, 2}}, {150, 300, 450, 600}, 5},
      // TZH 0: a period of one tick.
      {"tzh0", true, 20, 5, 0, 10, {{5, 1}, {20, 1}}, {1, 4}, 20},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    AspRig r;
    r.a->Follow = c.follow;
    r.a->SP = c.sp;
    r.a->ZH = c.zh;
    r.a->TZH = c.tzh;
    r.h.Start();
    r.h.Scan(c.scans);
    const int64_t first = 1;  // the first served pass starts the period
    for (size_t k = 0; k < c.pvAt.size(); ++k)
      EXPECT_EQ(r.h.rec.When("PV", c.pvAt[k].first, c.pvAt[k].second) - first, c.expectTicks[k])
          << "PV " << c.pvAt[k].first;
    if (c.pvAt.empty()) {
      EXPECT_EQ(r.h.rec.Changes("PV").size(), 1u) << "PV never moved";
    }
    EXPECT_EQ(r.a->PV, c.finalPV);
    EXPECT_EQ(r.ao->Values[0], c.finalPV);
  }
}

TEST(SetpointGenerator, DownwardsAndASignedChannelInOffsetCode) {
  AspRig r(false);
  r.a->PV = 100;
  r.a->SP = 0;
  r.h.Start();
  r.h.Scan(1);
  EXPECT_EQ(r.ao->Values[0], uint16_t(100 ^ 0x8000));
  r.h.Scan(150);
  EXPECT_EQ(r.a->PV, 95);
  EXPECT_EQ(r.ao->Values[0], uint16_t(95 ^ 0x8000));
  // SP written while it ramps: the ramp turns.
  r.a->SP = 200;
  r.h.Scan(150);
  EXPECT_EQ(r.a->PV, 100);
}

TEST(SetpointGenerator, TheOutputResolvesOnlyToA16BitField) {
  SwitchScope sw{2};
  ControlHarness h;
  auto* a = h.Add<TAsp>(kAspSub, "Asp", catAnalog);
  h.Wire(a, 1, TBankFB::Int(1));  // 32 bits: not written
  a->ZH = 0;
  a->SP = 7;
  auto* b = h.Add<TAsp>(kAspSub, "Asp2", catAnalog);
  h.Wire(b, 1, TBankFB::Small(1));
  b->ZH = 0;
  b->SP = 7;
  h.bank->Ints[0] = 123;
  h.Start();
  h.Scan(200);
  EXPECT_EQ(a->PV, 7);
  EXPECT_EQ(h.bank->Ints[0], 123);
  EXPECT_EQ(h.bank->Smalls[0], int16_t(7 ^ 0x8000));
  // SP is working data while the generator follows it, a setpoint otherwise.
  EXPECT_EQ(a->FieldInfoByIndex(2)->AccessKind, 20);
  a->Follow = 0;
  EXPECT_EQ(a->FieldInfoByIndex(2)->AccessKind, 10);
}

// --- output setter ---

struct SetDRig {
  explicit SetDRig(bool middleLevel = true, bool allOnSU = false)
      : sw(2, false, allOnSU), h(100000, middleLevel) {
    s = h.Add<TSetD>(kSetDSub, "SetD", catDiscrete);
    h.Wire(s, 1, TBankFB::Bool(1));  // DO1
    h.Wire(s, 2, TBankFB::Bool(2));  // set
    h.Wire(s, 3, TBankFB::Bool(3));  // reset
    h.rec.WatchField("Status", s, 3);
    h.rec.Watch("DO", [this] { return int64_t(h.Bit(1)); });
  }
  SwitchScope sw;
  ControlHarness h;
  TSetD* s = nullptr;
};

TEST(OutputSetter, LatchedAndReset) {
  SetDRig r;
  r.h.Start();
  r.h.Bit(2) = 1;
  r.h.Scan();
  EXPECT_EQ(r.s->Status, 1);
  r.h.Bit(2) = 0;
  r.h.Scan(5);
  EXPECT_EQ(r.h.Bit(1), 1) << "latched";
  r.h.Bit(3) = 1;
  r.h.Scan();
  EXPECT_EQ(r.h.Bit(1), 0);
  // Both true: the reset wins.
  r.h.Bit(2) = 1;
  r.h.Scan(3);
  EXPECT_EQ(r.s->Status, 0);
  EXPECT_EQ(r.h.Bit(1), 0);
}

TEST(OutputSetter, PulsesOfTImpTicksOnePassApart) {
  SetDRig r;
  r.s->TImp = 10;
  r.h.Start();
  r.h.Bit(2) = 1;
  r.h.Scan(30);
  const int64_t on1 = r.h.rec.When("DO", 1, 1), off1 = r.h.rec.When("DO", 0, 2);
  const int64_t on2 = r.h.rec.When("DO", 1, 2), off2 = r.h.rec.When("DO", 0, 3);
  ASSERT_GE(on1, 0);
  EXPECT_EQ(off1 - on1, 10);
  EXPECT_EQ(on2 - off1, 1);
  EXPECT_EQ(off2 - on2, 10);
  // The reset stops a running pulse; the next starts once the reset drops.
  r.h.Bit(3) = 1;
  r.h.Scan();
  EXPECT_EQ(r.s->Status, 0);
  r.h.Bit(3) = 0;
  r.h.Scan();
  EXPECT_EQ(r.s->Status, 1);
}

TEST(OutputSetter, OnALowerLevelControllerOnlyWhenEverythingRunsHere) {
  for (const bool allOnSU : {false, true}) {
    SCOPED_TRACE(allOnSU);
    SetDRig r(false, allOnSU);
    r.h.Start();
    r.h.Bit(2) = 1;
    r.h.Scan(3);
    EXPECT_EQ(r.s->Status, allOnSU);
    EXPECT_EQ(r.h.Bit(1), allOnSU);
  }
}

// --- derivative ---

struct DerRig {
  DerRig() {
    d = h.Add<TDerAP>(kDerAPSub, "Der", catAnalog);
    h.WireAnalog(d, 1, TAnalogBankFB::Real(1));
  }
  SwitchScope sw{2};
  ControlHarness h;
  TDerAP* d = nullptr;
};

TEST(Derivative, ComputesFromTheTicksSinceTheLastComputation) {
  DerRig r;
  r.d->Treg = 1;
  r.h.Start();
  r.h.Real(1) = 0;
  r.h.Scan();  // first pass: the timers start
  for (int k = 1; k <= 3; ++k) {
    r.h.Real(1) = float(k);  // one unit per tick
    r.h.Scan();
    EXPECT_FLOAT_EQ(r.d->XI, 100) << k;
  }
  // No tick elapsed: nothing is computed, also with Treg 0.
  r.d->Treg = 0;
  r.h.Real(1) = 50;
  r.h.ScanSameTick();
  EXPECT_FLOAT_EQ(r.d->XI, 100);
  r.h.Scan();  // a tick later: 47 units over one tick
  EXPECT_FLOAT_EQ(r.d->XI, 4700);
  // Treg 5: every fifth tick, over the five.
  r.d->Treg = 5;
  const float base = r.h.Real(1);
  for (int k = 1; k <= 5; ++k) {
    r.h.Real(1) = base + float(2 * k);
    r.h.Scan();
    if (k < 5) {
      EXPECT_FLOAT_EQ(r.d->XI, 4700) << k;
    }
  }
  EXPECT_FLOAT_EQ(r.d->XI, 200);  // 10 units over 5 ticks
}

TEST(Derivative, AlarmsWithinTheValueWindowOnly) {
  struct Case {
    float lo, hi;  // the value window
    uint8_t xah, xal, xahh, xall;
  };
  // XI is 100: XBH 50, XBL 150, XBMax 200, XBMin 0.
  const Case cases[] = {
      {-1000, 1000, 1, 1, 0, 0},
      {200, 1000, 0, 0, 0, 0},  // Arg below the window
      {-1000, 5, 0, 0, 0, 0},   // above it
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.lo);
    DerRig r;
    r.d->Treg = 1;
    r.d->XBH = 50;
    r.d->XBL = 150;
    r.d->XBMax = 200;
    r.d->XBMin = 0;
    r.d->XBLDiap = c.lo;
    r.d->XBHDiap = c.hi;
    r.h.Start();
    r.h.Scan();
    EXPECT_EQ(r.d->XAH + r.d->XAL + r.d->XAHH + r.d->XALL, 0) << "nothing computed yet";
    for (int k = 1; k <= 10; ++k) {
      r.h.Real(1) = float(k);
      r.h.Scan();
    }
    EXPECT_FLOAT_EQ(r.d->XI, 100);
    EXPECT_EQ(r.d->XAH, c.xah);
    EXPECT_EQ(r.d->XAL, c.xal);
    EXPECT_EQ(r.d->XAHH, c.xahh);
    EXPECT_EQ(r.d->XALL, c.xall);
  }
}

TEST(Derivative, TheInputResolvesOnlyToASingle) {
  SwitchScope sw{2};
  ControlHarness h;
  auto* d = h.Add<TDerAP>(kDerAPSub, "Der", catAnalog);
  h.WireAnalog(d, 1, TAnalogBankFB::Int(1));
  h.AddAnalogBank()->Ints[0] = 1000;
  d->Treg = 1;
  h.Start();
  h.Scan(3);
  EXPECT_FLOAT_EQ(d->Arg, 0);
  EXPECT_FLOAT_EQ(d->XI, 0);
}

TEST(Derivative, TheSelfTestFollowsTheSineAndItsTimeStaysWithinAPeriod) {
  DerRig r;
  r.d->Sim = 1;
  r.d->Ampl = 1;
  r.d->Freq = 1;
  r.d->Treg = 1;
  r.h.Start();
  r.h.Scan();
  float maxT = 0, maxErr = 0;
  for (int k = 0; k < 300; ++k) {  // 21 seconds, 7 ticks a pass
    kolt_rec::ManualTime::Advance(6);
    r.h.Scan();
    maxT = std::max(maxT, r.d->SimTime());
    maxErr = std::max(maxErr, std::fabs(r.d->DerY));
    ASSERT_LE(std::fabs(r.d->Arg), 1.0f);
  }
  EXPECT_LT(maxT, 1.08f);
  EXPECT_LE(maxErr, 1.4f) << "the difference lags the cosine by half a pass";
  EXPECT_GT(maxErr, 0.5f) << "and the lag shows";
}

}  // namespace
}  // namespace blocks_test
