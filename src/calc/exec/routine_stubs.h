// Trap stubs: how linked calculator code reaches the C++ executors of the routine table. Each executor
// entry gets a stub (its bytes and the call it serves: routine_call.h) in the guest's code pages, its
// trap registered with the emulated CPU; the native back end then makes its thunks for the same
// routines.
#pragma once

#include "calc/exec/routine_call.h"

namespace kolt {
struct TSTProcDesc;
}

namespace calc {

// The calling convention's check of a registration (the registry's convention hook): refuses, as an
// assertion, a parameter list that cannot be placed.
void CheckCallingConvention(const kolt::TSTProcDesc& desc);
// Installs the check above into the registry; before any routine registers.
void InstallCallingConvention();

// Generates and registers a stub for every executor of the routine table that has none yet, points
// the linker at the table, and has the native thunks made for them. Call after all routines
// registered; calling again attaches only new ones.
void AttachRoutineStubs();

}  // namespace calc
