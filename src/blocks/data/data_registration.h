// Registration of the data family: the universal, reference and set vectors, the SQL writer, the
// file-driven simulator, the data commutator and the table row. The programs call RegisterDataBlocks
// once at start-up, after kolt::StartKernel and before a project is loaded; the designer's catalogue
// takes RegisterDataCatalogue. (The calculator library's data blocks register through
// calc::RegisterDataCalcTypes.)
#pragma once

namespace blocks {

// Palette categories of the commutator and the table row: "&Архитектура\&Контейнеры данных" and
// "&Специальные\&Устаревшие".
constexpr int kPaletteDataContainers = 13;
constexpr int kPaletteOutdated = 108;

// The run-time types: vectors 21.1, 21.3, 21.4; SQL writer 14.9; file simulator 14.29; table row 18.2;
// data commutator 18.20.
void RegisterDataBlocks();
// Their entries in the designer's catalogue (no property form: the user interface attaches it).
void RegisterDataCatalogue();

}  // namespace blocks
