// The SFC step's condition list: where each kind may stand, adding and deleting conditions with their
// calculators kept, the targets and the manager references.
#include <gtest/gtest.h>

#include "calc/sfc_fixture.h"
#include "kolt/block/fbtypes.h"
#include "project_golden.h"
#include "ui/forms/calc/sfc_conditions.h"

namespace calc::testing {
namespace {

using namespace kolt;
using forms::EditResult;
using forms::TSfcConditionList;

// Same designer mode and access level as DataFormRules, and the same reset in TearDown so later
// tests do not inherit them.
class SfcFormRules : public SfcProject {
protected:
  void SetUp() override {
    SfcProject::SetUp();
    ProgramKind = 1;
    AccessLevel = 4;
  }
  void TearDown() override {
    AccessLevel = 0;
    ProgramKind = 0;
    SfcProject::TearDown();
  }
};

// A new two-condition step starts with a rollback in row 1 and a to-step in row 2. Any deletion
// that includes either row is refused with the same message, and both stay.
TEST_F(SfcFormRules, ANewStepHasARollbackAndASecondConditionNeitherDeletable) {
  TFBSfc* s = Step(1, "S1", 2);
  TSfcConditionList list(s, dev, &prj);
  ASSERT_EQ(list.Count(), 2);
  EXPECT_EQ(s->Cond(1).Kind, ckRollback);
  EXPECT_EQ(s->Cond(2).Kind, ckToStep);
  for (const std::vector<int>& rows : {std::vector<int>{1}, {2}, {1, 2}}) {
    const EditResult res = list.Delete(rows);
    EXPECT_FALSE(res.ok);
    EXPECT_EQ(res.message, "Нельзя удалять первые два условия");
  }
  EXPECT_EQ(list.Count(), 2);
}

// Each kind keeps its place: rollback only in row 1, else only in the last row, and middle rows
// are locked. A refused SetKind leaves the old kind in place.
TEST_F(SfcFormRules, KindsKeepTheirPlaces) {
  TFBSfc* s = Step(1, "S1", 2);
  TSfcConditionList list(s, dev, &prj);
  ASSERT_TRUE(list.Add().ok);
  // Condition 3 gets timeout 7 and an always go-on, so switching it to else shows which settings
  // are reset and which are kept.
  SetCond(s, 3, ckToStep, 0, 7, goAlways, "SB.BoolVal");
  EXPECT_FALSE(list.KindEditable(2));
  EXPECT_FALSE(list.SetKind(2, ckElse).ok) << "a middle row's kind is not editable";
  EXPECT_EQ(list.SetKind(3, ckRollback).message, "Условие отката должно быть первым условием");
  EXPECT_EQ(s->Cond(3).Kind, ckToStep);
  ASSERT_TRUE(list.SetKind(1, ckDelayed).ok);
  EXPECT_EQ(list.SetKind(1, ckElse).message, "Условие <иначе> должно быть последним условием");
  EXPECT_EQ(s->Cond(1).Kind, ckDelayed);
  ASSERT_TRUE(list.SetKind(1, ckRollback).ok);

  // Making the last row an else clears its text and sets go-on to never; the timeout of 7 stays
  // and now decides it.
  ASSERT_TRUE(list.SetKind(3, ckElse).ok);
  EXPECT_TRUE(s->Cond(3).Calc.Text.empty());
  EXPECT_EQ(s->Cond(3).GoOn, goNever);
  EXPECT_EQ(s->Cond(3).Timeout, 7u) << "its timeout decides it now";
  EXPECT_FALSE(list.GoOnEditable(3));
  // No row may follow an else, so Add is refused and the count stays 3.
  EXPECT_EQ(list.Add().message, "Нельзя добавлять условия после условия типа <иначе>");
  EXPECT_EQ(list.Count(), 3);
}

TEST_F(SfcFormRules, ConditionsStopAtTheFieldLimit) {
  TFBSfc* s = Step(1, "S1", 2);
  TSfcConditionList list(s, dev, &prj);
  while (list.Count() < kMaxSfcConditions) ASSERT_TRUE(list.Add().ok) << list.Count();
  // Each condition adds four fields after the step's own, and at kMaxSfcConditions the total is
  // 252.
  EXPECT_EQ(kSfcOwnFields + 4 * list.Count(), 252);
  EXPECT_EQ(list.Add().message, "Нельзя добавлять слишком много условий");
  EXPECT_EQ(list.Count(), kMaxSfcConditions);
}

// S1's second condition goes: the third keeps its compiled code and its target and still fires; other
// blocks' references to the deleted condition's fields are cleared and later ones move down.
TEST_F(SfcFormRules, DeletingAConditionKeepsTheOthersRunning) {
  TFBSfc* s1 = Step(1, "S1", 3);
  TFBSfc* s2 = Step(2, "S2", 2);
  TFBSfc* s3 = Step(3, "S3", 2);
  TTestSfcManager* m = Manager(4, 1);
  // All three steps share the manager at position 4 through their first reference.
  for (TFBSfc* s : {s1, s2, s3}) s->Ref(1) = PackRef(3, 4, 0);
  TSfcConditionList list(s1, dev, &prj);
  prj.InitRefs();
  SetCond(s1, 1, ckRollback, 0, 0, goNever, "SB.Mode = 2");
  SetCond(s1, 2, ckToStep, 0, 0, goNever, "SB.BoolVal");
  SetCond(s1, 3, ckToStep, 0, 0, goNever, "SB.WordVal > 3");
  ASSERT_TRUE(list.SetStepRef(2, PackRef(3, 2, 0)).ok);
  ASSERT_TRUE(list.SetStepRef(3, PackRef(3, 3, 0)).ok);
  for (TFBSfc* s : {s2, s3}) SetCond(s, 2, ckToStep, 0, 0, goNever, "SB.Mode = 9");
  ASSERT_EQ(CompileStep(s1), "");
  ASSERT_EQ(CompileStep(s2), "");
  ASSERT_EQ(CompileStep(s3), "");
  auto* watcher = Add<TTestVector>(a3, 15, "W", catVector, kRefVectorSub);
  watcher->Resize(2);
  watcher->Refs[0] = PackRef(3, 1, kSfcOwnFields + 4 + 2);      // condition 2's second field
  watcher->Refs[1] = PackRef(3, 1, kSfcOwnFields + 4 * 2 + 2);  // condition 3's second field
  const TCalc* third = &s1->Cond(3).Calc;

  ASSERT_TRUE(list.Delete({2}).ok);
  ASSERT_EQ(list.Count(), 2);
  // Same address after the delete: the calculator was moved, so its compiled code is the one
  // already built.
  EXPECT_EQ(&s1->Cond(2).Calc, third) << "moved, not copied";
  EXPECT_EQ(list.StepText(2), "S3");
  EXPECT_EQ(watcher->Refs[0], 0u);
  EXPECT_EQ(watcher->Refs[1], PackRef(3, 1, kSfcOwnFields + 4 + 2));
  ExpectProjectGolden(prj, "sfc_condition_deleted");

  StartRun();
  // One scan after the start leaves S1 active.
  ScanBy(1);
  ASSERT_EQ(ActiveSteps(), "S1");
  // This would have met the deleted condition; S1 stays active, so that condition no longer runs.
  sb->BoolVal = 1;
  ScanBy(1);
  EXPECT_EQ(ActiveSteps(), "S1") << "the deleted condition is gone";
  // 5 > 3 meets the former third condition, which now sends the run to S3 and sets the manager's
  // CurStep to 3.
  sb->WordVal = 5;
  ScanBy(1);
  EXPECT_EQ(ActiveSteps(), "S3");
  EXPECT_EQ(m->Mgr.CurStep, 3);
}

// A step target is accepted only inside the step's own aggregate; a refused target leaves the old
// reference and step number. Names match without regard to case, and an unknown name clears the
// target.
TEST_F(SfcFormRules, TargetsComeOnlyFromTheStepsOwnAggregate) {
  TFBSfc* s1 = Step(1, "S1", 2);
  Step(2, "Next", 2);
  TSfcConditionList list(s1, dev, &prj);
  prj.InitRefs();
  EXPECT_EQ(list.StepText(2), "<None>");
  ASSERT_TRUE(list.SetStepRef(2, PackRef(3, 2, 0)).ok);
  EXPECT_EQ(list.StepText(2), "Next");
  const EditResult res = list.SetStepRef(2, PackRef(1, 1, 0));
  EXPECT_EQ(res.message, "Можно выбрать шаг только в своём агрегате.");
  // Condition 2's target is kept in the step's fourth reference.
  EXPECT_EQ(s1->Ref(4), PackRef(3, 2, 0)) << "the old target stays";
  EXPECT_EQ(s1->Cond(2).Step, 2);

  ASSERT_TRUE(list.SetStepByName(2, "NEXT").ok);
  EXPECT_EQ(s1->Cond(2).Step, 2);
  ASSERT_TRUE(list.SetStepByName(2, "nobody").ok);
  EXPECT_EQ(list.StepText(2), "<None>");
  // A stored step number beyond the aggregate's members is shown as the bare number.
  s1->Cond(2).Step = 40;  // a stored target beyond the aggregate's members
  EXPECT_EQ(list.StepText(2), "40");

  EXPECT_EQ(list.SetManagerRef(1, PackRef(1, 1, 0)).message,
            "Можно выбрать SFC-менеджер только в своём агрегате.");
  // The aggregate check applies only to row 1's manager reference.
  EXPECT_TRUE(list.SetManagerRef(2, PackRef(1, 1, 0)).ok) << "the subordinate manager is not checked";
}

}  // namespace
}  // namespace calc::testing
