// The regulating valve: derived zones, the position estimate and its sensor alarms, zones and the
// decision tables at the start and in motion, positioning pulses and full travels against the valve
// imitator, torque trips, regulation locks, learning and the design check.
#include "blocks/control/ivc.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "blocks/harness.h"
#include "blocks/plant.h"
#include "kolt/io/qvfbios.h"
#include "vante/exceptions.h"

namespace blocks_test {
namespace {

using namespace blocks;
using A = TAnalogBankFB;

constexpr int kS0 = 1, kS1 = 2;

// A valve alone: its sensor is a bank word, its limit switches bank Booleans.
class IvcRig : public ::testing::Test {
protected:
  void SetUp() override {
    v = h.Add<TIVC>(kIvcSub, "Valve");
    h.WireAnalog(v, 8, A::Word(1));
    h.Wire(v, 6, TBankFB::Bool(kS0));
    h.Wire(v, 7, TBankFB::Bool(kS1));
    v->AutoCorrect = 0;
  }
  uint16_t& Sensor() { return h.AddAnalogBank()->Words[0]; }
  void Derive() {
    const float prec = v->Prec;
    v->SetFieldValue(41, &prec);
  }
  void Command(int32_t c) { v->SetFieldValue(1, &c); }

  SwitchScope sw{2};
  ControlHarness h;
  TIVC* v = nullptr;
};

TEST_F(IvcRig, TheDefaultsDeriveTheirZonesOnTheFirstWrite) {
  EXPECT_EQ(v->wTOff, 284);  // the constructor's own values stand until then
  EXPECT_EQ(v->wDOff, 1572);
  EXPECT_EQ(v->wNoReg, 2620);
  EXPECT_EQ(v->wLim, 1572);
  Derive();
  const std::vector<uint16_t> got = {v->wDB,  v->wTOff,  v->wDFB, v->wDOff,
                                     v->wDOn, v->wNoReg, v->wLim, v->wTSW};
  EXPECT_EQ(got, (std::vector<uint16_t>{524, 236, 786, 1573, 786, 2621, 1573, 92}));

  const uint16_t wdb = 1000;  // the dead band in codes gives DB in per cent, to two places
  v->SetFieldValue(30, &wdb);
  EXPECT_FLOAT_EQ(v->DB, 1.91f);
  EXPECT_EQ(v->wDB, 1001);

  v->FB100 = v->FB0;  // no span: a range error, nothing derived
  const uint16_t fb0 = v->FB0;
  EXPECT_THROW(v->SetFieldValue(26, &fb0), vante::ERangeError);
}

TEST_F(IvcRig, TheDiagnosticLimitsVectorReplacesTheCoefficients) {
  auto* lim = h.Add<TIvcLim>(kIvcLimSub, "Lim", kolt::catVector);
  *static_cast<float*>(lim->ElemAddr(5)) = 6.0f;  // wNoReg in dead bands
  v->Ref(14) = ControlHarness::FieldRef(lim, 0);
  v->InitRefsPtr(h.dev);
  ASSERT_EQ(v->LimVect, lim);
  Derive();
  EXPECT_EQ(v->wNoReg, 3146);  // round(524.28 × 6)

  v->Ref(14) = ControlHarness::FieldRef(h.bank, 0);  // not a vector of limits: unresolved
  v->InitRefsPtr(h.dev);
  EXPECT_EQ(v->LimVect, nullptr);
}

TEST_F(IvcRig, ZonesBeyondTheEnds) {
  Derive();
  struct Case {
    int32_t code;
    uint8_t zone, alarm;
  };
  const int32_t fb0 = v->FB0, fb100 = v->FB100, on = v->wDOn, lim = v->wLim;
  // Standing at once in a zone without its switch is a spontaneous departure from it.
  for (const Case c : {Case{fb0 - on, 0, 8}, Case{fb0 - on + 1, 1, 10}, Case{fb100 + on - 1, 9, 11},
                       Case{fb100 + on, 13, 9}, Case{fb0 - lim - 1, 0, 23}, Case{fb100 + lim + 1, 13, 24}}) {
    SCOPED_TRACE(c.code);
    ControlHarness hh;
    auto* q = hh.Add<TIVC>(kIvcSub, "Valve");
    hh.WireAnalog(q, 8, A::Word(1));
    hh.Wire(q, 6, TBankFB::Bool(kS0));
    hh.Wire(q, 7, TBankFB::Bool(kS1));
    const float prec = 1;
    q->SetFieldValue(41, &prec);
    hh.AddAnalogBank()->Words[0] = uint16_t(c.code);
    hh.Start();
    hh.Scan(2);
    EXPECT_EQ(q->Zone, c.zone);
    EXPECT_EQ(q->AlarmNo, c.alarm);
    EXPECT_EQ(q->Mode, c.alarm ? UluMode::Alarm : UluMode::Auto);
  }
}

TEST_F(IvcRig, TheStartSettlesByTheDecisionTables) {
  struct Case {
    const char* what;
    uint16_t code;
    uint8_t s0, s1;
    uint8_t state, regulating, alarm;
  };
  for (const Case c :
       {Case{"closed", 6554, 1, 0, 0, 0, 0}, Case{"mid", 32768, 0, 0, 5, 1, 0},
        Case{"open", 58982, 0, 1, 2, 0, 0}, Case{"closed with both switches", 6554, 1, 1, 0, 0, 13},
        Case{"mid on KV0", 32768, 1, 0, 5, 1, 6}, Case{"open on KV0", 58982, 1, 0, 0, 0, 5}}) {
    SCOPED_TRACE(c.what);
    ControlHarness hh;
    auto* q = hh.Add<TIVC>(kIvcSub, "Valve");
    hh.WireAnalog(q, 8, A::Word(1));
    hh.Wire(q, 6, TBankFB::Bool(kS0));
    hh.Wire(q, 7, TBankFB::Bool(kS1));
    hh.AddAnalogBank()->Words[0] = c.code;
    hh.Bit(kS0) = c.s0;
    hh.Bit(kS1) = c.s1;
    hh.Start();
    hh.Scan(2);
    EXPECT_EQ(q->AlarmNo, c.alarm);
    EXPECT_EQ(q->Regulating, c.regulating);
    if (c.alarm == 0) {
      EXPECT_EQ(q->State, c.state);
    }
  }
}

TEST_F(IvcRig, SensorJumpsAndSwappedSwitchesWhileStanding) {
  Derive();
  Sensor() = v->FB0;
  h.Bit(kS0) = 1;
  h.Start();
  h.Scan(20);
  ASSERT_EQ(v->State, 0);
  ASSERT_EQ(v->AlarmNo, 0);
  Sensor() = uint16_t(v->FB0 + 700);  // within wDFB: the estimate follows a quarter a sample
  h.Scan(10);
  EXPECT_EQ(v->FB, v->FB0 + 175);
  EXPECT_EQ(v->AlarmNo, 0);
  Sensor() = uint16_t(v->FB + 2 * v->wDFB + 1);  // a jump: alarm 18, and the estimate stays
  const uint16_t before = v->FB;
  h.Scan(10);
  EXPECT_EQ(v->AlarmNo, 18);
  EXPECT_EQ(v->FB, before);
  EXPECT_EQ(v->Mode, UluMode::Alarm);

  Command(UluCmd::ClearAlarms);
  Sensor() = v->FB0;
  h.Scan(40);
  Command(UluCmd::Auto);
  h.Scan(20);
  ASSERT_EQ(v->AlarmNo, 0);
  ASSERT_EQ(v->State, 0);
  h.Bit(kS0) = 0;  // KV100 on in the closed zone while closed: the switches are swapped
  h.Bit(kS1) = 1;
  h.Scan();
  EXPECT_EQ(v->Zone, 2);
  EXPECT_EQ(v->AlarmNo, 25);
  EXPECT_EQ(v->Mode, UluMode::Alarm);
}

// The sensor is a channel of an analogue input board: the board's new data paces the samples.
TEST(IvcBoard, SamplesOnTheBoardsNewDataAndStartsAfreshWhenTheBoardStartsAgain) {
  SwitchScope sw{2};
  ControlHarness h;
  auto* v = h.Add<TIVC>(kIvcSub, "Valve");
  auto* ai = h.Add<kolt::TFBIOFltInp>(kolt::ioAnalogIn, "AI", kolt::catIoBoard);
  ai->IsWord = 1;
  ai->SetNRefs(1);
  v->Ref(8) = ControlHarness::FieldRef(ai, 255);  // channel 1
  h.Wire(v, 6, TBankFB::Bool(kS0));
  h.Wire(v, 7, TBankFB::Bool(kS1));
  v->AutoCorrect = 0;
  const float prec = 1;
  v->SetFieldValue(41, &prec);
  uint16_t& channel = ai->Values[0];
  channel = v->FB0;
  h.Bit(kS0) = 1;
  h.Start();
  ASSERT_EQ(v->SensorBoard, ai);
  ai->Ready = 1;
  h.Scan(20);
  ASSERT_EQ(v->AlarmNo, 0);
  ASSERT_EQ(v->FB, v->FB0);

  channel = uint16_t(v->FB0 + 700);  // within wDFB: each sample takes a quarter of the difference
  h.Scan(60);
  EXPECT_EQ(v->FB, v->FB0) << "a board reading is not sampled every 10 ticks";
  ai->DataArrived = 1;
  h.Scan();
  ai->DataArrived = 0;
  EXPECT_EQ(v->FB, v->FB0 + 175) << "new data from the board is sampled at once";
  h.Scan(95);
  EXPECT_EQ(v->FB, v->FB0 + 175);
  h.Scan(10);
  EXPECT_EQ(v->FB, v->FB0 + 306) << "without new data a sample is due after 100 ticks";

  // The board starts again with a reading far from the estimate: it restarts the estimate, no alarm 18.
  ai->Ready = 0;
  h.Scan();
  channel = uint16_t(v->FB0 + 1000 + 2 * v->wDFB);
  ai->Ready = 1;
  h.Scan();
  EXPECT_EQ(v->FB, channel);
  EXPECT_EQ(v->Model, channel);
  EXPECT_EQ(v->LastChecked, channel);
  EXPECT_EQ(v->Reference, channel);
  EXPECT_NE(v->AlarmNo, 18);
}

TEST_F(IvcRig, TheSpecialValueAndTheEndsInTheDesignCheck) {
  Derive();
  std::string text;
  v->CheckSettings(text);
  EXPECT_EQ(text, "");
  v->FB0 = 65535;
  v->FB100 = 65535;
  v->CheckSettings(text);
  EXPECT_NE(text.find("положение KB0 (поле FB0, 65535) не должно быть равно специальному значению 65535. "),
            std::string::npos);
  EXPECT_NE(
      text.find("положение KB100 (поле FB100, 65535) не должно быть равно специальному значению 65535. "),
      std::string::npos);
  EXPECT_NE(text.find("должно быть меньше 63962 (65535 минус зона неверного ДП (поле wLim, 1573))"),
            std::string::npos);
  EXPECT_NE(text.find("FB100(65535) должно быть больше FB0 (65535) минимум на 4000"), std::string::npos);

  v->FB0 = 6554;
  v->FB100 = 58982;
  v->TM = 65535;  // a full travel never plans beyond a word
  v->DrivePulse(true, true);
  EXPECT_EQ(v->PulseLen, 65535);
}

// --- against the imitator ---

class IvcLoop : public ::testing::Test {
protected:
  void SetUp() override { loop.v->BaseMode = UluBaseMode::OnlyMan; }
  void Start() {
    h.Start();
    h.Scan(20);
    ASSERT_EQ(loop.v->Mode, UluMode::Man);
    ASSERT_EQ(loop.v->AlarmNo, 0);
  }
  TIVC* v() { return loop.v; }
  int32_t Code(float percent) { return int32_t(std::nearbyint(52428 * percent / 100)) + 6554; }

  SwitchScope sw{2};
  ControlHarness h;
  ValveLoop loop{h, 6300};
};

TEST_F(IvcLoop, PositionsFromClosedWithOnePulse) {
  h.rec.WatchField("State", loop.v, 19);
  Start();
  ASSERT_EQ(v()->State, 0);
  loop.Setpoint(50);
  h.Scan(4000);
  EXPECT_EQ(v()->AlarmNo, 0);
  EXPECT_EQ(v()->State, 5);  // regulating, at rest
  EXPECT_NEAR(v()->FB, Code(50), v()->wDB);
  EXPECT_EQ(h.rec.When("State", 1), 21);  // opening from closed, then regulating
  EXPECT_EQ(h.rec.Changes("State").size(), 3u);

  loop.Setpoint(50.5f);  // within the dead band: no pulse
  h.Scan(500);
  EXPECT_EQ(h.rec.Changes("State").size(), 3u);
  loop.Setpoint(45);  // back: a reversal with backlash
  h.Scan(1500);
  EXPECT_EQ(v()->State, 5);
  EXPECT_NEAR(v()->FB, Code(45), v()->wDB);
  EXPECT_EQ(h.rec.Changes("State").size(), 5u);
  EXPECT_EQ(v()->AlarmNo, 0);
}

TEST_F(IvcLoop, AFullOpenLocksRegulationUntilItIsAllowedAgain) {
  Start();
  loop.Command(UluCmd::Start);  // open
  h.Scan(7000);
  EXPECT_EQ(v()->State, 2);
  EXPECT_EQ(v()->KV100, 1);
  EXPECT_EQ(v()->RegLocked, 1);  // LockMode 1
  EXPECT_EQ(v()->SP, 100);
  EXPECT_TRUE(v()->MenuMask & (1 << 9));
  loop.Setpoint(50);
  h.Scan(500);
  EXPECT_EQ(v()->State, 2);
  EXPECT_EQ(v()->SPFB, v()->TargetFB);
  loop.Command(10);
  EXPECT_EQ(v()->RegLocked, 0);
  loop.Setpoint(50.2f);
  h.Scan(4000);
  EXPECT_EQ(v()->State, 5);
  EXPECT_NEAR(v()->FB, Code(50.2f), v()->wDB);
  EXPECT_EQ(v()->AlarmNo, 0);
}

TEST_F(IvcLoop, AnOpeningTorqueStopsAndTakesTheOpenCommandAway) {
  loop.Place(3000);
  Start();
  ASSERT_EQ(v()->State, 5);
  loop.imit->OutMode[TIvcI::AMS1] = TIvcI::omOn;
  h.Scan(3);
  EXPECT_EQ(v()->AlarmNo, 17);
  EXPECT_EQ(v()->Alm, 1);
  EXPECT_EQ(v()->Mode, UluMode::Alarm);
  EXPECT_FALSE(v()->MenuMask & (1 << 2));
  EXPECT_FALSE(v()->MenuMask & (1 << 8));  // Stop follows Open
}

TEST_F(IvcLoop, FullStrokesTeachTheTravelTime) {
  loop.imit->TM = 6350;  // the valve believes 6300
  loop.imit->CalcDerivedSettings();
  loop.imit->Gap = uint16_t(v()->Gap);
  v()->AutoCorrect = 1;
  Start();
  for (int k = 0; k < 12; ++k) {
    loop.Command(k % 2 ? UluCmd::Stop : UluCmd::Start);
    h.Scan(6800);
    ASSERT_EQ(v()->AlarmNo, 0) << k;
    ASSERT_EQ(v()->State, k % 2 ? 0 : 2) << k;
  }
  EXPECT_NEAR(v()->TM, 6350, 40);
  EXPECT_NE(v()->TM, 6300);
}

}  // namespace
}  // namespace blocks_test
