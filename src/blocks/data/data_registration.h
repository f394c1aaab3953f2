// Registration of the data family: the universal, reference and set vectors, the SQL writer and the
// file-driven simulator. The programs call RegisterDataBlocks once at start-up, after
// kolt::StartKernel and before a project is loaded; the designer's catalogue takes
// RegisterDataCatalogue. (The calculator library's data blocks register through
// calc::RegisterDataCalcTypes.)
#pragma once

namespace blocks {

// The run-time types: vectors 21.1, 21.3, 21.4; SQL writer 14.9; file simulator 14.29.
void RegisterDataBlocks();
// Their entries in the designer's catalogue (no property form: the user interface attaches it).
void RegisterDataCatalogue();

}  // namespace blocks
