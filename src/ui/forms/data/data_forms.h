// The data family's detail windows, attached to the catalogue rows of the vectors and the SQL writer.
#pragma once

namespace forms {

// After the catalogue is filled; false when it lacks one of the four rows.
bool RegisterDataForms();

}  // namespace forms
