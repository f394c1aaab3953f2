// The two-level PID: the measured sample time, the incremental law by hand, the feedback on a
// reversal, and the simulated plant's dead time by sample period.
#include "blocks/control/pidlow.h"

#include <gtest/gtest.h>

#include "blocks/harness.h"
#include "kolt/manualtime.h"

namespace blocks_test {
namespace {

using namespace blocks;
using A = TAnalogBankFB;
using kolt_rec::ManualTime;

constexpr int kPV = 1, kSP = 2, kFB = 3;

class PidLowRig : public ::testing::Test {
protected:
  void SetUp() override {
    p = h.Add<TPIDLow>(kPidLowSub, "PL");
    h.WireAnalog(p, 1, A::Real(kPV));
    h.WireAnalog(p, 2, A::Real(kSP));
    p->TD = 0;
  }
  // One scan `ticks` after the last.
  void Sample(int ticks = 1) {
    ManualTime::Advance(uint32_t(ticks - 1));
    h.Scan();
  }

  SwitchScope sw{2};
  ControlHarness h;
  TPIDLow* p = nullptr;
};

TEST_F(PidLowRig, IncrementsByHandWithTheMeasuredSampleTime) {
  // KP 1, TI 10 ticks: DOP = s·(TS/10·ER + ΔER).
  h.Real(kSP) = 40;
  h.Real(kPV) = 45;
  h.Start();
  h.Scan();  // the first scan only starts the sample timer
  Sample(2);
  EXPECT_EQ(p->TS, 2);
  EXPECT_FLOAT_EQ(p->ER, 5);
  EXPECT_NEAR(p->OP, -(0.2f * 5 + 5), 1e-5);  // the error appeared: ΔER 5
  const float op1 = p->OP;
  h.ScanSameTick();  // nothing happens within one tick
  EXPECT_EQ(p->OP, op1);
  EXPECT_EQ(p->TS, 2);
  h.Real(kPV) = 43;
  Sample(1);
  EXPECT_NEAR(p->OP, op1 - (0.1f * 3 - 2), 1e-5);
  p->InvPID = 1;
  const float op2 = p->OP;
  Sample(1);
  EXPECT_NEAR(p->OP, op2 + 0.1f * 3, 1e-5);
}

TEST_F(PidLowRig, TheDerivativeActsOnTheSecondDifference) {
  p->TD = 10;  // TD/(TI·u) = 1
  p->TI = 10;
  p->KP = 1;
  h.Real(kSP) = 0;
  h.Start();
  h.Scan();
  h.Real(kPV) = 1;  // a ramp of 1 a tick: the second difference is 0 from the third sample on
  Sample();
  h.Real(kPV) = 2;
  Sample();
  const float before = p->OP;
  h.Real(kPV) = 3;
  Sample();
  EXPECT_NEAR(p->OP - before, -(0.1f * 3 + 1), 1e-5);
}

TEST_F(PidLowRig, AReversalWithFeedbackStartsFromIt) {
  h.WireAnalog(p, 3, A::Real(kFB));
  h.Real(kSP) = 40;
  h.Real(kPV) = 45;
  h.Real(kFB) = 3;
  h.Start();
  h.Scan();
  Sample();
  Sample();  // falling: -0.5 a sample, no reversal: from the previous OP
  EXPECT_NEAR(p->OP, -5.5f - 0.5f, 1e-5);
  h.Real(kPV) = 35;  // rising now; the feedback 3 lies above OP
  Sample();
  EXPECT_NEAR(p->OP, 3 + (0.1f * -5 - 10) * -1, 1e-5);
}

TEST_F(PidLowRig, NoIntegralTimeMakesNoStep) {
  p->TI = 0;
  h.Real(kPV) = 45;
  h.Start();
  h.Scan(10);
  EXPECT_EQ(p->OP, 0);
  EXPECT_EQ(p->ER, 45);
}

TEST_F(PidLowRig, TheSimulatedPlantsDeadTimeFollowsTheSamplePeriod) {
  struct Case {
    int ticks, samples;
  };
  for (const Case c : {Case{1, 3}, Case{2, 2}, Case{3, 1}, Case{5, 1}, Case{6, 0}}) {
    SCOPED_TRACE(c.ticks);
    SwitchScope sim(2, true);
    ControlHarness hh;
    auto* q = hh.Add<TPIDLow>(kPidLowSub, "PL");
    q->Sim = 1;
    q->KP = 0;
    q->OP = 1;
    hh.Start();
    hh.Scan();
    int first = 0;  // the sample at which PV first moves
    for (int k = 1; k <= 5 && first == 0; ++k) {
      ManualTime::Advance(uint32_t(c.ticks - 1));
      hh.Scan();
      if (q->PV != 0) first = k;
    }
    EXPECT_EQ(q->DeadSamples, c.samples);
    EXPECT_EQ(first, std::max(c.samples, 1));  // the plant reads OP before the law moves it
    // The lag settles at 4·TS/(2T + TS)·2 / (1 − (2T − TS)/(2T + TS)) = 4 per unit of OP.
    for (int k = 0; k < 3000; ++k) {
      ManualTime::Advance(uint32_t(c.ticks - 1));
      hh.Scan();
    }
    EXPECT_NEAR(q->PV, 4.0f, 1e-3);
  }
}

}  // namespace
}  // namespace blocks_test
