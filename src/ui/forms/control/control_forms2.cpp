/*
 * Registers the control family's grid and list forms with the detail registry, one factory per
 * catalogue row given by category and subtype. Each factory builds a new form from the UI services
 * when that row's detail window opens.
 */
#include "ui/forms/control/control_forms2.h"

#include "blocks/control/buzz.h"
#include "blocks/control/common_menu.h"
#include "blocks/control/group_mode.h"
#include "blocks/control/marsh_tab.h"
#include "blocks/control/pid.h"
#include "blocks/control/sfc_block.h"
#include "blocks/control/shifts.h"
#include "blocks/control/value_copier.h"
#include "kolt/block/fbtypes.h"
#include "ui/forms/control/buzz_form.h"
#include "ui/forms/control/common_menu_form.h"
#include "ui/forms/control/copy_form.h"
#include "ui/forms/control/ilor_form.h"
#include "ui/forms/control/marsh_tab_form.h"
#include "ui/forms/control/pid_form.h"
#include "ui/forms/control/sfc_agr_form.h"
#include "ui/forms/control/shifts_form.h"
#include "ui/forms/detail_registry.h"

namespace forms {

bool RegisterControlForms2() {
  bool all = true;
  // RegisterDetailForm runs before the `&&`, so a failed registration never stops later rows from
  // being tried. `all` only records whether any of them failed.
  auto reg = [&all](uint16_t base, uint16_t sub, DetailFormFactory f) {
    all = RegisterDetailForm(base, sub, 0, std::move(f)) && all;
  };
  reg(kolt::catLowerLevel, blocks::kPidSub, [](pel::UiServices& ui) { return new TPidForm(ui); });
  // OR and AND share one form class, TBuzzForm, under the calculator category.
  for (uint16_t sub : {blocks::kOrSub, blocks::kAndSub})
    reg(kolt::catCalculator, sub, [](pel::UiServices& ui) { return new TBuzzForm(ui); });
  reg(kolt::catCalculator, blocks::kGroupModeSub, [](pel::UiServices& ui) { return new TILORForm(ui); });
  reg(kolt::catOperatorUi, blocks::kCommonMenuSub,
      [](pel::UiServices& ui) { return new TFormCommonMenuProp(ui); });
  reg(kolt::catSfcStep, blocks::kSfcBlockSub, [](pel::UiServices& ui) { return new TSFCAgrForm(ui); });
  reg(kolt::catLowerLevel, blocks::kMarshTabSub, [](pel::UiServices& ui) { return new TMarshTabForm(ui); });
  reg(kolt::catMiddleLevel, blocks::kCopySub, [](pel::UiServices& ui) { return new TCopyForm(ui); });
  reg(kolt::catMiddleLevel, blocks::kICopySub, [](pel::UiServices& ui) { return new TICopyForm(ui); });
  reg(kolt::catMiddleLevel, blocks::kShiftSub, [](pel::UiServices& ui) { return new TShiftsForm(ui); });
  return all;
}

}  // namespace forms
