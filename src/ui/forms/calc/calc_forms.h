// The calculator family's detail windows, attached to the catalogue rows of their types.
#pragma once

namespace forms {

// After the catalogue is filled: the data containers' field editor, the calculator forms, the data
// calculators', the alarm modifier's and the SFC step's. False when a row was missing.
bool RegisterCalcForms();

}  // namespace forms
