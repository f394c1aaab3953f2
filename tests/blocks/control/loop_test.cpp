// The closed loop: a PID drives a regulating valve through its setpoint, the valve drives the valve
// imitator, and a first-order lag of 30 s turns the imitated position into the controlled value.
#include <gtest/gtest.h>

#include <cmath>

#include "blocks/control/pid.h"
#include "blocks/harness.h"
#include "blocks/plant.h"

namespace blocks_test {
namespace {

using namespace blocks;
using A = TAnalogBankFB;

constexpr int kPV = 1;        // analogue bank single: the controlled value
constexpr int kNotReady = 5;  // bank Boolean: the PID's DIRS

class Loop : public ::testing::Test {
protected:
  void SetUp() override {
    loop.v->BaseMode = UluBaseMode::OnlyAuto;
    loop.Place(400);  // 40 %
    pid = h.Add<TPID>(kPidSub, "PID");
    h.WireAnalog(pid, 3, A::Real(kPV));
    pid->Ref(5) = ControlHarness::FieldRef(loop.v, 46);   // FBProc: the feedback
    pid->Ref(11) = ControlHarness::FieldRef(loop.v, 45);  // the valve's setpoint
    h.Wire(pid, 13, TBankFB::Bool(kNotReady));
    pid->KP = 1.5f;
    pid->KPP = 1;
    pid->TI = 20;
    pid->TS = 1;
    pid->TimeBase = 100;  // the alarm times in seconds
    pid->LL_OP = 10;
    pid->HL_OP = 90;
    pid->XBMin = 0;
    pid->XBMax = 100;
    pid->HL_SP = 100;
    pid->LL_SP = 0;
    pid->HAA = 100;
    pid->LAA = 0;
    pid->HDV = 30;
    pid->LDV = -30;
    pid->TDV = 60;
    pid->HystV = 1;
    pid->HDZ = 10;
    pid->LDZ = -10;
    pid->TDZ = 5;
    pid->HystZ = 1;
    pid->EnAuto = 1;
    h.Real(kPV) = 40;
    // The plant: a first-order lag of 3000 ticks on the imitated position.
    h.plant.push_back([this] { h.Real(kPV) += (loop.imit->FBProc - h.Real(kPV)) / 3000.0f; });
  }
  void Command(int32_t c) { pid->SetFieldValue(1, &c); }
  // Manual at 40 %, then automatic holding 40.
  void StartAt40() {
    std::string text;
    loop.v->CheckSettings(text);
    ASSERT_EQ(text, "");
    pid->CheckSettings(text);
    ASSERT_EQ(text, "");
    h.Start();
    h.Scan(5);
    pid->EdValOP = 40;
    pid->EdVal = 40;
    h.Scan(200);
    ASSERT_EQ(loop.v->Mode, UluMode::Auto);
    ASSERT_EQ(loop.v->AlarmNo, 0);
    ASSERT_NEAR(pid->OP, 40, 1e-3);
    Command(2);
    ASSERT_EQ(pid->Mode, PidMode::Auto);
    h.Scan(1000);
  }
  void ExpectSettledAt(float sp) {
    EXPECT_NEAR(h.Real(kPV), sp, 2);
    EXPECT_EQ(loop.v->Mode, UluMode::Auto);
    EXPECT_TRUE(loop.v->State == 4 || loop.v->State == 5) << int(loop.v->State);
    EXPECT_EQ(loop.v->AlarmNo, 0);
    EXPECT_EQ(loop.v->RegLocked, 0);
    EXPECT_EQ(pid->CAlarms, 0);
  }

  SwitchScope sw{2};
  ControlHarness h;
  ValveLoop loop{h};
  TPID* pid = nullptr;
};

TEST_F(Loop, ASetpointStepSettles) {
  StartAt40();
  ExpectSettledAt(40);
  pid->EdVal = 60;
  h.Scan(30000);
  ExpectSettledAt(60);
  EXPECT_NEAR(loop.v->FBProc, 60, 3);  // the valve stands where the plant needs it
}

TEST_F(Loop, ASetpointStepSettlesWithSensorNoise) {
  loop.imit->Dev = 262;
  StartAt40();
  pid->EdVal = 60;
  h.Scan(30000);
  ExpectSettledAt(60);
}

TEST_F(Loop, ManualAutomaticManualIsBumpless) {
  StartAt40();
  pid->EdVal = 55;
  h.Scan(3000);
  const float before = pid->OP;
  // Each switch is judged on the first scan after it, where a bump would show before the loop
  // settled it again.
  Command(1);
  h.Scan();
  EXPECT_NEAR(pid->OP, before, 1e-4);  // manual holds the last output
  h.Scan(149);
  EXPECT_NEAR(pid->OP, before, 1e-4);
  Command(2);
  h.Scan();
  // Automatic starts from it: its first step is the integral step of the error alone, no kick from the
  // setpoint.
  const float integralStep = pid->KP * pid->KPP * pid->TS / pid->TI * std::fabs(pid->SP - pid->PV);
  ASSERT_GT(integralStep, 0.1f) << "the loop is away from its setpoint at the switch";
  EXPECT_LE(std::fabs(pid->OP - before), integralStep * 1.05f);
  h.Scan(149);
  const float inAuto = pid->OP;
  Command(1);
  h.Scan();
  EXPECT_NEAR(pid->OP, inAuto, 1e-4);
}

TEST_F(Loop, AValveNotReadyStopsTheWrites) {
  StartAt40();
  h.Bit(kNotReady) = 1;
  const float sp = loop.v->SP;
  pid->EdVal = 70;
  h.Scan(2000);
  EXPECT_EQ(loop.v->SP, sp);
  h.Bit(kNotReady) = 0;
  h.Scan(300);
  EXPECT_GT(loop.v->SP, sp + 1);
}

TEST_F(Loop, AStuckOpeningTorqueLeavesTheOutputUnexecuted) {
  StartAt40();
  loop.imit->OutMode[TIvcI::AMS1] = TIvcI::omOn;
  h.Scan(3);
  EXPECT_EQ(loop.v->AlarmNo, 17);
  EXPECT_EQ(loop.v->Mode, UluMode::Alarm);
  pid->EdVal = 70;  // the output rises, the valve stays: the non-execution alarm after TDZ
  ASSERT_TRUE(h.ScanUntil([&] { return pid->ERZ <= pid->LDZ; }, 20000));
  const uint32_t from = h.Now();
  h.rec.WatchField("LowDZ", pid, 81);
  h.Scan(1000);
  const int64_t at = h.rec.When("LowDZ", 1);
  ASSERT_GE(at, 0);
  EXPECT_GE(at - from, 500 - 100);  // TDZ 5 × TimeBase 100, checked once per sample period
  EXPECT_LE(at - from, 500 + 200);
  EXPECT_EQ(pid->HighDZ, 0);
}

TEST_F(Loop, ANearlyClosedOutputClosesAndLocksRegulation) {
  pid->LL_OP = 0;
  StartAt40();
  pid->EdVal = 0;  // below anything the plant reaches: the output runs down to 0
  h.Scan(20000);
  EXPECT_EQ(loop.v->State, 0);
  EXPECT_EQ(loop.v->RegLocked, 1);
  EXPECT_EQ(loop.v->KV0, 1);
  pid->EdVal = 50;
  h.Scan(5000);
  EXPECT_GT(pid->OP, 20);
  EXPECT_EQ(loop.v->State, 0);  // locked: the valve stays closed
  loop.Command(10);
  h.Scan(30000);
  EXPECT_EQ(loop.v->RegLocked, 0);
  ExpectSettledAt(50);
}

}  // namespace
}  // namespace blocks_test
