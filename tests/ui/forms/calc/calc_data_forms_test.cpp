// The field editor, the data calculators' form, the alarm modifier's form and the SFC step's form on
// the offscreen platform: what their grids show and what their commands do, and a picture of each.
#include <QAction>
#include <QCheckBox>
#include <QGroupBox>
#include <QLineEdit>
#include <QMenu>
#include <QTabWidget>
#include <QTest>

#include "calc/blocks/alarm_modifier.h"
#include "calc/blocks/qvfbdecl.h"
#include "calc/blocks/sfc_step.h"
#include "calc/exec/calc_registration.h"
#include "calc_forms_fixture.h"
#include "kolt/block/fbtypes.h"
#include "kolt/names/qvprjreg.h"
#include "ui/forms/calc/alarm_form.h"
#include "ui/forms/calc/calc_forms.h"
#include "ui/forms/calc/data_form.h"
#include "ui/forms/calc/sfc_form.h"
#include "ui/forms/detail_registry.h"
#include "ui/pel/tablistgrid.h"

namespace calc::testing {
namespace {

using namespace kolt;
using forms::TDataForm;
using peltest::U;

// The access code every field here is defined with; the grid shows it as the working-data (RW)
// access in row 0's access column.
constexpr uint8_t kFormsWork = 20;

TEST_F(CalcForms, DataFormShowsTheFieldsAndInsertsBeforeTheCurrentRow) {
  auto* d = AddData<TFBData>(a3, 1, "D", kDataContainerSub);
  Define(d, 1, "Speed", dtWord, kFormsWork);
  Define(d, 2, "Name", dtString, kFormsWork);
  Define(d, 3, "Ok", dtBoolean, kFormsWork);
  // Row 0's value column shows this number as "1450".
  d->Values[0] = 1450;
  // The props form is built with only the user interface, so it takes its block from the globals
  // Detail sets; Detail must come before the form.
  Detail(d);
  forms::TDataFormProps props(ui);
  props.resize(720, 420);
  TDataForm& form = *props.Fields();
  ASSERT_EQ(form.RowCount(), 3);
  EXPECT_EQ(form.CellText(0, TDataForm::cName), "Speed");
  EXPECT_EQ(form.CellText(0, TDataForm::cType), kDataTypeNames[dtWord]);
  EXPECT_EQ(form.CellText(0, TDataForm::cAccess), "Рабочие данные (RW)");
  EXPECT_EQ(form.CellText(0, TDataForm::cValue), "1450");
  // A container binds no fields, so its reference column stays hidden.
  EXPECT_FALSE(form.Grid().Columns()[TDataForm::cRef].Visible()) << "a container binds no fields";
  EXPECT_TRUE(form.AgrVis()->isVisibleTo(&form));

  // The popup handler is what sets each menu item's visibility, so it runs before the items are
  // checked and again after the access level changes.
  form.PopupMenuPopup();
  EXPECT_TRUE(form.Item(TDataForm::miInsert)->isVisible());
  EXPECT_EQ(U(form.Item(TDataForm::miMoveUp)->shortcut().toString()), "Ctrl+Up");
  EXPECT_FALSE(form.Item(TDataForm::miDoComutate)->isVisible());
  form.SetCurrentRow(1);
  // Insertion goes before the current row 1: the new field takes row 1, is named after the fourth
  // field, and "Name" moves down to row 2.
  form.InsertRow();
  ASSERT_EQ(form.RowCount(), 4);
  EXPECT_EQ(form.CellText(1, TDataForm::cName), "Field4");
  EXPECT_EQ(form.CellText(2, TDataForm::cName), "Name");

  // A blank in a field name raises this scripted error; SetCellText still answers true, but the
  // name stays "Field4".
  ui.Expect(pel::MsgKind::Error, "В имени поля не могут быть пробелы!");
  EXPECT_TRUE(form.SetCellText(1, TDataForm::cName, "a b"));
  EXPECT_EQ(form.CellText(1, TDataForm::cName), "Field4");

  props.show();
  Pump();
  peltest::SaveShot(props, "calc_data_form");

  // Running: read-only, no structural item.
  AccessLevel = 3;
  // AccessLevel 3 is the running state; the timer tick picks it up, and after it the name cell is
  // read-only and the popup hides the structural items.
  form.TimerTimer();
  EXPECT_FALSE(form.CellEditable(1, TDataForm::cName));
  form.PopupMenuPopup();
  EXPECT_FALSE(form.Item(TDataForm::miInsert)->isVisible());
  EXPECT_FALSE(form.Item(TDataForm::miMoveUp)->isVisible());
}

TEST_F(CalcForms, DataCalcFormHostsTheCalculatorAndTheVariables) {
  auto* p = AddData<TFBDataProc>(a3, 1, "P", kDataProcSub);
  Define(p, 1, "A", dtInteger, kFormsWork);
  Define(p, 2, "B", dtInteger, kFormsWork);
  // One kind byte per variable, in field order: the first shows as an input in row 0 and the
  // second as an output in row 1.
  p->Kinds = std::string("\x01\x02", 2);
  Detail(p);
  forms::TDataCalcForm form(ui);
  form.resize(720, 460);
  // Two pages, the calculator and the variables; the variables page adds the parameter-kind column
  // and hides the external-parameters column.
  ASSERT_EQ(form.Book()->count(), 2);
  EXPECT_EQ(U(form.Book()->tabText(0)), "Калькулятор");
  EXPECT_EQ(U(form.Book()->tabText(1)), "Переменные");
  forms::TDataSCVForm& data = *form.DataPage();
  EXPECT_TRUE(data.Grid().Columns()[forms::TDataSCVForm::cParamKind].Visible());
  EXPECT_FALSE(data.Grid().Columns()[forms::TDataSCVForm::cExtParams].Visible());
  EXPECT_EQ(data.CellText(0, TDataForm::cName), "A") << "the field editor's own columns stay";
  EXPECT_EQ(data.Grid().Columns()[TDataForm::cName].Caption, "Название");
  EXPECT_EQ(data.CellText(0, forms::TDataSCVForm::cParamKind), "Вход");
  EXPECT_EQ(data.CellText(1, forms::TDataSCVForm::cParamKind), "Выход");
  // The variables page is made current so that the picture shows it.
  form.Book()->setCurrentIndex(1);
  form.show();
  Pump();
  peltest::SaveShot(form, "calc_datacalc_form");
}

TEST_F(CalcForms, TheDeclarationsPagesFollowItsFlags) {
  auto* all = AddData<TFBDecl>(a3, 1, "Ext", kDeclarationSub);
  Define(all, 1, "In", dtInteger, kFormsWork);
  // Only the first declaration gets a parameter flag, so only its form's third page is the
  // settings page; the other's third page is the links page.
  all->SetParamFlag(1, true);
  auto* none = AddData<TFBDecl>(a3, 2, "Int", kDeclarationSub);
  Define(none, 1, "Kp", dtInteger, kFormsWork);
  Detail(all);
  {
    // Scoped so that the first form is destroyed before Detail points at the second declaration.
    forms::TDataCalcForm form(ui);
    ASSERT_EQ(form.Book()->count(), 3);
    EXPECT_EQ(U(form.Book()->tabText(2)), "Настройки");
  }
  Detail(none);
  forms::TDataCalcForm form(ui);
  ASSERT_EQ(form.Book()->count(), 3);
  EXPECT_EQ(U(form.Book()->tabText(2)), "Связи");
}

TEST_F(CalcForms, AlarmRowsAreReferencesFromThree) {
  // AddOn answers the base block type, so the result is cast to reach the modifier's Refs.
  auto* mod = static_cast<TFBAlm*>(AddOn(dev, a1, 21, "M", catCalculator, kAlarmModifierSub));
  Detail(mod);
  forms::TAlmForm form(ui);
  form.resize(560, 400);
  forms::TAlmRefForm& refs = *form.AlarmsPage();
  EXPECT_EQ(refs.Grid().ItemCount(), 0) << "a new modifier";
  // PickRef stands in for the reference picker: it writes a fixed reference and answers true, as
  // if the user had chosen it.
  refs.PickRef = [](uint32_t& ref, const TRefInfo&) {
    ref = PackRef(1, 1, TCalcBank::fMode);
    return true;
  };
  refs.AddRow();
  // Picking row 0 writes Refs[2]; the row shows the reference's text and the 1-based number "1".
  refs.PickRow(0);
  EXPECT_EQ(mod->Refs[2], PackRef(1, 1, TCalcBank::fMode));
  EXPECT_NE(refs.CellText(0, forms::TAlmRefForm::cRef).find("Mode"), std::string::npos)
      << refs.CellText(0, forms::TAlmRefForm::cRef);
  EXPECT_EQ(refs.CellText(0, forms::TAlmRefForm::cN), "1");
  refs.PickRef = [](uint32_t& ref, const TRefInfo&) {
    ref = PackRef(1, 7, 0);  // A1.SV
    return true;
  };
  // The same PickRef hook serves the vector pickers; vector 1 writes Refs[0].
  refs.PickVector(1);
  EXPECT_NE(U(refs.Vector(1)->text()).find("SV"), std::string::npos);
  // Delete on the vector's edit clears Refs[0], and the edit falls back to the device's text for
  // reference 0.
  QTest::keyClick(refs.Vector(1), Qt::Key_Delete);
  EXPECT_EQ(mod->Refs[0], 0u);
  EXPECT_EQ(U(refs.Vector(1)->text()), U(QString::fromStdString(dev->RefToText(0))));
  form.Book()->setCurrentIndex(1);
  form.show();
  Pump();
  peltest::SaveShot(form, "calc_alarm_form");
}

TEST_F(CalcForms, SfcFormShowsTheConditionsAndRefusesMisplacedKinds) {
  auto* s = static_cast<TFBSfc*>(AddOn(dev, a3, 1, "S1", catSfcStep, kSfcStepSub));
  s->SetNRefs(2);
  AddOn(dev, a3, 2, "S2", catSfcStep, kSfcStepSub)->SetNRefs(2);
  // InitRefs runs after both steps exist, so the first step's grid can resolve targets among the
  // steps.
  prj.InitRefs();
  Detail(s);
  forms::TSFCProps props(ui);
  props.resize(720, 520);
  forms::TSFCForm& form = *props.Step();
  ASSERT_EQ(form.Grid().ItemCount(), 2);
  EXPECT_EQ(form.CellText(0, forms::TSFCForm::cMode), "Откат");
  EXPECT_EQ(form.CellText(1, forms::TSFCForm::cStep), "<None>");
  form.AddRow();
  ASSERT_EQ(form.Grid().ItemCount(), 3);
  // The second condition's mode cannot be edited, and setting the first condition to "else" raises
  // this warning because it is not last: SetCellText answers true yet Cond(1), the first row,
  // stays a rollback.
  ui.Expect(pel::MsgKind::Warning, "Условие <иначе> должно быть последним условием");
  EXPECT_FALSE(form.CellEditable(1, forms::TSFCForm::cMode));
  EXPECT_TRUE(form.SetCellText(0, forms::TSFCForm::cMode, "Иначе"));
  EXPECT_EQ(s->Cond(1).Kind, ckRollback);
  // A block in another aggregate: the form refuses it with the warning below and the target stays
  // "<None>".
  form.PickRef = [](uint32_t& ref, const TRefInfo&) {
    ref = PackRef(1, 1, 0);  // another aggregate's block
    return true;
  };
  ui.Expect(pel::MsgKind::Warning, "Можно выбрать шаг только в своём агрегате.");
  form.PickTarget(1);
  EXPECT_EQ(form.CellText(1, forms::TSFCForm::cStep), "<None>");
  // The typed name matches "S2" regardless of case, and the cell then shows the step's own
  // spelling.
  EXPECT_TRUE(form.SetCellText(1, forms::TSFCForm::cStep, "s2"));
  EXPECT_EQ(form.CellText(1, forms::TSFCForm::cStep), "S2");
  EXPECT_TRUE(form.SetCellText(2, forms::TSFCForm::cCalc, "SB.BoolVal"));
  // The condition editor: "Иначе" on the last condition clears its text.
  form.RunStepForm = [](forms::TOneStepForm& f) { f.ModeClick(ckElse); };
  // Row 2 is Cond(3): choosing else on the last condition sets its kind, clears its condition text
  // and sets goNever.
  form.EditCondition(2);
  EXPECT_EQ(s->Cond(3).Kind, ckElse);
  EXPECT_TRUE(s->Cond(3).Calc.Text.empty());
  EXPECT_EQ(s->Cond(3).GoOn, goNever);
  props.show();
  Pump();
  // Column widths are settled only after the shown form has processed its events, hence the
  // pumping before the width check.
  Pump();
  const auto& cols = form.Grid().Columns();
  EXPECT_GT(cols[forms::TSFCForm::cCalc].Width(), 200) << "the condition takes the rest of the width";
  peltest::SaveShot(props, "calc_sfc_form");
}

TEST_F(CalcForms, TheFormsAttachToTheCatalogueRows) {
  // The catalogue is reset and registered again so that RegisterCalcForms attaches its forms to
  // this run's rows; a data container, the program and the analogue block each find a detail form.
  ResetCatalogueForTests();
  RegisterCalcCatalogue();
  EXPECT_TRUE(forms::RegisterCalcForms());
  auto* d = AddData<TFBData>(a3, 1, "D", kDataContainerSub);
  EXPECT_NE(forms::FindDetailForm(d), nullptr);
  EXPECT_NE(forms::FindDetailForm(program), nullptr);
  EXPECT_NE(forms::FindDetailForm(analog), nullptr);
}

}  // namespace
}  // namespace calc::testing
