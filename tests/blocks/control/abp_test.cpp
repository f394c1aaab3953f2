// The switch-over between two motors that run on their travel model: the regular swap at the priority
// share of the period, the operator's swap, the reserve missing, both running too long, and the modes
// the switch-over takes from its ULUs.
#include "blocks/control/abp.h"

#include <gtest/gtest.h>

#include "blocks/control/motor.h"
#include "blocks/harness.h"

namespace blocks_test {
namespace {

using namespace blocks;

constexpr int kRS1 = 1, kRS2 = 2;

class AbpRig : public ::testing::Test {
protected:
  void SetUp() override {
    m1 = h.Add<TMotor>(kMotorSub, "M1");
    m2 = h.Add<TMotor>(kMotorSub, "M2");
    for (TMotor* m : {m1, m2}) m->CTm = 100;  // the model starts and stops a motor in about 100 ticks
    a = h.Add<TABP>(kAbpSub, "ABP");
    a->Ref(1) = ControlHarness::FieldRef(m1, 0);
    a->Ref(2) = ControlHarness::FieldRef(m2, 0);
    a->TCircle = 2000;
    a->PriPrcnt = 70;
    a->RegTime = 50;
    h.rec.Watch("On1", [this] { return int64_t((m1->SSF != 0) != (m1->GS != 0)); });
    h.rec.Watch("On2", [this] { return int64_t((m2->SSF != 0) != (m2->GS != 0)); });
    h.rec.WatchField("Alarm", a, 14);
  }
  // The switch-over in Auto takes the directive to run, as a program gives it.
  void Start() {
    h.Start();
    h.Scan(2);
    ASSERT_EQ(a->Mode, UluMode::Auto);
    a->ADir = 1;
    ASSERT_TRUE(h.ScanUntil([&] { return a->SSF && !a->GS; }, 500));
    ASSERT_EQ(a->Mode, UluMode::Auto);
    ASSERT_EQ(m1->Mode, UluMode::Auto);
    ASSERT_EQ(m2->Mode, UluMode::Auto);
  }
  void Command(TUlu* u, int32_t c) { u->SetFieldValue(1, &c); }

  SwitchScope sw{2};
  ControlHarness h;
  TMotor* m1 = nullptr;
  TMotor* m2 = nullptr;
  TABP* a = nullptr;
};

TEST_F(AbpRig, ThePriorityULUWorksItsShareOfThePeriod) {
  Start();
  EXPECT_EQ(a->CTm, 200);
  EXPECT_EQ(m1->SSF, 1);
  EXPECT_EQ(m2->SSF, 0);
  const int64_t on1 = h.rec.When("On1", 1);
  h.Scan(4500);
  // 70 % of 2000 ticks on ULU 1, then the reserve starts first (OnOffSeq 1) and ULU 1 stops after
  // RegTime: ULU 2 works the other 30 %, and so on.
  const int64_t on2 = h.rec.When("On2", 1);
  EXPECT_NEAR(double(on2 - on1), 1400, 10);
  EXPECT_NEAR(double(h.rec.When("On1", 0, 2) - on2), 50, 5);
  const int64_t back = h.rec.When("On1", 1, 2);
  EXPECT_NEAR(double(back - h.rec.When("On1", 0, 2)), 600, 20);
  EXPECT_EQ(h.rec.Changes("Alarm").size(), 1u);  // both running within a swap is no alarm
  EXPECT_EQ(a->ActiveLU, 0);
}

TEST_F(AbpRig, TheOperatorSwapsStartingTheReserveFirst) {
  a->TCircle = 1000000;
  Start();
  EXPECT_TRUE(a->MenuMask & (1 << 8));
  const uint32_t t0 = h.Now();
  Command(a, kChangeUlu);
  h.Scan();
  EXPECT_EQ(a->SwapPhase, 1);
  EXPECT_EQ(m1->ADir, 1);
  EXPECT_EQ(m2->ADir, 1);
  EXPECT_FALSE(a->MenuMask & (1 << 8));
  h.Scan(400);
  // The ULUs, served before the switch-over, follow its directives in the next scan.
  EXPECT_EQ(h.rec.WhenFrom("On2", 1, t0), int64_t(t0) + 2);
  EXPECT_GE(h.rec.WhenFrom("On1", 0, t0), int64_t(t0) + 50);
  EXPECT_EQ(a->SwapPhase, 0);
  EXPECT_EQ(a->ActiveLU, 1);
  EXPECT_EQ(m1->SSF, 0);
  EXPECT_EQ(m2->SSF, 1);
  EXPECT_EQ(a->AlarmNo, 0);
}

TEST_F(AbpRig, OneULUInAutoLeavesNoReserve) {
  Start();
  Command(m2, UluCmd::Manual);
  h.Scan(2);
  EXPECT_EQ(a->AlarmNo, 6);
  EXPECT_EQ(a->Alm, 0);  // a warning
  EXPECT_EQ(a->TargetLU, 0);
  EXPECT_EQ(a->Mode, UluMode::Auto);
  Command(m2, UluCmd::Auto);
  h.Scan(2);
  EXPECT_EQ(a->AlarmNo, 0);
}

TEST_F(AbpRig, BothRunningTooLongAlarmsThenSwaps) {
  a->TPair = 300;
  a->TCircle = 1000000;
  Start();
  Command(m2, UluCmd::Manual);
  h.Scan();
  Command(m2, UluCmd::Start);  // the operator runs the reserve by hand
  const uint32_t t0 = h.Now();
  h.Scan(600);
  EXPECT_EQ(h.rec.WhenFrom("Alarm", 8, t0), int64_t(t0) + 1);
  EXPECT_EQ(h.rec.WhenFrom("Alarm", 7, t0), int64_t(t0) + 301);
  // The switch-over gives way: ULU 1 stops and ULU 2 remains.
  EXPECT_EQ(m1->SSF, 0);
  EXPECT_EQ(m2->SSF, 1);
  EXPECT_EQ(a->ActiveLU, 1);
  EXPECT_NE(a->AlarmNo, 7);
}

TEST_F(AbpRig, TheModeFollowsTheULUs) {
  h.Wire(m1, 4, TBankFB::Bool(kRS1));
  h.Wire(m2, 4, TBankFB::Bool(kRS2));
  h.Bit(kRS1) = h.Bit(kRS2) = 1;
  Start();
  Command(m1, UluCmd::Manual);
  Command(m2, UluCmd::Manual);
  h.Scan(2);
  EXPECT_EQ(a->Mode, UluMode::Loc);
  h.Bit(kRS1) = h.Bit(kRS2) = 0;
  h.Scan(2);
  EXPECT_EQ(m1->Mode, UluMode::NotReady);
  EXPECT_EQ(a->Mode, UluMode::NotReady);
}

TEST_F(AbpRig, OnlyULUsAreSwitched) {
  a->Ref(2) = ControlHarness::FieldRef(h.bank, 0);
  a->InitRefsPtr(h.dev);
  EXPECT_EQ(a->LU1, m1);
  EXPECT_EQ(a->LU2, nullptr);
  h.Start();
  h.Scan(5);
  EXPECT_EQ(m1->ADir, 0);  // without both it does nothing
  std::string text;
  a->CheckSettings(text);
  EXPECT_NE(text.find("период регулярной работы обоих УЛУ должен быть НЕ меньше часа"), std::string::npos);
  EXPECT_EQ(text.find("контрольное время переключения"), std::string::npos);
}

}  // namespace
}  // namespace blocks_test
