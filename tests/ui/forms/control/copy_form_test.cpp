// The value copiers' forms: items added within 255 references, deleted with their references, pickers
// that offer the other end's type, the general condition cleared by key, references resolved on closing.
#include <QLineEdit>
#include <QTest>

#include "blocks/control/value_copier.h"
#include "ui/forms/control/control2_fixture.h"
#include "ui/forms/control/copy_form.h"
#include "ui/pel/qtfixture.h"
#include "ui/pel/tablistgrid.h"

namespace propstest {
namespace {

using forms::TCopyFormBase;

// Each test gets a copier at position 3 and an indexed copier at position 4 of A1. Neither is the
// detail block until the test makes it one.
class CopyForms : public ControlForms2 {
protected:
  void SetUp() override {
    ControlForms2::SetUp();
    copy = AddCtl<blocks::TFBCopy>(3, "Copy", kolt::catMiddleLevel, blocks::kCopySub);
    icopy = AddCtl<blocks::TFBICopy>(4, "ICopy", kolt::catMiddleLevel, blocks::kICopySub);
  }
  blocks::TFBCopy* copy = nullptr;
  blocks::TFBICopy* icopy = nullptr;
};

// Ref 1 is the general condition. A Copy item takes 2 references, so 127 items need 1 + 254 = 255.
// An ICopy item takes 3, so 84 items need 1 + 252 = 253. In both cases one more item would pass
// 255, so that AddRow only beeps.
TEST_F(CopyForms, RowsAddTwoOrThreeReferencesWithin255ThenBeep) {
  struct Case {
    kolt::TFB* fb;
    int items, refs;
  };
  for (const Case& c : {Case{copy, 127, 255}, Case{icopy, 84, 253}}) {
    Detail(c.fb);
    // Both forms derive from TCopyFormBase, so one loop drives both through the base pointer.
    std::unique_ptr<TCopyFormBase> form;
    if (c.fb == copy)
      form = std::make_unique<forms::TCopyForm>(ui);
    else
      form = std::make_unique<forms::TICopyForm>(ui);
    // The beep count is kept across cases, so each case compares against its own starting value.
    const int beeps = ui.beeps;
    for (int k = 0; k < c.items; ++k) form->Grid().AddRow();
    EXPECT_EQ(c.fb->RefCount(), c.refs) << c.fb->Name;
    EXPECT_EQ(ui.beeps, beeps) << c.fb->Name;
    form->Grid().AddRow();
    EXPECT_EQ(c.fb->RefCount(), c.refs) << c.fb->Name;
    EXPECT_EQ(ui.beeps, beeps + 1) << c.fb->Name;
    EXPECT_EQ(form->Grid().ItemCount(), c.items) << c.fb->Name;
  }
}

// Seven references hold the condition and two items: item 1 uses refs 2 to 4 and item 2 uses refs
// 5 to 7. Deleting row 0 drops refs 2 to 4 and moves 5 to 7 down into their place, leaving 4
// references and one row.
TEST_F(CopyForms, DeletingAnItemMovesTheLaterReferencesDown) {
  icopy->SetRefCount(7);
  for (int n = 2; n <= 7; ++n) icopy->Ref(n) = RefTo(cell, n);
  Detail(icopy);
  forms::TICopyForm form(ui);
  form.Grid().Marks().Add(0, 0, 0);
  ui.Expect(pel::MsgKind::Confirmation, "Удалить маркированную строку?", pel::mbOk);
  form.Grid().DeleteRows();
  EXPECT_EQ(icopy->RefCount(), 4);
  EXPECT_EQ(icopy->Ref(2), RefTo(cell, 5));
  EXPECT_EQ(icopy->Ref(3), RefTo(cell, 6));
  EXPECT_EQ(icopy->Ref(4), RefTo(cell, 7));
  EXPECT_EQ(form.Grid().ItemCount(), 1);
}

// Four references hold the condition and one item. Ref 2 is the source, ref 3 the destination and
// ref 4 the item's condition.
TEST_F(CopyForms, ThePickersOfferTheOtherEndsTypeAndTheConditionItsSlot) {
  icopy->SetRefCount(4);
  icopy->Ref(3) = RefTo(cell, 8);  // the destination: B1.Word
  Detail(icopy);
  forms::TICopyForm form(ui);
  std::vector<int> kinds;
  // The picker stands in for the dialog. It records the kind it was asked for, writes B1.Small and
  // reports a choice.
  form.PickRef = [&](uint32_t& r, const kolt::TRefInfo& info) {
    kinds.push_back(info.Kind);
    r = RefTo(cell, 9);  // B1.Small
    return true;
  };
  // With the source unset, the destination pick asks for kind 15, which the test expects for any
  // field. That pick then overwrites ref 3, so the destination is set back to B1.Word before the
  // source is picked.
  form.PickCell(0, TCopyFormBase::cTo);  // the source is unset: any field
  icopy->Ref(3) = RefTo(cell, 8);
  // The source pick asks for the destination's kind (8), and the condition pick asks for the kind
  // recorded for ref 4.
  form.PickCell(0, TCopyFormBase::cFrom);
  form.PickCell(0, TCopyFormBase::cCond);
  ASSERT_EQ(kinds.size(), 3u);
  EXPECT_EQ(kinds[0], 15);
  EXPECT_EQ(kinds[1], 8) << "words, as the destination";
  EXPECT_EQ(kinds[2], icopy->RefInfoByIndex(4)->Kind);
  EXPECT_EQ(icopy->Ref(2), RefTo(cell, 9));
  EXPECT_EQ(form.CellText(0, TCopyFormBase::cFrom), "B1.Small");
  form.show();
  Pump();
  peltest::SaveShot(form, "control_icopy_form");
}

// Three references hold the general condition (ref 1) and one item (refs 2 and 3) copying B1 field
// 8 into itself.
TEST_F(CopyForms, DeleteBackspaceAndEscapeClearTheConditionAndClosingResolves) {
  copy->SetRefCount(3);
  copy->Ref(2) = RefTo(cell, 8);
  copy->Ref(3) = RefTo(cell, 8);
  Detail(copy);
  {
    forms::TCopyForm form(ui);
    form.show();
    // For each key, the condition is set again through the picker and its edit shows "A1.B1.Flag".
    // The key then clears ref 1 to 0, and the edit shows "<Nil>".
    for (const Qt::Key key : {Qt::Key_Delete, Qt::Key_Backspace, Qt::Key_Escape}) {
      copy->Ref(1) = RefTo(cell, 2);
      form.PickRef = [this](uint32_t& r, const kolt::TRefInfo&) {
        r = RefTo(cell, 2);
        return true;
      };
      form.PickCondition();
      EXPECT_EQ(peltest::U(form.CondEdit()->text()), "A1.B1.Flag");
      QTest::keyClick(form.CondEdit(), key);
      EXPECT_EQ(copy->Ref(1), 0u) << key;
      EXPECT_EQ(peltest::U(form.CondEdit()->text()), "<Nil>") << key;
    }
    // Escape is taken by the condition edit, so the dialog stays open.
    EXPECT_TRUE(form.isVisible()) << "Escape cleared the condition, not the window";
    peltest::SaveShot(form, "control_copy_form");
  }
  // The form's scope has ended, and on closing the item was resolved: it has a source address and
  // a size.
  EXPECT_NE(copy->Items[0].Src, nullptr) << "resolved on closing";
  EXPECT_EQ(copy->Items[0].Size, 2);
}

}  // namespace
}  // namespace propstest
