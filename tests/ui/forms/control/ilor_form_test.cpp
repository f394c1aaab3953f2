// The group-mode form: members added from an aggregate (with its sub-aggregates), duplicates skipped,
// the limit of 31, another controller's member by GlobalId, and the member's mode in "Статус".
#include <QAction>

#include "blocks/control/group_mode.h"
#include "blocks/control/motor.h"
#include "kolt/block/qvfbutil.h"
#include "ui/forms/control/control2_fixture.h"
#include "ui/forms/control/ilor_form.h"
#include "ui/pel/qtfixture.h"
#include "ui/pel/tablistgrid.h"

namespace propstest {
namespace {

using forms::TILORForm;

// The motor type is put in the ULU group, and G is the group-mode block at position 3. A1 holds M1
// at 5 and M2 at 4, and the sub-aggregate A2 (child of A1) holds M3 at 1.
class ILORForm : public ControlForms2 {
protected:
  void SetUp() override {
    ControlForms2::SetUp();
    // Only the types in this group are added as members, so B1 and G are passed over.
    kolt::RegisterFBGroup(kolt::catLowerLevel, blocks::kMotorSub, forms::TILORMembers::kUluGroup);
    group = AddCtl<blocks::TGroupMode>(3, "G", kolt::catCalculator, blocks::kGroupModeSub);
    m1 = Motor(5, "M1");
    m2 = Motor(4, "M2");
    sub = build.Agr(dev, 2, "A2", 4);
    sub->SetParent(agr->GlobalId);
    m3 = Motor(1, "M3", sub);
    Detail(group);
  }
  blocks::TMotor* Motor(int pos, const char* name, kolt::TAgr* in = nullptr) {
    return AddCtl<blocks::TMotor>(pos, name, kolt::catLowerLevel, blocks::kMotorSub, in);
  }
  // The form picks `picked` when asked for an aggregate or a manager.
  void Picks(TILORForm& form, uint32_t picked) {
    // The stub replaces the aggregate or manager dialog: it writes `picked` and reports a choice.
    form.PickRef = [picked](uint32_t& r, const kolt::TRefInfo&) {
      r = picked;
      return true;
    };
  }
  std::vector<uint32_t> Refs() const { return {group->Refs.begin(), group->Refs.end()}; }
  blocks::TGroupMode* group = nullptr;
  blocks::TMotor *m1 = nullptr, *m2 = nullptr, *m3 = nullptr;
  kolt::TAgr* sub = nullptr;
};

// Picking A1 adds its ULUs in position order, so M2 (4) comes before M1 (5). The sub-aggregate
// command then adds M3 from A2 and skips M2 and M1, which are already members.
TEST_F(ILORForm, AggregateUlusComeInPositionOrderThenTheSubAggregatesWithoutDuplicates) {
  TILORForm form(ui);
  Picks(form, kolt::PackRef(1, 0, 0));
  form.Action(TILORForm::miAddAgr)->trigger();
  EXPECT_EQ(Refs(), (std::vector<uint32_t>{RefTo(m2, 0), RefTo(m1, 0)})) << "B1 and G are no ULUs";
  form.Action(TILORForm::miAddSubAgr)->trigger();
  EXPECT_EQ(Refs(), (std::vector<uint32_t>{RefTo(m2, 0), RefTo(m1, 0), RefTo(m3, 0)}));
  EXPECT_EQ(group->Entries[2].Member, m3) << "resolved";
  EXPECT_EQ(form.Grid().ItemCount(), 3);

  // Reload reads the members again. Row 1 (M1) shows its Auto mode as "Автомат" and an uninverted
  // entry as "Выкл".
  m1->Mode = blocks::UluMode::Auto;
  form.Reload();
  EXPECT_EQ(form.CellText(1, TILORForm::cState), "Автомат");
  EXPECT_EQ(form.CellText(1, TILORForm::cInv), "Выкл");
  form.show();
  Pump();
  peltest::SaveShot(form, "control_ilor_form");
}

// With 30 members there is room for one more. Only M2, the first by position, is added and M1 is
// dropped.
TEST_F(ILORForm, NoMemberPast31) {
  group->SetRefCount(30);
  TILORForm form(ui);
  Picks(form, kolt::PackRef(1, 0, 0));
  form.Action(TILORForm::miAddAgr)->trigger();
  EXPECT_EQ(group->Count(), 31);
  EXPECT_EQ(group->Ref(31), RefTo(m2, 0));
}

// M9 lives on another controller K2. The member is stored by M9's own GlobalId rather than by
// aggregate and position.
TEST_F(ILORForm, AMemberOfAnotherControllerIsReferencedByGlobalId) {
  kolt::TDevice* k2 = build.Device(2, "K2");
  kolt::TAgr* far = build.Agr(k2, 1, "B1", 2);
  auto* m9 = build.Block<blocks::TMotor>(k2, 1, 1, "M9", blocks::kMotorSub, kolt::catLowerLevel);
  TILORForm form(ui);
  Picks(form, kolt::PackRef(kolt::kRefByGlobalId, far->GlobalId, 0));
  form.Action(TILORForm::miAddAgr)->trigger();
  ASSERT_EQ(group->Count(), 1);
  EXPECT_EQ(group->Ref(1), kolt::PackRef(253, m9->GlobalId, 0));
}

// At level 3, unlike the OR form, every member row is shown and the inversion column stays
// visible. The add command is disabled.
TEST_F(ILORForm, RunningEveryRowShowsAndNothingIsAdded) {
  group->SetRefCount(2);
  group->Ref(1) = RefTo(m1, 0);
  group->Ref(2) = RefTo(m2, 0);
  group->InitRefsPtr(dev);
  kolt::AccessLevel = 3;
  TILORForm form(ui);
  EXPECT_EQ(form.ShownRows(), (std::vector<int>{0, 1}));
  EXPECT_TRUE(form.Grid().Columns()[TILORForm::cInv].Visible());
  EXPECT_FALSE(form.Action(TILORForm::miAddAgr)->isEnabled());
}

}  // namespace
}  // namespace propstest
