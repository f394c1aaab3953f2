// The composite analogue point (a first-order filter with a rate limit, level alarms with hold times)
// and the composite analogue output (a setpoint driven to its code at a limited rate).
#include "blocks/control/sapoint.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

#include "blocks/harness.h"

namespace blocks_test {
namespace {

using namespace blocks;
using A = TAnalogBankFB;

// Ref 1 is the analogue input, left unwired for the simulation case, and ref 2 a bit that blocks
// the alarms; the band is 5, 10, 90, 95 with a rate limit XdBH of 20.
class SAPointRig {
public:
  explicit SAPointRig(bool wired = true) {
    p = h.Add<TSAPoint>(kSAPointSub, "P", kolt::catAnalog);
    if (wired) h.WireAnalog(p, 1, A::Word(1));
    h.Wire(p, 2, TBankFB::Bool(1));
    p->XBLL = 5;
    p->XBL = 10;
    p->XBH = 90;
    p->XBHH = 95;
    p->XdBH = 20;
  }
  // Maps a physical value on 0..100 to the word code: 50 gives lround(32767.5) = 32768 and 100
  // gives 65535.
  void Phys(double x) { h.analog->Words[0] = uint16_t(std::lround(x * 655.35)); }

  SwitchScope sw{2};
  ControlHarness h;
  TSAPoint* p = nullptr;
};

TEST(SAPoint, TheFilterFactorWeighsEachDeviation) {
  for (float cf : {1.0f, 0.0f, 0.5f}) {
    SCOPED_TRACE(cf);
    SAPointRig r;
    r.p->CfXI = cf;
    r.Phys(50);
    r.h.Start();
    r.h.Scan();
    const float first = r.p->XI;
    EXPECT_EQ(first, r.p->XT);
    r.Phys(60);
    r.h.Scan();
    // With the step from 50 to 60 inside XdBH, XI moves by CfXI times the deviation from its
    // previous value, so 0.5 lands it halfway to XT.
    const float expected = cf == 1 ? r.p->XT : cf == 0 ? first : first + 0.5f * (r.p->XT - first);
    EXPECT_FLOAT_EQ(r.p->XI, expected) << "1 follows exactly, 0 keeps the first value";
    EXPECT_EQ(r.p->XADH, 0);
  }
}

TEST(SAPoint, WithoutAnInputASeedJumpIsRateLimitedAndRaisesNothing) {
  SAPointRig r(false);
  r.p->CfXI = 0.5f;
  r.p->XSim = 50;
  r.h.Start();
  r.h.Scan();
  EXPECT_EQ(r.p->XI, 50.0f);
  const int32_t up = 4;  // drive the simulated value to the top of the range
  r.p->SetFieldValue(1, &up);
  EXPECT_EQ(r.p->XSim, 100.0f);
  float last = r.p->XI;
  for (int k = 0; k < 20; ++k) {
    r.h.Scan();
    // Each scan may raise XI by at most 5 plus a float tolerance, and the rate alarm stays down
    // throughout; 20 such scans leave room for the 50 between the seed and 100.
    EXPECT_LE(r.p->XI - last, 0.5f * 10 + 1e-4f);
    EXPECT_EQ(r.p->XADH, 0);
    last = r.p->XI;
  }
  EXPECT_NEAR(r.p->XI, 100.0f, 0.5f);
}

TEST(SAPoint, AFastChangeRaisesTheRateAlarmForItsHoldTime) {
  SAPointRig r;
  r.p->CfXI = 1;
  r.p->THold = 5;
  r.Phys(50);
  r.h.rec.WatchField("XADH", r.p, 20);
  r.h.Start();
  r.h.Scan();
  r.Phys(80);  // 30 above: more than XdBH
  r.h.Scan();
  const uint32_t raised = r.h.Now();
  EXPECT_EQ(r.p->XADH, 1);
  // The jump of 30 exceeds XdBH, so XI takes only 20 this scan: 50 + 20 = 70.
  EXPECT_NEAR(r.p->XI, 70.0f, 0.01f) << "moved by XdBH";
  r.h.Scan(10);
  // The first 0 recorded is the initial value, so the second is the fall, exactly THold = 5 ticks
  // after the scan that raised it.
  EXPECT_EQ(r.h.rec.When("XADH", 0, 2), int64_t(raised + 5));
  EXPECT_NEAR(r.p->XI, 80.0f, 0.01f);
}

TEST(SAPoint, LevelAlarmsHoldInsideTheBand) {
  SAPointRig r;
  r.p->CfXI = 1;
  // A limit of 200 is larger than any jump here, so XI steps straight to each level.
  r.p->XdBH = 200;
  r.p->THold = 3;
  r.h.rec.WatchField("XAHH", r.p, 19);
  r.Phys(50);
  r.h.Start();
  r.h.Scan(4);  // in the band for the hold time: its timer is idle again
  EXPECT_EQ(r.p->LevelHoldTmr, 0u);
  r.Phys(96);
  r.h.Scan();
  EXPECT_EQ(r.p->XAH, 1);
  EXPECT_EQ(r.p->XAHH, 1);
  r.Phys(92);  // above XBH, below XBHH: the red alarm holds for THold
  r.h.Scan();
  const uint32_t from = r.h.Now();
  r.h.Scan(5);
  // XAHH clears THold = 3 ticks after the value fell below XBHH.
  EXPECT_EQ(r.h.rec.When("XAHH", 0, 2), int64_t(from + 3));
  EXPECT_EQ(r.p->XAH, 1) << "the yellow alarm stays above XBH";
  r.Phys(50);
  r.h.Scan(2);
  EXPECT_EQ(r.p->XAH, 1);
  // Back at 50 the yellow alarm is still up after 2 scans and gone after 4, with THold 3 counted
  // inside the band.
  r.h.Scan(2);
  EXPECT_EQ(r.p->XAH, 0) << "cleared inside the band after the hold";
  r.Phys(2);
  r.h.Scan();
  EXPECT_EQ(r.p->XALL, 1);
  EXPECT_EQ(r.p->XALINT, 0);
  r.h.Bit(1) = 1;  // alarms blocked
  r.h.Scan();
  EXPECT_EQ(r.p->XALL, 0);
  EXPECT_EQ(r.p->XAL, 0);
}

TEST(SAPoint, SettingsChecks) {
  SAPointRig r;
  std::string text;
  r.p->CheckSettings(text);
  EXPECT_EQ(text, "");
  r.p->TReg = 5;
  r.p->TArj = 60001;
  r.p->XBmax = 0;
  r.p->CheckSettings(text);
  // TReg 5 prints as 0.050 s, so one count is 10 ms; TArj 60001 is 600.01 s, which prints as
  // 10.000 minutes yet breaks the limit.
  EXPECT_NE(text.find("минимум диапазона АД (0.00) должен быть МЕНЬШЕ максимума (0.00)"), std::string::npos)
      << text;
  EXPECT_NE(text.find("(TReg) должно быть от 100 мсек до 5 сек, а не 0.050 сек."), std::string::npos);
  EXPECT_NE(text.find("(TArj) должно быть меньше 10 минут, а не 10.000 минут."), std::string::npos);
  r.p->TReg = 400;
  r.p->TArj = 1000;
  r.p->XBmax = 100;
  r.p->CheckSettings(text);
  // TReg 400 is 4 s and TArj 1000 is 10 s, not a whole number of 4 s periods.
  EXPECT_NE(text.find("(TArj) должно быть кратно TReg (4.000 сек), а не 10.000 сек."), std::string::npos)
      << text;
  r.p->TReg = 0;  // no multiple of nothing, and no division by it
  r.p->CheckSettings(text);
  EXPECT_NE(text.find("кратно TReg (0.000 сек)"), std::string::npos);
}

// --- output ---

class OutRig {
public:
  OutRig() {
    o = h.Add<TIAOut>(kIAOutSub, "Out", kolt::catAnalog);
    // Ref 1 is the setpoint as a real, ref 2 the output word; with XBmax 100 a setpoint of 50 asks
    // for code 32768.
    h.WireAnalog(o, 1, A::Real(1));
    h.WireAnalog(o, 2, A::Word(1));
    o->XBmax = 100;
  }
  SwitchScope sw{2};
  ControlHarness h;
  TIAOut* o = nullptr;
};

TEST(SAPointOutput, TheRampFollowsTheTravelTime) {
  struct Case {
    uint16_t tm, step;
    int passes;
  };
  // TM 0 gives a full-scale step, so one pass reaches 32768; TM 99 gives steps of 655, 50 passes
  // reach only 32750, and the 51st clamps to 32768.
  for (const Case& c : {Case{0, 65535, 1}, Case{99, 655, 51}}) {
    SCOPED_TRACE(c.tm);
    OutRig r;
    r.o->TM = c.tm;
    r.h.Real(1) = 50;
    r.h.Start();
    EXPECT_EQ(r.o->Step, c.step);
    int passes = 0;
    while (r.h.analog->Words[0] != 32768 && passes < 200) {
      r.h.Scan();
      ++passes;
      if (r.h.analog->Words[0] != 32768) {
        EXPECT_EQ(r.h.analog->Words[0], std::min(passes * c.step, 65535));
      }
    }
    EXPECT_EQ(passes, c.passes);
    EXPECT_EQ(r.o->Cmd, 32768);
    EXPECT_EQ(r.o->RampTmr, 0u);
  }
}

TEST(SAPointOutput, SetpointsOutsideTheRangeGiveItsEnds) {
  struct Case {
    float sp;
    uint16_t cmd;
  };
  const float nan = std::numeric_limits<float>::quiet_NaN();
  // 25 is a quarter of 0..100, hence 16384; NaN expects the same code as the 25 before it, on the
  // same rig.
  const Case cases[] = {{-5, 0}, {150, 65535}, {25, 16384}, {nan, 16384}};
  OutRig r;
  r.h.Start();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.sp);
    r.h.Real(1) = c.sp;
    r.h.Scan();
    EXPECT_EQ(r.o->Cmd, c.cmd);
  }
}

TEST(SAPointOutput, WithoutItsSetpointItStaysUnready) {
  OutRig r;
  r.o->Ref(1) = r.h.AnalogRef(A::Word(2));  // a word, not a single: unresolved
  r.h.analog->Words[0] = 1234;
  r.h.Start();
  r.h.Scan(3);
  EXPECT_EQ(r.o->Ready, 0);
  EXPECT_EQ(r.h.analog->Words[0], 1234);
}

TEST(SAPointOutput, ASignedOutputCarriesOffsetCodes) {
  OutRig r;
  r.h.WireAnalog(r.o, 2, A::Small(1));
  r.h.Real(1) = 25;
  r.h.Start();
  r.h.Scan();
  EXPECT_EQ(r.o->Cmd, 16384);
  // The signed output carries the code offset by 32768: 16384 becomes -16384.
  EXPECT_EQ(r.h.analog->Smalls[0], int16_t(16384 - 32768));
  std::string text;
  r.o->CheckSettings(text);
  EXPECT_EQ(text, "");
  r.o->XBmin = 100;
  r.o->CheckSettings(text);
  EXPECT_NE(text.find("минимум диапазона АД (100) должен быть МЕНЬШЕ максимума (100)"), std::string::npos)
      << text;
}

}  // namespace
}  // namespace blocks_test
