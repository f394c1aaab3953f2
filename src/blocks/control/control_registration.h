// Registration of the control block family with the block-type registry. The programs call it once at
// start-up, after kolt::StartKernel and before a project is loaded.
#pragma once

namespace blocks {

// The run-time types: the ULUs (motors, gate valve, also under its second number 1.19, switch-over,
// calculator and SFC ULUs, regulating valve), the valve imitator and its limits, the servo, the PID
// controllers, the pulse generator, the operator-interface blocks, the analogue and discrete points,
// the sensor simulator, OR, AND and group mode, the vector logic, counters and timers, the table,
// technological, basket and designed aggregates, the architecture without a lower level and the SFC
// manager block.
void RegisterControlBlocks();
// The family's entries in the designer's catalogue (no property form: the user interface attaches it),
// each once.
void RegisterControlCatalogue();

}  // namespace blocks
