/*
 * Attaches the tech card's form and the mechanism's form to their catalogue rows. Each row gets a
 * factory lambda that builds its form from the UiServices it is given.
 */
#include "ui/forms/plant/plant_forms.h"

#include "blocks/plant/slurry/mech_st.h"
#include "blocks/plant/slurry/tech_card.h"
#include "ui/forms/detail_registry.h"
#include "ui/forms/plant/mech_st_prop.h"
#include "ui/forms/plant/tech_card_props.h"

namespace forms {

bool RegisterPlantForms() {
  // Each registration runs even after an earlier one fails, because the call stands before "&&
  // all". The result is true only when both rows were found.
  bool all = RegisterDetailForm(blocks::kTechCardBase, blocks::kTechCardSub, 0,
                                [](pel::UiServices& ui) { return new TTechCardProps(ui); });
  all = RegisterDetailForm(blocks::kMechStBase, blocks::kMechStSub, 0,
                           [](pel::UiServices& ui) { return new TMechStProp(ui); }) &&
        all;
  return all;
}

}  // namespace forms
