// The control family's grid and list forms (work shifts, PID pairs, the common menu, OR/AND, group
// mode, the SFC manager, the route table, the copiers), attached to the catalogue rows of their types.
#pragma once

namespace forms {

// After the catalogue is filled; false when a row was missing.
bool RegisterControlForms2();

}  // namespace forms
