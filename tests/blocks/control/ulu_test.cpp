// The ULU mode machine and what it publishes, on a motor (solenoid) whose running feedback follows its
// output one scan later: modes and their transitions, commands and their masks, trust-mode commands,
// simulation, the lower level's mirror, references and texts.
#include "blocks/control/ulu.h"

#include <gtest/gtest.h>

#include "blocks/control/motor.h"
#include "blocks/harness.h"
#include "kolt/block/fbtypes.h"
#include "kolt/block/qvfbutil.h"
#include "vante/exceptions.h"

namespace blocks_test {
namespace {

using namespace blocks;
using kolt::fbOnlyNU;

constexpr int kDO0 = 1, kS1 = 2, kIL0 = 5, kIL1 = 6, kAlIn = 7, kLS = 8;

class UluTest : public ::testing::Test {
protected:
  void SetUp() override {
    m = h.Add<TMotor>(kMotorSub, "M1");
    h.Wire(m, 1, TBankFB::Bool(kDO0));
    h.Wire(m, 3, TBankFB::Bool(kLS));
    h.Wire(m, 5, TBankFB::Bool(kAlIn));
    h.Wire(m, 7, TBankFB::Bool(kS1));
    h.Wire(m, 8, TBankFB::Bool(kIL0));
    h.Wire(m, 9, TBankFB::Bool(kIL1));
    h.plant.push_back([this] { h.Bit(kS1) = h.Bit(kDO0); });
  }
  void Command(int32_t c) { m->SetFieldValue(1, &c); }
  // Starts the run and lets the block settle in its preferred mode.
  void Run(uint8_t baseMode, uint8_t saveMode = 0) {
    m->BaseMode = baseMode;
    m->SaveMode = saveMode;
    h.Start();
    h.Scan(2);
  }

  SwitchScope sw{2};
  ControlHarness h;
  TMotor* m = nullptr;
};

TEST(UluModes, FreshStartEndsInThePreferredMode) {
  SwitchScope sw(2);
  struct Case {
    uint8_t base, save, mode;
  } cases[] = {
      {UluBaseMode::PriorAuto, UluSaveMode::PrAu_Man, UluMode::Man},
      {UluBaseMode::PriorAuto, UluSaveMode::Unknown, UluMode::Auto},
      {UluBaseMode::PriorMan, UluSaveMode::PrMan_Auto, UluMode::Auto},
      {UluBaseMode::PriorMan, UluSaveMode::PrAu_Auto, UluMode::Man},  // a choice of the other restriction
      {UluBaseMode::OnlyMan, UluSaveMode::PrAu_Auto, UluMode::Man},
      {UluBaseMode::OnlyLoc, UluSaveMode::Unknown, UluMode::Loc},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "BaseMode " << int(c.base) << " SaveMode " << int(c.save));
    ControlHarness run;
    auto* b = run.Add<TMotor>(kMotorSub, "M");
    b->BaseMode = c.base;
    b->SaveMode = c.save;
    run.Start();
    run.Scan();
    EXPECT_EQ(b->Mode, c.mode);
    EXPECT_EQ(b->Ready, 1);
  }
}

TEST_F(UluTest, CommandsTheRestrictionForbidsAreDropped) {
  Run(UluBaseMode::OnlyMan);
  ASSERT_EQ(m->Mode, UluMode::Man);
  EXPECT_EQ(m->MenuMask & 1, 0);
  Command(UluCmd::Auto);
  h.Scan();
  EXPECT_EQ(m->Mode, UluMode::Man);
  EXPECT_EQ(m->Command, 0);  // dropped at the end of the scan, not kept for later
  m->BaseMode = UluBaseMode::PriorMan;
  h.Scan();
  EXPECT_EQ(m->Mode, UluMode::Man);
}

TEST_F(UluTest, StartAndStopInManualDriveTheOutput) {
  Run(UluBaseMode::OnlyMan);
  Command(UluCmd::Start);
  h.Scan();
  EXPECT_EQ(h.Bit(kDO0), 1);
  EXPECT_EQ(m->State, 1);  // starting
  h.Scan();
  EXPECT_EQ(m->State, 2);  // the feedback came
  Command(UluCmd::Stop);
  h.Scan(2);
  EXPECT_EQ(h.Bit(kDO0), 0);
  EXPECT_EQ(m->State, 0);
  EXPECT_EQ(m->AlarmNo, 0);
}

TEST(UluModes, InterlocksOverrideAutoAndOnlyAllowedCommandsOverrideThem) {
  struct Case {
    uint8_t programKind, enaForce;
    bool refused;
  } cases[] = {{2, 0, true}, {2, 1, false}, {1, 0, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "program " << int(c.programKind) << " EnaForce " << int(c.enaForce));
    SwitchScope kind(c.programKind);
    ControlHarness run;
    auto* b = run.Add<TMotor>(kMotorSub, "M");
    run.Wire(b, 1, TBankFB::Bool(kDO0));
    run.Wire(b, 9, TBankFB::Bool(kIL1));
    b->EnaForce = c.enaForce;
    run.Start();
    run.Scan(2);
    ASSERT_EQ(b->Mode, UluMode::Auto);
    ASSERT_EQ(b->Dir, 0);
    run.Bit(kIL1) = 1;
    run.Scan();
    EXPECT_EQ(b->Mode, UluMode::IL);
    EXPECT_EQ(b->Dir, 1);
    EXPECT_EQ(run.Bit(kDO0), 1);
    int32_t stop = UluCmd::Stop;
    b->SetFieldValue(1, &stop);
    run.Scan();
    EXPECT_EQ(b->Mode, c.refused ? UluMode::IL : UluMode::FMan);
    EXPECT_EQ(b->Dir, c.refused ? 1 : 0);
    EXPECT_EQ((b->MenuMask >> 3) & 1, c.refused ? 0 : 1);
  }
}

TEST(UluModes, BothInterlocksDemandThePriorityState) {
  SwitchScope sw(2);
  for (uint8_t ilp : {uint8_t(0), uint8_t(1)}) {
    SCOPED_TRACE(int(ilp));
    ControlHarness run;
    auto* b = run.Add<TMotor>(kMotorSub, "M");
    run.Wire(b, 8, TBankFB::Bool(kIL0));
    run.Wire(b, 9, TBankFB::Bool(kIL1));
    b->ILP = ilp;
    b->ADir = uint8_t(!ilp);
    run.Start();
    run.Scan(2);
    b->ADir = uint8_t(!ilp);
    run.Scan(2);
    ASSERT_EQ(b->Dir, !ilp);
    run.Bit(kIL0) = run.Bit(kIL1) = 1;
    run.Scan();
    EXPECT_EQ(b->Mode, UluMode::IL);
    EXPECT_EQ(b->Dir, ilp);
  }
}

TEST_F(UluTest, InterlockUnderLocalPlusInterlocksSwitchesAtOnce) {
  Run(UluBaseMode::LocIL);
  EXPECT_EQ(m->Mode, UluMode::Loc);
  h.Bit(kIL1) = 1;
  h.Scan();
  EXPECT_EQ(m->Mode, UluMode::IL);
  EXPECT_EQ(h.Bit(kDO0), 1);
  h.Bit(kIL1) = 0;
  h.Scan();
  EXPECT_EQ(m->Mode, UluMode::Loc);
}

TEST_F(UluTest, InternalFailureHoldsNotReadyUntilItDrops) {
  Run(UluBaseMode::PriorAuto, UluSaveMode::PrAu_Man);
  ASSERT_EQ(m->Mode, UluMode::Man);
  Command(UluCmd::Start);
  h.Scan();
  ASSERT_EQ(h.Bit(kDO0), 1);
  h.Bit(kAlIn) = 1;
  Command(UluCmd::ClearAlarms);
  h.Scan();
  EXPECT_EQ(m->Mode, UluMode::NotReady);
  EXPECT_EQ(m->AlarmNo, 1);
  EXPECT_EQ(m->Alm, 1);
  EXPECT_EQ(h.Bit(kDO0), 0);  // NotReady stops the solenoid
  Command(UluCmd::Start);     // no command moves it
  h.Scan(3);
  EXPECT_EQ(m->Mode, UluMode::NotReady);
  EXPECT_EQ(m->MenuMask & 0xF, 0);
  h.Bit(kAlIn) = 0;
  h.Scan();  // through Start into the preferred mode within one scan
  EXPECT_EQ(m->AlarmNo, 0);
  EXPECT_EQ(m->Mode, UluMode::Man);
}

TEST_F(UluTest, RepairCommandsActOnTheReadinessTrustMode) {
  Run(UluBaseMode::OnlyMan);
  Command(UluCmd::ToRepair);  // RS on "Вход": nothing
  h.Scan();
  EXPECT_EQ(m->GetRefMode(4), kTrustInput);
  EXPECT_EQ(m->Mode, UluMode::Man);
  EXPECT_EQ(m->MenuMask & 0x30, 0);

  m->SetRefMode(4, kTrustOn);
  h.Scan();
  EXPECT_EQ(m->MenuMask & 0x30, 0x10);
  Command(UluCmd::ToRepair);
  h.Scan();
  EXPECT_EQ(m->GetRefMode(4), kTrustOff);
  EXPECT_EQ(m->Mode, UluMode::NotReady);  // in that very scan
  EXPECT_EQ(m->MenuMask & 0x30, 0x20);
  Command(UluCmd::FromRepair);
  h.Scan();
  EXPECT_EQ(m->GetRefMode(4), kTrustOn);
  EXPECT_EQ(m->Mode, UluMode::Man);
}

TEST_F(UluTest, LocalKeyAndFromLocal) {
  Run(UluBaseMode::OnlyMan);
  h.Bit(kLS) = 1;
  h.Scan();
  EXPECT_EQ(m->Mode, UluMode::Loc);
  EXPECT_EQ(m->MenuMask & 0x40, 0);  // the key is wired: nothing to take back
  h.Bit(kLS) = 0;
  m->SetRefMode(3, kTrustOn);
  h.Scan();
  EXPECT_EQ(m->Mode, UluMode::Loc);
  EXPECT_EQ(m->MenuMask & 0x40, 0x40);
  Command(UluCmd::FromLocal);
  h.Scan();
  EXPECT_EQ(m->GetRefMode(3), kTrustOff);
  EXPECT_EQ(m->Mode, UluMode::Man);
}

TEST_F(UluTest, AutoFollowsTheProgramsDirectiveInTheSameScan) {
  Run(UluBaseMode::PriorAuto);
  ASSERT_EQ(m->Mode, UluMode::Auto);
  m->ADir = 1;
  h.Scan();
  EXPECT_EQ(m->Dir, 1);
  EXPECT_EQ(m->GS, 1);
  EXPECT_EQ(h.Bit(kDO0), 1);
  // A Start in Auto switches and keeps the program's directive in step.
  m->ADir = 1;
  h.Scan(2);
  Command(UluCmd::Stop);
  h.Scan();
  EXPECT_EQ(m->ADir, 0);
  EXPECT_EQ(h.Bit(kDO0), 0);
}

TEST_F(UluTest, OperatorsChoiceIsKeptThroughSetFieldValue) {
  Run(UluBaseMode::PriorAuto, UluSaveMode::PrAu_Man);
  ASSERT_EQ(m->Mode, UluMode::Man);
  h.dev->SuPrjChanged = 0;
  Command(UluCmd::Auto);
  h.Scan();
  EXPECT_EQ(m->Mode, UluMode::Auto);
  EXPECT_EQ(m->SaveMode, UluSaveMode::PrAu_Auto);
  EXPECT_EQ(h.dev->SuPrjChanged, 1);  // saved with the settings
  Command(UluCmd::Manual);
  h.Scan();
  EXPECT_EQ(m->SaveMode, UluSaveMode::PrAu_Man);
}

TEST_F(UluTest, ClearAlarmsLeavesAlarmThroughStart) {
  Run(UluBaseMode::OnlyMan);
  m->SetAlarm(4);
  h.Scan();
  ASSERT_EQ(m->Mode, UluMode::Alarm);
  EXPECT_EQ(m->MenuMask & 0x80, 0x80);
  Command(UluCmd::ClearAlarms);
  h.Scan();
  EXPECT_EQ(m->Alm, 0);
  EXPECT_EQ(m->Mode, UluMode::Man);
  // Start in Alarm clears it too and goes to the preferred mode, switching as commanded.
  m->SetAlarm(5);
  h.Scan();
  ASSERT_EQ(m->Mode, UluMode::Alarm);
  Command(UluCmd::Start);
  h.Scan();
  EXPECT_EQ(m->Mode, UluMode::Man);
  EXPECT_EQ(h.Bit(kDO0), 1);
}

TEST_F(UluTest, PublishedCommandMasks) {
  h.Start();
  struct Case {
    uint8_t mode, base, pk, force, dir, menu, sure;
  } cases[] = {
      // Alarm and Man offer Start/Stop in both programs; Auto and the forced modes only in the designer
      // or with EnaForce.
      {UluMode::Alarm, 0, 2, 0, 0, 0x8D, 0x7C}, {UluMode::Alarm, 1, 2, 0, 0, 0x8E, 0x7C},
      {UluMode::Man, 3, 2, 0, 0, 0x0D, 0x70},   {UluMode::Man, 1, 2, 0, 0, 0x0C, 0x70},
      {UluMode::Auto, 2, 2, 0, 0, 0x02, 0x7C},  {UluMode::Auto, 2, 1, 0, 0, 0x0E, 0x7C},
      {UluMode::Auto, 0, 2, 1, 0, 0x00, 0x7C},  {UluMode::FMan, 2, 2, 0, 0, 0x00, 0x78},
      {UluMode::FMan, 2, 2, 1, 1, 0x0C, 0x74},  {UluMode::FMan, 2, 1, 0, 0, 0x0C, 0x78},
      {UluMode::IL, 2, 2, 1, 0, 0x0C, 0x74},    {UluMode::IL, 2, 1, 0, 1, 0x0C, 0x78},
      {UluMode::Start, 2, 1, 1, 0, 0x00, 0x70}, {UluMode::Loc, 3, 2, 0, 0, 0x00, 0x70},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "mode " << int(c.mode) << " base " << int(c.base) << " program "
                                    << int(c.pk) << " force " << int(c.force) << " Dir " << int(c.dir));
    SwitchScope kind(c.pk);
    m->Mode = c.mode;
    m->BaseMode = c.base;
    m->EnaForce = c.force;
    m->Dir = c.dir;
    m->PublishState();
    EXPECT_EQ(m->MenuMask, c.menu);
    EXPECT_EQ(m->SureMenuMask, c.sure);
  }
  // The trust-mode commands and the alarm.
  m->Mode = UluMode::Man;
  m->BaseMode = 1;
  m->AlarmNo = 3;
  m->SetRefMode(3, kTrustOn);
  m->SetRefMode(4, kTrustOff);
  m->PublishState();
  EXPECT_EQ(m->MenuMask, 0x0C | 0x20 | 0x40 | 0x80);
  m->Mode = UluMode::NotReady;
  m->PublishState();
  EXPECT_EQ(m->MenuMask & 0x40, 0);  // nothing to take back from local while not ready
}

TEST_F(UluTest, SimulationSwapsTheTrustModesAndGivesThemBack) {
  const uint32_t own =
      0x2C7;  // DO0 "Всегда On", DO1 "Имитация", LS "Всегда Off", RS "Вход", AL_IN "Всегда Off"
  m->TrustModes = own;
  h.Start();
  m->Sim = 1;
  h.Scan();
  EXPECT_EQ(m->TrustModes, own);  // the switch is off
  SwitchScope sim(2, true);
  h.Scan();
  EXPECT_EQ(m->TrustModes, TUlu::kSimTrustSet);
  EXPECT_EQ(uint32_t(m->Sim), own | 3);
  EXPECT_EQ(m->S1, nullptr);  // left to the model
  EXPECT_TRUE(m->Flags & kolt::fbTrustChanged);
  h.Scan(900);
  EXPECT_EQ(m->Mode, UluMode::Auto);
  EXPECT_EQ(h.Bit(kDO0), 0);  // simulated: no output written
  sim.Simulation(false);
  h.Scan();
  EXPECT_EQ(m->TrustModes, own & ~3u);  // reference 1 comes back as "Вход"
  EXPECT_EQ(m->Sim, 1);
  ASSERT_NE(m->S1, nullptr);
}

TEST_F(UluTest, WritingSimWhileAppliedKeepsTheSavedModes) {
  const uint32_t own = 0xC0;  // RS "Всегда On"
  m->TrustModes = own;
  SwitchScope sim(2, true);
  h.Start();
  int32_t v = 1;
  m->SetFieldValue(2, &v);
  h.Scan();
  ASSERT_EQ(m->TrustModes, TUlu::kSimTrustSet);
  v = 1;  // writing 1 again must not overwrite the saved modes with the simulation set
  m->SetFieldValue(2, &v);
  h.Scan();
  EXPECT_EQ(uint32_t(m->Sim), own | 3);
  v = 0;
  m->SetFieldValue(2, &v);
  EXPECT_EQ(uint32_t(m->Sim), own | 2);
  h.Scan();
  EXPECT_EQ(m->TrustModes, own);  // withdrawn cleanly
  EXPECT_EQ(m->Sim, 0);
  h.Scan();
  EXPECT_EQ(m->TrustModes, own);  // and stays withdrawn
}

TEST_F(UluTest, ReferenceDescriptorsFollowTheConfiguration) {
  m->OutTyp = okTwoWithFb;
  EXPECT_EQ(m->RefInfoByIndex(1)->ReqKind, 7);
  EXPECT_EQ(m->RefInfoByIndex(2)->ReqKind, 7);
  m->BaseMode = UluBaseMode::OnlyLoc;
  EXPECT_EQ(m->RefInfoByIndex(1)->ReqKind, 6);
  EXPECT_EQ(m->RefInfoByIndex(2)->ReqKind, 6);
  m->BaseMode = UluBaseMode::PriorAuto;
  m->SetRefMode(3, kTrustOn);  // LS "Всегда On" only counts when fixed
  EXPECT_EQ(m->RefInfoByIndex(1)->ReqKind, 7);
  m->PermitBits = 1 << 2;
  EXPECT_EQ(m->RefInfoByIndex(1)->ReqKind, 6);
  m->OutTyp = okSolenoid;
  EXPECT_EQ(m->RefInfoByIndex(2)->Comment, "Неиспользуемый выход 1");
  EXPECT_EQ(m->RefInfoByIndex(2)->ReqKind, 11);
  EXPECT_EQ(m->RefInfoByIndex(7)->Comment, "Состояние УЛУ (останов/работа)");
  EXPECT_EQ(m->RefInfoByIndex(9)->Name, "IL1");
  EXPECT_EQ(m->RefInfoByIndex(10), nullptr);
}

TEST_F(UluTest, TextsAndChecks) {
  uint8_t v = UluMode::FMan;
  EXPECT_EQ(m->FieldValueText(12, &v), "Преодоление");
  EXPECT_EQ(m->FieldCommandText(12, &v), "FMan");
  v = 9;
  EXPECT_EQ(m->FieldValueText(12, &v), "");
  v = 4;
  EXPECT_EQ(m->FieldValueText(17, &v), "Автомат, но лучше ручное");
  EXPECT_EQ(m->FieldCommandText(19, &v), "RegGo");
  v = 1;
  EXPECT_EQ(m->FieldValueText(9, &v), "Да");
  EXPECT_EQ(m->FieldValueText(13, &v), "Установка");
  v = 2;
  EXPECT_EQ(m->FieldValueText(14, &v), "Cамопроизвольный пуск");
  EXPECT_EQ(m->CommandName(7, 2), "FromLocal");
  EXPECT_EQ(m->CommandName(3, 0), "Включить");
  std::string names;
  EXPECT_THROW(m->CommandNames(3, names), vante::EAssertionFailed);

  m->Alm = 1;
  m->AlarmNo = 4;
  std::string text;
  m->AlarmText(text);
  EXPECT_EQ(text, "Комплексный признак аварии\r\nАвария: Нет пуска");
  m->Alm = 0;
  m->AlarmText(text);
  EXPECT_EQ(text, "Предупреждение: Нет пуска");
  EXPECT_EQ(m->GetFieldStatus(14), 4);

  m->EnaForce = 1;
  m->BaseMode = UluBaseMode::LocIL;
  m->CheckSettings(text);
  EXPECT_EQ(text, "В " + kolt::DescribeFB(m) +
                      " разрешено преодоление блокировок, что несовместимо с ограничением режима <Местное + "
                      "блокировки>");
  m->BaseMode = UluBaseMode::OnlyLoc;
  m->CheckSettings(text);
  EXPECT_EQ(text, "");
}

// A block of the lower level seen from a middle-level program that does not run it: commands apply
// their trust-mode part at once, the scan only mirrors.
class MirrorTest : public ::testing::Test {
protected:
  void SetUp() override {
    m = h.Add<TMotor>(kMotorSub, "M1");
    m->Flags |= fbOnlyNU;
    h.Start();
  }
  void Command(int32_t c) { m->SetFieldValue(1, &c); }
  SwitchScope sw{2};
  ControlHarness h{100000, /*middleLevel=*/false};
  TMotor* m = nullptr;
};

TEST_F(MirrorTest, CommandsApplyTheirTrustModePartAtOnce) {
  m->SetRefMode(4, kTrustOn);
  Command(UluCmd::ToRepair);
  EXPECT_EQ(m->GetRefMode(4), kTrustOff);
  Command(UluCmd::FromRepair);
  EXPECT_EQ(m->GetRefMode(4), kTrustOn);

  m->AlarmNo = 1;
  Command(UluCmd::ToRepair);
  EXPECT_EQ(m->GetRefMode(4), kTrustOn);
  m->AlarmNo = 0;

  m->SetRefMode(3, kTrustOn);
  m->Mode = UluMode::NotReady;
  Command(UluCmd::FromLocal);
  EXPECT_EQ(m->GetRefMode(3), kTrustOn);
  m->Mode = UluMode::Loc;
  Command(UluCmd::FromLocal);
  EXPECT_EQ(m->GetRefMode(3), kTrustOff);
  EXPECT_TRUE(m->Flags & kolt::fbCommandsChanged);  // and the kernel forwards the command
}

TEST_F(MirrorTest, TheScanOnlyMirrors) {
  m->Mode = UluMode::Man;  // as the lower level reports it
  m->BaseMode = UluBaseMode::OnlyMan;
  m->SSF = 1;
  h.Scan(3);
  EXPECT_EQ(m->Ready, 0);  // the mode machine did not run
  EXPECT_EQ(m->Mode, UluMode::Man);
  EXPECT_EQ(m->State, 2);
  EXPECT_EQ(m->MenuMask, 0x0C);
  SwitchScope sim(2, true);
  m->Sim = 1;
  h.Scan();
  EXPECT_EQ(m->TrustModes, TUlu::kSimTrustSet);
}

}  // namespace
}  // namespace blocks_test
