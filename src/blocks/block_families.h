// The block types of the programs: the kernel's, the calculators' and every block family of this
// library, in the start-up order they need. The server program registers through here, and so do the
// fuzz targets that load projects, so that a family added here is run and fuzzed alike.
#pragma once

namespace blocks {

// Every block family of this library: control, ports (with the link family), monitors, DataLink, data,
// the input/output dispatchers and the plant family.
void RegisterBlockFamilies();

// kolt::StartKernel, then calc::StartCalculators around RegisterBlockFamilies. Once per process: a
// later call does nothing, as the registry takes every type only once.
void StartBlockTypes();

}  // namespace blocks
