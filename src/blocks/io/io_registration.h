// Registration of the input/output dispatcher family: the module dispatcher on a serial line 10.1, the
// ISA board dispatchers 10.2-10.8, the rack dispatchers 10.10-10.12 and the dispatcher imitator 10.13.
// The programs call RegisterIOBlocks once at start-up, after kolt::StartKernel and before a project is
// loaded; the designer's catalogue also calls RegisterIOCatalogue (after its palette categories).
#pragma once

namespace blocks {

void RegisterIOBlocks();
// Their entries in the designer's catalogue (no property form: the user interface attaches it).
void RegisterIOCatalogue();

}  // namespace blocks
