// The motor ULUs in closed loops: a plant raises the feedback some ticks after the output, or never,
// or on its own; without sensors the travel model gives it. The suite starts just below the tick wrap.
#include "blocks/control/motor.h"

#include <gtest/gtest.h>

#include "blocks/harness.h"
#include "blocks/plant.h"
#include "kolt/block/qvfbutil.h"
#include "kolt/time/qvtimer.h"

namespace blocks_test {
namespace {

using namespace blocks;

// Bank Booleans for the motor output and for up to three sensors.
constexpr int kDO0 = 1, kS0 = 2, kS1 = 3, kS2 = 4;

// Each rig starts near the tick wrap. It wires the output and only the sensors asked for, and
// records DO0, State, AlarmNo and Mode. OnlyMan base mode means a started motor must settle in
// Man.
template <class T>
class MotorRig {
public:
  MotorRig(uint16_t sub, bool bindS0, bool bindS1, bool bindS2 = false) : h(ControlHarness::kNearWrap) {
    m = h.Add<T>(sub, "M1");
    h.Wire(m, 1, TBankFB::Bool(kDO0));
    if (bindS0) h.Wire(m, 6, TBankFB::Bool(kS0));
    if (bindS1) h.Wire(m, 7, TBankFB::Bool(kS1));
    if (bindS2) h.Wire(m, 8, TBankFB::Bool(kS2));
    m->BaseMode = UluBaseMode::OnlyMan;
    h.rec.WatchField("DO0", h.bank, kDO0);
    h.rec.WatchField("State", m, 19);
    h.rec.WatchField("AlarmNo", m, 14);
    h.rec.WatchField("Mode", m, 12);
  }
  void Start() {
    h.Start();
    h.Scan(3);
    ASSERT_EQ(m->Mode, UluMode::Man);
  }
  // Gives the command in the next scan; answers that scan's tick.
  uint32_t Command(int32_t c) {
    // Field 1 takes the command.
    m->SetFieldValue(1, &c);
    h.Scan();
    return h.Now();
  }
  // nth counts every time the value was recorded, including the initial value. For example,
  // When("DO0", 0, 2) is the first drop to 0 after the output came on.
  int64_t When(const char* what, int64_t v, int nth = 1) { return h.rec.When(what, v, nth); }

  SwitchScope sw{2};
  ControlHarness h;
  T* m = nullptr;
};

// Follower raises S1 100 ticks after DO0. The run is timed across the tick wrap, yet t0 + 100 and
// Tmr still come out at exactly 100.
TEST(Motor, FeedbackAfterAHundredTicks) {
  MotorRig<TMotor> r(kMotorSub, false, true);
  r.h.plant.push_back(Follower{r.h, kDO0, kS1, 100, 0});
  r.Start();
  r.h.Scan(900);
  ASSERT_GT(ControlHarness::RawTicks(), kolt::kTickMask - 100);  // the switching below crosses the wrap
  const uint32_t t0 = r.Command(UluCmd::Start);
  r.h.Scan(200);
  ASSERT_LT(ControlHarness::RawTicks(), 1000u);
  EXPECT_EQ(r.When("DO0", 1), t0);
  EXPECT_EQ(r.When("State", 1), t0);
  EXPECT_EQ(r.When("State", 2), t0 + 100);
  EXPECT_EQ(r.m->Tmr, 100u);
  EXPECT_EQ(r.h.rec.Changes("AlarmNo").size(), 1u);  // only the initial 0
  EXPECT_EQ(r.h.Bit(kDO0), 1);                       // a solenoid holds its output while running

  const uint32_t t1 = r.Command(UluCmd::Stop);
  r.h.Scan(10);
  EXPECT_EQ(r.When("DO0", 0, 2), t1);
  EXPECT_EQ(r.When("State", 3), t1);
  EXPECT_EQ(r.When("State", 0, 2), t1 + 1);  // the feedback drops in the next scan
}

// With no feedback at all, alarm 4 appears exactly 800 ticks after the command. The next tick
// brings Alarm mode and drops the output.
TEST(Motor, NoFeedbackWithinTheControlTime) {
  MotorRig<TMotor> r(kMotorSub, false, true);
  r.Start();
  const uint32_t t0 = r.Command(UluCmd::Start);
  r.h.Scan(805);
  EXPECT_EQ(r.When("AlarmNo", 4), t0 + 800);
  EXPECT_EQ(r.When("Mode", UluMode::Alarm), t0 + 801);
  EXPECT_EQ(r.When("DO0", 0, 2), t0 + 801);
  EXPECT_EQ(r.m->Alm, 1);
  EXPECT_EQ(r.m->SSF, 0);
  std::string text;
  r.m->AlarmText(text);
  EXPECT_EQ(text, "Комплексный признак аварии\r\nАвария: Нет пуска");
}

// In the first rig, feedback with no command raises alarm 2 on that same scan and Alarm mode one
// scan later. In the second, the feedback is lost while running, with the plant removed so nothing
// raises it again, which gives alarm 3 and Dir 0.
TEST(Motor, SpontaneousStartAndStop) {
  MotorRig<TMotor> r(kMotorSub, false, true);
  r.Start();
  r.h.Bit(kS1) = 1;
  r.h.Scan();
  EXPECT_EQ(r.m->AlarmNo, 2);
  r.h.Scan();
  EXPECT_EQ(r.m->Mode, UluMode::Alarm);

  MotorRig<TMotor> s(kMotorSub, false, true);
  s.h.plant.push_back(Follower{s.h, kDO0, kS1, 5, 0});
  s.Start();
  s.Command(UluCmd::Start);
  s.h.Scan(10);
  ASSERT_EQ(s.m->State, 2);
  s.h.plant.clear();
  s.h.Bit(kS1) = 0;
  s.h.Scan();
  EXPECT_EQ(s.m->AlarmNo, 3);
  EXPECT_EQ(s.m->Dir, 0);
}

TEST(Motor, TravelModelWithoutTheSensor) {
  MotorRig<TMotor> r(kMotorSub, false, false);
  r.Start();
  const uint32_t t0 = r.Command(UluCmd::Start);
  r.h.Scan(800);
  // The model moves t + 1 once more than 5 ticks have passed: 7 per 6 ticks, CTm 800 after about 690.
  const int64_t run = r.When("State", 2);
  ASSERT_GT(run, 0);
  EXPECT_GE(run - t0, 686);
  EXPECT_LE(run - t0, 692);
  // Tmr holds the modelled travel time itself.
  EXPECT_EQ(r.m->Tmr, uint32_t(run - t0));
  EXPECT_EQ(r.m->AlarmNo, 0);
  const uint32_t t1 = r.Command(UluCmd::Stop);
  r.h.Scan(800);
  EXPECT_GE(r.When("State", 0, 2) - t1, 686);
}

// The same text is reused. The second check returning empty shows that each call replaces the text
// rather than appending to it.
TEST(Motor, AutoBaseStNeedsASingleOutputKind) {
  MotorRig<TMotor> r(kMotorSub, false, false);
  r.m->AutoBaseSt = 1;
  r.m->OutTyp = okPulseTwo;
  std::string text;
  r.m->CheckSettings(text);
  EXPECT_EQ(text, "В " + kolt::DescribeFB(r.m) +
                      " поле OutTyp обязательно должно быть установлено в <соленоид> или <Бернард>  или поле "
                      "AutoBaseSt должно быть FALSE");
  r.m->OutTyp = okBernard;
  r.m->CheckSettings(text);
  EXPECT_EQ(text, "");
}

// The local key is wired to reference 3. With AutoBaseSt set, the output drops and SSF clears.
// Without it, both are kept while the motor runs, and in neither case is there an alarm.
TEST(Motor, UnderTheLocalKeyTheSolenoidFollowsTheMotorUnlessAutoBaseSt) {
  for (uint8_t autoBase : {uint8_t(0), uint8_t(1)}) {
    SCOPED_TRACE(int(autoBase));
    MotorRig<TMotor> r(kMotorSub, false, true);
    r.h.Wire(r.m, 3, TBankFB::Bool(kS2));  // the local key
    r.m->AutoBaseSt = autoBase;
    r.h.plant.push_back(Follower{r.h, kDO0, kS1, 3, 3});
    r.Start();
    r.Command(UluCmd::Start);
    r.h.Scan(5);
    ASSERT_EQ(r.m->State, 2);
    r.h.Bit(kS2) = 1;
    r.h.Scan(10);
    EXPECT_EQ(r.m->Mode, UluMode::Loc);
    EXPECT_EQ(r.h.Bit(kDO0), autoBase ? 0 : 1);  // to the base state, or kept as the motor runs
    EXPECT_EQ(r.m->SSF, autoBase ? 0 : 1);
    EXPECT_EQ(r.m->AlarmNo, 0);
  }
}

// The starter contact S0 follows after 150 ticks and the running sensor S1 after 300. TKB records
// the contact time of 150, and it reads 1 once the contact drops on the scan after Stop.
TEST(Mtr2, StarterContactTimesTheSwitching) {
  MotorRig<TMtr2> r(kMtr2Sub, true, true);
  r.h.plant.push_back(Follower{r.h, kDO0, kS0, 150, 0});
  r.h.plant.push_back(Follower{r.h, kDO0, kS1, 300, 0});
  r.Start();
  const uint32_t t0 = r.Command(UluCmd::Start);
  r.h.Scan(400);
  EXPECT_EQ(r.m->TKB, 150);
  EXPECT_EQ(r.When("State", 2), t0 + 300);
  EXPECT_EQ(r.h.rec.Changes("AlarmNo").size(), 1u);
  EXPECT_EQ(r.m->MotorON, 1);
  const uint32_t t1 = r.Command(UluCmd::Stop);
  r.h.Scan(5);
  EXPECT_EQ(r.When("State", 0, 2), t1 + 1);
  EXPECT_EQ(r.m->TKB, 1);
}

// With no contact at all, alarm 4 comes at t0 + 200 with SSF 0. With the contact but no running
// sensor, alarm 8 comes at t0 + 800 with SSF 1, and the contact time of 150 is kept.
TEST(Mtr2, MissingContactAndMissingInMode) {
  {
    MotorRig<TMtr2> r(kMtr2Sub, true, true);
    r.Start();
    const uint32_t t0 = r.Command(UluCmd::Start);
    r.h.Scan(205);
    EXPECT_EQ(r.When("AlarmNo", 4), t0 + 200);
    EXPECT_EQ(r.m->SSF, 0);
  }
  {
    MotorRig<TMtr2> r(kMtr2Sub, true, true);
    r.h.plant.push_back(Follower{r.h, kDO0, kS0, 150, 0});
    r.Start();
    const uint32_t t0 = r.Command(UluCmd::Start);
    r.h.Scan(805);
    EXPECT_EQ(r.When("AlarmNo", 8), t0 + 800);
    EXPECT_EQ(r.m->SSF, 1);
    EXPECT_EQ(r.m->TKB, 150);
  }
}

// TAct and CTm go beyond a 16-bit word. The contact at 66000 ticks saturates TKB at 65535 without
// any error, and the motor still runs.
TEST(Mtr2, ALongStarterTimeStopsAtTheWordsLimit) {
  MotorRig<TMtr2> r(kMtr2Sub, true, true);
  r.m->TAct = 70000;
  r.m->CTm = 100000;
  r.h.plant.push_back(Follower{r.h, kDO0, kS0, 66000, 0});
  r.h.plant.push_back(Follower{r.h, kDO0, kS1, 66010, 0});
  r.Start();
  r.Command(UluCmd::Start);
  r.h.Scan(66020);
  EXPECT_EQ(r.m->TKB, 65535);
  EXPECT_EQ(r.m->State, 2);
  EXPECT_TRUE(r.h.errors.empty());
}

// With OneFromTwo 0, a single running sensor, S1 or S2, ends in alarm 8 at t0 + 800. With 1,
// either sensor alone lets the motor run at t0 + 50.
TEST(Mtr3, OneFromTwoDecidesWhichInModeSensorsAreNeeded) {
  struct Case {
    uint8_t oneFromTwo;
    int sensor;
    bool runs;
  } cases[] = {{0, kS1, false}, {0, kS2, false}, {1, kS1, true}, {1, kS2, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "OneFromTwo " << int(c.oneFromTwo) << " sensor " << c.sensor);
    MotorRig<TMtr3> r(kMtr3Sub, true, true, true);
    r.m->OneFromTwo = c.oneFromTwo;
    r.h.plant.push_back(Follower{r.h, kDO0, kS0, 10, 0});
    r.h.plant.push_back(Follower{r.h, kDO0, c.sensor, 50, 0});
    r.Start();
    const uint32_t t0 = r.Command(UluCmd::Start);
    r.h.Scan(805);
    if (c.runs) {
      EXPECT_EQ(r.When("State", 2), t0 + 50);
      EXPECT_EQ(r.m->AlarmNo, 0);
    } else {
      EXPECT_EQ(r.When("AlarmNo", 8), t0 + 800);
    }
  }
}

// Under simulation no output is written. If S2 is unbound, the model brings the motor to running.
// If S2 is bound but never raised, alarm 8 comes at t0 + 800.
TEST(Mtr3, SimulatedWithTheSecondSensorUnboundOrBound) {
  for (bool bound : {false, true}) {
    SCOPED_TRACE(bound ? "S2 bound" : "S2 unbound");
    MotorRig<TMtr3> r(kMtr3Sub, true, true, bound);
    r.sw.Simulation(true);
    r.m->Sim = 1;
    // A delay of -1 means the follower never raises the sensor.
    if (bound) r.h.plant.push_back(Follower{r.h, kDO0, kS2, -1, 0});  // the real sensor never comes
    r.Start();
    EXPECT_EQ(r.m->TrustModes, TUlu::kSimTrustSet);
    EXPECT_EQ(r.m->S2 != nullptr, bound);  // reference 8 stays "Вход" under simulation
    const uint32_t t0 = r.Command(UluCmd::Start);
    r.h.Scan(900);
    EXPECT_EQ(r.h.Bit(kDO0), 0);  // simulated: no output written
    if (bound) {
      EXPECT_EQ(r.When("AlarmNo", 8), t0 + 800);
    } else {
      EXPECT_GT(r.When("State", 2), int64_t(t0));
      EXPECT_EQ(r.m->AlarmNo, 0);
    }
  }
  // A bound second sensor that the simulated plant raises lets the motor run.
  MotorRig<TMtr3> r(kMtr3Sub, true, true, true);
  r.sw.Simulation(true);
  r.m->Sim = 1;
  r.Start();
  r.Command(UluCmd::Start);
  r.h.Scan(400);
  r.h.Bit(kS2) = 1;
  r.h.Scan(400);
  EXPECT_EQ(r.m->State, 2);
  EXPECT_EQ(r.m->AlarmNo, 0);
}

// TMtr3's extra OneFromTwo field at 20 shifts MotorON from 22 in TMtr2 to 23. An alarm code with
// no text gives an empty string, and an active interlock on reference 10 puts the motor in IL
// mode.
TEST(Motors, FieldsAndTexts) {
  SwitchScope sw(2);
  ControlHarness h;
  auto* m2 = h.Add<TMtr2>(kMtr2Sub, "M2");
  auto* m3 = h.Add<TMtr3>(kMtr3Sub, "M3");
  EXPECT_EQ(m2->FieldByIndex(22), &m2->MotorON);
  EXPECT_EQ(m2->FieldInfoByIndex(21)->Name, "TKB");
  EXPECT_EQ(m3->FieldByIndex(20), &m3->OneFromTwo);
  EXPECT_EQ(m3->FieldByIndex(23), &m3->MotorON);
  EXPECT_EQ(m3->FieldInfoByIndex(23)->FldInd, 23);
  EXPECT_EQ(m3->RefInfoByIndex(8)->Name, "S2");
  EXPECT_EQ(m3->RefInfoByIndex(10)->Name, "IL1");
  uint8_t v = 7;
  EXPECT_EQ(m3->FieldValueText(14, &v), "Самопроизвольный ухода из режима");
  v = 10;
  EXPECT_EQ(m3->FieldValueText(14, &v), "");
  v = 1;
  EXPECT_EQ(m3->FieldValueText(23, &v), "Вкл.");
  // TMtr3's interlocks are its references 9 and 10.
  h.Wire(m3, 10, TBankFB::Bool(kS0));
  h.Start();
  h.Scan(3);
  h.Bit(kS0) = 1;
  h.Scan();
  EXPECT_EQ(m3->Mode, UluMode::IL);
}

}  // namespace
}  // namespace blocks_test
