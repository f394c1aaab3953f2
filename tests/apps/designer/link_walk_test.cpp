/*
 * Tests how the designer walks the calculators in a project: the order in which
 * ForEachLinkedCalculator visits them and the owner block it names, unlinking and relinking
 * compiled code, and skipping template instances. The SFC fixture supplies a project with
 * calculator blocks and builds steps; a data project fixture builds a template and an instance of
 * it.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "apps/designer/core/link_walk.h"
#include "calc/blocks/calc_kinds.h"
#include "calc/blocks/calc_template.h"
#include "calc/blocks/sfc_step.h"
#include "calc/data_project.h"
#include "calc/front/calc.h"
#include "calc/sfc_fixture.h"

namespace {

using namespace calc;

class LinkWalk : public calc::testing::SfcProject {
protected:
  static std::vector<uint8_t> Bytes(const CodeBlock& b) {
    // Copies the code bytes so they can be compared; a code block with no pointer gives an empty
    // vector.
    return b.Ptr ? std::vector<uint8_t>(b.Ptr, b.Ptr + b.Size) : std::vector<uint8_t>{};
  }
};

TEST_F(LinkWalk, AnSfcStepWithThreeConditionsGivesFourCalculatorsItsOwnFirst) {
  TFBSfc* s = Step(1, "S1", 3);
  SetCond(s, 1, ckToStep, 1, 0, goNever, "SB.BoolVal");
  SetCond(s, 2, ckToStep, 1, 0, goNever, "SB.WordVal > 3");
  // Two to-step conditions and one rollback; each one gets its own calculator after the step's
  // action.
  SetCond(s, 3, ckRollback, 0, 0, goNever, "SB.Mode = 2");
  ASSERT_EQ(CompileStep(s, "SB.IntVal := SB.IntVal + 1;"), "");
  std::vector<TCalc*> seen;
  std::vector<kolt::TFB*> owners;
  designer::ForEachLinkedCalculator(prj, [&](TCalc& c, kolt::TFB& owner) {
    seen.push_back(&c);
    owners.push_back(&owner);
  });
  // The project's calculator blocks come first (aggregate 1), the step's four last (aggregate 3).
  ASSERT_GE(seen.size(), 4u);
  // The step's four calculators come last: index first is the action, then conditions 1 to 3.
  const size_t first = seen.size() - 4;
  for (size_t i = 0; i < first; ++i) EXPECT_NE(owners[i], s);
  EXPECT_EQ(seen[first], &s->Action);
  for (int k = 1; k <= 3; ++k) EXPECT_EQ(seen[first + size_t(k)], &s->Cond(k).Calc);
  for (size_t i = first; i < seen.size(); ++i) EXPECT_EQ(owners[i], s);
}

TEST_F(LinkWalk, UnlinkingClearsThePatchesOnlyOnceAndLinkingPutsThemBack) {
  TFBSfc* s = Step(1, "S1", 1);
  SetCond(s, 1, ckToStep, 1, 0, goNever, "SB.BoolVal");
  ASSERT_EQ(CompileStep(s, "SB.IntVal := SB.IntVal + 1;"), "");
  // The compiler leaves the code linked for its run.
  const std::vector<uint8_t> linked = Bytes(s->Action.Code32);
  ASSERT_FALSE(linked.empty());
  designer::UnlinkAllCalculators(prj);
  const std::vector<uint8_t> bare = Bytes(s->Action.Code32);
  EXPECT_NE(bare, linked) << "the field addresses are cleared";
  // A second unlink must leave the bare bytes unchanged.
  designer::UnlinkAllCalculators(prj);
  EXPECT_EQ(Bytes(s->Action.Code32), bare) << "unlinking code that is not linked leaves it as it is";
  designer::LinkAllCalculators(prj);
  EXPECT_EQ(Bytes(s->Action.Code32), linked);
  // After linking, the action's mode is nonzero.
  EXPECT_NE(s->Action.Mode, 0);
  designer::UnlinkAllCalculators(prj);
  EXPECT_EQ(Bytes(s->Action.Code32), bare);
}

// A template's calculator is linked; its instances share that code and have no text of their own.
class LinkWalkTemplates : public calc::testing::DataProject {};

TEST_F(LinkWalkTemplates, AnInstanceOfATemplateIsSkipped) {
  auto* t = AddData<TDataClass>(a3, 1, "T", kTemplateSub);
  Define(t, 2, "In", kolt::dtInteger, 20);  // a working field
  // Field 2 is marked as a parameter of the template.
  t->SetParamFlag(2, true);
  ASSERT_EQ(CompileData(t, "In := In + 1"), "");
  auto* e = AddData<TDataExample>(a3, 2, "E", kInstanceSub);
  e->Ref(1) = kolt::PackRef(t->AgrIndex, t->FBIndex, 0);
  prj.InitRefs();
  // The instance does have a calculator, yet only the template is visited as an owner.
  ASSERT_TRUE(calc::HasCalculator(e));
  std::vector<kolt::TFB*> owners;
  designer::ForEachLinkedCalculator(prj, [&](TCalc&, kolt::TFB& owner) { owners.push_back(&owner); });
  EXPECT_NE(std::find(owners.begin(), owners.end(), t), owners.end());
  EXPECT_EQ(std::find(owners.begin(), owners.end(), e), owners.end());
}

}  // namespace
