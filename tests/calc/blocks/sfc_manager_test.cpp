// The SFC manager record: the interlock edge, operator jumps and suspension commands (checked before
// they are stored, applied on the next scan), step changes shown with the same-scan prefix, a stopped
// sequence, restarting the active step, a bad target, and the design checks of managers and steps.
#include "calc/blocks/sfc_manager.h"

#include <gtest/gtest.h>

#include <string>

#include "calc/blocks/sfc_step.h"
#include "calc/sfc_fixture.h"
#include "kolt/block/fbtypes.h"
#include "kolt/manualtime.h"
#include "kolt/project/qvproject.h"
#include "vante/exceptions.h"

namespace calc::testing {
namespace {

using namespace kolt;

// M (1) runs S1-S4 (2-5) from S1, with S4 as its interlock step and SB.BoolVal as its interlock. S1's
// second condition (Mode = 1, "Можно запретить") leads to S2 and waits for the operator; the other
// conditions do not fire. M2 (8) runs X1 (9), another sequence.
class SfcManagerTest : public SfcProject {
protected:
  void SetUp() override {
    SfcProject::SetUp();
    m = Manager(1, 2, 5, true);
    for (int p = 2; p <= 5; ++p) s[p - 1] = Step(p, ("S" + std::to_string(p - 1)).c_str(), 2, m);
    m2 = Manager(8, 9, 0, false, "M2");
    x1 = Step(9, "X1", 2, m2);
    // Conditions that never fire unless a test says so.
    for (TFBSfc* step : {s[1], s[2], s[3], s[4], x1}) {
      SetCond(step, 1, ckRollback, 0, 0, goNever, "");
      SetCond(step, 2, ckElse, 0, 1000000, goNever, "");
    }
    SetCond(s[1], 2, ckToStep, 3, 0, goMayForbid, "SB.Mode = 1");
    for (TFBSfc* step : {s[1], s[2], s[3], s[4], x1}) ASSERT_EQ(CompileStep(step), "") << step->Name;
    StartRun();
    ScanBy(1);
    ASSERT_EQ(ActiveSteps(), "S1,X1");
    shown.clear();
  }
  TTestSfcManager* m = nullptr;
  TTestSfcManager* m2 = nullptr;
  TFBSfc* s[5] = {};  // s[1]..s[4]
  TFBSfc* x1 = nullptr;
};

TEST_F(SfcManagerTest, AnInterlockHeldTrueFiresOnce) {
  sb->BoolVal = 1;
  ScanBy(1);
  EXPECT_EQ(ActiveSteps(), "S4,X1");
  EXPECT_EQ(s[1]->AL_IL, 1) << "the step that was active";
  m->Mgr.PostCommand(0x00030005);  // from S4 to S2
  ScanBy(1);
  ScanBy(1);
  EXPECT_EQ(ActiveSteps(), "S2,X1") << "the interlock stays true: no second edge";
  sb->BoolVal = 0;
  ScanBy(1);
  sb->BoolVal = 1;
  ScanBy(1);
  EXPECT_EQ(ActiveSteps(), "S4,X1");
}

TEST_F(SfcManagerTest, CommandsDecodeIntoJumpsAndSuspensionsAndTheNewReplacesThePending) {
  m->Mgr.PostCommand(0x00050003);
  EXPECT_EQ(m->Mgr.CmdStep, 3);
  EXPECT_EQ(m->Mgr.CmdTarget, 5);
  EXPECT_EQ(m->Mgr.CmdCond, 0u);
  m->Mgr.PostCommand(int32_t(0xC0020003));
  EXPECT_EQ(m->Mgr.CmdStep, 3);
  EXPECT_EQ(m->Mgr.CmdCond, 2u);
  EXPECT_EQ(m->Mgr.CmdValue, 1);
  EXPECT_EQ(m->Mgr.CmdTarget, 0) << "the suspension command replaced the jump";
  // A step's command field reaches its manager.
  const int32_t jump = 0x00030002;  // from S1 to S2
  s[1]->SetFieldValue(1, &jump);
  EXPECT_EQ(m->Mgr.CmdCond, 0u);
  ScanBy(1);
  EXPECT_EQ(ActiveSteps(), "S2,X1");
  EXPECT_TRUE(shown.empty());
}

TEST_F(SfcManagerTest, BadCommandsAreRefusedWithAMessageAndChangeNothing) {
  struct Case {
    uint32_t value;
    const char* what;
  };
  const Case cases[] = {
      {0x00100002, "a jump to a block that is no step"},
      {0x00090002, "a jump to another sequence's step"},
      {0x23280002, "a jump to 9000"},
      {0x00030010, "a command from a block that is no step"},
      {0x00030009, "a command from another sequence's step"},
      {0x80000002, "condition 0"},
      {0x80030002, "a condition above the step's count"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    shown.clear();
    m->Mgr.PostCommand(int32_t(c.value));
    EXPECT_EQ(m->Mgr.CmdStep, 0);
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_NE(shown[0].find("отклонена"), std::string::npos) << shown[0];
    ScanBy(1);
    EXPECT_EQ(ActiveSteps(), "S1,X1");
  }
  shown.clear();
  m->Mgr.PostCommand(0);  // "no command"
  EXPECT_TRUE(shown.empty());
}

TEST_F(SfcManagerTest, AJumpFromAStepThatWasLeftIsDiscarded) {
  m->Mgr.PostCommand(0x00040002);  // from S1 to S3
  m->Mgr.ActivateStep(3);          // S1 is left before the manager's next serve
  ScanBy(1);
  EXPECT_EQ(ActiveSteps(), "S2,X1");
  EXPECT_EQ(m->Mgr.CmdStep, 0);
}

TEST_F(SfcManagerTest, AJumpToNothingStopsTheSequence) {
  m->Mgr.PostCommand(0x00000002);
  ScanBy(1);
  EXPECT_EQ(ActiveSteps(), "X1");
  EXPECT_EQ(m->Mgr.Running, 0);
  sb->Mode = 1;
  ScanBy(1);
  EXPECT_EQ(ActiveSteps(), "X1");
}

// The operator switches only between "Можно запретить" (2) and "Можно разрешить" (3).
TEST_F(SfcManagerTest, SuspensionCommandsSwitchOnlyBetweenMayForbidAndMayAllow) {
  struct Case {
    uint8_t before;
    uint32_t command;
    uint8_t after;
  };
  const Case cases[] = {
      {goAlways, 0xC0020002, goAlways},      {goNever, 0xC0020002, goNever},
      {goMayForbid, 0xC0020002, goMayAllow}, {goMayAllow, 0xC0020002, goMayAllow},
      {goMayAllow, 0x80020002, goMayForbid}, {goMayForbid, 0x80020002, goMayForbid},
      {goNever, 0x80020002, goNever},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.before) + " " + std::to_string(c.command));
    s[1]->Cond(2).GoOn = c.before;
    m->Mgr.PostCommand(int32_t(c.command));
    m->Mgr.ApplyGoOnCommand();
    EXPECT_EQ(s[1]->Cond(2).GoOn, c.after);
    EXPECT_EQ(m->Mgr.CmdStep, 0) << "applied once";
  }
  // Scan by scan: the condition waits, the operator allows, it fires.
  s[1]->Cond(2).GoOn = goMayForbid;
  sb->Mode = 1;
  ScanBy(1);
  EXPECT_EQ(s[1]->WaitMan, 1);
  m->Mgr.PostCommand(int32_t(0xC0020002));
  ScanBy(1);
  EXPECT_EQ(ActiveSteps(), "S2,X1");
}

// An owner on the lower level calls ApplyGoOnCommand alone every middle-level scan.
TEST_F(SfcManagerTest, ApplyingWithNothingPendingDoesNothing) {
  for (int k = 0; k < 3; ++k) m->Mgr.ApplyGoOnCommand();
  m->Mgr.PostCommand(0x00030002);
  m->Mgr.ApplyGoOnCommand();
  EXPECT_EQ(m->Mgr.CmdTarget, 3) << "a jump waits for the manager's serve";
  EXPECT_EQ(ActiveSteps(), "S1,X1");
  EXPECT_TRUE(shown.empty());
}

TEST_F(SfcManagerTest, StepChangesAreShownAndTheSecondOfAScanSaysSo) {
  m->Mgr.Log = 1;
  m->Mgr.Serve();
  m->Mgr.ActivateStep(3);
  m->Mgr.ActivateStep(4);
  m->Mgr.ActivateStep(4);  // restarting the active step changes nothing to show
  m->Mgr.ActivateStep(0);
  m->Mgr.Serve();  // the next scan
  m->Mgr.ActivateStep(2);
  EXPECT_EQ(shown, (std::vector<std::string>{
                       "Активирован SFC шаг S2", "На том  же скане Активирован SFC шаг S3",
                       "На том  же скане Деактивированы все SFC шаги", "Активирован SFC шаг S1"}));
}

TEST_F(SfcManagerTest, ActivatingTheActiveStepRestartsIt) {
  m->Mgr.Log = 1;
  ScanBy(40);
  ASSERT_EQ(s[1]->FirstScan, 0);
  ASSERT_EQ(TimerElapsed(s[1]->StepTimer), 40u);
  m->Mgr.ActivateStep(2);
  EXPECT_EQ(s[1]->FirstScan, 1);
  EXPECT_EQ(TimerElapsed(s[1]->StepTimer), 0u);
  EXPECT_EQ(ActiveSteps(), "S1,X1");
  EXPECT_TRUE(shown.empty());
}

TEST_F(SfcManagerTest, AnInitialStepZeroLeavesTheSequenceStopped) {
  m2->Ref(1) = 0;
  StartRun();
  for (int k = 0; k < 3; ++k) ScanBy(1);
  EXPECT_EQ(ActiveSteps(), "S1");
  EXPECT_EQ(m2->Mgr.Running, 0);
  m2->Mgr.ActivateStep(9);  // from outside
  EXPECT_EQ(m2->Mgr.Running, 1);
  ScanBy(1);
  EXPECT_EQ(ActiveSteps(), "S1,X1");
}

// A condition whose target is no step of the sequence (the design check's finding) raises when it
// fires, and the sequence stays where it was.
TEST_F(SfcManagerTest, ABadTargetRaisesAndChangesNothing) {
  SetCond(s[1], 1, ckRollback, 16, 0, goNever, "SB.SmallVal = 1");
  ASSERT_EQ(CompileStep(s[1]), "");
  sb->SmallVal = 1;
  ScanBy(1);
  EXPECT_EQ(ActiveSteps(), "S1,X1");
  EXPECT_EQ(m->Mgr.CurStep, 2);
  ASSERT_EQ(shown.size(), 1u);
  EXPECT_NE(shown[0].find("не является шагом этой SFC-последовательности"), std::string::npos) << shown[0];
  EXPECT_THROW(m->Mgr.ActivateStep(9), vante::EZul) << "another sequence's step";
  EXPECT_EQ(ActiveSteps(), "S1,X1");
}

TEST_F(SfcManagerTest, DesignChecksNameStepsThatAreNoStepsOfTheSequence) {
  m->Ref(1) = PackRef(3, 16, 0);
  m->Ref(2) = PackRef(3, 9, 0);
  m->InitRefsPtr(dev);
  const std::string name = prj.GetFullFBName(m);
  std::string text;
  m->CheckSettings(text);
  EXPECT_EQ(text, "В " + name + " начальный шаг указывает на ФБ SB, не являющийся шагом SFC.\r\nВ " + name +
                      " блокировочный шаг указывает на шаг X1, относящийся к другой SFC-последовательности.");
  // The steps' own findings.
  SetCond(s[2], 1, ckDelayed, 16, 0, goNever, "SB.BoolVal");
  SetCond(s[2], 2, ckToStep, 9, 0, goNever, "SB.BoolVal");
  ASSERT_EQ(CompileStep(s[2]), "");
  const std::string step = prj.GetFullFBName(s[2]);
  text.clear();
  s[2]->CheckSettings(text);
  EXPECT_EQ(text,
            "В 1 шаге " + step + " должна быть указана ненулевая задержка.\r\nВ условии 1 шага " + step +
                " запроектирован переход на ФБ SB, не являющийся шагом SFC.\r\nВ условии 2 шага " + step +
                " запроектирован переход на шаг X1, относящийся к другой SFC-последовательности.");
}

TEST_F(SfcManagerTest, AStepReferenceIntoAnotherAggregateIsTheOwnersError) {
  m->Ref(1) = PackRef(1, 2, 0);
  EXPECT_THROW(m->InitRefsPtr(dev), vante::EZul);
  EXPECT_EQ(m->Mgr.InitStep, 0) << "nothing stale";
  EXPECT_EQ(m->Mgr.ILCond, nullptr);
}

}  // namespace
}  // namespace calc::testing
