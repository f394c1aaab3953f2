// Each form of the set attaches to its type's catalogue row, and the factory makes that form for the
// block being shown.
#include <typeinfo>

#include "blocks/control/buzz.h"
#include "blocks/control/common_menu.h"
#include "blocks/control/group_mode.h"
#include "blocks/control/marsh_tab.h"
#include "blocks/control/pid.h"
#include "blocks/control/sfc_block.h"
#include "blocks/control/value_copier.h"
#include "ui/forms/control/buzz_form.h"
#include "ui/forms/control/common_menu_form.h"
#include "ui/forms/control/control2_fixture.h"
#include "ui/forms/control/control_forms2.h"
#include "ui/forms/control/copy_form.h"
#include "ui/forms/control/ilor_form.h"
#include "ui/forms/control/marsh_tab_form.h"
#include "ui/forms/control/pid_form.h"
#include "ui/forms/control/sfc_agr_form.h"
#include "ui/forms/control/shifts_form.h"
#include "ui/forms/detail_registry.h"

namespace propstest {
namespace {

// For each type triple, a block is placed in a fresh aggregate A2 (X1..X10 at positions 1..10).
// The registry is asked for its form class, and the form that class creates is checked by its
// dynamic type.
TEST_F(ControlForms2, EachFormAttachesToItsRowAndIsMadeForTheBlock) {
  struct Case {
    uint16_t base, sub;
    const std::type_info& form;
  };
  const Case cases[] = {
      {kolt::catMiddleLevel, blocks::kShiftSub, typeid(forms::TShiftsForm)},
      {kolt::catOperatorUi, blocks::kCommonMenuSub, typeid(forms::TFormCommonMenuProp)},
      {kolt::catCalculator, blocks::kOrSub, typeid(forms::TBuzzForm)},
      {kolt::catCalculator, blocks::kAndSub, typeid(forms::TBuzzForm)},
      {kolt::catCalculator, blocks::kGroupModeSub, typeid(forms::TILORForm)},
      {kolt::catSfcStep, blocks::kSfcBlockSub, typeid(forms::TSFCAgrForm)},
      {kolt::catLowerLevel, blocks::kMarshTabSub, typeid(forms::TMarshTabForm)},
      {kolt::catMiddleLevel, blocks::kCopySub, typeid(forms::TCopyForm)},
      {kolt::catMiddleLevel, blocks::kICopySub, typeid(forms::TICopyForm)},
      {kolt::catLowerLevel, blocks::kPidSub, typeid(forms::TPidForm)},
  };
  // The catalogue rows are filled before the forms are registered; the forms attach to those rows,
  // and registration reports success.
  FillControlCatalogue();
  ASSERT_TRUE(forms::RegisterControlForms2());
  kolt::TAgr* a2 = build.Agr(dev, 2, "A2", 12);
  int pos = 0;
  for (const Case& c : cases) {
    const std::string name = "X" + std::to_string(++pos);
    kolt::TFB* fb = AddCtl<kolt::TFB>(pos, name.c_str(), c.base, c.sub, a2);
    const forms::DetailFormClass* cls = forms::FindDetailForm(fb);
    ASSERT_NE(cls, nullptr) << c.base << "." << c.sub;
    // The block is made the detail block before Create, so each form opens on the block just
    // placed.
    Detail(fb);
    std::unique_ptr<QDialog> made(cls->Create(ui));
    // typeid on the dereferenced pointer gives the dynamic type. OR and AND share TBuzzForm, while
    // Copy and ICopy get different forms.
    EXPECT_EQ(typeid(*made), c.form) << c.base << "." << c.sub;
  }
}

}  // namespace
}  // namespace propstest
