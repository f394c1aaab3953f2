#include "ui/forms/ports/ports_forms.h"

#include "kolt/block/fbtypes.h"
#include "kolt/names/qvprjreg.h"
#include "ui/forms/detail_registry.h"
#include "ui/forms/ports/port_form.h"

namespace forms {

bool RegisterPortForms() {
  // Collected first: attaching changes no entry's key, but the list is the registry's own.
  std::vector<kolt::TFBTypeEntry> ports;
  for (const kolt::TFBTypeEntry* e : kolt::FBTypeCatalogue())
    if (e->BaseType == kolt::catPort) ports.push_back(*e);
  bool all = !ports.empty();
  for (const kolt::TFBTypeEntry& e : ports)
    all = RegisterDetailForm(e.BaseType, e.SubType, e.Modifier,
                             [](pel::UiServices& ui) { return new TPortForm(ui); }) &&
          all;
  return all;
}

}  // namespace forms
