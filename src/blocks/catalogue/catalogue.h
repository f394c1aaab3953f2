// The designer's catalogue of block types as both programs fill it at start-up: the palette categories
// of the "&Добавить" menu, the map from block categories to them, the block groups that reference filters
// and conversions match, and then every block family's catalogue rows.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

namespace blocks {

// Palette categories the families name themselves (the others come through the block-category map).
constexpr int32_t kPaletteOther = 9999;  // "&Прочие": block categories without a mapping
constexpr int32_t kPaletteSetMicroPC = 0x6A;
constexpr int32_t kPaletteSetMasterSlave = 0x6B;
constexpr int32_t kPaletteSetOutdated = 0x6C;
constexpr int32_t kPaletteSetUnused = 0x6D;

// The categories (1-6, 8, 7, 9-22, 9999, then the palette sets 0x6A-0x6D with their type order), the
// block-category map and the block groups, then every family's Register<Family>Catalogue once. A
// faulty row is shown (kolt::ShowError) and the next one goes on. Once per process: the catalogue takes
// every type only once (tests empty it with kolt::ResetKernelState(kolt::kResetCatalogue) and
// kolt::ClearFBGroupsForTests first).
void RegisterCatalogue();

// One family's catalogue rows, by name.
struct CatalogueFunction {
  const char* Family;
  std::function<void()> Register;
};
// Every family's function in the order RegisterCatalogue calls them (a new family adds its line there).
const std::vector<CatalogueFunction>& CatalogueFamilies();
// RegisterCatalogue with the families given in place of CatalogueFamilies().
void RegisterCatalogue(const std::vector<CatalogueFunction>& families);

// The first part of RegisterCatalogue alone: categories, map and groups, without any family's rows.
void RegisterPaletteCategories();
void RegisterBlockGroups();

}  // namespace blocks
