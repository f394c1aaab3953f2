// Registration of the DataLink family: the readers, the writers and their configurator.
#pragma once

namespace blocks {

// The palette category of the family: "&Архитектура\&DataLink".
constexpr int kPaletteDataLink = 14;

// The run-time types: configurator 14.19, writer 18.16, reader 18.17, writer by references 18.18,
// reader by reference 18.22.
void RegisterDataLinkBlocks();
// Their entries in the designer's catalogue (no forms: the user interface attaches them).
void RegisterDataLinkCatalogue();

}  // namespace blocks
