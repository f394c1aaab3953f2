// Registration of the plant block family. The programs call RegisterPlantBlocks once at start-up,
// inside calc::StartCalculators' callback (the family's calculator routines are registered there too),
// and RegisterPlantCatalogue through blocks::RegisterCatalogue.
#pragma once

#include <cstdint>

namespace blocks {

// The run-time types of the raw-slurry basin complex: raw slurry basin 17.4, simple basin 17.20, tech
// card 17.5, mechanism 2.4.
void RegisterPlantBlocks();
// Palette category 102 and the basin complex's catalogue rows, in their palette order (no property
// form: the user interface attaches it).
void RegisterPlantCatalogue();

constexpr int32_t kPaletteNorrat = 102;  // "&Специальные\&Норрат"

}  // namespace blocks
