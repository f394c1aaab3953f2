// The calculator library's start-up, which every program calls once after the kernel's (StartKernel or
// RegisterKernelTypes) and before any routine library registers: the calling convention's check of
// routine registrations, the run-time string routines, the names of the lower level's run-time
// routines, the calculator block types and the one project compiler. Once every routine has
// registered, the program attaches their trap stubs (AttachRoutineStubs, routine_stubs.h).
#pragma once

namespace calc {

void RegisterCalcTypes();
// The designer catalogue's rows of the calculator family's types (no form: the user interface attaches
// them). After the palette categories; start-up only.
void RegisterCalcCatalogue();

}  // namespace calc
