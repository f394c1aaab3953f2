// Registration of the OPC block family. The programs call RegisterOpcBlocks once at start-up (through
// the block families); the designer's catalogue calls RegisterOpcCatalogue after the palette categories.
#pragma once

namespace blocks {

// The run-time types: parameters block 14.27, read 18.14, write 18.15, reference-write 18.19.
void RegisterOpcBlocks();
// Palette category 104 "&Специальные\&OPC" and the four catalogue entries (no property form: the user
// interface attaches it).
void RegisterOpcCatalogue();

constexpr int kPaletteOpc = 104;

}  // namespace blocks
