/*
 * Registers a detail-window factory for each type pair of the calculator family, keyed by base
 * type and subtype. TCalcFormProps is the single-page window shared by the plain calculators and
 * the architecture calculator.
 */
#include "ui/forms/calc/calc_forms.h"

#include <QVBoxLayout>

#include "calc/blocks/alarm_modifier.h"
#include "calc/blocks/calc_blocks.h"
#include "calc/blocks/calc_template.h"
#include "calc/blocks/data_procedure.h"
#include "calc/blocks/qvfbdecl.h"
#include "calc/blocks/sfc_step.h"
#include "kolt/block/fb.h"
#include "kolt/block/fbtypes.h"
#include "ui/forms/calc/alarm_form.h"
#include "ui/forms/calc/calc_props.h"
#include "ui/forms/calc/data_form.h"
#include "ui/forms/calc/sfc_form.h"
#include "ui/forms/detail_registry.h"

namespace forms {

namespace {

// The calculators of category 5 and 19.3: the calculator form on the one page.
class TCalcFormProps : public TFbProps {
public:
  explicit TCalcFormProps(pel::UiServices& ui) : TFbProps(ui, PageBit(pgTunings)) {
    setWindowTitle("Калькулятор");
    // Only the analog calculator subtype of the calculator category gets TACVForm. The other
    // calculators, the architecture one included, get TDCVForm, which loads the block only when
    // its frame holds no calculator yet.
    if (FWorkFB->BaseType == kolt::catCalculator && FWorkFB->SubType == calc::kAnalogCalcSub) {
      form_ = new TACVForm(ui, FWorkFB);
    } else {
      auto* dcv = new TDCVForm(ui);
      if (!dcv->Frame()->Calc()) dcv->LoadFB(FWorkFB);
      form_ = dcv;
    }
    EmbedFormInSheet(Sheet(pgTunings), form_);
  }
  ~TCalcFormProps() override { delete form_; }

private:
  QWidget* form_ = nullptr;
};

}  // namespace

bool RegisterCalcForms() {
  bool all = true;
  auto reg = [&all](uint16_t base, uint16_t sub, DetailFormFactory f) {
    // The call is evaluated before all, so one failed registration does not skip the remaining
    // ones; all stays false from then on.
    all = RegisterDetailForm(base, sub, 0, std::move(f)) && all;
  };
  reg(kolt::catData, calc::kDataContainerSub, [](pel::UiServices& ui) { return new TDataFormProps(ui); });
  // Five data subtypes share TDataCalcForm.
  for (uint16_t sub : {calc::kDataCalcSub, calc::kDataProcSub, calc::kTemplateSub, calc::kInstanceSub,
                       calc::kDeclarationSub})
    reg(kolt::catData, sub, [](pel::UiServices& ui) { return new TDataCalcForm(ui); });
  for (uint16_t sub : {calc::kLogicalCalcSub, calc::kAnalogCalcSub, calc::kMultiLineCalcSub})
    reg(kolt::catCalculator, sub, [](pel::UiServices& ui) { return new TCalcFormProps(ui); });
  reg(kolt::catArchitecture, calc::kArchitectureCalcSub,
      [](pel::UiServices& ui) { return new TCalcFormProps(ui); });
  reg(kolt::catCalculator, calc::kAlarmModifierSub, [](pel::UiServices& ui) { return new TAlmForm(ui); });
  reg(kolt::catSfcStep, calc::kSfcStepSub, [](pel::UiServices& ui) { return new TSFCProps(ui); });
  return all;
}

}  // namespace forms
