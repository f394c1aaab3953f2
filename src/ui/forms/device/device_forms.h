// The controller's detail window, attached to the controller's catalogue row.
#pragma once

namespace forms {

// After the catalogue is filled; false when it holds no controller row.
bool RegisterDeviceForms();

}  // namespace forms
