/*
 * Registers a factory for the catController catalogue row that creates a TDeviceForm, and returns
 * RegisterDetailForm's result.
 */
#include "ui/forms/device/device_forms.h"

#include "kolt/block/fbtypes.h"
#include "ui/forms/detail_registry.h"
#include "ui/forms/device/device_form.h"

namespace forms {

bool RegisterDeviceForms() {
  return RegisterDetailForm(kolt::catController, 0, 0,
                            [](pel::UiServices& ui) { return new TDeviceForm(ui); });
}

}  // namespace forms
