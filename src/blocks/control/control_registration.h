// Registration of the control block family with the block-type registry. The programs call it once at
// start-up, after kolt::StartKernel and before a project is loaded.
#pragma once

namespace blocks {

// Motor, Mtr2, Mtr3, the gate valve (also under its second number 1.19) and the pulse generator.
void RegisterControlBlocks();

}  // namespace blocks
