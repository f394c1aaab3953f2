// The designer's catalogue rows of the kernel's own block types: controller, aggregate, the four
// channel boards, the UDP and Velta ports. Called by the catalogue's start-up after the categories.
#pragma once

namespace kolt {

void RegisterKernelCatalogue();

}  // namespace kolt
