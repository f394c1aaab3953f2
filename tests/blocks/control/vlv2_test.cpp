// The gate valve in closed loops: a plant moves it one step per tick on its outputs, reads its limit
// switches from the position and trips the closing torque at a stone; without sensors the travel model
// plays the valve. Also the design check and the lower level's mirror.
#include "blocks/control/vlv2.h"

#include <gtest/gtest.h>

#include "blocks/control/motor.h"
#include "blocks/harness.h"
#include "blocks/plant.h"
#include "calc/exec/exec.h"
#include "kolt/block/qvfbutil.h"

namespace blocks_test {
namespace {

using namespace blocks;

constexpr int kClose = 1, kOpen = 2, kS0 = 3, kS1 = 4, kAms0 = 5, kAms1 = 6, kLS = 7;

class ValveRig {
public:
  explicit ValveRig(bool sensors = true, bool middleLevel = true)
      : h(ControlHarness::kNearWrap, middleLevel) {
    v = h.Add<TVLV2>(kVlv2Sub, "V1");
    v->OutTyp = okTwoWithFb;
    v->ImpulsTime = 0;
    v->BaseMode = UluBaseMode::OnlyMan;
    h.Wire(v, 1, TBankFB::Bool(kClose));
    h.Wire(v, 2, TBankFB::Bool(kOpen));
    h.Wire(v, 10, TBankFB::Bool(kAms0));
    h.Wire(v, 11, TBankFB::Bool(kAms1));
    if (sensors) {
      h.Wire(v, 6, TBankFB::Bool(kS0));
      h.Wire(v, 7, TBankFB::Bool(kS1));
      h.plant.push_back(std::ref(plant));
    }
    h.rec.WatchField("Close", h.bank, kClose);
    h.rec.WatchField("Open", h.bank, kOpen);
    h.rec.WatchField("AlarmNo", v, 14);
    h.rec.WatchField("State", v, 19);
    h.rec.WatchField("Mode", v, 12);
  }
  void Start(int scans = 3) {
    h.Start();
    h.Scan(scans);
  }
  uint32_t Command(int32_t c) {
    v->SetFieldValue(1, &c);
    h.Scan();
    return h.Now();
  }
  int64_t When(const char* what, int64_t value, int nth = 1) { return h.rec.When(what, value, nth); }

  SwitchScope sw{2};
  ControlHarness h;
  ValvePlant plant{h, kClose, kOpen, kS0, kS1, kAms0};
  TVLV2* v = nullptr;
};

TEST(GateValve, OpensAndClosesOnItsLimitSwitches) {
  ValveRig r;
  r.plant.pos = 0;
  r.Start();
  ASSERT_EQ(r.v->Mode, UluMode::Man);
  ASSERT_EQ(r.v->State, 0);
  const uint32_t t0 = r.Command(UluCmd::Start);
  r.h.Scan(700);
  EXPECT_EQ(r.When("Open", 1), t0);
  EXPECT_EQ(r.When("State", 1), t0);
  EXPECT_EQ(r.v->TKB, 1);                   // left the closed switch after one step
  EXPECT_EQ(r.When("State", 2), t0 + 600);  // the open switch after the travel
  EXPECT_EQ(r.When("Open", 0, 2), t0 + 600);
  EXPECT_EQ(r.v->AlarmNo, 0);
  EXPECT_EQ(r.v->KV1, 1);
  EXPECT_EQ(r.v->CommandName(3, 0), "Открыть");
}

TEST(GateValve, ClosingTorqueRollsBackThreeTimesThenGivesUpClosed) {
  ValveRig r;
  r.v->CTm = 800;
  r.v->EnaRclk0 = 10;
  r.plant.length = 700;
  r.plant.pos = 700;
  r.plant.stone = 100;
  r.plant.stoneTrips = 10;
  r.Start();
  ASSERT_EQ(r.v->State, 2);
  const uint32_t t0 = r.Command(UluCmd::Stop);
  r.h.Scan(1200);
  EXPECT_EQ(r.v->RollbackTime, 80u);
  // Each trip opens the valve again for 80 ticks; the close runs past CTm, its deadline moved by 240
  // per roll-back.
  for (int k = 1; k <= 3; ++k) {
    SCOPED_TRACE(k);
    const int64_t back = r.When("Open", 1, k);
    ASSERT_GT(back, 0);
    EXPECT_EQ(r.When("Close", 1, k + 1), back + 80);
  }
  EXPECT_EQ(r.When("Open", 1, 1) - t0, 600);  // 600 steps down to the stone, which trips at once
  EXPECT_EQ(r.When("Open", 1, 4), -1);
  EXPECT_GT(r.When("Open", 1, 3) - t0, 800);
  // The fourth trip: taken as closed, with the torque alarm.
  EXPECT_EQ(r.v->SSF, 0);
  EXPECT_EQ(r.v->GS, 0);
  EXPECT_EQ(r.v->AlarmNo, 13);
  EXPECT_EQ(r.v->Alm, 1);
  EXPECT_EQ(r.v->RollbackCount, 4);
  EXPECT_EQ(r.When("AlarmNo", 5), -1);
  EXPECT_EQ(r.v->Mode, UluMode::Alarm);
  EXPECT_EQ(r.h.Bit(kClose), 0);
  // "Закрыть" is withdrawn from the menu while the closing torque alarm lasts; "Открыть" stays.
  EXPECT_EQ(r.v->MenuMask & 0x8, 0);
  EXPECT_EQ(r.v->SureMenuMask & 0x8, 0);
  EXPECT_EQ(r.v->MenuMask & 0x4, 0x4);
}

TEST(GateValve, AfterGivingUpItStaysStoppedUntilTheOperatorResetsTheAlarm) {
  ValveRig r;
  r.v->CTm = 800;
  r.v->EnaRclk0 = 10;
  r.plant.length = 700;
  r.plant.pos = 700;
  r.plant.stone = 100;
  r.plant.stoneTrips = 10;
  r.Start();
  r.Command(UluCmd::Stop);
  ASSERT_TRUE(r.h.ScanUntil([&] { return r.v->RollbackCount == 4; }, 2000))
      << "the fourth roll-back gives up";
  ASSERT_EQ(r.v->AlarmNo, 13);
  // The closing torque releases: no new close into the same obstruction, scan after scan.
  r.plant.stoneTrips = 0;
  for (int k = 0; k < 300; ++k) {
    r.h.Scan();
    SCOPED_TRACE(k);
    ASSERT_EQ(r.h.Bit(kClose), 0);
    ASSERT_EQ(r.v->GS, 0);
    ASSERT_EQ(r.v->AlarmNo, 13);
  }
  EXPECT_EQ(r.h.Bit(kAms0), 0) << "the torque did release";
  EXPECT_EQ(r.plant.pos, 100);
  // The operator resets the alarm; the valve still drives nothing by itself.
  r.Command(UluCmd::ClearAlarms);
  EXPECT_EQ(r.v->AlarmNo, 0);
  r.h.Scan(100);
  EXPECT_EQ(r.h.Bit(kClose), 0);
  EXPECT_EQ(r.plant.pos, 100);
}

TEST(GateValve, TheCloseDeadlineGrowsByThreeRollbackTimes) {
  ValveRig r;
  r.v->EnaRclk0 = 10;
  r.plant.length = 700;
  r.plant.pos = 700;
  r.plant.stone = 500;
  r.plant.stoneTrips = 1;
  r.Start();
  const uint32_t t0 = r.Command(UluCmd::Stop);
  r.h.plant.push_back([&] {
    if (r.plant.pos == 300) r.plant.jammed = true;  // below the stone it sticks for good
  });
  r.h.Scan(1100);
  EXPECT_EQ(r.v->RollbackCount, 1);
  EXPECT_EQ(r.When("AlarmNo", 5), t0 + 800 + 240);
  EXPECT_EQ(r.v->SSF, 0);
}

TEST(GateValve, StuckClosedSwitchIsDistrustedWithEna1KB) {
  ValveRig r;
  r.v->Ena1KB = 1;
  r.plant.pos = 0;
  r.plant.s0Stuck = true;
  r.h.Bit(kS0) = 1;
  r.Start();
  const uint32_t t0 = r.Command(UluCmd::Start);
  r.h.Scan(700);
  EXPECT_EQ(r.When("AlarmNo", 3), t0 + 200);  // still on after TOff
  EXPECT_EQ(r.When("State", 2), t0 + 600);
  EXPECT_EQ(r.When("AlarmNo", 12), t0 + 600);
  EXPECT_EQ(r.v->Alm, 0);  // a warning: the valve keeps working on one switch
  EXPECT_EQ(r.v->GetRefMode(6), kTrustNone);
  EXPECT_EQ(r.v->S0, nullptr);
  EXPECT_EQ(r.v->KV0, 0);  // modelled now
  EXPECT_EQ(r.v->Mode, UluMode::Man);
  // Restoring the trust ends the warning.
  r.v->SetRefMode(6, kTrustInput);
  r.h.Scan();
  EXPECT_NE(r.v->AlarmNo, 12);
}

TEST(GateValve, StartBetweenTheSwitchesWaitsTheControlTime) {
  ValveRig r;
  r.plant.pos = 300;
  r.h.Start();
  r.h.Scan(805);
  const auto& modes = r.h.rec.Changes("Mode");
  ASSERT_EQ(modes.size(), 2u);
  EXPECT_EQ(modes[0].value, UluMode::Start);
  EXPECT_EQ(modes[1].value, UluMode::Alarm);
  EXPECT_EQ(modes[1].tick, 801u);  // the first scan started the wait
  EXPECT_EQ(r.When("AlarmNo", 6), 801);
}

TEST(GateValve, WithoutSensorsTheModelGivesTheSwitches) {
  ValveRig r(/*sensors=*/false);
  r.h.rec.Watch("KV0", [&] { return int64_t(r.v->KV0); });
  int32_t before = -1, after = -1;  // the model's position in the last scan with KV0 on, the first without
  r.Start();
  ASSERT_EQ(r.v->KV0, 1);
  r.h.plant.push_back([&] {
    if (r.v->KV0)
      before = r.v->TravelPos;
    else if (after < 0)
      after = r.v->TravelPos;
  });
  const uint32_t t0 = r.Command(UluCmd::Start);
  r.h.Scan(800);
  const int64_t drop = r.h.rec.WhenFrom("KV0", 0, t0);
  ASSERT_GT(drop, 0);
  EXPECT_LE(before, r.v->TOff / 2);
  EXPECT_GT(after, r.v->TOff / 2);
  EXPECT_EQ(r.v->TKB, drop - t0);
  EXPECT_GE(r.h.rec.WhenFrom("State", 2, t0) - t0, 686);
  EXPECT_LE(r.h.rec.WhenFrom("State", 2, t0) - t0, 692);
  EXPECT_EQ(r.v->AlarmNo, 0);
}

TEST(GateValve, UncommandedSwitchingUnderAHeldOffKeyMeansLocalControl) {
  ValveRig r;
  r.plant.pos = 0;
  r.v->SetRefMode(3, kTrustOff);
  r.Start();
  ASSERT_EQ(r.v->Mode, UluMode::Man);
  r.plant.pos = 600;  // someone opened it on site
  r.h.Scan();
  EXPECT_EQ(r.v->AlarmNo, 10);
  EXPECT_EQ(r.v->Alm, 0);  // the key is not wired: no complex alarm
  EXPECT_EQ(r.v->GetRefMode(3), kTrustOn);
  r.h.Scan();
  EXPECT_EQ(r.v->Mode, UluMode::Loc);
  EXPECT_EQ(r.v->SSF, 1);
}

TEST(GateValve, BernardMovesToItsBaseWithinTMB) {
  ValveRig r(/*sensors=*/false);
  r.v->OutTyp = okBernard;
  r.v->BaseSt = 1;  // open is safe
  r.v->TMB = 100;
  r.Start();
  ASSERT_EQ(r.v->SSF, 0);
  const uint32_t t0 = r.Command(UluCmd::Start);
  r.h.Scan(100);
  // (CTm div TMB + 1) = 9 times the usual speed towards the base state.
  const int64_t open = r.h.rec.WhenFrom("State", 2, t0);
  ASSERT_GT(open, 0);
  EXPECT_LT(open - t0, 100);
  EXPECT_EQ(r.v->AlarmNo, 0);
}

TEST(GateValve, ZeroTMBIsAnErrorOfTheBlockAndTheScanGoesOn) {
  ValveRig r(/*sensors=*/false);
  auto* other = r.h.Add<TMotor>(kMotorSub, "M2");
  other->BaseMode = UluBaseMode::OnlyMan;
  r.v->OutTyp = okBernard;
  r.v->BaseSt = 1;
  r.v->AutoBaseSt = 1;
  r.v->TMB = 0;
  r.Start();
  ASSERT_TRUE(r.h.errors.empty());
  r.v->SetAlarm(5);  // in Alarm the actuator moves to its safe position at the speed TMB gives
  r.h.Scan(20);
  ASSERT_FALSE(r.h.errors.empty());
  EXPECT_NE(r.h.errors[0].find(calc::kDivideText), std::string::npos);
  EXPECT_NE(r.h.errors[0].find("V1"), std::string::npos);
  int32_t start = UluCmd::Start;
  other->SetFieldValue(1, &start);
  r.h.Scan();
  EXPECT_EQ(other->Dir, 1);  // served after the failing block
}

TEST(GateValve, OutputKindOutOfRangeIsAnErrorOfTheBlock) {
  ValveRig r;
  auto* other = r.h.Add<TMotor>(kMotorSub, "M2");
  other->BaseMode = UluBaseMode::OnlyMan;
  r.plant.pos = 0;
  r.Start();
  r.v->OutTyp = 6;
  int32_t start = UluCmd::Start;
  other->SetFieldValue(1, &start);
  r.Command(UluCmd::Start);
  ASSERT_EQ(r.h.errors.size(), 1u);
  EXPECT_NE(r.h.errors[0].find("OutTyp=6"), std::string::npos);
  EXPECT_NE(r.h.errors[0].find("V1"), std::string::npos);
  EXPECT_EQ(other->Dir, 1);  // the same scan went on
}

TEST(GateValve, DesignCheckLines) {
  SwitchScope sw(1);
  ControlHarness h;
  auto* v = h.Add<TVLV2>(kVlv2Sub, "V1");
  const std::string d = kolt::DescribeFB(v);
  struct Case {
    int32_t ctm, toff;
    uint8_t rclk;
    std::string line;
  } cases[] = {
      {800, 500, 10, "В " + d + " поле TOff (500) должно быть меньше или равно 400"},
      {100, 50, 1, "В " + d + " поле EnaRclk0 должно быть 0 (отключено) либо СИЛЬНО уменьшите TOff (50)"},
      {800, 200, 49, "В " + d + " поле EnaRclk0 должно быть меньше 49"},
      {800, 200, 48, ""},
      {50, 10, 2, "В " + d + " поле EnaRclk0 должно быть большее 2"},
      {0, 0, 5, ""},
      {0, 10, 5, "В " + d + " поле TOff (10) должно быть меньше или равно 0"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.ctm << " " << c.toff << " " << int(c.rclk));
    v->CTm = c.ctm;
    v->TOff = c.toff;
    v->EnaRclk0 = c.rclk;
    std::string text;
    v->CheckSettings(text);
    EXPECT_EQ(text, c.line);
  }
  // Torque references with a single-output kind; the Bernard limits; AutoBaseSt.
  v->CTm = 800;
  v->TOff = 200;
  v->EnaRclk0 = 0;
  v->OutTyp = okSolenoid;
  v->Ref(10) = h.BankRef(1);
  std::string text;
  v->CheckSettings(text);
  EXPECT_EQ(text, "В " + d +
                      " поле OutTyp обязательно должно быть установлено в <2 вых. с О.С.>, <имп. 2вых.> или "
                      "<Бернард> или убраны ссылки на датчики моментов открытия и закрытия");
  v->Ref(10) = 0;
  v->OutTyp = okBernard;
  v->EnaRclk0 = 5;
  v->TMB = 170;
  v->CheckSettings(text);
  EXPECT_EQ(text, "В " + d + " поле EnaRclk0 должно быть 0 или поле OutTyp не должно быть <Бернард>\r\nВ " +
                      d + " поле TMB (1.70) должно быть НЕ БОЛЬШЕ пятой части CTm (1.60)");
  v->EnaRclk0 = 0;
  v->CTm = 8000;
  v->TMB = 1000;
  v->CheckSettings(text);
  EXPECT_EQ(text, "В " + d + " поле TMB (10.00) должно быть МЕНЬШЕ 10 секунд");
  v->TMB = 10;
  v->CheckSettings(text);
  EXPECT_EQ(text, "В " + d + " поле TMB (10) должно быть БОЛЬШЕ 10 тиков таймера");
  v->TMB = 500;
  v->OutTyp = okPulseOne;
  v->AutoBaseSt = 1;
  v->CheckSettings(text);
  EXPECT_NE(text.find("поле AutoBaseSt должно быть FALSE"), std::string::npos);
}

TEST(GateValve, AlarmsThatAreOnlyWarnings) {
  SwitchScope sw(2);
  ControlHarness h;
  auto* v = h.Add<TVLV2>(kVlv2Sub, "V1");
  struct Case {
    uint8_t alarm;
    uint8_t ena1kb, rclk, ssf, gs, lastDir, lsMode;
    uint8_t alm;
  } cases[] = {
      {2, 1, 0, 0, 0, 0, 0, 0},      {2, 0, 0, 0, 0, 0, 0, 1},      {11, 1, 0, 0, 0, 0, 0, 0},
      {12, 0, 0, 0, 0, 0, 0, 1},     {10, 0, 0, 0, 0, 0, 2, 0},     {10, 0, 0, 0, 0, 0, 0, 1},
      {13, 0, 5, 1, 1, 0, 0, 0},     {13, 0, 0, 1, 1, 0, 0, 1},     {13, 0, 0, 0, 0, Set_1, 0, 0},
      {14, 0, 0, 0, 0, Set_0, 0, 0}, {14, 0, 0, 0, 0, Set_1, 0, 1}, {6, 1, 5, 1, 1, Set_1, 2, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(int(c.alarm));
    v->AlarmNo = 0;
    v->Ena1KB = c.ena1kb;
    v->EnaRclk0 = c.rclk;
    v->SSF = c.ssf;
    v->GS = c.gs;
    v->LastDir = c.lastDir;
    v->TrustModes = uint32_t(c.lsMode) << 4;
    v->SetAlarm(c.alarm);
    EXPECT_EQ(v->Alm, c.alm);
  }
  // A roll-back's torque trip shows as information.
  v->AlarmNo = 0;
  v->EnaRclk0 = 5;
  v->SSF = v->GS = 1;
  v->LastDir = Set_0;
  v->SetAlarm(13);
  EXPECT_EQ(v->FieldStatus(14), 3);
  uint8_t n = 13;
  EXPECT_EQ(v->FieldValueText(14, &n), "Сработал момент закрытия");
  n = 2;
  EXPECT_EQ(v->FieldValueText(19, &n), "Открыто");
  EXPECT_EQ(v->FieldValueText(8, &n), "");
  n = 1;
  EXPECT_EQ(v->FieldValueText(10, &n), "Откр.");
  EXPECT_EQ(v->RefInfoByIndex(10)->ReqKind, 11);  // the default kind has no torque switches
  v->OutTyp = okPulseTwo;
  EXPECT_EQ(v->RefInfoByIndex(10)->Comment, "Момент закрытия");
}

// The valve of a lower-level controller as the middle level mirrors it.
TEST(GateValve, MirrorDistrustsAndPublishes) {
  SwitchScope sw(2);
  ControlHarness h(100000, /*middleLevel=*/false);
  auto* v = h.Add<TVLV2>(kVlv2Sub, "V1");
  ASSERT_TRUE(v->Flags & kolt::fbOnlyNU);
  h.Start();
  v->Mode = UluMode::Man;
  v->BaseMode = UluBaseMode::OnlyMan;
  v->Ena1KB = 1;
  v->KV0 = v->KV1 = 1;
  v->AlarmNo = 2;
  h.Scan();
  EXPECT_EQ(v->GetRefMode(7), kTrustNone);
  EXPECT_EQ(v->AlarmNo, 11);
  EXPECT_EQ(v->Ready, 0);
  v->AlarmNo = 10;
  v->SetRefMode(3, kTrustOff);
  h.Scan();
  EXPECT_EQ(v->GetRefMode(3), kTrustOn);
  v->AlarmNo = 14;
  h.Scan();
  EXPECT_EQ(v->MenuMask & 0xC, 0x8);
  EXPECT_EQ(v->MenuMask & 0x80, 0x80);
  EXPECT_EQ(v->SureMenuMask & 0x4, 0);
  kolt::SimulationEnabled = 1;
  v->Sim = 1;
  h.Scan();
  EXPECT_EQ(v->TrustModes, TVLV2::kSimTrustSet);
  kolt::SimulationEnabled = 0;
}

}  // namespace
}  // namespace blocks_test
