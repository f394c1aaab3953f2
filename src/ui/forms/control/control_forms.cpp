#include "ui/forms/control/control_forms.h"

#include "ui/forms/detail_registry.h"

namespace forms {

bool RegisterControlForms() {
  bool all = true;
  return all;
}

bool RegisterServerControlForms() {
  bool all = true;
  return all;
}

}  // namespace forms
