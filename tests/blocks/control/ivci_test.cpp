// The valve imitator: its derived settings, the input decoding of every output kind, backlash,
// coasting, the torque switches at an end, the quick return, chatter, the position noise, the duty
// alarms, and a zero span reported stage by stage; the diagnostic-limits vector.
#include "blocks/control/ivci.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <vector>

#include "blocks/harness.h"
#include "kolt/block/qvfbutil.h"
#include "vante/exceptions.h"

namespace blocks_test {
namespace {

using namespace blocks;
using A = TAnalogBankFB;

// One bank Boolean for each wired signal: the two commands, the two end switches, the two torque
// outputs, the quick-return input and the two duty alarms. A test can then set or read each one
// through h.Bit.
constexpr int kClose = 1, kOpen = 2, kS0 = 3, kS1 = 4, kAMS = 5, kAMS0 = 6, kQuick = 7, kMS = 8, kTS = 9;

// One imitator with every input and output wired to the bank. Dev = 0 turns off the position
// noise, so the position word read by FB() can be compared exactly with codes such as FB0.
class IvcIRig : public ::testing::Test {
protected:
  void SetUp() override {
    v = h.Add<TIvcI>(kIvcISub, "Imit");
    h.Wire(v, 1, TBankFB::Bool(kClose));
    h.Wire(v, 2, TBankFB::Bool(kOpen));
    h.WireAnalog(v, 4, A::Word(1));
    h.Wire(v, 5, TBankFB::Bool(kS0));
    h.Wire(v, 6, TBankFB::Bool(kS1));
    h.Wire(v, 10, TBankFB::Bool(kAMS));
    h.Wire(v, 14, TBankFB::Bool(kAMS0));
    h.Wire(v, 11, TBankFB::Bool(kTS));
    h.Wire(v, 13, TBankFB::Bool(kMS));
    v->Dev = 0;
    // SimPos is recorded on every scan, so a test can ask when it changed.
    h.rec.Watch("SimPos", [this] { return int64_t(v->SimPos); });
  }
  uint16_t FB() { return h.AddAnalogBank()->Words[0]; }

  SwitchScope sw{2};
  ControlHarness h;
  TIvcI* v = nullptr;
};

// Built alone, with no harness, so only the constructor's derivation of settings runs.
TEST(IvcIDerived, TheDefaultsDeriveTheDocumentedSettings) {
  std::unique_ptr<TIvcI> p(new TIvcI(1, 1));
  TIvcI& v = *p;
  EXPECT_EQ(v.WSC, 16711);
  EXPECT_EQ(v.WSO, 48824);
  EXPECT_EQ(v.TMB, 315);
  EXPECT_EQ(v.SW, 321);
  EXPECT_EQ(v.Gap, 63);
  EXPECT_EQ(v.Dev, 321);
  EXPECT_EQ(v.MaxTemp, 2520);
  EXPECT_EQ(v.KBOff, 321);
  EXPECT_EQ(v.AMSOff, 62);
  EXPECT_EQ(v.SafePos, v.FB0);
  EXPECT_EQ(v.CodeToTicks(v.FB100), 6300);
  // 3150 ticks is half of the 6300-tick travel, so the code comes out at the midpoint of the two
  // end codes that are averaged here.
  EXPECT_EQ(v.TicksToCode(3150), (655 + 64881) / 2);

  // The two bad spans raise different exceptions: an equal span raises EZul, and an end below FB0
  // raises ERangeError.
  v.FB100 = v.FB0;  // no span: reported, not divided by
  EXPECT_THROW(v.CalcDerivedSettings(), vante::EZul);
  v.FB100 = 100;  // below FB0
  EXPECT_THROW(v.CalcDerivedSettings(), vante::ERangeError);
}

TEST_F(IvcIRig, AStartTakesUpTheBacklashFirst) {
  h.Start();
  h.Scan(5);
  EXPECT_EQ(h.Bit(kS0), 1);
  EXPECT_EQ(FB(), v->FB0);
  h.Bit(kOpen) = 1;
  ASSERT_TRUE(h.ScanUntil([&] { return v->State == 1; }, 5));
  const uint32_t t0 = h.Now();
  // For Gap - 2 scans the backlash is still being taken up, so neither the position nor Motion has
  // moved. Four scans later the travel has begun.
  h.Scan(v->Gap - 2);
  EXPECT_EQ(v->SimPos, 0);
  EXPECT_EQ(v->Motion, 0);
  h.Scan(4);
  EXPECT_GT(v->SimPos, 0);
  EXPECT_EQ(v->Motion, 1);
  h.Scan(100);
  // From then on one tick of travel a tick.
  EXPECT_NEAR(v->SimPos, int64_t(h.Now() - t0) - v->Gap, 2);
  EXPECT_EQ(h.Bit(kS0), 0);
}

TEST_F(IvcIRig, AStopCoastsUpToSWCodes) {
  h.Start();
  h.Bit(kOpen) = 1;
  h.Scan(2000);
  h.Bit(kOpen) = 0;
  ASSERT_TRUE(h.ScanUntil([&] { return v->State == 0; }, 5));
  // The coasting distance is measured from the scan where State drops to 0. It must come out close
  // to SW, which is 321 by default, within -40 and +12 codes.
  const int32_t stopAt = v->SimFB;
  h.Scan(100);
  const int32_t coasted = v->SimFB - stopAt;
  EXPECT_GT(coasted, v->SW - 40);
  EXPECT_LE(coasted, v->SW + 12);
  EXPECT_EQ(v->Motion, 0);
  const int32_t rest = v->SimPos;
  h.Scan(100);
  EXPECT_EQ(v->SimPos, rest);
}

TEST_F(IvcIRig, DrivingIntoTheClosedEndTripsTheTorqueSwitches) {
  h.Start();
  h.Scan(3);
  h.Bit(kClose) = 1;
  // Long enough to take up the backlash and over-travel AMSOff ticks past the closed end. The
  // position then sticks at -AMSOff.
  h.Scan(v->Gap + v->AMSOff + 10);
  EXPECT_EQ(v->SimPos, -int32_t(v->AMSOff));
  EXPECT_EQ(h.Bit(kAMS0), 0);
  const uint16_t over = v->CurOver;
  h.Scan(2);
  EXPECT_EQ(v->CurOver, over + 2);  // by the model step
  h.Scan(40);
  EXPECT_EQ(v->SimPos, -int32_t(v->AMSOff));
  // Only the closing over-travel counts up, so OpenOver stays 0. Once CloseOver passes MaxOver,
  // both torque outputs come on.
  EXPECT_GT(v->CloseOver, v->MaxOver);
  EXPECT_EQ(h.Bit(kAMS0), 1);
  EXPECT_EQ(h.Bit(kAMS), 1);
  EXPECT_EQ(v->OpenOver, 0);
  h.Scan(500);
  EXPECT_EQ(v->CurOver, 3 * v->MaxOver);  // capped
}

// Each case uses a fresh harness with unbound inputs. Close and Open are written straight into the
// fields, and Cmd is checked after each scan. Steps run in order, so the pulse kinds can show a
// command that is held after its pulse has ended.
TEST_F(IvcIRig, InputsDecodedByOutputKind) {
  struct Step {
    uint8_t close, open, cmd;
  };
  struct Case {
    const char* what;
    uint8_t kind;
    int32_t pos;  // ticks: 0 closed, 6300 open, between mid-travel
    std::vector<Step> steps;
  };
  const std::vector<Case> cases = {
      {"solenoid closed", 0, 0, {{1, 0, 1}}},
      {"solenoid open", 0, 6300, {{0, 0, 2}}},
      {"solenoid mid", 0, 3000, {{0, 0, 2}, {1, 0, 1}}},
      {"two outputs", 1, 3000, {{1, 0, 2}, {1, 1, 3}, {0, 1, 1}, {0, 0, 0}}},
      {"pulses on two", 2, 3000, {{0, 1, 1}, {0, 0, 1}, {1, 0, 2}, {0, 0, 2}}},
      {"pulse on one, closed", 3, 0, {{1, 0, 1}, {0, 0, 1}}},
      {"pulse on one, open", 3, 6300, {{1, 0, 2}, {0, 0, 2}}},
      {"one with feedback", 4, 0, {{1, 0, 1}, {0, 0, 0}}},
      {"one with feedback, towards safety", 4, 3000, {{1, 0, 2}}},
      {"Bernard", 5, 3000, {{1, 1, 1}, {1, 0, 0}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ControlHarness hh;
    auto* q = hh.Add<TIvcI>(kIvcISub, "Imit");
    q->Dev = 0;
    q->InpScan = 1;
    q->OutTyp = c.kind;
    q->SimPos = c.pos;
    hh.Start();
    hh.Scan(2);  // the switch outputs settle at the position
    for (const Step& s : c.steps) {
      q->Close = s.close;
      q->Open = s.open;
      hh.Scan();
      EXPECT_EQ(q->Cmd, s.cmd) << int(s.close) << int(s.open);
    }
  }
}

// With the inputs unbound, a command written to field 24 sets Cmd. Under the default output kind
// it also drives Open and Close.
TEST_F(IvcIRig, AWrittenCommandMovesTheInputs) {
  v->InpScan = 1;
  h.Wire(v, 1, 0);  // unbound inputs: the fields are the inputs
  h.Wire(v, 2, 0);
  h.Start();
  h.Scan(2);
  uint8_t cmd = 1;
  v->SetFieldValue(24, &cmd);
  h.Scan();
  EXPECT_EQ(v->Open, 1);
  EXPECT_EQ(v->Close, 0);
  EXPECT_EQ(v->Cmd, 1);
  v->OutTyp = 0;  // the single input takes bit 0: a written close closes
  cmd = 2;
  v->SetFieldValue(24, &cmd);
  h.Scan();
  EXPECT_EQ(v->Close, 0);
  EXPECT_EQ(v->Cmd, 2);
}

// While the quick input is held at 1, the position stays put. Dropping it drives the valve to
// SafePos, which the defaults set to FB0, so S0 comes on at the end.
TEST_F(IvcIRig, TheQuickInputDroppedReturnsToTheSafePosition) {
  h.Wire(v, 3, TBankFB::Bool(kQuick));
  h.Bit(kQuick) = 1;
  v->SimPos = 3150;
  h.Start();
  h.Scan(5);
  EXPECT_EQ(v->SimPos, 3150);
  h.Bit(kQuick) = 0;
  // TM / TMB = 20 ticks of travel a tick: 3150 ticks in about 160.
  EXPECT_TRUE(h.ScanUntil([&] { return v->InSafe != 0; }, 200));
  // The 5 scans before the drop plus at least 140 scans of travel.
  EXPECT_GT(h.Now(), 5u + 140);
  const int32_t at = v->SimPos;
  h.Scan(50);
  EXPECT_EQ(v->SimPos, at);  // inside the window it stays
  EXPECT_EQ(h.Bit(kS0), 1);
}

TEST_F(IvcIRig, AChatteringOutputShowsNewOldNew) {
  v->OutMode[TIvcI::S0] = TIvcI::omChatter;
  h.rec.WatchField("S0", h.bank, kS0);
  h.Start();
  h.Bit(kOpen) = 1;
  h.Scan(1000);
  const auto& ch = h.rec.Changes("S0");
  ASSERT_EQ(ch.size(), 4u);  // 1 at the start, then 0, 1, 0
  EXPECT_EQ(ch[1].value, 0);
  EXPECT_EQ(ch[2].value, 1);
  // The chattering output shows the new value, then the old one, then the new one again, on three
  // consecutive ticks.
  EXPECT_EQ(ch[2].tick, ch[1].tick + 1);
  EXPECT_EQ(ch[3].value, 0);
  EXPECT_EQ(ch[3].tick, ch[1].tick + 2);
}

// The noise is sampled only on ticks that are multiples of FBScan, as the output word minus SimFB.
// Every sample must lie within ±Dev, with a mean near zero and a spread between 120 and 180.
TEST_F(IvcIRig, PositionNoiseStaysWithinDev) {
  v->Dev = 321;
  v->SimPos = 3000;
  h.Start();
  std::vector<int64_t> n;
  for (int k = 0; k < 3000; ++k) {
    h.Scan();
    if (h.Now() % v->FBScan == 0) n.push_back(int64_t(FB()) - v->SimFB);
  }
  double sum = 0, sq = 0;
  for (int64_t x : n) {
    EXPECT_LE(std::llabs(x), 321);
    sum += double(x);
    sq += double(x) * double(x);
  }
  const double mean = sum / double(n.size()), sd = std::sqrt(sq / double(n.size()) - mean * mean);
  EXPECT_LT(std::fabs(mean), 25);
  EXPECT_GT(sd, 120);
  EXPECT_LT(sd, 180);
}

// MaxTemp is lowered to 20 so that heating trips within a few hundred ticks. The six starts
// alternate between open and close, 200 ticks on and 200 off, which gives a 400-tick period and 50
// % time on.
TEST_F(IvcIRig, FrequentStartsAndLongRunsRaiseTheDutyAlarms) {
  v->MaxTemp = 20;
  EXPECT_EQ(v->OutMode[TIvcI::AL], TIvcI::omOff);  // as delivered the failure output is held off
  v->OutMode[TIvcI::AL] = TIvcI::omNormal;
  h.Start();
  for (int k = 0; k < 6; ++k) {  // starts every 400 ticks, each running 200
    h.Bit(k % 2 ? kClose : kOpen) = 1;
    h.Scan(200);
    h.Bit(kOpen) = h.Bit(kClose) = 0;
    h.Scan(200);
  }
  EXPECT_EQ(v->StartCount, 5);
  EXPECT_NEAR(v->CurPeriod, 400, 4);
  EXPECT_NEAR(v->CurOnTime, 50, 2);
  EXPECT_EQ(h.Bit(kMS), 1);  // 400 < MinPeriod 1000
  EXPECT_EQ(v->OutVal[TIvcI::AL], 1);
  EXPECT_EQ(v->CurTemp, 0);  // at half the time on, the 80 % allowed cools more than it heats
  EXPECT_EQ(h.Bit(kTS), 0);
  h.Bit(kOpen) = 1;  // running without pause heats by 20 % of the running time
  h.Scan(300);
  // The expected heat counts the run minus the Gap ticks spent taking up the backlash, at one
  // fifth of the rest. For example, with the default Gap of 63, (300 - 63) / 5 ≈ 47.
  EXPECT_NEAR(v->CurTemp, (300 - v->Gap) / 5, 3);
  EXPECT_EQ(h.Bit(kTS), 1);
}

// openTime opens from closed in a fresh, noise-free harness and returns the tick at which the S1
// output comes on. The free valve needs the travel plus the backlash, 6300 + 63.
TEST_F(IvcIRig, AStoneBrakesTheValve) {
  auto openTime = [](uint16_t stone) {
    ControlHarness hh;
    auto* q = hh.Add<TIvcI>(kIvcISub, "Imit");
    q->Dev = 0;
    q->Stone = stone;
    q->Open = 1;
    hh.Start();
    hh.ScanUntil([&] { return q->OutVal[TIvcI::S1] != 0; }, 40000);
    return hh.Now();
  };
  const uint32_t free = openTime(0), stoned = openTime(30000);
  EXPECT_NEAR(free, 6300 + 63, 20);
  EXPECT_GT(stoned, free + 30);
}

// The span is zeroed after the harness is wired, so the fault surfaces while running. It appears
// as a harness error message naming the output stage, while the motion stage keeps working.
TEST_F(IvcIRig, AZeroSpanIsReportedByTheStagesThatDivide) {
  v->FB100 = v->FB0;
  h.Start();
  h.Scan(3);
  ASSERT_FALSE(h.errors.empty());
  EXPECT_NE(h.errors[0].find("TIvcI.Serve Out"), std::string::npos);
  EXPECT_NE(h.errors[0].find("Division by zero"), std::string::npos);
  h.Bit(kOpen) = 1;
  h.Scan(200);
  EXPECT_GT(v->SimPos, 0);  // the motion stage still runs
}

// Coef is read from 1 to 6 here, while field index 5 is the one named wNoReg.
TEST(IvcLim, SixCoefficientsOnTheMiddleLevel) {
  SwitchScope sw(2);
  ControlHarness h;
  auto* lim = h.Add<TIvcLim>(kIvcLimSub, "Lim", kolt::catVector);
  EXPECT_EQ(lim->NFields, 6);
  EXPECT_EQ(lim->ElemType, kolt::dtReal);
  EXPECT_TRUE(lim->Flags & kolt::fbOnlySU);
  const float want[6] = {3.5f, 1.5f, 3.0f, 1.5f, 5.0f, 3.0f};
  for (int k = 1; k <= 6; ++k) EXPECT_EQ(lim->Coef(k), want[k - 1]);
  EXPECT_EQ(lim->FieldInfoByIndex(5)->Name, "wNoReg");
  EXPECT_EQ(lim->FieldInfoByIndex(5)->Comment, "Зона отсутствия регулирования в DB");
}

}  // namespace
}  // namespace blocks_test
