// The PID controller's pair editor: rows added within the reference limit, priorities checked, marked
// pairs deleted with their references, and the pairs ordered by priority when the form closes.
#include <QTest>

#include "blocks/control/pid.h"
#include "kolt/base/qvbputil.h"
#include "ui/forms/control/control2_fixture.h"
#include "ui/forms/control/pid_form.h"
#include "ui/pel/qtfixture.h"
#include "ui/pel/tablistgrid.h"

namespace propstest {
namespace {

using forms::TPidForm;
using forms::TPidRows;

// Fixture for the PID pair editor: a PID block at position 3 is made the detailed block. Every
// OnFBFormChanged call is counted in changes, so tests can check how many edits the form reported.
class PidForm : public ControlForms2 {
protected:
  void SetUp() override {
    ControlForms2::SetUp();
    pid = AddCtl<blocks::TPID>(3, "PID1", kolt::catLowerLevel, blocks::kPidSub);
    Detail(pid);
    kolt::Hooks().OnFBFormChanged = [this](void*) { ++changes; };
  }
  // The hook's lambda captures this, so it is cleared before the fixture goes away. ProjectRunning
  // is reset because one test sets it to 1.
  void TearDown() override {
    kolt::Hooks().OnFBFormChanged = nullptr;
    kolt::ProjectRunning = 0;
    ControlForms2::TearDown();
  }
  // n pairs, pair k (from 0) with priority prio[k], mode k % 5 and references to cell fields 2 and 10
  // of a block at position 4 + k.
  void Pairs(const std::vector<int>& prio) {
    // Fourteen fixed references, then two per pair. As the tests show, pair k's condition is
    // reference 15 + 2k and its value is 16 + 2k. For example, Pairs({7}) gives 16 references,
    // with pair 0 at 15 and 16.
    pid->SetRefCount(14 + 2 * int(prio.size()));
    for (size_t k = 0; k < prio.size(); ++k) {
      pid->Pairs[k].Priority = uint8_t(prio[k]);
      pid->Pairs[k].Mode = uint8_t(k % 5);
      // Adding k gives every pair its own condition and value references, so the tests can tell
      // where a pair's references ended up after a delete or a sort.
      pid->Ref(TPidRows::CondRefNo(int(k))) = RefTo(cell, 2) + uint32_t(k);
      pid->Ref(TPidRows::ValueRefNo(int(k))) = RefTo(cell, 10) + uint32_t(k);
    }
  }
  // Set in SetUp and owned by the project the fixture builds; tests read and write its pairs and
  // references directly.
  blocks::TPID* pid = nullptr;
  int changes = 0;
};

// Each added row adds one pair and two references. After 120 rows there are 14 + 2*120 = 254
// references. A 121st row would need 256, which is over 255, so it is refused with a beep.
TEST_F(PidForm, RowsGrowByAPairUpTo255ReferencesThenBeep) {
  TPidForm form(ui);
  EXPECT_EQ(form.Grid().ItemCount(), 0);
  for (int k = 0; k < 120; ++k) form.Grid().AddRow();
  EXPECT_EQ(pid->RefCount(), 254);
  EXPECT_EQ(form.Grid().ItemCount(), 120);
  EXPECT_EQ(ui.beeps, 0);
  // The refused row leaves the reference count unchanged, and changes stays at 120 because only
  // successful additions are reported.
  form.Grid().AddRow();
  EXPECT_EQ(pid->RefCount(), 254);
  EXPECT_EQ(ui.beeps, 1);
  EXPECT_EQ(changes, 120);
}

TEST_F(PidForm, PrioritiesOutside0To255AreRefusedWithTheMessage) {
  Pairs({7});
  TPidForm form(ui);
  for (const char* bad : {"256", "-1"}) {
    // Each Expect queues one error message, which the matching bad value consumes. The empty
    // script at the end shows that both values produced the message.
    ui.Expect(pel::MsgKind::Error, forms::kPidPriorityText);
    EXPECT_FALSE(form.SetCellText(0, TPidForm::cPriority, bad)) << bad;
    EXPECT_EQ(pid->Pairs[0].Priority, 7) << bad;
  }
  EXPECT_TRUE(form.SetCellText(0, TPidForm::cPriority, "255"));
  EXPECT_EQ(pid->Pairs[0].Priority, 255);
  EXPECT_TRUE(ui.script.empty());

  // Pairs gave pair 0 mode 0 (k % 5), so this is the text shown for mode 0.
  EXPECT_EQ(form.CellText(0, TPidForm::cSelMode), "Слежение");
  EXPECT_TRUE(form.SetCellText(0, TPidForm::cSelMode, "Удаленный"));
  EXPECT_EQ(pid->Pairs[0].Mode, blocks::PidMode::Remote);
  // SetMode on the rows object refuses mode 5 by throwing, not by showing a message.
  EXPECT_THROW(form.Rows().SetMode(0, 5), vante::EZul);
}

TEST_F(PidForm, ReferenceCellsShowTypeAndPickTheirReference) {
  Pairs({0});
  // Pair 0's condition is cleared, so the typed name alone sets reference 15.
  pid->Ref(15) = 0;
  TPidForm form(ui);
  EXPECT_TRUE(form.SetCellText(0, TPidForm::cCondition, "B1.Flag"));
  EXPECT_EQ(pid->Ref(15), RefTo(cell, 2));
  EXPECT_EQ(form.CellText(0, TPidForm::cCondition), "B1.Flag");
  // PickRef stands in for the interactive reference chooser. It checks the description passed for
  // the value column, then returns cell field 10.
  form.PickRef = [this](uint32_t& picked, const kolt::TRefInfo& info) {
    EXPECT_EQ(info.Comment, "Значение выхода 1");
    picked = RefTo(cell, 10);
    return true;
  };
  // The edit button of the value column goes through PickRef and writes the picked reference into
  // pair 0's value slot, reference 16.
  form.Grid().Columns()[TPidForm::cAOValue].OnEditButtonClick(0);
  EXPECT_EQ(pid->Ref(16), RefTo(cell, 10));
  EXPECT_EQ(form.CellText(0, TPidForm::cAOValue), "B1.Real");
}

TEST_F(PidForm, DeletingMarkedPairsMovesTheLaterPairsAndTheirReferences) {
  Pairs({10, 11, 12, 13});
  TPidForm form(ui);
  // Rows 0 and 2 are marked, which are the pairs with priorities 10 and 12.
  form.Grid().Marks().Add(0, 0, 0);
  form.Grid().Marks().Add(2, 0, 0);
  // Deleting asks for confirmation, and the script answers Ok.
  ui.Expect(pel::MsgKind::Confirmation, "Удалить маркированные строки?", pel::mbOk);
  form.Grid().DeleteRows();
  ASSERT_EQ(pid->NPairs(), 2);
  // Two pairs remain, so there are 14 + 2*2 = 18 references.
  EXPECT_EQ(pid->RefCount(), 18);
  EXPECT_EQ(pid->Pairs[0].Priority, 11);
  EXPECT_EQ(pid->Pairs[1].Priority, 13);
  EXPECT_EQ(pid->Pairs[1].Mode, 3);
  // Old pair 1 (offset +1) moved to slot 0, at references 15 and 16. Old pair 3 (offset +3) moved
  // to slot 1, at references 17 and 18.
  EXPECT_EQ(pid->Ref(15), RefTo(cell, 2) + 1);
  EXPECT_EQ(pid->Ref(16), RefTo(cell, 10) + 1);
  EXPECT_EQ(pid->Ref(17), RefTo(cell, 2) + 3);
  EXPECT_EQ(pid->Ref(18), RefTo(cell, 10) + 3);
  EXPECT_EQ(form.Grid().ItemCount(), 2);
  // The whole multi-row delete reports a single change.
  EXPECT_EQ(changes, 1);
}

TEST_F(PidForm, ClosingSortsByPriorityKeepingEqualOnesInOrderAndResolves) {
  Pairs({5, 1, 5, 0});
  // This clears pair 0's +0 offset in a second way: it now points at field 2 itself, which is why
  // the resolve check below expects &cell->Flag.
  pid->Ref(15) = RefTo(cell, 2);  // the first pair's condition: a Boolean field
  {
    // The form lives only in this block; sorting happens when it is destroyed at the closing
    // brace.
    TPidForm form(ui);
    form.show();
    Pump();
    peltest::SaveShot(form, "control_pid_form");
  }
  std::vector<int> prio, mode;
  for (const auto& p : pid->Pairs) {
    prio.push_back(p.Priority);
    mode.push_back(p.Mode);
  }
  // Priorities {5, 1, 5, 0} sort stably into the original pairs 3, 1, 0, 2. Their modes k % 5
  // therefore read 3, 1, 0, 2.
  EXPECT_EQ(prio, (std::vector<int>{0, 1, 5, 5}));
  EXPECT_EQ(mode, (std::vector<int>{3, 1, 0, 2})) << "equal priorities keep their order";
  // Old pair 3 now comes first, with condition +3 at reference 15. Old pair 0 is now slot 2, at
  // references 19 and 20.
  EXPECT_EQ(pid->Ref(15), RefTo(cell, 2) + 3);
  EXPECT_EQ(pid->Ref(19), RefTo(cell, 2)) << "the references move with their pair";
  EXPECT_EQ(pid->Ref(20), RefTo(cell, 10));
  EXPECT_EQ(pid->Pairs[2].Cond, &cell->Flag) << "resolved after the sort";
}

// With the project running, neither adding nor deleting changes the pairs, and nothing is
// reported.
TEST_F(PidForm, RunningOrOutsideTheDesignerRowsStay) {
  Pairs({0});
  kolt::ProjectRunning = 1;
  TPidForm form(ui);
  form.Grid().AddRow();
  EXPECT_EQ(pid->NPairs(), 1);
  // GridDelete deletes the given rows directly, without marks or confirmation.
  form.GridDelete({0});
  EXPECT_EQ(pid->NPairs(), 1);
  EXPECT_EQ(changes, 0);
}

}  // namespace
}  // namespace propstest
