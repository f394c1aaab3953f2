// The follow-up servo against an actuator that moves its feedback a number of codes per tick while an
// output is on: pulses into the dead band, settling pauses, the alarms of a frozen feedback, too long
// and too many pulses, the local key, the feedback's code kinds and the widened empty ranges.
#include "blocks/control/iservo.h"

#include <gtest/gtest.h>

#include "blocks/harness.h"
#include "kolt/io/qvfbios.h"

namespace blocks_test {
namespace {

using namespace blocks;
using A = TAnalogBankFB;

constexpr int kLess = 1, kMore = 2, kLS = 3;

class ServoRig : public ::testing::Test {
protected:
  void SetUp() override {
    s = h.Add<TIServo>(kIServoSub, "Srv");
    h.Wire(s, 1, TBankFB::Bool(kLess));
    h.Wire(s, 2, TBankFB::Bool(kMore));
    h.WireAnalog(s, 3, A::Word(1));
    s->ADMax = 10000;  // 0.01 per code; full travel in TM = 1000 ticks is 10 codes a tick
    s->DB = 0.5f;      // IDB 50
    s->ImpulsTime = 0;
    h.rec.WatchField("More", h.bank, kMore);
    h.rec.WatchField("Less", h.bank, kLess);
    h.plant.push_back([this] {
      if (frozen) return;
      int p = pos() + (h.Bit(kMore) ? rate : 0) - (h.Bit(kLess) ? rate : 0);
      pos() = uint16_t(std::clamp(p, 0, 10000));
    });
  }
  uint16_t& pos() { return h.AddAnalogBank()->Words[0]; }
  // The setpoint in per cent, written as the operator does; answers the scan's tick.
  uint32_t Go(float sp) {
    s->SetFieldValue(21, &sp);
    h.Scan();
    return h.Now();
  }

  SwitchScope sw{2};
  ControlHarness h;
  TIServo* s = nullptr;
  int rate = 10;
  bool frozen = false;
};

TEST(ServoBoard, TheFeedbackReadsAChannelOfAnAnalogueBoard) {
  for (const uint8_t isWord : {uint8_t(1), uint8_t(0)}) {
    SCOPED_TRACE(int(isWord));
    SwitchScope sw{2};
    ControlHarness h;
    auto* s = h.Add<TIServo>(kIServoSub, "Srv");
    auto* ai = h.Add<kolt::TFBIOFltInp>(kolt::ioAnalogIn, "AI", kolt::catIoBoard);
    ai->IsWord = isWord;
    ai->SetNRefs(2);
    s->Ref(3) = ControlHarness::FieldRef(ai, 254);  // channel 2
    s->ADMax = 10000;
    ai->Values[1] = isWord ? 3000 : uint16_t(3000 ^ 0x8000);  // a signed channel holds offset code
    h.Start();
    h.Scan(2);
    EXPECT_EQ(s->IXT, 3000);
    EXPECT_FLOAT_EQ(s->XT, 30);
  }
}

TEST_F(ServoRig, OnePulseIntoTheDeadBand) {
  pos() = 2000;
  h.Start();
  h.Scan(2);
  EXPECT_EQ(s->IDB, 50);
  EXPECT_FLOAT_EQ(s->XT, 20);
  const uint32_t t0 = Go(50);
  EXPECT_EQ(s->ISP, 5000);
  EXPECT_EQ(s->PulseLen, 300);  // 3000 codes × 1000 ticks / 10000 codes
  h.Scan(400);
  EXPECT_EQ(h.rec.When("More", 1), t0);
  EXPECT_EQ(h.rec.When("More", 0, 2), t0 + 295);  // 4950 is the band's edge
  EXPECT_EQ(s->GS, 0);
  EXPECT_EQ(s->IXTPred, 4950);
  EXPECT_EQ(s->PulseCnt, 1);
  EXPECT_EQ(s->AL_NOUP + s->AL_NODOWN + s->AL_TMO, 0);
  EXPECT_EQ(h.rec.Changes("Less").size(), 1u);
}

TEST_F(ServoRig, PulseWidthModulationSettlesAfterEachPulse) {
  s->UseShim = 1;
  s->CntBH = 10;
  rate = 5;  // half as fast as TM says: each pulse falls short by half
  pos() = 2000;
  h.Start();
  h.Scan(2);
  const uint32_t t0 = Go(50);
  h.Scan(402);
  EXPECT_EQ(h.rec.When("More", 0, 2), t0 + 300);
  EXPECT_EQ(h.rec.When("More", 1, 2), t0 + 300 + 101 + 1);  // a feedback period of settling first
  EXPECT_EQ(s->PulseLen, 150);                              // 1500 codes left
  h.Scan(1000);
  EXPECT_EQ(h.rec.When("More", 0, 3), t0 + 402 + 150);
  EXPECT_EQ(s->PulseCnt, 6);  // for 3000, 1500, 750, 375, 190 and 95 codes
  EXPECT_GE(pos(), 4950);
  EXPECT_LE(pos(), 5050);
  EXPECT_EQ(s->AL_TMO, 0);
}

TEST_F(ServoRig, AFrozenFeedbackRaisesNoMoveThenTooManyPulses) {
  s->TZH = 100;
  pos() = 6000;
  frozen = true;
  h.Start();
  h.Scan(2);
  const uint32_t t0 = Go(30);
  EXPECT_EQ(s->PulseLen, 300);
  h.rec.WatchField("NoDown", s, 29);
  h.rec.WatchField("Tmo", s, 30);
  h.Scan(2000);
  EXPECT_EQ(h.rec.When("NoDown", 1), t0 + 100 + 300 + 1);
  EXPECT_EQ(h.rec.When("Less", 1, 2), t0 + 402);  // the move goes on with the next pulse
  // CntBH 3: the fourth pulse is one too many.
  EXPECT_EQ(h.rec.When("Tmo", 1), t0 + 3 * 402);
  EXPECT_EQ(s->MoveWanted, 0);
  EXPECT_EQ(h.Bit(kLess), 0);

  int32_t clear = 1;
  s->SetFieldValue(1, &clear);
  EXPECT_EQ(s->AL_NODOWN + s->AL_TMO, 0);
}

TEST_F(ServoRig, TheMoveTimesOutAfterTMAX) {
  s->TMAX = 250;
  pos() = 6000;
  frozen = true;
  h.Start();
  h.Scan(2);
  const uint32_t t0 = Go(30);
  h.rec.WatchField("Tmo", s, 30);
  h.Scan(300);
  EXPECT_EQ(h.rec.When("Tmo", 1), t0 + 251);
  EXPECT_EQ(s->AL_NODOWN, 0);
}

TEST_F(ServoRig, ShortDistancesGiveOneTickPulses) {
  s->ICorr = 0;
  EXPECT_EQ(s->PulseLength(10), 1);  // below IDB
  s->IDB = 0;
  s->ICorr = 400;
  EXPECT_EQ(s->PulseLength(300), 1);  // the correction exceeds the distance
  EXPECT_EQ(s->PulseLength(3400), 300);
}

TEST_F(ServoRig, TheLocalKeyMakesTheSetpointFollow) {
  h.Wire(s, 4, TBankFB::Bool(kLS));
  pos() = 2000;
  h.Start();
  h.Scan(2);
  Go(50);
  h.Scan(10);
  EXPECT_EQ(s->GS, 1);
  h.Bit(kLS) = 1;
  h.Scan(2);
  EXPECT_EQ(s->LocMode, 1);
  EXPECT_EQ(s->GS, 0);
  pos() = 3000;
  h.Scan(2);
  EXPECT_EQ(s->ISP, 3000);
  EXPECT_FLOAT_EQ(s->SP, 30);
  h.Bit(kLS) = 0;
  h.Scan(5);
  EXPECT_EQ(s->GS, 0);  // no move: the setpoint is where the valve stands
  EXPECT_EQ(s->IXTPred, 3000);
}

TEST_F(ServoRig, ASignedFeedbackIsReadInOffsetCode) {
  h.WireAnalog(s, 3, A::Small(1));
  h.analog->Smalls[0] = int16_t(-32768 + 5000);
  h.Start();
  h.Scan(2);
  EXPECT_EQ(s->IXT, 5000);
  EXPECT_FLOAT_EQ(s->XT, 50);
  h.WireAnalog(s, 3, A::Real(1));  // a single is no code: no feedback
  s->InitRefsPtr(h.dev);
  h.Scan();
  EXPECT_EQ(s->IXT, 0);
}

TEST_F(ServoRig, EmptyRangesAreWidenedBeforeAnyDivision) {
  struct Case {
    uint16_t min, max, wantMin, wantMax;
  };
  for (const Case c : {Case{100, 100, 100, 101}, Case{65535, 65535, 65534, 65535}}) {
    s->ADMin = c.min;
    s->ADMax = c.max;
    s->XBmin = s->XBmax = 7;
    s->SP = 1e9f;  // far beyond the range: clamped, never wrapped
    s->Initialize();
    EXPECT_EQ(s->ADMin, c.wantMin);
    EXPECT_EQ(s->ADMax, c.wantMax);
    EXPECT_EQ(s->XBmax, 8);
    EXPECT_EQ(s->ISP, c.wantMax);
  }
  s->TM = 0;
  s->Initialize();
  ASSERT_EQ(h.errors.size(), 1u);
  EXPECT_NE(h.errors[0].find("Division by zero"), std::string::npos);
}

TEST_F(ServoRig, SimulatedFeedbackFollowsThePulses) {
  SwitchScope sim(2, true);
  s->Sim = 1;
  s->SimPos = 0;
  h.Start();
  h.Scan(2);
  EXPECT_EQ(s->SimStep, 10);
  Go(50);
  h.Scan(700);
  EXPECT_EQ(s->GS, 0);
  EXPECT_GE(s->IXT, 4950);
  EXPECT_LE(s->IXT, 5050 + 100 * 10);
}

TEST_F(ServoRig, DesignChecks) {
  std::string text;
  s->CheckSettings(text);
  EXPECT_EQ(text, "");
  s->OutTyp = okSolenoid;
  s->CheckSettings(text);
  EXPECT_NE(text.find("может работать только при дифференциальном управлении. Установите OutTyp в TRUE."),
            std::string::npos);
}

}  // namespace
}  // namespace blocks_test
