// The pulse generator's and the discrete point's pages: what each run mode may edit, what the input
// allows, and the write-back.
#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QTest>

#include "blocks/control/dpoint.h"
#include "blocks/control/pls.h"
#include "control_fixture.h"
#include "ui/forms/control/point_props.h"
#include "ui/pel/qtfixture.h"
#include "vante/exceptions.h"

namespace propstest {
namespace {

using peltest::U;

// Fixture that adds a pulse generator at position 3 and a discrete point at position 4, both in
// the discrete category.
class PointPages : public ControlForms {
protected:
  void SetUp() override {
    ControlForms::SetUp();
    pls = AddControl<blocks::TPls>(3, "PLS1", blocks::kPlsSub, catDiscrete);
    dp = AddControl<blocks::TDPoint>(4, "DP1", blocks::kDPointSub, catDiscrete);
  }
  blocks::TPls* pls = nullptr;
  blocks::TDPoint* dp = nullptr;
};

TEST_F(PointPages, PulseGeneratorEditsOutsideTheOperatorsModeOnly) {
  pls->Tm0 = 30;
  Detail(pls);
  {
    forms::TPlsProps form(ui);
    // None of these pages is shown for a pulse generator.
    for (forms::Page p : {forms::pgControl, forms::pgAlarms, forms::pgSimulate, forms::pgRefs})
      EXPECT_FALSE(form.PageVisible(p)) << p;
    form.show();
    Pump();
    // TuningsShow fills the editors from the block, and TuningsHide parses them and writes them
    // back.
    form.TuningsShow(&form);
    EXPECT_EQ(U(form.edtTm0->text()), "30");
    EXPECT_EQ(U(form.CBStartImidiatly->itemText(1)), "Вкл.");
    EXPECT_TRUE(form.EdtCntPrj->isEnabled());
    form.EdtCntPrj->setText("3");
    form.EdtTm1->setText("x");
    // The bad Tm1 text throws before any field is written, so the valid CntPrj text is lost as
    // well.
    EXPECT_THROW(form.TuningsHide(&form), vante::EConvertError);
    EXPECT_EQ(pls->CntPrj, 0) << "nothing is written";
    form.EdtTm1->setText("40");
    form.CBStartImidiatly->setCurrentIndex(1);
    form.TuningsHide(&form);
    EXPECT_EQ(pls->CntPrj, 3);
    EXPECT_EQ(pls->Tm1, 40);
    EXPECT_EQ(pls->StartImmediately, 1);
    pls->Status = 1;
    pls->Cnt = 2;
    form.SetActivePage(forms::pgStatus);
    form.StatusShow(&form);
    EXPECT_EQ(U(form.EdtState->text()), "Вкл.");
    EXPECT_EQ(U(form.EdtCnt->text()), "2");
    peltest::SaveShot(form, "control_pls_status");
  }
  // At access level 0 the editors are disabled, and TuningsHide leaves CntPrj at 3 even though its
  // text was changed.
  AccessLevel = 0;
  forms::TPlsProps form(ui);
  form.TuningsShow(&form);
  EXPECT_FALSE(form.EdtCntPrj->isEnabled());
  EXPECT_FALSE(form.CBStartImidiatly->isEnabled());
  form.EdtCntPrj->setText("9");
  form.TuningsHide(&form);
  EXPECT_EQ(pls->CntPrj, 3);
}

TEST_F(PointPages, DiscretePointSimulationFollowsTheInput) {
  dp->Sim = 1;  // a point without an input is a manual point
  Detail(dp);
  {
    forms::TDPointProps form(ui);
    EXPECT_FALSE(form.PageVisible(forms::pgTunings));
    EXPECT_FALSE(form.PageVisible(forms::pgRefs));
    // With Sim set and no input reference, the Sim box is disabled and only XSim can be edited.
    form.SimulateShow(&form);
    EXPECT_FALSE(form.cbxSim->isEnabled()) << "no input to return to";
    EXPECT_TRUE(form.cbxXSim->isEnabled());
    form.cbxXSim->setChecked(true);
    form.SimulateHide(&form);
    EXPECT_EQ(dp->XSim, 1);
  }
  // Referencing field 4 of a block at position 5 gives the point an input, which reverses which
  // box is enabled.
  auto* in = AddBlock<TRefFB>(5, "DI");
  dp->Ref(1) = RefTo(in, 4);
  dp->Sim = 0;
  dp->XT = 1;
  dp->Alarm = 1;
  SimulationEnabled = 1;  // the simulator page shows
  forms::TDPointProps form(ui);
  // Page visibility is decided when the form is constructed, so the flag only needs to be set for
  // that moment.
  SimulationEnabled = 0;
  ASSERT_TRUE(form.PageVisible(forms::pgSimulate));
  form.show();
  Pump();
  form.SetActivePage(forms::pgSimulate);
  form.SimulateShow(&form);
  EXPECT_TRUE(form.cbxSim->isEnabled());
  EXPECT_FALSE(form.cbxXSim->isEnabled());
  // Clicking Sim enables XSim at once; the block is written only by SimulateHide.
  form.cbxSim->click();
  EXPECT_TRUE(form.cbxXSim->isEnabled());
  form.SimulateHide(&form);
  EXPECT_EQ(dp->Sim, 1);
  peltest::SaveShot(form, "control_dpoint_simulator");
  form.SetActivePage(forms::pgStatus);
  form.StatusShow(&form);
  EXPECT_TRUE(form.cbxXT->isChecked());
  EXPECT_FALSE(form.cbxXI->isChecked());
  EXPECT_TRUE(form.cbxAlarm->isChecked());
  peltest::SaveShot(form, "control_dpoint_status");
}

}  // namespace
}  // namespace propstest
