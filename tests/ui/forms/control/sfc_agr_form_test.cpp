// The SFC manager's form: steps only from the block's own aggregate, the condition stored as chosen,
// typed texts parsed on closing, and references that nobody edited left as they are.
#include <QComboBox>
#include <QLineEdit>
#include <QTest>

#include "blocks/control/sfc_block.h"
#include "calc/blocks/sfc_step.h"
#include "ui/forms/control/control2_fixture.h"
#include "ui/forms/control/sfc_agr_form.h"
#include "ui/pel/qtfixture.h"

namespace propstest {
namespace {

using forms::TSFCAgrForm;

// Fixture with an SFC manager at position 3, steps S1 and S2 at positions 4 and 5 in the same
// aggregate, and step S9 inside a second aggregate, A2.
class SfcAgrForm : public ControlForms2 {
protected:
  void SetUp() override {
    ControlForms2::SetUp();
    mgr = AddCtl<blocks::TFBSFCBlk>(3, "SFC", kolt::catSfcStep, blocks::kSfcBlockSub);
    s1 = AddCtl<calc::TFBSfc>(4, "S1", kolt::catSfcStep, calc::kSfcStepSub);
    s2 = AddCtl<calc::TFBSfc>(5, "S2", kolt::catSfcStep, calc::kSfcStepSub);
    a2 = build.Agr(dev, 2, "A2", 4);
    far = AddCtl<calc::TFBSfc>(1, "S9", kolt::catSfcStep, calc::kSfcStepSub, a2);
    Detail(mgr);
  }
  // Installs a PickRef that always returns the given reference, bypassing the chooser dialog.
  void Picks(TSFCAgrForm& form, uint32_t picked) {
    form.PickRef = [picked](uint32_t& r, const kolt::TRefInfo&) {
      r = picked;
      return true;
    };
  }
  // Selects the combo's whole text before typing, so the typed text replaces it the way a user's
  // would.
  static void Type(TSFCAgrForm& form, int n, const char* text) {
    QLineEdit* line = form.Edit(n)->lineEdit();
    line->selectAll();
    QTest::keyClicks(line, QString::fromUtf8(text));
  }
  blocks::TFBSFCBlk* mgr = nullptr;
  calc::TFBSfc *s1 = nullptr, *s2 = nullptr, *far = nullptr;
  kolt::TAgr* a2 = nullptr;
};

TEST_F(SfcAgrForm, AStepOfAnotherAggregateIsRefusedAndTheOldOneStays) {
  mgr->Ref(1) = RefTo(s1, 0);
  TSFCAgrForm form(ui);
  EXPECT_EQ(peltest::U(form.Edit(1)->currentText()), "A1.S1");
  Picks(form, RefTo(far, 0));
  // A step from A2 is refused with this error, answered with Cancel, and the editor keeps showing
  // A1.S1.
  ui.Expect(pel::MsgKind::Error, "Можно выбрать шаг только в своём агрегате.", pel::mbCancel);
  form.StepButtonClick(1);
  EXPECT_EQ(peltest::U(form.Edit(1)->currentText()), "A1.S1");
  Picks(form, RefTo(s2, 0));
  form.StepButtonClick(2);
  Picks(form, RefTo(cell, 2));
  // Button 3 accepts a reference that is not a step, and the editor shows it by name.
  form.StepButtonClick(3);
  EXPECT_EQ(peltest::U(form.Edit(3)->currentText()), "A1.B1.Flag");
  // Picks change only the editors; the block's references are written by accept.
  EXPECT_EQ(mgr->Ref(2), 0u) << "written when the form closes";
  form.show();
  Pump();
  peltest::SaveShot(form, "control_sfc_agr_form");
  form.accept();
  EXPECT_EQ(mgr->Ref(1), RefTo(s1, 0));
  EXPECT_EQ(mgr->Ref(2), RefTo(s2, 0));
  EXPECT_EQ(mgr->Ref(3), RefTo(cell, 2));
  // After accept, the manager's step index is recomputed from reference 2.
  EXPECT_EQ(mgr->Mgr.ILStep, s2->FBIndex) << "resolved again";
  EXPECT_TRUE(ui.script.empty());
}

TEST_F(SfcAgrForm, AnUnresolvedReferenceSurvivesOpeningAndClosing) {
  const uint32_t missing = kolt::PackRef(1, 7, 0);  // an empty position: shown as an error text
  mgr->Ref(1) = missing;
  mgr->Ref(3) = RefTo(cell, 2);
  TSFCAgrForm form(ui);
  // An unresolvable reference is still shown with some text.
  EXPECT_NE(peltest::U(form.Edit(1)->currentText()), "");
  form.accept();
  // The reference was never edited, so accept writes back the same raw value.
  EXPECT_EQ(mgr->Ref(1), missing);
  EXPECT_EQ(mgr->Ref(3), RefTo(cell, 2));
}

TEST_F(SfcAgrForm, TypedTextsAreParsedOnClosingAndAMisspeltOneKeepsTheFormOpen) {
  mgr->Ref(1) = RefTo(s1, 0);
  TSFCAgrForm form(ui);
  form.show();
  Type(form, 2, "S2");
  Type(form, 3, "B1.Flagg");
  // B1.Flagg names no field, so accept shows this error and leaves the form open. Even the valid
  // S2 edit is not written.
  ui.Expect(pel::MsgKind::Error, "Не найден ФБ или поле: B1.Flagg");
  form.accept();
  EXPECT_TRUE(form.isVisible()) << "the window stays open";
  EXPECT_EQ(mgr->Ref(2), 0u) << "nothing of the edit is written";
  // B1.Gate resolves to cell field 3, as the check below shows.
  Type(form, 3, "B1.Gate");
  form.accept();
  EXPECT_FALSE(form.isVisible());
  EXPECT_EQ(mgr->Ref(1), RefTo(s1, 0));
  EXPECT_EQ(mgr->Ref(2), RefTo(s2, 0));
  EXPECT_EQ(mgr->Ref(3), RefTo(cell, 3));
  EXPECT_TRUE(ui.script.empty());
}

}  // namespace
}  // namespace propstest
