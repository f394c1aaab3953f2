// The control family's detail windows, attached to the catalogue rows of their types.
#pragma once

namespace forms {

// After the catalogue is filled (the control rows among it): the ULU, valve, analogue point, servo,
// pulse generator and discrete point forms. False when a row was missing.
bool RegisterControlForms();

// The forms the server window attaches: the ULU and valve forms and the discrete-point and
// pulse-generator pages. False when a row was missing.
bool RegisterServerControlForms();

}  // namespace forms
