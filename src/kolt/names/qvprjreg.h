// The designer's catalogue of block types: caption, type name, source modules per level, how many
// references the user may edit, the form that edits the type, the palette category and whether the type
// may run on the lower level. Filled by the programs' registration functions at start-up (main thread);
// read for the rest of the program's life.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "kolt/block/qvfbutil.h"

namespace kolt {

class TFB;

struct TFBTypeEntry {
  uint16_t BaseType = 0;
  uint16_t SubType = 0;
  uint16_t Modifier = 0;
  std::string TypeName;  // "PAgr", "PComPort"
  std::string Caption;
  std::string Targets;  // middle level "/" Micro PC "/" ICP DAS; no "/": one module for all
  uint8_t RefMode = 0;  // 0 all references editable, 1 the first RefEditCount, 2 none
  // Opaque factory of the form that edits the type (nil: the default form); attached by the user
  // interface, which alone knows what it is.
  const void* FormClass = nullptr;
  int32_t Category = 0;  // palette category; 0 or below: by block category through the group map
  uint8_t RefEditCount = 0;
  uint8_t MayRunOnNU = 0;
};

// Algorithms of registration: a failure is shown with ShowError and the type is left out.
void RegisterFBType(TFbCreateProc create, const std::string& typeName, const std::string& caption,
                    const std::string& targets, uint8_t refMode, const void* formClass, uint8_t refEditCount,
                    uint8_t mayRunOnNU, int32_t category);
// The user interface attaches the form of a registered type; false when the triple has no entry.
bool AttachFBForm(uint16_t baseType, uint16_t subType, uint16_t modifier, const void* formClass);

void RegisterPaletteCategory(int32_t number, const std::string& path);
void MapGroupToCategory(int32_t category, uint16_t blockCategory);

struct TPaletteCategory {
  int32_t Number = 0;
  std::string Path;  // submenus separated by "\"
};
const std::vector<TFBTypeEntry*>& FBTypeCatalogue();
const std::vector<TPaletteCategory>& PaletteCategories();
// The entry's palette category: its own, else by its BaseType through the map, else the map's default
// (block category 0); none at all is an assertion failure.
int32_t PaletteCategoryOf(const TFBTypeEntry& entry);

// A palette set: the types its category lists first, in this order (by key); the category's other types
// follow in registration order. A key without a registered type takes no place.
struct TFBTypeKey {
  uint16_t BaseType = 0;
  uint16_t SubType = 0;
  uint16_t Modifier = 0;
};
void SetPaletteOrder(int32_t category, std::vector<TFBTypeKey> keys);
// The types of a palette category in the order the "&Добавить" menu lists them.
std::vector<TFBTypeEntry*> PaletteEntries(int32_t category);
// The categories as the menu orders them: by number, whatever order they were registered in.
std::vector<TPaletteCategory> MenuPaletteCategories();

TFBTypeEntry* FindFBTypeEntry(const TFB* fb);
TFBTypeEntry* FindFBTypeEntryByKey(uint16_t baseType, uint16_t subType, uint16_t modifier);
TFBTypeEntry* FindFBTypeEntryAnySubtype(const TFB* fb);
TFBTypeEntry* FindFBTypeEntryOrBase(const TFB* fb);

std::string GetFBTypeName(const TFB* fb);
std::string ShortTypeName(const std::string& typeName);
std::string DefaultFBName(const TFB* fb);
std::string CatalogueTypeName(uint16_t baseType, uint16_t subType, uint16_t modifier);
std::string GetFBTypeTargets(const TFB* fb);
std::string SplitTargetIds(const std::string& targets, bool lower);
std::string DescribeTargets(const std::string& targets);
uint8_t GetFBTypeRefMode(const TFB* fb);
const void* GetFBPropertyForm(const TFB* fb);

// The designer's start-up installs the four hooks of the block-type registry (the server leaves them
// empty).
void InstallCatalogueHooks();

// Empties the catalogue, the categories and the map (tests only).
void ResetCatalogueForTests();

}  // namespace kolt
