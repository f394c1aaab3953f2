// The data container and the data calculators' part of the calculator library's start-up: their block
// types, routine 45 with the data procedures' lookup hooks, and the library-loading hook of the
// parametrized data calculators. Called by RegisterCalcTypes.
#pragma once

namespace calc {

void RegisterDataCalcTypes();

}  // namespace calc
