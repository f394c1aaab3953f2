/*
 * Keeps the designer's catalogue of block types in one function-local static. RegisterFBType
 * builds a test instance through the type's create procedure, reports a key that is already
 * present, runs the type self-check and only then stores an entry; every lookup afterwards
 * searches the entries linearly by the (BaseType, SubType, Modifier) triple. Palette categories,
 * the group map and the palette sets are separate lists, and PaletteCategoryOf and PaletteEntries
 * combine them to decide where, and in what order, a type appears in the menu.
 * InstallCatalogueHooks routes the block utilities' naming, reference-editing and lower-level
 * questions through these lookups.
 */
#include "kolt/names/qvprjreg.h"

#include <algorithm>
#include <map>
#include <memory>

#include "kolt/base/qvbputil.h"
#include "kolt/block/fb.h"
#include "kolt/names/qvprjcheckimpl.h"
#include "vante/exceptions.h"

namespace kolt {

namespace {

// owned keeps each entry alive, and entries holds the same pointers in registration order for the
// lookups. Both grow together in RegisterFBType and are emptied together only by
// ResetCatalogueForTests.
struct Catalogue {
  std::vector<std::unique_ptr<TFBTypeEntry>> owned;
  std::vector<TFBTypeEntry*> entries;
  std::vector<TPaletteCategory> categories;
  std::vector<std::pair<int32_t, uint16_t>> groups;  // (category, block category)
  std::map<int32_t, std::vector<TFBTypeKey>> order;  // palette sets
};

// The function-local static is built on the first call, so registration works whatever order the
// start-up code runs in.
Catalogue& Cat() {
  static Catalogue c;
  return c;
}

// For caption "Порт", BaseType 13 and SubType 0, the text reads "...создала ФБ типа 13.0. Однако
// этот ФБ уже зарегистрирован как <other>.".
std::string Fmt3(const std::string& caption, int b, int s, const std::string& other) {
  return "Процедура создания <" + caption + "> создала ФБ типа " + std::to_string(b) + "." +
         std::to_string(s) + ". Однако этот ФБ уже зарегистрирован как <" + other + ">.";
}

}  // namespace

const std::vector<TFBTypeEntry*>& FBTypeCatalogue() { return Cat().entries; }
const std::vector<TPaletteCategory>& PaletteCategories() { return Cat().categories; }

void RegisterFBType(TFbCreateProc create, const std::string& typeName, const std::string& caption,
                    const std::string& targets, uint8_t refMode, const void* formClass, uint8_t refEditCount,
                    uint8_t mayRunOnNU, int32_t category) {
  try {
    ZUL_ASSERT(create != nullptr);
    // create(0) builds a throwaway instance only to read its key and flags and to run the
    // self-check. The unique_ptr deletes it on every path, including the exceptions caught below.
    std::unique_ptr<TFB> inst(create(0));
    ZUL_ASSERT(inst != nullptr);
    // A key already in the catalogue is reported as an assertion failure that names both captions,
    // before the self-check runs.
    if (const TFBTypeEntry* e = FindFBTypeEntry(inst.get())) {
      const std::string text = Fmt3(caption, inst->BaseType, inst->SubType, e->Caption);
      vante::AssertFailed(text.c_str(), __FILE__, __LINE__);
    }
    CheckFBTypeNamed(inst.get(), caption);
    // A type flagged fbComplex must be registered with mayRunOnNU equal to exactly 1.
    if (inst->Flags & fbComplex) ZUL_ASSERT(mayRunOnNU == 1);
    auto e = std::make_unique<TFBTypeEntry>();
    e->BaseType = inst->BaseType;
    e->SubType = inst->SubType;
    e->Modifier = inst->Modifier;
    e->TypeName = typeName;
    e->Caption = caption;
    e->Targets = targets;
    e->RefMode = refMode;
    e->FormClass = formClass;
    e->Category = category;
    e->RefEditCount = refEditCount;
    e->MayRunOnNU = mayRunOnNU;
    // The raw pointer is taken before ownership moves into owned. The object itself does not move,
    // so the pointer in entries stays valid.
    Cat().entries.push_back(e.get());
    Cat().owned.push_back(std::move(e));
  } catch (const std::exception& ex) {
    // A faulty type is reported at start-up and the program goes on without it.
    ShowError(ex.what());
  }
}

// Matches the exact triple only; unlike GetFBPropertyForm, it does not fall back to modifier 0.
bool AttachFBForm(uint16_t baseType, uint16_t subType, uint16_t modifier, const void* formClass) {
  TFBTypeEntry* e = FindFBTypeEntryByKey(baseType, subType, modifier);
  if (!e) return false;
  e->FormClass = formClass;
  return true;
}

void RegisterPaletteCategory(int32_t number, const std::string& path) {
  ZUL_ASSERT(number > 0);
  Cat().categories.push_back({number, path});
}

void MapGroupToCategory(int32_t category, uint16_t blockCategory) {
  ZUL_ASSERT(category > 0);
  Cat().groups.emplace_back(category, blockCategory);
}

// Example: with groups [(5,13),(9,0)], an entry with Category 0 and BaseType 13 gets 5, and one
// with BaseType 7 gets 9 through the block-category-0 default. The first pair in
// MapGroupToCategory order wins.
int32_t PaletteCategoryOf(const TFBTypeEntry& entry) {
  if (entry.Category > 0) return entry.Category;
  for (const auto& [cat, block] : Cat().groups)
    if (block == entry.BaseType) return cat;
  for (const auto& [cat, block] : Cat().groups)
    if (block == 0) return cat;
  // The fallback 0 never matches a registered category, because RegisterPaletteCategory asserts
  // that numbers are above 0.
  ZUL_ASSERT_MSG(false, ("Нет категории палитры для " + entry.Caption).c_str());
  return 0;
}

void SetPaletteOrder(int32_t category, std::vector<TFBTypeKey> keys) {
  Cat().order[category] = std::move(keys);
}

// Each entry's category is recomputed on every call, so a change to the group map shows at once.
// Example: members [A,B,C] with the set [C,A] give [C,A,B].
std::vector<TFBTypeEntry*> PaletteEntries(int32_t category) {
  std::vector<TFBTypeEntry*> members;
  for (TFBTypeEntry* e : Cat().entries)
    if (PaletteCategoryOf(*e) == category) members.push_back(e);
  const auto set = Cat().order.find(category);
  if (set == Cat().order.end()) return members;
  // The set's types first in its order; the rest keep registration order.
  std::vector<TFBTypeEntry*> out;
  for (const TFBTypeKey& k : set->second)
    for (TFBTypeEntry*& e : members)
      if (e && e->BaseType == k.BaseType && e->SubType == k.SubType && e->Modifier == k.Modifier) {
        out.push_back(e);
        // Nulling the slot means a key listed twice in the set takes the entry only once. The last
        // loop then skips the nulled slots.
        e = nullptr;
      }
  for (TFBTypeEntry* e : members)
    if (e) out.push_back(e);
  return out;
}

std::vector<TPaletteCategory> MenuPaletteCategories() {
  std::vector<TPaletteCategory> out = Cat().categories;
  // stable_sort keeps registration order among categories that share a number.
  std::stable_sort(out.begin(), out.end(),
                   [](const TPaletteCategory& a, const TPaletteCategory& b) { return a.Number < b.Number; });
  return out;
}

// Returns the first match in registration order, or null when the catalogue has none.
TFBTypeEntry* FindFBTypeEntryByKey(uint16_t baseType, uint16_t subType, uint16_t modifier) {
  for (TFBTypeEntry* e : Cat().entries)
    if (e->BaseType == baseType && e->SubType == subType && e->Modifier == modifier) return e;
  return nullptr;
}

TFBTypeEntry* FindFBTypeEntry(const TFB* fb) {
  return fb ? FindFBTypeEntryByKey(fb->BaseType, fb->SubType, fb->Modifier) : nullptr;
}

// Keeps the block's SubType but looks up modifier 0, the entry that modifier variants fall back
// to.
TFBTypeEntry* FindFBTypeEntryAnySubtype(const TFB* fb) {
  return fb ? FindFBTypeEntryByKey(fb->BaseType, fb->SubType, 0) : nullptr;
}

TFBTypeEntry* FindFBTypeEntryOrBase(const TFB* fb) {
  if (TFBTypeEntry* e = FindFBTypeEntry(fb)) return e;
  return FindFBTypeEntryAnySubtype(fb);
}

// "PFB" is returned when the block's exact triple has no entry.
std::string GetFBTypeName(const TFB* fb) {
  const TFBTypeEntry* e = FindFBTypeEntry(fb);
  return e ? e->TypeName : "PFB";
}

// Strips a leading P, then a leading FB, with either letter case. For example, "PFBTimer" becomes
// "FBTimer" and then "Timer", and "PAgr" becomes "Agr".
std::string ShortTypeName(const std::string& typeName) {
  std::string s = typeName;
  if (!s.empty() && (s[0] == 'P' || s[0] == 'p')) s.erase(0, 1);
  if (s.size() >= 2 && (s[0] == 'F' || s[0] == 'f') && (s[1] == 'B' || s[1] == 'b')) s.erase(0, 2);
  return s;
}

std::string DefaultFBName(const TFB* fb) {
  const std::string shortName = ShortTypeName(GetFBTypeName(fb));
  // Aggregates are numbered by AgrIndex and other blocks by FBIndex. For example, "PComPort" with
  // FBIndex 3 gives "ComPort3".
  return shortName + std::to_string(fb->BaseType == catAggregate ? fb->AgrIndex : fb->FBIndex);
}

// Preference order: the exact entry, then modifier 0; within it, the caption, then the type name
// without an uppercase leading P (FB is kept, unlike ShortTypeName); then generic text.
std::string CatalogueTypeName(uint16_t baseType, uint16_t subType, uint16_t modifier) {
  const TFBTypeEntry* e = FindFBTypeEntryByKey(baseType, subType, modifier);
  if (!e) e = FindFBTypeEntryByKey(baseType, subType, 0);
  if (e) {
    if (!e->Caption.empty()) return e->Caption;
    std::string t = e->TypeName;
    if (!t.empty() && t[0] == 'P') t.erase(0, 1);
    if (!t.empty()) return t;
  }
  if (baseType == 0) return "Любой ФБ";
  return "ФБ типа " + FBTypeToText(baseType, subType, modifier);
}

std::string GetFBTypeTargets(const TFB* fb) {
  const TFBTypeEntry* e = FindFBTypeEntryAnySubtype(fb);
  return e ? e->Targets : std::string();
}

// With "a/b/c", lower gives "b/c" and the upper part gives "a". Without a slash, the whole string
// comes back either way.
std::string SplitTargetIds(const std::string& targets, bool lower) {
  const size_t slash = targets.find('/');
  if (slash == std::string::npos) return targets;
  return lower ? targets.substr(slash + 1) : targets.substr(0, slash);
}

// Examples: "x" gives "СУ и НУ: x"; "a/" and "a//" give only SU; "a/b/c" gives SU a, Micro PC b,
// ICP DAS c; "a/b" gives SU a with b for all НУ.
std::string DescribeTargets(const std::string& targets) {
  if (targets.empty()) return {};
  if (targets.find('/') == std::string::npos) return "СУ и НУ: " + targets;
  const std::string su = SplitTargetIds(targets, false);
  const std::string rest = SplitTargetIds(targets, true);
  if (rest.empty() || rest == "/") return "Только СУ (win32): " + su;
  const size_t slash = rest.find('/');
  if (slash != std::string::npos) {
    std::string text = "СУ (win32): " + su;
    const std::string micro = rest.substr(0, slash), icp = rest.substr(slash + 1);
    if (!micro.empty()) text += ", НУ (Micro PC): " + micro;
    if (!icp.empty()) text += ", НУ (ICP DAS): " + icp;
    return text;
  }
  return "СУ (win32): " + su + ", все НУ: " + rest;
}

// Uses the exact entry or its modifier-0 entry; with neither, 2, the mode in which no reference is
// editable.
uint8_t GetFBTypeRefMode(const TFB* fb) {
  const TFBTypeEntry* e = FindFBTypeEntryOrBase(fb);
  return e ? e->RefMode : 2;
}

const void* GetFBPropertyForm(const TFB* fb) {
  if (const TFBTypeEntry* e = FindFBTypeEntry(fb); e && e->FormClass) return e->FormClass;
  if (const TFBTypeEntry* e = FindFBTypeEntryAnySubtype(fb); e && e->FormClass) return e->FormClass;
  return nullptr;
}

// The lambdas capture nothing and query the catalogue on each call, so types registered after
// installation are still seen.
void InstallCatalogueHooks() {
  FbUtilHooks& h = FbUtilHooksRef();
  h.OnDefaultFBName = [](TFB* fb, std::string& name) { name = DefaultFBName(fb); };
  h.OnCanSetRefCount = [](TFB* fb) { return GetFBTypeRefMode(fb) != 0; };
  h.OnFBTypeName = [](uint16_t b, uint16_t s, uint16_t m, std::string& text) {
    text = CatalogueTypeName(b, s, m);
  };
  // Gives false when the exact triple has no entry; there is no modifier-0 fallback here.
  h.OnMayRunOnNU = [](TFB* fb) {
    const TFBTypeEntry* e = FindFBTypeEntry(fb);
    return e && e->MayRunOnNU != 0;
  };
}

// entries is cleared before owned destroys the objects, so entries never holds dangling pointers.
void ResetCatalogueForTests() {
  Catalogue& c = Cat();
  c.entries.clear();
  c.owned.clear();
  c.categories.clear();
  c.groups.clear();
  c.order.clear();
}

}  // namespace kolt
