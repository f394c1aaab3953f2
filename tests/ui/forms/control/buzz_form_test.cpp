// The OR/AND form: rows added up to 31, deletion that moves the later references and keeps their
// comments, and the running view that shows only the holding conditions and follows BitStates.
#include "ui/forms/control/buzz_form.h"
#include "blocks/control/buzz.h"
#include "kolt/base/qvbputil.h"
#include "ui/forms/control/control2_fixture.h"
#include "ui/pel/qtfixture.h"
#include "ui/pel/tablistgrid.h"

namespace propstest {
namespace {

using forms::TBuzzForm;

// Each test starts with an OR block "OR1" at position 3 of A1, opened as the detail block, and a
// count of the form-change notifications it causes.
class BuzzForm : public ControlForms2 {
protected:
  void SetUp() override {
    ControlForms2::SetUp();
    orb = AddCtl<blocks::TFBOR>(3, "OR1", kolt::catCalculator, blocks::kOrSub);
    Detail(orb);
    // The hook captures this fixture, so TearDown clears it before the fixture is gone; every call
    // adds one, which lets a test count exactly how many edits the form reported.
    kolt::Hooks().OnFBFormChanged = [this](void*) { ++changes; };
  }
  void TearDown() override {
    kolt::Hooks().OnFBFormChanged = nullptr;
    ControlForms2::TearDown();
  }
  // Conditions on B1's Boolean fields 2 (Flag) and 3 (Gate) and on R1 field 4, commented "c1".."c3".
  void Three() {
    // The reference count is set before the references are written. References are numbered from 1
    // and entries from 0, so entry i belongs to Ref(i + 1).
    orb->SetRefCount(3);
    const uint32_t refs[] = {RefTo(cell, 2), RefTo(cell, 3), RefTo(ref, 4)};
    for (int i = 0; i < 3; ++i) {
      orb->Ref(i + 1) = refs[i];
      orb->Entries[size_t(i)].Comment = "c" + std::to_string(i + 1);
    }
    // Only the third condition (R1 field 4) is inverted; the deletion and running tests follow
    // this flag.
    orb->Entries[2].Inv = 1;
    // Resolving the references against the device gives the entries their addresses, which Serve
    // and the running view read.
    orb->InitRefsPtr(dev);
  }
  blocks::TFBOR* orb = nullptr;
  int changes = 0;
};

// From 3 rows, 28 AddRow calls reach 31 and each reports one change, so changes is 28. The 29th
// call is refused with a beep, and neither the count nor the change count moves.
TEST_F(BuzzForm, RowsGrowTo31KeepingTheCommentsThenBeep) {
  Three();
  TBuzzForm form(ui);
  for (int k = 3; k < 31; ++k) form.Grid().AddRow();
  EXPECT_EQ(orb->Count(), 31);
  EXPECT_EQ(ui.beeps, 0);
  form.Grid().AddRow();
  EXPECT_EQ(orb->Count(), 31);
  EXPECT_EQ(ui.beeps, 1);
  // Row 1 is entry 1, so it shows "c2"; row 2 carries the inversion and shows it as "Да".
  EXPECT_EQ(form.CellText(1, TBuzzForm::cComment), "c2") << "a new count keeps the comments";
  EXPECT_EQ(form.CellText(2, TBuzzForm::cInv), "Да");
  EXPECT_EQ(orb->Ref(2), RefTo(cell, 3));
  EXPECT_EQ(changes, 28);
}

// Marking row 1 (B1.Gate) and confirming removes it. Ref(3) becomes Ref(2) and keeps its comment
// "c3" and its inversion, and the whole deletion reports one change.
TEST_F(BuzzForm, DeletingMovesTheLaterReferencesWithTheirCommentsAndInversion) {
  Three();
  TBuzzForm form(ui);
  form.Grid().Marks().Add(1, 0, 0);
  // The confirmation answer is queued before DeleteRows, because the grid asks before it deletes
  // anything.
  ui.Expect(pel::MsgKind::Confirmation, "Удалить маркированную строку?", pel::mbOk);
  form.Grid().DeleteRows();
  ASSERT_EQ(orb->Count(), 2);
  EXPECT_EQ(orb->Ref(1), RefTo(cell, 2));
  EXPECT_EQ(orb->Ref(2), RefTo(ref, 4));
  EXPECT_EQ(orb->Entries[1].Comment, "c3");
  EXPECT_EQ(orb->Entries[1].Inv, 1);
  EXPECT_EQ(form.Grid().ItemCount(), 2);
  EXPECT_EQ(changes, 1);
}

TEST_F(BuzzForm, CellsEditTheCommentTheInversionAndTheReference) {
  Three();
  TBuzzForm form(ui);
  // The reference column names the block and the field: B1 field 2 reads "B1.Flag".
  EXPECT_EQ(form.CellText(0, TBuzzForm::cRef), "B1.Flag");
  EXPECT_TRUE(form.SetCellText(0, TBuzzForm::cComment, "Насос в работе"));
  EXPECT_EQ(orb->Entries[0].Comment, "Насос в работе");
  EXPECT_TRUE(form.SetCellText(0, TBuzzForm::cInv, "Да"));
  EXPECT_EQ(orb->Entries[0].Inv, 1);
  // Typing a reference name into row 1 stores B1 field 2 as Ref(2), and the entry's address is
  // filled again.
  EXPECT_TRUE(form.SetCellText(1, TBuzzForm::cRef, "B1.Flag"));
  EXPECT_EQ(orb->Ref(2), RefTo(cell, 2));
  EXPECT_NE(orb->Entries[1].Addr, nullptr) << "resolved again";
  // Showing the form and pumping events lays it out on the offscreen platform before the
  // screenshot is taken.
  form.show();
  Pump();
  peltest::SaveShot(form, "control_buzz_form");
}

// At access level 3 the checks below expect the running view. The grid cannot be edited, the
// inversion column is hidden, and only the conditions that hold are listed.
TEST_F(BuzzForm, RunningTheGridIsReadOnlyAndShowsTheHoldingConditionsAsBitStatesChange) {
  Three();
  // Flag is set and Serve computes BitStates before the form opens. Row 0 (Flag = 1) holds. Row 2
  // (R1 field 4, inverted, still 0) also holds. Row 1 (Gate = 0) does not.
  cell->Flag = 1;
  orb->Serve();
  kolt::AccessLevel = 3;
  TBuzzForm form(ui);
  EXPECT_FALSE(form.Grid().Editing());
  EXPECT_FALSE(form.Grid().Columns()[TBuzzForm::cInv].Visible());
  EXPECT_EQ(form.ShownRows(), (std::vector<int>{0, 2})) << "Flag holds, Gate does not, R1.Flag inverted";
  // In the running view AddRow is ignored, so the block keeps its 3 conditions.
  form.Grid().AddRow();
  EXPECT_EQ(orb->Count(), 3);
  // Setting Gate alone does not change the view, because the timer reads BitStates and only Serve
  // updates it. After Serve, the next tick adds row 1.
  cell->Gate = 1;
  form.TimerTimer();
  EXPECT_EQ(form.ShownRows(), (std::vector<int>{0, 2})) << "BitStates has not changed yet";
  orb->Serve();
  form.TimerTimer();
  EXPECT_EQ(form.ShownRows(), (std::vector<int>{0, 1, 2}));
  form.show();
  Pump();
  peltest::SaveShot(form, "control_buzz_form_running");
}

}  // namespace
}  // namespace propstest
