// The group-mode form's SFC command on the calculator project: the ULUs that the manager's step
// programs name are added, once each, in the order the compiler meets them.
#include <QAction>

#include "blocks/control/group_mode.h"
#include "blocks/control/motor.h"
#include "calc/sfc_fixture.h"
#include "kolt/block/qvfbutil.h"
#include "ui/forms/control/ilor_form.h"
#include "ui/pel/qtfixture.h"

namespace calc::testing {
namespace {

class ILORSfc : public SfcProject {
protected:
  ILORSfc() { peltest::App(); }
  void SetUp() override {
    SfcProject::SetUp();
    // Only the two control types: the sequence test types take the SFC manager's triple.
    static kolt::TFbClassRec motor{
        &kolt::CreateFbOf<blocks::TMotor>, kolt::catLowerLevel, blocks::kMotorSub, 0, 0, nullptr};
    static kolt::TFbClassRec groupMode{
        &kolt::CreateFbOf<blocks::TGroupMode>, kolt::catCalculator, blocks::kGroupModeSub, 0, 0, nullptr};
    // A record is registered only if its triple is still free, so a run where these types are
    // already registered is unchanged.
    for (kolt::TFbClassRec* rec : {&motor, &groupMode})
      if (!kolt::FindFbClass(rec->BaseType, rec->SubType, 0)) kolt::RegisterFbClass(*rec);
    // Motors must be in the ULU group for the SFC command to take them as members.
    kolt::RegisterFBGroup(kolt::catLowerLevel, blocks::kMotorSub, forms::TILORMembers::kUluGroup);
    kolt::ProgramKind = 1;
    kolt::AccessLevel = 4;
  }
  // The detail pointers and the groups are cleared before the project is torn down, so no global
  // points into a destroyed project or keeps this test's groups.
  void TearDown() override {
    kolt::DetailFB = nullptr;
    kolt::DetailDevice = nullptr;
    kolt::ClearFBGroupsForTests();
    SfcProject::TearDown();
  }
  peltest::FakeUi ui;
};

// The manager's two steps name M2 and M1. M3 is named by no program and is not added.
TEST_F(ILORSfc, TheUlusNamedByTheStepsProgramsAreAdded) {
  auto* m1 = Add<blocks::TMotor>(a3, 10, "M1", kolt::catLowerLevel, blocks::kMotorSub);
  auto* m2 = Add<blocks::TMotor>(a3, 11, "M2", kolt::catLowerLevel, blocks::kMotorSub);
  Add<blocks::TMotor>(a3, 12, "M3", kolt::catLowerLevel, blocks::kMotorSub);  // named by no program
  TTestSfcManager* manager = Manager(1, 2);
  TFBSfc* s1 = Step(2, "S1", 0, manager);
  TFBSfc* s2 = Step(3, "S2", 0, manager);
  // CompileStep returns an empty string when the program compiles.
  ASSERT_EQ(CompileStep(s1, "SB.IntVal := M2.Mode + M1.Mode"), "");
  // S2 names M2 again; the command adds it only once, at the place where it is first met.
  ASSERT_EQ(CompileStep(s2, "SB.IntVal := M2.Mode; SB.BoolVal := SB.BoolVal"), "");
  auto* group = Add<blocks::TGroupMode>(a3, 13, "G", kolt::catCalculator, blocks::kGroupModeSub);
  kolt::DetailFB = group;
  kolt::DetailDevice = dev;
  forms::TILORForm form(ui);
  // The picker checks that the form asks for the SFC manager, then returns the manager's reference
  // in A3.
  form.PickRef = [&](uint32_t& r, const kolt::TRefInfo& info) {
    EXPECT_EQ(info.Comment, "SFC-менеджер");
    r = kolt::PackRef(a3->AgrIndex, manager->FBIndex, 0);
    return true;
  };
  form.Action(forms::TILORForm::miAddSfc)->trigger();
  EXPECT_EQ(std::vector<uint32_t>(group->Refs.begin(), group->Refs.end()),
            (std::vector<uint32_t>{kolt::PackRef(a3->AgrIndex, m2->FBIndex, 0),
                                   kolt::PackRef(a3->AgrIndex, m1->FBIndex, 0)}));
  // Collecting the members reads the step programs without rewriting their text.
  EXPECT_EQ(s1->Action.Text.ToUtf8(), "SB.IntVal := M2.Mode + M1.Mode") << "the steps stay as they were";
}

}  // namespace
}  // namespace calc::testing
