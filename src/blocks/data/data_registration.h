// Registration of the data family: the data commutator and the table row.
#pragma once

namespace blocks {

// Palette categories of the family: "&Архитектура\&Контейнеры данных" and
// "&Специальные\&Устаревшие".
constexpr int kPaletteDataContainers = 13;
constexpr int kPaletteOutdated = 108;

// The run-time types: table row 18.2, data commutator 18.20.
void RegisterDataBlocks();
// Their entries in the designer's catalogue (no forms: the user interface attaches them).
void RegisterDataCatalogue();

}  // namespace blocks
