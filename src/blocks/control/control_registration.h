// Registration of the control block family with the block-type registry. The programs call it once at
// start-up, after kolt::StartKernel and before a project is loaded.
#pragma once

namespace blocks {

// Motor, Mtr2 and Mtr3.
void RegisterControlBlocks();

}  // namespace blocks
