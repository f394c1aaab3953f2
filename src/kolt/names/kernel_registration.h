// Start-up of the kernel: what every program calls once, in this order, before it registers the
// block families and loads a project; and its counterpart for tests, the reset of the kernel's state.
#pragma once

namespace kolt {

// Installs the real time base, seeds the random source, selects the main project and registers the
// kernel's own block types and routine-table entries: controller, aggregate, vector storage entry,
// extender hooks, the UDP and Velta ports, the four channel boards.
void StartKernel();
// The registration part alone, for programs and tests that install their own time base first.
void RegisterKernelTypes();

// Registries ResetKernelState empties on request. Tests that register their types, routines or
// catalogue entries once per process keep them.
enum KernelRegistries : unsigned {
  kKeepRegistries = 0,
  kResetCatalogue = 1u << 0,   // catalogue entries, palette categories and their group map
  kResetProcedures = 1u << 1,  // the routine table, the routine descriptors and their hooks
};

// Puts the kernel's process-wide state back as a fresh process has it, for tests: the self-check's
// controller freed, no tick source (the asserting stubs) in real time, the system wall clock, no current
// project or block on this thread, every kernel hook empty, the tags-notify list empty, the program
// kind, access level, run and simulation switches and the scan's cycle state at their start values.
// Block types stay registered; the registries named in `registries` are emptied.
void ResetKernelState(unsigned registries = kKeepRegistries);

}  // namespace kolt
