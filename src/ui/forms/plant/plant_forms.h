// The plant family's detail windows, attached to the catalogue rows of their types.
#pragma once

namespace forms {

// After the catalogue is filled (the plant rows among it): the tech card's and the mechanism's forms.
// False when a row was missing.
bool RegisterPlantForms();

}  // namespace forms
