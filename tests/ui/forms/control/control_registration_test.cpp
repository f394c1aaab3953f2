// The control forms are attached to the catalogue rows of their types.
#include "blocks/control/control_registration.h"
#include "blocks/control/apoint.h"
#include "blocks/control/dpoint.h"
#include "blocks/control/iservo.h"
#include "blocks/control/ivc.h"
#include "blocks/control/ivci.h"
#include "blocks/control/motor.h"
#include "blocks/control/pls.h"
#include "control_fixture.h"
#include "kolt/names/qvprjreg.h"
#include "ui/forms/control/control_forms.h"
#include "ui/forms/control/ulu_props.h"
#include "ui/forms/detail_registry.h"

namespace propstest {
namespace {

// TearDown empties the catalogue, so later tests do not see the rows registered here.
class ControlRegistration : public ControlForms {
protected:
  void TearDown() override {
    ResetCatalogueForTests();
    ControlForms::TearDown();
  }
};

// With no catalogue rows, RegisterControlForms reports failure. Once the control catalogue is
// registered, both the control forms and the server forms attach.
TEST_F(ControlRegistration, EveryFormFindsItsRow) {
  ResetCatalogueForTests();
  ASSERT_FALSE(forms::RegisterControlForms()) << "no rows yet";
  ResetCatalogueForTests();
  blocks::RegisterControlCatalogue();
  ASSERT_TRUE(forms::RegisterControlForms());
  ASSERT_TRUE(forms::RegisterServerControlForms());
  // Six blocks with forms are placed at positions 3 to 8; the analog and discrete points are given
  // their own base categories.
  TFB* blocksWithForms[] = {
      AddControl<blocks::TMotor>(3, "M1", blocks::kMotorSub),
      AddControl<blocks::TIVC>(4, "V1", blocks::kIvcSub),
      AddControl<blocks::TIvcI>(5, "I1", blocks::kIvcISub),
      AddControl<blocks::TIServo>(6, "S1", blocks::kIServoSub),
      AddControl<blocks::TIAPoint>(7, "A1", blocks::kIAPointSub, catAnalog),
      AddControl<blocks::TPls>(8, "P1", blocks::kPlsSub, catDiscrete),
  };
  // Each of them finds a form, while the fixture's B1 (cell) has none.
  for (TFB* fb : blocksWithForms) EXPECT_NE(forms::FindDetailForm(fb), nullptr) << fb->Name;
  EXPECT_EQ(forms::FindDetailForm(cell), nullptr);
  // Opening one through the registry makes the registered form.
  Detail(blocksWithForms[0]);
  std::unique_ptr<QDialog> form(forms::FindDetailForm(blocksWithForms[0])->Create(ui));
  EXPECT_NE(dynamic_cast<forms::TMotorProps*>(form.get()), nullptr);
}

}  // namespace
}  // namespace propstest
