// The control family's grid and list forms on the offscreen platform: the forms' project (controller
// K1, aggregate A1) with the control block types registered, in the designer at the designer's level.
#pragma once

#include <mutex>

#include "blocks/control/control_registration.h"
#include "blocks/control/shifts.h"
#include "calc/blocks/sfc_step.h"
#include "calc/exec/calc_registration.h"
#include "kolt/block/qvfbutil.h"
#include "kolt/manualtime.h"
#include "kolt/names/qvprjreg.h"
#include "ui/forms/forms_fixture.h"
#include "vante/datetime.h"

namespace propstest {

// Once per process, unless another fixture of the binary registered the family first.
inline void RegisterControlTypesOnce() {
  static std::once_flag once;
  std::call_once(once, [] {
    if (!kolt::FindFbClass(kolt::catMiddleLevel, blocks::kShiftSub, 0)) blocks::RegisterControlBlocks();
    // The SFC steps that the SFC manager's form chooses.
    if (!kolt::FindFbClass(kolt::catSfcStep, calc::kSfcStepSub, 0)) calc::RegisterCalcTypes();
  });
}

class ControlForms2 : public FormsFixture {
protected:
  void SetUp() override {
    RegisterControlTypesOnce();
    FormsFixture::SetUp();
  }
  // A block of a registered control type at position pos of A1 (or of `in`).
  template <class T>
  T* AddCtl(int pos, const char* name, uint16_t base, uint16_t sub, TAgr* in = nullptr) {
    TAgr* a = in ? in : agr;
    return build.Block<T>(prj.Devices[a->DevIndex], a->AgrIndex, pos, name, sub, base);
  }
  // The control family's catalogue rows, filled afresh.
  static void FillControlCatalogue() {
    kolt::ResetCatalogueForTests();
    kolt_rec::ManualTime::Install(vante::EncodeDate(2026, 12, 13) + vante::EncodeTime(10, 0, 0, 0));
    blocks::RegisterControlCatalogue();
  }
};

}  // namespace propstest
