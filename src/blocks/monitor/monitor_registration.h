// Registration of the monitor block family (the list, table and archive monitors of programs without a
// console) with the block-type registry; reads the archive budget MonitorArchiveMB (megabytes, default
// 64) under the current user's "Software\Harnit\QV". Once at start-up, after kolt::StartKernel.
#pragma once

namespace blocks {

void RegisterMonitorBlocks();
// The designer's catalogue rows of the three monitors.
void RegisterMonitorCatalogue();

}  // namespace blocks
