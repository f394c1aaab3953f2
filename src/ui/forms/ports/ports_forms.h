// The port family's detail window, attached to the catalogue rows of every port type.
#pragma once

namespace forms {

// After the catalogue is filled: the port form for every type of category 13 the catalogue holds,
// the kernel's UDP and shared-memory ports included. False when the catalogue holds none.
bool RegisterPortForms();

}  // namespace forms
