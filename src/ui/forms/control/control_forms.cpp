/*
 * Registers the control blocks' detail forms by base category and subtype, each as a factory that
 * builds its form for the UI services. The server gets only the linked set. The designer gets that
 * set, RegisterControlForms2's set, the analogue point form and the servo form. Each function
 * answers true only when every registration succeeded.
 */
#include "ui/forms/control/control_forms.h"

#include "blocks/control/abp.h"
#include "blocks/control/apoint.h"
#include "blocks/control/calculu.h"
#include "blocks/control/dpoint.h"
#include "blocks/control/iservo.h"
#include "blocks/control/ivc.h"
#include "blocks/control/ivci.h"
#include "blocks/control/motor.h"
#include "blocks/control/pls.h"
#include "blocks/control/vlv2.h"
#include "kolt/block/fbtypes.h"
#include "ui/forms/control/apoint_form.h"
#include "ui/forms/control/control_forms2.h"
#include "ui/forms/control/point_props.h"
#include "ui/forms/control/servo_form.h"
#include "ui/forms/control/ulu_props.h"
#include "ui/forms/control/valve_props.h"
#include "ui/forms/detail_registry.h"

namespace forms {

namespace {

// The forms the server links as well as the designer.
bool RegisterLinkedForms() {
  bool all = true;
  auto reg = [&all](uint16_t base, uint16_t sub, DetailFormFactory f) {
    // The call comes before && all, so a failed registration never short-circuits the ones after
    // it.
    all = RegisterDetailForm(base, sub, 0, std::move(f)) && all;
  };
  const uint16_t ulu = kolt::catLowerLevel;
  reg(ulu, blocks::kCalcUluSub, [](pel::UiServices& ui) { return new TCalcUluProps(ui); });
  reg(ulu, blocks::kMotorSub, [](pel::UiServices& ui) { return new TMotorProps(ui); });
  reg(ulu, blocks::kVlv2Sub, [](pel::UiServices& ui) { return new TVLV2Props(ui); });
  reg(ulu, blocks::kAbpSub, [](pel::UiServices& ui) { return new TABPProps(ui); });
  // Both motor subtypes share one form class, told apart by its second argument.
  reg(ulu, blocks::kMtr2Sub, [](pel::UiServices& ui) { return new TMtr2Props(ui, false); });
  reg(ulu, blocks::kMtr3Sub, [](pel::UiServices& ui) { return new TMtr2Props(ui, true); });
  reg(ulu, blocks::kIvcSub, [](pel::UiServices& ui) { return new TIVCProps(ui); });
  reg(ulu, blocks::kIvcISub, [](pel::UiServices& ui) { return new TIvcImitProps(ui); });
  reg(kolt::catDiscrete, blocks::kPlsSub, [](pel::UiServices& ui) { return new TPlsProps(ui); });
  reg(kolt::catDiscrete, blocks::kDPointSub, [](pel::UiServices& ui) { return new TDPointProps(ui); });
  return all;
}

}  // namespace

bool RegisterControlForms() {
  // Each registration runs first and is then combined with the running result, so a failure does
  // not skip the rest.
  bool all = RegisterLinkedForms();
  all = RegisterControlForms2() && all;
  all = RegisterDetailForm(kolt::catAnalog, blocks::kIAPointSub, 0,
                           [](pel::UiServices& ui) { return new TIAPointForm(ui); }) &&
        all;
  all = RegisterDetailForm(kolt::catLowerLevel, blocks::kIServoSub, 0,
                           [](pel::UiServices& ui) { return new TIServoForm(ui); }) &&
        all;
  return all;
}

// The server registers the linked forms only, leaving out the designer-only ones.
bool RegisterServerControlForms() { return RegisterLinkedForms(); }

}  // namespace forms
