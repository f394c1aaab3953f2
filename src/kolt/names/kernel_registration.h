// Start-up of the kernel: what every program calls once, in this order, before it registers the
// block families and loads a project.
#pragma once

namespace kolt {

// Installs the real time base, selects the main project and registers the kernel's own block types
// and routine-table entries: controller, aggregate, vector storage entry, extender hooks, the UDP and
// Velta ports.
void StartKernel();
// The registration part alone, for programs and tests that install their own time base first.
void RegisterKernelTypes();

}  // namespace kolt
