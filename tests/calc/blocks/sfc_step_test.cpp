// SFC steps run under their manager scan by scan: a linear and branching sequence in both layouts, the
// condition kinds with their timers and suspension, a condition that raises, a step that leads to
// itself, a subordinate sequence, field 8 without a manager, and the project compiler's step branch.
#include "calc/blocks/sfc_step.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "calc/compiler/project_compiler.h"
#include "calc/sfc_fixture.h"
#include "kolt/base/qvbputil.h"
#include "kolt/block/fbtypes.h"
#include "platform/blockmem.h"
#include "vante/exceptions.h"

namespace calc::testing {
namespace {

using namespace kolt;

// --- a sequence scan by scan, manager first or last ----------------------------------------------------

class SfcLayoutTest : public SfcProject, public ::testing::WithParamInterface<bool> {
protected:
  bool ManagerFirst() const { return GetParam(); }
};

// S1 leaves for S2 on BoolVal, or rolls back to nothing on Mode 2; S2 goes on to S3 on WordVal > 3 or
// back to S1 on Mode 2; S3 goes back to S1 at once ("Иначе").
TEST_P(SfcLayoutTest, ALinearAndBranchingSequenceGivesItsActiveStepsScanByScan) {
  const int pm = ManagerFirst() ? 1 : 4, p1 = ManagerFirst() ? 2 : 1, p2 = p1 + 1, p3 = p1 + 2;
  TFBSfc* s1 = Step(p1, "S1", 2);
  TFBSfc* s2 = Step(p2, "S2", 2);
  TFBSfc* s3 = Step(p3, "S3", 2);
  TTestSfcManager* m = Manager(pm, p1);
  for (TFBSfc* s : {s1, s2, s3}) s->Ref(1) = PackRef(3, uint32_t(pm), 0);
  SetCond(s1, 1, ckRollback, 0, 0, goNever, "SB.Mode = 2");
  SetCond(s1, 2, ckToStep, p2, 0, goNever, "SB.BoolVal");
  SetCond(s2, 1, ckRollback, p1, 0, goNever, "SB.Mode = 2");
  SetCond(s2, 2, ckToStep, p3, 0, goNever, "SB.WordVal > 3");
  SetCond(s3, 1, ckRollback, 0, 0, goNever, "");
  SetCond(s3, 2, ckElse, p1, 0, goNever, "");
  ASSERT_EQ(CompileStep(s1, "SB.IntVal := SB.IntVal + 1"), "");
  ASSERT_EQ(CompileStep(s2), "");
  ASSERT_EQ(CompileStep(s3), "");
  StartRun();
  struct Row {
    uint8_t boolVal;
    uint16_t wordVal;
    uint8_t mode;
    const char* active;
  };
  const Row rows[] = {
      {0, 0, 0, "S1"}, {1, 0, 0, "S2"},
      {0, 5, 0, "S1"},                 // through S3 within the scan: "Иначе" fires when it is examined
      {0, 0, 0, "S1"}, {0, 0, 2, ""},  // the rollback's target is none: the sequence stops
      {1, 0, 0, ""},
  };
  int scan = 0;
  for (const Row& row : rows) {
    SCOPED_TRACE("scan " + std::to_string(++scan));
    sb->BoolVal = row.boolVal;
    sb->WordVal = row.wordVal;
    sb->Mode = row.mode;
    ScanBy(1);
    EXPECT_EQ(ActiveSteps(), row.active);
  }
  EXPECT_EQ(m->Mgr.CurStep, 0);
  EXPECT_EQ(m->Mgr.Running, 0);
  EXPECT_EQ(sb->IntVal, 2) << "the action ran on each of S1's first scans";
  EXPECT_EQ(s3->AL_Cond, 1);
  EXPECT_EQ(s1->AL_Cond, 1) << "the rollback";
}

// S1 owns a subordinate sequence T1 -> T2 under M2; it starts with S1 and stops when S1 is left.
TEST_P(SfcLayoutTest, AnInitialStepRunsItsSubordinateSequenceWhileItIsActive) {
  const bool first = ManagerFirst();
  const int pm = first ? 1 : 6, pS1 = first ? 2 : 1, pS2 = pS1 + 1, pm2 = first ? 4 : 5, pT1 = first ? 5 : 3,
            pT2 = pT1 + 1;
  TFBSfc* s1 = Step(pS1, "S1", 1);
  TFBSfc* s2 = Step(pS2, "S2", 1);
  TFBSfc* t1 = Step(pT1, "T1", 1);
  TFBSfc* t2 = Step(pT2, "T2", 1);
  TTestSfcManager* m = Manager(pm, pS1);
  TTestSfcManager* m2 = Manager(pm2, pT1, 0, false, "M2");
  for (TFBSfc* s : {s1, s2}) s->Ref(1) = PackRef(3, uint32_t(pm), 0);
  for (TFBSfc* s : {t1, t2}) s->Ref(1) = PackRef(3, uint32_t(pm2), 0);
  s1->Ref(2) = PackRef(3, uint32_t(pm2), 0);
  SetCond(s1, 1, ckToStep, pS2, 0, goNever, "SB.Mode = 1");
  SetCond(s2, 1, ckRollback, 0, 0, goNever, "");
  SetCond(t1, 1, ckToStep, pT2, 0, goNever, "SB.BoolVal");
  SetCond(t2, 1, ckRollback, 0, 0, goNever, "");
  ASSERT_EQ(CompileStep(s1), "");
  ASSERT_EQ(CompileStep(s2), "");
  ASSERT_EQ(CompileStep(t1, "SB.IntVal := SB.IntVal + 1"), "");
  ASSERT_EQ(CompileStep(t2), "");
  StartRun();
  ScanBy(1);
  EXPECT_EQ(ActiveSteps(), "S1,T1");
  EXPECT_EQ(s1->SubMgr, &m2->Mgr);
  sb->BoolVal = 1;
  ScanBy(1);
  EXPECT_EQ(ActiveSteps(), "S1,T2");
  EXPECT_EQ(sb->IntVal, 1) << "the subordinate sequence ran its first step";
  sb->Mode = 1;
  ScanBy(1);
  EXPECT_EQ(ActiveSteps(), "S2");
  EXPECT_EQ(m2->Mgr.CurStep, 0);
  EXPECT_EQ(m2->Mgr.Running, 0);
  ScanBy(1);
  EXPECT_EQ(ActiveSteps(), "S2");
  EXPECT_EQ(m->Mgr.CurStep, pS2);
}

INSTANTIATE_TEST_SUITE_P(Layouts, SfcLayoutTest, ::testing::Values(true, false),
                         [](const auto& p) { return p.param ? "ManagerFirst" : "ManagerLast"; });

// --- one condition at a time ---------------------------------------------------------------------------

class SfcConditionTest : public SfcProject {
protected:
  // M (1) starts S1 (2), whose one condition leads to S2 (3); S2 stays. The run is started: the next
  // scan activates S1 and examines its condition.
  void Build(uint8_t kind, uint32_t timeout, uint8_t goOn, const std::string& text, bool mustCompile = true) {
    m = Manager(1, 2);
    s1 = Step(2, "S1", 1, m);
    s2 = Step(3, "S2", 1, m);
    SetCond(s1, 1, kind, 3, timeout, goOn, text);
    SetCond(s2, 1, ckRollback, 0, 0, goNever, "");
    const std::string error = CompileStep(s1);
    if (mustCompile) {
      ASSERT_EQ(error, "");
    }
    ASSERT_EQ(CompileStep(s2), "");
    StartRun();
  }
  TTestSfcManager* m = nullptr;
  TFBSfc* s1 = nullptr;
  TFBSfc* s2 = nullptr;
};

TEST_F(SfcConditionTest, OtherwiseWithoutTimeoutFiresWhenExamined) {
  Build(ckElse, 0, goNever, "");
  ScanBy(1);
  EXPECT_EQ(ActiveSteps(), "S2");
  EXPECT_EQ(s1->AL_Cond, 1);
}

TEST_F(SfcConditionTest, OtherwiseWithATimeoutFiresOnlyThroughTheStepTimer) {
  Build(ckElse, 300, goNever, "");
  ScanBy(1);
  ScanBy(300);
  EXPECT_EQ(ActiveSteps(), "S1") << "300 ticks do not exceed 300";
  ScanBy(1);
  EXPECT_EQ(ActiveSteps(), "S2");
  EXPECT_EQ(s1->AL_Timer, 1);
  EXPECT_EQ(s1->AL_Cond, 0);
}

TEST_F(SfcConditionTest, ADelayedConditionFiresOnceTrueLongerThanTheDelay) {
  Build(ckDelayed, 100, goNever, "SB.BoolVal");
  ScanBy(1);
  sb->BoolVal = 1;
  ScanBy(1);  // the delay starts here
  ScanBy(60);
  sb->BoolVal = 0;
  ScanBy(1);
  sb->BoolVal = 1;
  ScanBy(1);  // a false scan started it again
  ScanBy(100);
  EXPECT_EQ(ActiveSteps(), "S1") << "100 ticks do not exceed 100";
  ScanBy(1);
  EXPECT_EQ(ActiveSteps(), "S2");
}

TEST_F(SfcConditionTest, AlwaysSuspendedWaitsUntilTheOperatorAllows) {
  Build(ckToStep, 0, goAlways, "SB.BoolVal");
  sb->BoolVal = 1;
  for (int k = 0; k < 3; ++k) ScanBy(1);
  EXPECT_EQ(ActiveSteps(), "S1");
  EXPECT_EQ(s1->Cond(1).WaitMan, 1);
  EXPECT_EQ(s1->WaitMan, 1);
  const uint8_t allow = goMayAllow;
  s1->SetFieldValue(10, &allow);  // Cond001.GoOn
  ScanBy(1);
  EXPECT_EQ(ActiveSteps(), "S2");
  EXPECT_EQ(s1->AL_Cond, 1);
  EXPECT_EQ(s1->WaitMan, 0);
}

TEST_F(SfcConditionTest, ASuspensionOutsideTheFourValuesWaits) {
  Build(ckToStep, 0, 7, "SB.BoolVal");
  sb->BoolVal = 1;
  ScanBy(1);
  ScanBy(1);
  EXPECT_EQ(ActiveSteps(), "S1");
  EXPECT_EQ(s1->WaitMan, 1);
  EXPECT_EQ(s1->FieldValueText(10, &s1->Cond(1).GoOn), "");
}

TEST_F(SfcConditionTest, ATimeoutLeavesOnAFalseCondition) {
  Build(ckToStep, 50, goNever, "SB.BoolVal");
  ScanBy(1);
  ScanBy(50);
  EXPECT_EQ(ActiveSteps(), "S1");
  ScanBy(1);
  EXPECT_EQ(ActiveSteps(), "S2");
  EXPECT_EQ(s1->AL_Timer, 1);
}

TEST_F(SfcConditionTest, UncompiledConditionsTakeTheirKindsValue) {
  struct Case {
    uint8_t kind;
    uint32_t timeout;
    bool leaves;
  };
  const Case cases[] = {
      {ckDelayed, 10, true}, {ckToStep, 0, true}, {ckToStep, 1000, false}, {ckRollback, 0, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(kSfcKindNames[c.kind]) + " " + std::to_string(c.timeout));
    TearDown();
    SetUp();
    Build(c.kind, c.timeout, goNever, "", false);
    ScanBy(1);
    EXPECT_EQ(ActiveSteps(), c.kind == ckToStep && c.timeout == 0 ? "S2" : "S1");
    ScanBy(20);
    EXPECT_EQ(ActiveSteps(), c.leaves ? "S2" : "S1");
  }
}

// A step made for an aggregate the controller lacks is refused by its constructor, which gives back the
// parameter table it took first.
TEST_F(SfcProject, AStepRefusedByItsConstructorKeepsNoBlockMemory) {
  const size_t before = platform::BlockAllocatedBytes();
  try {
    CreateFbByType(dev, PackRef(9, 1, 0), catSfcStep, kSfcStepSub, 0);
    ADD_FAILURE() << "no refusal";
  } catch (const vante::EAssertionFailed& e) {
    EXPECT_EQ(e.Text(), "Нет агрегата для шага SFC");
  }
  EXPECT_EQ(platform::BlockAllocatedBytes(), before);
}

TEST_F(SfcProject, TwoConditionsTrueTheFirstWins) {
  TTestSfcManager* m = Manager(1, 2);
  TFBSfc* s1 = Step(2, "S1", 2, m);
  Step(3, "S2", 1, m);
  Step(4, "S3", 1, m);
  SetCond(s1, 1, ckToStep, 3, 0, goNever, "SB.BoolVal");
  SetCond(s1, 2, ckToStep, 4, 0, goNever, "SB.BoolVal");
  ASSERT_EQ(CompileStep(s1), "");
  StartRun();
  sb->BoolVal = 1;
  ScanBy(1);
  EXPECT_EQ(ActiveSteps(), "S2");
}

// The action raises on its first scan; the second condition raises, after the first one was true but
// waits: its value must not be the first's, and the third is examined.
TEST_F(SfcProject, ACalculatorThatRaisesIsReportedAndCountsAsFalse) {
  TTestSfcManager* m = Manager(1, 2);
  TFBSfc* s1 = Step(2, "S1", 3, m);
  for (int p = 3; p <= 5; ++p) Step(p, ("S" + std::to_string(p - 1)).c_str(), 1, m);
  SetCond(s1, 1, ckToStep, 3, 0, goAlways, "SB.BoolVal");
  SetCond(s1, 2, ckToStep, 4, 0, goNever, "100 DIV SB.SmallVal > 1");
  SetCond(s1, 3, ckToStep, 5, 0, goNever, "SB.Mode = 1");
  ASSERT_EQ(CompileStep(s1, "SB.IntVal := 1 DIV SB.SmallVal"), "");
  sb->BoolVal = 1;
  sb->Mode = 1;
  StartRun();
  ScanBy(1);
  EXPECT_EQ(ActiveSteps(), "S4");
  ASSERT_EQ(shown.size(), 2u);
  EXPECT_NE(
      shown[0].find("TFBSfc.Serve Calc Exec - действия на шаге. Калькулятор отключен до перекомпиляции."),
      std::string::npos)
      << shown[0];
  EXPECT_NE(shown[1].find("TFBSfc.Serve Calc Exec - условие шага 2. Калькулятор отключен до перекомпиляции."),
            std::string::npos)
      << shown[1];
  EXPECT_EQ(s1->Cond(2).Calc.ModeInUse, 0) << "off until compiled again";
  EXPECT_EQ(s1->Cond(1).WaitMan, 0) << "the step was left";
}

// A condition that leads to its own step restarts it: first scan, action and step timer anew.
TEST_F(SfcProject, AStepThatLeadsToItselfRunsItsActionAgain) {
  TTestSfcManager* m = Manager(1, 2);
  TFBSfc* s1 = Step(2, "S1", 1, m);
  SetCond(s1, 1, ckToStep, 2, 0, goNever, "SB.BoolVal");
  ASSERT_EQ(CompileStep(s1, "SB.IntVal := SB.IntVal + 1"), "");
  StartRun();
  ScanBy(1);
  EXPECT_EQ(sb->IntVal, 1);
  sb->BoolVal = 1;
  ScanBy(1);  // restarted: the action runs on the next scan
  ScanBy(1);
  ScanBy(1);
  EXPECT_EQ(sb->IntVal, 3);
  EXPECT_EQ(ActiveSteps(), "S1");
  EXPECT_EQ(m->Mgr.CurStep, 2);
  EXPECT_EQ(s1->FirstScan, 1);
}

// Field 8 is the manager's CurStep; without a manager it is the step's own word, which another
// calculator may write: the kernel's shared zero stays zero.
TEST_F(SfcProject, FieldEightWithoutAManagerIsTheStepsOwnWord) {
  TFBSfc* lone = Step(2, "S1", 2);
  lone->InitRefsPtr(dev);
  ASSERT_EQ(lone->Mgr, nullptr);
  ASSERT_EQ(Compile(program, "A3.S1.CurStep := 7"), "");
  program->Serve();
  EXPECT_EQ(*ConstZeroDword(), 0u);
  EXPECT_EQ(*static_cast<uint16_t*>(lone->FieldByIndex(8)), 7);
  TTestSfcManager* m = Manager(1, 2);
  lone->Ref(1) = PackRef(3, 1, 0);
  lone->InitRefsPtr(dev);
  EXPECT_EQ(lone->FieldByIndex(8), &m->Mgr.CurStep);
}

// --- the block ------------------------------------------------------------------------------------------

TEST_F(SfcProject, ANewStepGetsTwoConditionsAndSixtyOneIsTheMost) {
  TTestSfcManager* m = Manager(1, 2, 4);
  Step(4, "S3", 1, m);
  m->InitRefsPtr(dev);
  auto* s = Add<TFBSfc>(a3, 2, "S1", catSfcStep, kSfcStepSub);
  EXPECT_EQ(s->Ref(1), PackRef(3, 1, 0)) << "it joins the sequence of its aggregate";
  EXPECT_EQ(s->CondCount(), 0);
  EXPECT_EQ(s->NFields, 8);
  s->InitRefsPtr(dev);
  s->Initialize();
  ASSERT_EQ(s->CondCount(), 2);
  EXPECT_EQ(s->NFields, 16);
  EXPECT_EQ(s->FieldStates.size(), 16u);
  EXPECT_EQ(s->Cond(1).Kind, ckRollback);
  EXPECT_EQ(s->Cond(2).Kind, ckToStep);
  EXPECT_EQ(s->Cond(2).GoOn, goNever);
  EXPECT_EQ(s->RefCount(), 4);
  EXPECT_EQ(s->Ref(3), PackRef(3, 4, 0)) << "the rollback leads to the interlock step";
  EXPECT_THROW(s->SetNRefs(62), vante::ERangeError);
  s->SetNRefs(61);
  EXPECT_EQ(s->NFields, 252);
  EXPECT_EQ(s->FieldName(252), "Cond061.Step");
  EXPECT_EQ(s->FieldInfoByIndex(253), nullptr);
  EXPECT_TRUE(shown.empty());
}

TEST_F(SfcProject, FieldTextsNameTheStepsAndTheExportListsTheConditions) {
  TTestSfcManager* m = Manager(1, 2);
  TFBSfc* s1 = Step(2, "S1", 2, m);
  TFBSfc* s2 = Step(3, "Налив", 2, m);
  SetCond(s1, 1, ckRollback, 0, 0, goNever, "");
  SetCond(s1, 2, ckToStep, 3, 250, goMayAllow, "SB.BoolVal");
  ASSERT_EQ(CompileStep(s1), "");
  StartRun();
  ScanBy(1);
  EXPECT_EQ(s1->FormatFieldValue(8), "S1") << "CurStep";
  const uint16_t none = 0;
  EXPECT_EQ(s1->FieldValueText(8, &none), "<Нет>");
  EXPECT_EQ(s1->FieldValueText(12, &none), "") << "Cond001.Step without a target";
  EXPECT_EQ(s1->FormatFieldValue(14), "Можно разрешить");
  EXPECT_EQ(s1->FormatFieldValue(16), "Налив");
  EXPECT_EQ(s1->FieldName(13), "Cond002.Name");
  EXPECT_EQ(s1->FormatFieldValue(13), "Налив");
  s2->Name = "Слив";
  EXPECT_EQ(s1->FormatFieldValue(13), "Слив") << "refreshed when read";
  std::string text;
  s1->Cond(2).Calc.Text = CalcText::FromUtf8("SB.BoolVal // it's");
  s1->ExportText(0, text);
  EXPECT_EQ(text,
            "<None> <Откат> 0 <Никогда> ''\r\nСлив <На шаг> 250 <Можно разрешить> 'SB.BoolVal // it''s'");
}

TEST_F(SfcProject, BindingFaultsAreTheStepsErrorsAndLeaveNothingStale) {
  TFBSfc* s = Step(2, "S1", 2);
  TFBSfc* other = Step(3, "S2", 2);
  s->Ref(1) = PackRef(3, 16, 0);  // SB: no manager
  EXPECT_THROW(s->InitRefsPtr(dev), vante::EZul);
  EXPECT_EQ(s->Mgr, nullptr);
  s->Ref(1) = 0;
  s->Ref(2) = PackRef(3, 16, 0);
  EXPECT_THROW(s->InitRefsPtr(dev), vante::EZul);
  s->Ref(2) = PackRef(3, 3, 0);  // a step there gives no subordinate sequence
  s->Ref(3) = PackRef(1, 1, 0);  // another aggregate
  s->Ref(4) = PackRef(3, 3, 2);  // a field
  s->InitRefsPtr(dev);
  EXPECT_EQ(s->SubMgr, nullptr);
  EXPECT_EQ(s->Cond(1).Step, 0);
  EXPECT_EQ(s->Cond(2).Step, 0);
  s->Initialize();
  ASSERT_EQ(shown.size(), 1u);
  EXPECT_NE(shown[0].find("TFBSfc.Initialize"), std::string::npos) << shown[0];
  EXPECT_NE(shown[0].find("Условие 1 шага SFC"), std::string::npos) << shown[0];
  EXPECT_EQ(other->Mgr, nullptr);
}

// --- the project compiler's step branch ----------------------------------------------------------------

TEST_F(SfcProject, TheStepsParameterListIsManagersThenOneTargetPerCondition) {
  TTestSfcManager* m = Manager(1, 2);
  TTestSfcManager* m2 = Manager(7, 0, 0, false, "M2");
  TFBSfc* s1 = Step(2, "S1", 3, m);
  s1->Ref(2) = PackRef(3, 7, 0);
  SetCond(s1, 1, ckRollback, 4, 0, goNever, "SB.Mode = 2");
  SetCond(s1, 2, ckToStep, 0, 0, goNever, "SB.BoolVal");
  SetCond(s1, 3, ckElse, 5, 0, goNever, "");
  ASSERT_EQ(CompileStep(s1, "SB.IntVal := 1"), "") << "an \"Иначе\" without text is no error";
  const std::vector<uint32_t> expected = {PackRef(3, 1, 0),
                                          PackRef(3, 7, 0),
                                          PackRef(3, 4, 0),
                                          0,
                                          PackRef(3, 5, 0),
                                          PackRef(3, 16, TCalcBank::fInt),
                                          PackRef(3, 16, TCalcBank::fMode),
                                          PackRef(3, 16, TCalcBank::fBool)};
  EXPECT_EQ(s1->Refs, expected);
  ProjectCompiler().BuildParamList(s1);
  const auto& params = ProjectCompiler().Params();
  ASSERT_EQ(params.size(), 6u) << "the fixed entries: no result, two managers, three targets";
  EXPECT_EQ(params[0].Ref, 0u);
  for (size_t i = 1; i < params.size(); ++i) EXPECT_EQ(params[i].Ref, expected[i - 1]) << i;
  EXPECT_EQ(s1->Mgr, &m->Mgr);
  EXPECT_EQ(s1->SubMgr, &m2->Mgr);
  EXPECT_EQ(s1->Cond(3).Step, 5);
  EXPECT_EQ(s1->Action.Mode, rmProgram);
  EXPECT_EQ(s1->Cond(2).Calc.Mode, rmBoolean);
  EXPECT_EQ(s1->Cond(3).Calc.Mode, 0);
  // Every calculator reads the one table: entry 0 the condition result.
  for (const TCalc* c : {&s1->Action, &s1->Cond(1).Calc, &s1->Cond(3).Calc}) {
    EXPECT_EQ(c->Params, s1->Action.Params);
    EXPECT_EQ(c->ParamCount, 8);
    EXPECT_TRUE(c->ParamsBorrowed());
  }
  EXPECT_EQ(s1->Action.Params[0], platform::ToGuest(&s1->CondResult));
  EXPECT_EQ(s1->RefInfoByIndex(4)->Comment, "Шаг SFC");
  EXPECT_EQ(s1->RefInfoByIndex(6)->Name, "RW-поле") << "the action, compiled first, writes SB.IntVal";
  EXPECT_EQ(s1->RefInfoByIndex(8)->Name, "RO-поле");
}

TEST_F(SfcProject, CompileErrorsNameTheActionAndTheConditionsThatNeedText) {
  TTestSfcManager* m = Manager(1, 2);
  TFBSfc* s1 = Step(2, "S1", 3, m);
  SetCond(s1, 1, ckRollback, 0, 0, goNever, "  ");
  SetCond(s1, 2, ckToStep, 3, 0, goNever, "SB.zz");
  SetCond(s1, 3, ckToStep, 0, 0, goNever, "");
  const std::string error = CompileStep(s1, "SB.IntVal := ");
  const std::vector<std::string> lines = [&] {
    std::vector<std::string> out;
    size_t start = 0;
    for (size_t end; (end = error.find("\r\n", start)) != std::string::npos; start = end + 2)
      out.push_back(error.substr(start, end - start));
    out.push_back(error.substr(start));
    return out;
  }();
  ASSERT_EQ(lines.size(), 3u) << error;
  EXPECT_EQ(lines[0].rfind("Действие не скомпилировано из-за ошибки -- ", 0), 0u) << lines[0];
  EXPECT_EQ(lines[1].rfind("Условие шага 2 не скомпилировано из-за ошибки -- ", 0), 0u) << lines[1];
  EXPECT_EQ(lines[2], "Условие шага 3 не скомпилировано из-за ошибки -- Выражение пусто");
  // A check says the same about the block and changes nothing.
  const std::vector<uint32_t> refs = s1->Refs;
  SetCond(s1, 2, ckToStep, 3, 0, goNever, "SB.BoolVal");
  SetCond(s1, 3, ckToStep, 0, 0, goNever, "SB.Mode = 1");
  s1->Action.Text = CalcText::FromUtf8("SB.IntVal := 2");
  EXPECT_EQ(ProjectCompiler().CheckFB(s1), "");
  EXPECT_EQ(s1->Refs, refs);
  EXPECT_EQ(s1->Cond(2).Calc.Mode, 0);
}

// While the project runs a text that does not compile changes nothing: the running images go on with
// the references they were linked for.
TEST_F(SfcProject, AFailedCompileWhileRunningKeepsTheStepAsItWas) {
  TTestSfcManager* m = Manager(1, 2);
  TFBSfc* s1 = Step(2, "S1", 1, m);
  Step(3, "S2", 1, m);
  SetCond(s1, 1, ckToStep, 3, 0, goNever, "SB.BoolVal");
  ASSERT_EQ(CompileStep(s1, "SB.IntVal := SB.IntVal + 1"), "");
  StartRun();
  ScanBy(1);
  ASSERT_EQ(sb->IntVal, 1);
  const std::vector<uint32_t> refs = s1->Refs;
  ProjectRunning = 1;
  SetCond(s1, 1, ckToStep, 3, 0, goNever, "SB.Mode = 1");
  EXPECT_NE(CompileStep(s1, "SB.WordVal := zz"), "");
  EXPECT_EQ(s1->Refs, refs);
  EXPECT_EQ(s1->Cond(1).Calc.Mode, 0) << "the new code of the condition is dropped";
  sb->BoolVal = 1;
  ScanBy(1);
  EXPECT_EQ(ActiveSteps(), "S2") << "the condition's image in use goes on";
  // All texts fine: applied while running.
  SetCond(s1, 1, ckToStep, 3, 0, goNever, "SB.Mode = 1");
  EXPECT_EQ(CompileStep(s1, "SB.WordVal := 9"), "");
  EXPECT_NE(s1->Refs, refs);
  ProjectRunning = 0;
}

}  // namespace
}  // namespace calc::testing
