// The pneumatic chamber pumps: the supervisor's alarms and its setpoint correction in steps of a tenth,
// and the single-chamber pump's fill, pressurise and unload cycle, simulated and on real signals.
#include "blocks/control/chamber_pump.h"

#include <gtest/gtest.h>

#include <tuple>
#include <vector>

#include "blocks/harness.h"

namespace blocks_test {
namespace chamber_pump_test {

using namespace blocks;

// The supervisor's eleven inputs on bank Booleans 1-11, its setpoint on analogue bank real 1.
struct SupervisorRig {
  enum { HV101 = 1, HV111, HV102, HV112, HV103, HV113, LSH10, LSH11, PSL10, PSL11, PSL12 };
  explicit SupervisorRig(bool withSetpoint = true) {
    p = h.Add<TPKN>(kPknSub, "PKN");
    for (int r = 1; r <= 11; ++r) h.Wire(p, r, TBankFB::Bool(r));
    if (withSetpoint) h.WireAnalog(p, 12, TAnalogBankFB::Real(1));
    h.Real(1) = 50.0f;
    p->WaitTime = 10;
  }
  // Both chambers full with pressure, chamber 1 unloading: the pump keeps up when chamber 2 unloads too.
  void Loaded(bool keepsUp) {
    for (int b : {LSH10, LSH11, PSL10, PSL11, HV102}) h.Bit(b) = 1;
    h.Bit(HV112) = keepsUp;
  }
  SwitchScope sw{2};
  ControlHarness h;
  TPKN* p = nullptr;
};

TEST(ChamberPumpSupervisor, LowLinePressureRaisesItsAlarmAndLeavesTheOthers) {
  SupervisorRig r;
  r.h.Start();
  r.h.Bit(SupervisorRig::HV102) = 1;  // unload valve open, air release closed: not stuck
  r.h.Scan();
  EXPECT_EQ(r.p->AL_PKN1, 0);
  EXPECT_EQ(r.p->AL_PKN2, 1) << "both closed: the air release of chamber 2 does not follow";
  r.h.Bit(SupervisorRig::PSL12) = 1;
  r.h.Bit(SupervisorRig::HV103) = 1;  // would raise AL_PKN1 on a pass that gets that far
  r.Loaded(false);
  r.h.Scan(3);
  EXPECT_EQ(r.p->AL_Low_PSL12, 1);
  EXPECT_EQ(r.p->AL_PKN1, 0);
  EXPECT_EQ(r.p->AL_PKN2, 1);
  EXPECT_EQ(r.p->Numer, 0);
  EXPECT_EQ(r.p->Corr, 0.0f);
  EXPECT_EQ(r.p->In[SupervisorRig::HV103 - 1], 1) << "the inputs are still copied";
  r.h.Bit(SupervisorRig::PSL12) = 0;
  r.h.Scan();
  EXPECT_EQ(r.p->AL_Low_PSL12, 0);
  EXPECT_EQ(r.p->AL_PKN1, 1);
}

TEST(ChamberPumpSupervisor, LowersTheSetpointInTenthsAndGivesThemBack) {
  SupervisorRig r;
  r.h.Start();
  r.Loaded(false);
  r.h.rec.WatchField("Numer", r.p, 2);
  r.h.Scan();
  EXPECT_EQ(r.p->Numer, 1);
  EXPECT_FLOAT_EQ(r.p->Corr, -5.0f);
  const uint32_t first = r.h.Now();
  ASSERT_TRUE(r.h.ScanUntil([&] { return r.p->Numer == 3; }, 100));
  // Each step waits for the timer to pass WaitTime (stopped on the 11th tick, evaluated on the next).
  EXPECT_EQ(r.h.rec.When("Numer", 2), int64_t(first + 12));
  EXPECT_EQ(r.h.rec.When("Numer", 3), int64_t(first + 24));
  EXPECT_FLOAT_EQ(r.p->Corr, -15.0f);
  EXPECT_EQ(r.p->AL_TooMuch, 1);
  r.h.Scan(40);
  EXPECT_EQ(r.p->Numer, 3) << "three steps at most";
  EXPECT_FLOAT_EQ(r.p->Corr, -15.0f);
  EXPECT_EQ(r.p->AL_TooMuch, 1);

  r.Loaded(true);
  r.h.Scan();
  EXPECT_EQ(r.p->PKNOk, 1);
  EXPECT_EQ(r.p->Numer, 2);
  EXPECT_FLOAT_EQ(r.p->Corr, -10.0f);
  EXPECT_EQ(r.p->AL_TooMuch, 0);
  // Neither chamber full: nothing is evaluated.
  r.h.Bit(SupervisorRig::LSH10) = r.h.Bit(SupervisorRig::LSH11) = 0;
  r.h.Scan(40);
  EXPECT_EQ(r.p->Numer, 2);
}

TEST(ChamberPumpSupervisor, WithoutASetpointTheStepsAreZeroButCounted) {
  SupervisorRig r(false);
  r.h.Start();
  r.Loaded(false);
  r.h.Scan(40);
  EXPECT_EQ(r.p->Numer, 3);
  EXPECT_EQ(r.p->Corr, 0.0f);
  EXPECT_EQ(r.p->AL_TooMuch, 1);
  EXPECT_TRUE(r.h.errors.empty());
}

struct PumpRig {
  PumpRig() {
    p = h.Add<TPKN1>(kPkn1Sub, "PKN1");
    h.rec.WatchField("phase", p, 12);
  }
  void Command(int c) {
    p->Command = c;
    p->UnpackCommand(1);
  }
  // The valves as fields 24-27 show them: load, unload, air supply, air release.
  std::vector<int> Valves() const { return {p->Valves[0], p->Valves[1], p->Valves[2], p->Valves[3]}; }
  int64_t Entered(int phase, int nth = 1) const { return h.rec.When("phase", phase, nth); }
  SwitchScope sw{2};
  ControlHarness h;
  TPKN1* p = nullptr;
};

TEST(SingleChamberPump, SimulatedCycleKeepsItsTimings) {
  PumpRig r;
  r.p->Sim = 1;
  r.h.Start();
  r.h.Scan();
  EXPECT_FLOAT_EQ(r.p->Pressure, 5.0f);
  EXPECT_FLOAT_EQ(r.p->CementDensity, 1150.0f);
  EXPECT_EQ(r.p->SmallPressure + r.p->HighPressure, 0);
  r.Command(1);
  EXPECT_EQ(r.p->Command, 0);
  r.h.Scan(2);
  EXPECT_EQ(r.Valves(), (std::vector<int>{0, 0, 1, 1})) << "purge: air supply and release open";
  ASSERT_TRUE(r.h.ScanUntil([&] { return r.p->CurPhase == 3; }, 700));
  r.h.Scan();
  EXPECT_EQ(r.Valves(), (std::vector<int>{1, 0, 0, 1})) << "loading";
  ASSERT_TRUE(r.h.ScanUntil([&] { return r.Entered(3, 2) >= 0; }, 1000));

  const int64_t purge = r.Entered(2);
  // Purge: the timer starts on the phase's first pass and ends once it shows more than 600 ticks.
  EXPECT_EQ(r.Entered(3) - purge, 1 + 601);
  // Loading ends on the pass after it began (MaxTLoading 0), with no alarm: no level sensor is bound.
  EXPECT_EQ(r.Entered(4) - r.Entered(3), 2);
  // End of loading: more than 300 ticks, then on without a closed-valve signal.
  EXPECT_EQ(r.Entered(5) - r.Entered(4), 1 + 301);
  // Pressurising: more than 300 ticks; the simulation never reports the pressure.
  EXPECT_EQ(r.Entered(6) - r.Entered(5), 1 + 301);
  EXPECT_EQ(r.p->PSHAlarm, 1);
  // Unloading: the simulated low-pressure signal after 51 ticks ends it.
  EXPECT_EQ(r.Entered(7) - r.Entered(6), 1 + 51);
  EXPECT_EQ(r.p->PSL, 1);
  EXPECT_EQ(r.p->PSLAlarm, 0);
  EXPECT_EQ(r.p->LSHAlarm, 0);
  EXPECT_EQ(r.p->LSH, 0);
  EXPECT_FLOAT_EQ(r.p->CementQty, 1725.0f);
  // Continuous mode: the next filling follows at once.
  EXPECT_EQ(r.Entered(3, 2) - r.Entered(7), 1);
  EXPECT_EQ(r.h.rec.Changes("phase").back().value, 3);
  r.p->InitTepFields();
  EXPECT_EQ(r.p->CementQty, 0.0f);
  EXPECT_TRUE(r.h.errors.empty());
}

TEST(SingleChamberPump, AStopTakesEffectAtTheEndOfTheCycle) {
  struct Case {
    int stopIn;     // the phase in which the stop comes
    int nextPhase;  // the phase the command leaves
  };
  for (const Case c : {Case{6, 6}, Case{3, 7}, Case{2, 7}}) {
    SCOPED_TRACE(c.stopIn);
    PumpRig r;
    r.p->Sim = 1;
    r.h.Start();
    r.h.Scan();  // the first pass starts the pump idle
    r.Command(1);
    ASSERT_TRUE(r.h.ScanUntil([&] { return r.p->CurPhase == c.stopIn; }, 2000));
    r.h.Scan();
    r.Command(2);
    EXPECT_EQ(r.p->CurPhase, c.nextPhase);
    EXPECT_EQ(r.p->StopRequest, 1);
    ASSERT_TRUE(r.h.ScanUntil([&] { return r.p->CurPhase == 0; }, 200));
    EXPECT_EQ(r.Entered(3, 2), -1) << "no next filling";
    EXPECT_EQ(r.Valves(), (std::vector<int>{0, 0, 0, 0}));
    EXPECT_EQ(r.p->StopRequest, 0);
    if (c.stopIn == 6) {
      EXPECT_EQ(r.Entered(7), int64_t(r.h.Now() - 1));
      EXPECT_FLOAT_EQ(r.p->CementQty, 1725.0f) << "the unloading was finished";
    }
  }
}

// Without simulation: the discrete inputs on bank Booleans 1-3 and 9, the valve outputs on 5-8, the
// line pressure and the density on analogue reals 1 and 2.
struct WiredPumpRig : PumpRig {
  explicit WiredPumpRig(bool loadClosedSignal = false) {
    for (int r : {1, 2, 3, 5, 6, 7, 8}) h.Wire(p, r, TBankFB::Bool(r));
    if (loadClosedSignal) h.Wire(p, 9, TBankFB::Bool(9));
    h.WireAnalog(p, 4, TAnalogBankFB::Real(1));
    h.WireAnalog(p, 10, TAnalogBankFB::Real(2));
    h.Real(1) = 5.0f;
    h.Real(2) = 1200.0f;
  }
  std::vector<int> Outputs() { return {h.Bit(5), h.Bit(6), h.Bit(7), h.Bit(8)}; }
};

TEST(SingleChamberPump, WithoutSimulationTheValvesAreItsOutputsReadBack) {
  WiredPumpRig r;
  r.h.Bit(8) = 1;  // left open by someone: closed on the first pass
  r.h.Start();
  r.h.Scan();
  EXPECT_EQ(r.Outputs(), (std::vector<int>{0, 0, 0, 0}));
  EXPECT_FLOAT_EQ(r.p->CementDensity, 1200.0f);
  r.Command(1);
  r.h.Scan();
  EXPECT_EQ(r.Outputs(), (std::vector<int>{0, 0, 0, 1}));
  EXPECT_EQ(r.Valves(), (std::vector<int>{0, 0, 0, 0})) << "read back on the next pass";
  r.h.Scan();
  EXPECT_EQ(r.Outputs(), (std::vector<int>{0, 0, 1, 1}));
  EXPECT_EQ(r.Valves(), (std::vector<int>{0, 0, 0, 1}));
  r.h.Scan();
  EXPECT_EQ(r.Valves(), (std::vector<int>{0, 0, 1, 1}));

  // The line pressure against its working range.
  for (auto [pressure, small, high] : {std::tuple{3.0f, 1, 0}, {7.0f, 0, 1}, {4.0f, 0, 0}}) {
    r.h.Real(1) = pressure;
    r.h.Scan();
    EXPECT_EQ(r.p->SmallPressure, small) << pressure;
    EXPECT_EQ(r.p->HighPressure, high) << pressure;
  }
  // A full chamber reported during the purge: straight to pressurising, the air release closed first.
  r.h.Bit(3) = 1;
  r.h.Scan();
  EXPECT_EQ(r.p->CurPhase, 5);
  r.h.Scan();
  EXPECT_EQ(r.Outputs(), (std::vector<int>{0, 0, 1, 0}));
  // The pressure switch ends pressurising without an alarm.
  r.h.Bit(2) = 1;
  r.h.Scan();
  EXPECT_EQ(r.p->CurPhase, 6);
  EXPECT_EQ(r.p->PSHAlarm, 0);
}

TEST(SingleChamberPump, WiredSensorsRaiseTheirAlarms) {
  // With the level sensor bound and MaxTLoading left at 0, loading ends after one pass with LSHAlarm.
  WiredPumpRig r(true);
  r.h.Start();
  r.h.Scan();
  r.Command(1);
  ASSERT_TRUE(r.h.ScanUntil([&] { return r.p->CurPhase == 3; }, 700));
  r.h.Scan(2);
  EXPECT_EQ(r.p->CurPhase, 4);
  EXPECT_EQ(r.p->LSHAlarm, 1);
  // The load valve never reports closed: after MaxTEndLoading the valve alarm stops the pump.
  ASSERT_TRUE(r.h.ScanUntil([&] { return r.p->CurPhase != 4; }, 400));
  EXPECT_EQ(r.p->CementInVlvAlarm, 1);
  EXPECT_EQ(r.p->CurPhase, 7);
  r.h.Scan();
  EXPECT_EQ(r.p->CurPhase, 0);
  EXPECT_EQ(r.Outputs(), (std::vector<int>{0, 0, 0, 0}));
  // Reported closed: on to pressurising at once.
  r.Command(1);
  ASSERT_TRUE(r.h.ScanUntil([&] { return r.p->CurPhase == 4; }, 800));
  r.h.Bit(9) = 1;
  r.h.Scan(2);
  EXPECT_EQ(r.p->CurPhase, 5);
  EXPECT_EQ(r.p->CementInVlvAlarm, 0);
}

}  // namespace chamber_pump_test
}  // namespace blocks_test
