// The catalogue as both programs fill it at start-up: the kernel's and the families' real rows, and stub
// types for triples whose family is not part of this library yet (calculators) or that no family owns.
#include "blocks/catalogue/catalogue.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "blocks/block_families.h"
#include "blocks/plant/plant_registration.h"
#include "blocks/ports/ports_registration.h"
#include "kolt/base/qvbputil.h"
#include "kolt/block/fb.h"
#include "kolt/block/qvfbutil.h"
#include "kolt/names/kernel_registration.h"
#include "kolt/names/qvprjreg.h"

namespace {

using namespace kolt;

// A block of any triple; flags as the sample block carries them.
template <uint16_t B, uint16_t S, uint16_t F = 0>
class TStub : public TFB {
public:
  // The base and subtype come from the template arguments and replace what TFB set, while F is
  // ORed into Flags, so a stub can only add flag bits. With the default F of 0 the flags stay as
  // the TFB constructor left them.
  TStub(uint8_t agr, uint16_t pos) : TFB(agr, pos) {
    BaseType = B;
    SubType = S;
    Flags |= F;
  }
  // The override ignores the device it is given, so a stub resolves no references and can be built
  // and used without a device.
  void InitRefsPtr(TDevice*) override {}
};

// A block of a triple chosen at run time.
class TAny : public TFB {
public:
  // Unlike TStub, the triple is picked at run time. This is why BlockGroups can build one block
  // for each pair in its computed universe. The agr and pos arguments are fixed at 1.
  TAny(uint16_t base, uint16_t sub) : TFB(1, 1) {
    BaseType = base;
    SubType = sub;
  }
  void InitRefsPtr(TDevice*) override {}
};

// The catalogue and the block groups are process-wide, so each test starts and ends with both
// emptied. Errors that would be shown are collected in shown, and tests check that list.
class CatalogueTest : public ::testing::Test {
protected:
  // Runs once before the suite's first test. The directory name carries the process id, so
  // concurrent runs get separate registries. The variable is set before StartBlockTypes, so
  // anything reading it during start-up already sees the temporary directory.
  static void SetUpTestSuite() {
    // The monitor family reads its archive budget from the user's registry.
    const auto dir =
        std::filesystem::temp_directory_path() / ("kest_catalogue_" + std::to_string(::getpid()));
    // create_directories also succeeds when the directory is left over from an earlier run with
    // the same id.
    std::filesystem::create_directories(dir);
    ::setenv("KEST_REGISTRY_DIR", dir.c_str(), 1);
    blocks::StartBlockTypes();
  }
  // Empty runs first, so rows left by StartBlockTypes or by an earlier test never reach a test
  // that registers its own.
  void SetUp() override {
    Empty();
    // The hook captures this, which is why TearDown clears it before the fixture object goes away.
    Hooks().OnShowError = [this](const std::string& t) { shown.push_back(t); };
  }
  // The hook is cleared before emptying, so nothing raised afterwards can reach a destroyed
  // fixture.
  void TearDown() override {
    Hooks().OnShowError = nullptr;
    Empty();
  }
  // Both resets are needed because FBInGroup reads the groups separately from the type rows.
  // EveryFamily... also calls this mid-test, so a lone port registration starts again from index
  // 0.
  static void Empty() {
    ResetCatalogueForTests();
    ClearFBGroupsForTests();
  }
  static std::string PathOf(int32_t number) {
    for (const TPaletteCategory& c : PaletteCategories())
      if (c.Number == number) return c.Path;
    return "<none>";
  }
  // The entry's own row is mapped through PaletteCategoryOf, so rows registered with category -1
  // resolve by their kind. For example, PStub15 resolves to the "&Прочие" category. An
  // unregistered name yields a text that includes the name.
  static std::string PathOfType(const std::string& typeName) {
    for (const TFBTypeEntry* e : FBTypeCatalogue())
      if (e->TypeName == typeName) return PathOf(PaletteCategoryOf(*e));
    return "<unregistered " + typeName + ">";
  }
  // Order is kept, so the palette tests compare sequences, not sets.
  static std::vector<std::string> Names(const std::vector<TFBTypeEntry*>& entries) {
    std::vector<std::string> out;
    for (const TFBTypeEntry* e : entries) out.push_back(e->TypeName);
    return out;
  }
  // gtest builds a fresh fixture for each test, so this starts empty every time.
  std::vector<std::string> shown;
};

// Registration order and menu order differ. Registration puts 8 before 7 and adds the families'
// numbers after 9999. The menu holds the same 30 numbers in ascending order, with 9999 moved to
// the end.
TEST_F(CatalogueTest, CategoriesInRegistrationAndMenuOrder) {
  blocks::RegisterCatalogue();
  // gtest streams the message only when the expectation fails, so front() is reached only when
  // shown is not empty.
  EXPECT_TRUE(shown.empty()) << shown.front();
  std::vector<int32_t> registered;
  for (const TPaletteCategory& c : PaletteCategories()) registered.push_back(c.Number);
  // The families' own categories follow: the control family's unfinished set, the OPC family's, the
  // plant family's.
  const std::vector<int32_t> expected = {1,  2,  3,  4,  5,  6,  8,  7,    9,   10,  11,  12,  13,  14,  15,
                                         16, 17, 18, 19, 20, 21, 22, 9999, 106, 107, 108, 109, 110, 104, 102};
  // Whole vectors are compared, so both membership and order are checked.
  EXPECT_EQ(registered, expected);
  std::vector<int32_t> menu;
  for (const TPaletteCategory& c : MenuPaletteCategories()) menu.push_back(c.Number);
  EXPECT_EQ(menu,
            (std::vector<int32_t>{1,  2,  3,  4,  5,  6,  7,  8,   9,   10,  11,  12,  13,  14,  15,
                                  16, 17, 18, 19, 20, 21, 22, 102, 104, 106, 107, 108, 109, 110, 9999}));
  // 0x6A to 0x6D are 106 to 109, numbers that appear in both lists. Each doubled backslash in a
  // literal is one backslash in the stored path.
  const std::pair<int32_t, const char*> paths[] = {
      {5, "&Калькуляторы\\&ТЭП"},
      {8, "&Калькуляторы\\&Калькуляторы"},
      {20, "&Cредний уровень"},  // Latin C
      {9999, "&Прочие"},
      {0x6A, "&Специальные\\&Micro-PC"},
      {0x6B, "&Специальные\\Master-&Slave для НУ"},
      {0x6C, "&Специальные\\&Устаревшие"},
      {0x6D, "&Специальные\\&Неиспользуемые"},
  };
  for (const auto& [number, path] : paths) EXPECT_EQ(PathOf(number), path) << number;
}

TEST_F(CatalogueTest, TypesLandInTheirCategories) {
  blocks::RegisterCatalogue();
  // A kind without a mapping, registered by kind.
  RegisterFBType(&CreateFbOf<TStub<15, 1>>, "PStub15", "Без категории", "S", 0, nullptr, 0, 1, -1);
  // No error text means the stub row was accepted even though kind 15 has no mapping, and it still
  // lands in the fallback category below.
  EXPECT_TRUE(shown.empty()) << shown.front();
  // Rows registered with category -1 take their category from their kind. A row with a category of
  // its own keeps it.
  const std::pair<const char*, const char*> cases[] = {
      {"PComPort", "&УСО\\&Порты"},  // -1, kind 13
      {"POnTime", "&Калькуляторы\\&ТЭП"},
      {"PStub15", "&Прочие"},
      {"PAgr", "&Архитектура\\&Агрегаты"},
      {"PDevice", "&Архитектура\\&Контроллеры"},
      {"PFBIOBoolInp", "&УСО\\&УСО"},
      {"PFBIOFltOut", "&УСО\\&УСО"},
      {"PUDPPort", "&УСО\\&Порты"},
      {"PVeltaPort", "&УСО\\&Порты"},
      {"PFBStrMon", "&Архитектура\\&Мониторы"},
      {"PFBArchbMon", "&Архитектура\\&Мониторы"},
      {"PFBWLink", "&Архитектура\\&Контроллеры"},  // kind 12
      {"PSQLWriter", "&Cредний уровень"},          // kind 14
      {"PFBUniVector", "&Архитектура\\&Контейнеры данных"},
      {"PASBus", "&Специальные"},  // the ModBus master keeps its own category
  };
  for (const auto& [type, path] : cases) EXPECT_EQ(PathOfType(type), path) << type;
}

// Every row here is registered with category -1, a reference edit count of 0 and no form class.
// Only the other fields differ from row to row.
TEST_F(CatalogueTest, KernelAndMonitorRows) {
  blocks::RegisterCatalogue();
  struct Row {
    uint16_t base, sub;
    const char *type, *caption, *targets;
    uint8_t refMode, mayRunOnNU;
  };
  const Row rows[] = {
      {6, 1, "PAgr", "Простой агрегат", "Agr", 0, 1},
      {7, 0, "PDevice", "Контроллер", "Device", 0, 1},
      {9, 1, "PFBIOBoolInp", "УСО дискретного ввода", "QVFBIOs", 2, 1},
      {9, 2, "PFBIOBoolOut", "УСО дискретного вывода", "QVFBIOs", 2, 1},
      {9, 3, "PFBIOFltInp", "УСО АЦП", "QVFBIOs", 2, 1},
      {9, 4, "PFBIOFltOut", "УСО ЦАП", "QVFBIOs", 2, 1},
      {13, 10, "PUDPPort", "UDP порт", "QVFBUDP//QVFBUDP", 0, 1},
      {13, 19, "PVeltaPort", "Velta-порт (связь программ через память)", "QVFBVelta/", 0, 0},
      {11, 1, "PFBStrMon", "Строчный монитор", "QVFBListMon/QVFBSMon", 2, 1},
      {11, 2, "PFBTabMon", "Табличный монитор", "QVFBGUIMon/QVFBCMon/", 2, 1},
      {11, 5, "PFBArchbMon", "Архивный монитор", "QVFBArchIMon//", 2, 1},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.type);
    // ASSERT_NE returns from the test body, so the first missing row ends the test. SCOPED_TRACE
    // names the row it was on.
    const TFBTypeEntry* e = FindFBTypeEntryByKey(r.base, r.sub, 0);
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->TypeName, r.type);
    EXPECT_EQ(e->Caption, r.caption);
    EXPECT_EQ(e->Targets, r.targets);
    EXPECT_EQ(e->RefMode, r.refMode);
    EXPECT_EQ(e->RefEditCount, 0);
    EXPECT_EQ(e->MayRunOnNU, r.mayRunOnNU);
    EXPECT_EQ(e->Category, -1);
    EXPECT_EQ(e->FormClass, nullptr);
  }
}

// A subtype 0 in a member list matches every subtype of that base. For every group, each block in
// the computed universe must be accepted exactly when one of the group's members matches it.
TEST_F(CatalogueTest, BlockGroups) {
  blocks::RegisterCatalogue();
  using Members = std::vector<std::pair<uint16_t, uint16_t>>;  // subtype 0: every subtype
  const Members group19 = {{18, 20}, {18, 23}, {18, 27}, {18, 28}, {18, 29},
                           {18, 30}, {18, 22}, {18, 18}, {18, 19}};
  // m is taken by value, so each call returns a fresh list: the group's own member followed by all
  // of group 19's.
  auto with19 = [&](Members m) {
    m.insert(m.end(), group19.begin(), group19.end());
    return m;
  };
  const Members group2 = {{1, 1}, {1, 2}, {1, 9}, {1, 10}, {1, 11}, {1, 13}, {1, 16}, {1, 17}};
  // Groups 17 and 18 share group 2's eight members. Each then gets one extra: (5,6) for group 17
  // and (2,3) for group 18.
  Members group17 = group2, group18 = group2;
  group17.emplace_back(5, 6);
  group18.emplace_back(2, 3);
  const std::map<uint16_t, Members> expected = {
      {1, {{3, 1}, {5, 2}, {3, 6}, {3, 7}, {3, 9}}},
      {2, group2},
      {3, {{7, 0}, {6, 0}}},
      {4, {{3, 1}, {3, 6}, {3, 9}}},
      {5, {{8, 2}, {6, 2}, {1, 13}}},
      {7, {{3, 1}, {5, 2}, {16, 4}, {3, 6}, {3, 7}, {3, 9}}},
      {8, {{18, 17}, {18, 22}, {18, 16}, {18, 18}}},
      {9, {{18, 14}, {18, 15}, {18, 19}}},
      {10, {{12, 1}, {13, 0}}},
      {11, {{6, 256}}},
      {12, with19({{9, 0}})},  // every board
      {13, with19({{9, 1}})},
      {14, with19({{9, 2}})},
      {15, with19({{9, 3}})},
      {16, with19({{9, 4}})},
      {17, group17},
      {18, group18},
      {19, group19},
      {20, {{5, 0}, {18, 23}, {18, 27}, {18, 28}, {18, 29}, {18, 30}}},
      {21, with19({{9, 5}})},
      {22, with19({{9, 6}})},
  };
  // Every triple a group names (a whole category stands in with two subtypes), and some no group names.
  std::set<std::pair<uint16_t, uint16_t>> universe = {{9, 7},  {18, 21}, {2, 1}, {12, 2},
                                                      {16, 5}, {6, 1},   {1, 3}};
  // A subtype-0 member is sampled at subtypes 1 and 77. For example, {9,0} in group 12 adds (9,1)
  // and (9,77) to the universe.
  for (const auto& [group, members] : expected)
    for (const auto& [b, s] : members) {
      if (s != 0) universe.insert({b, s});
      for (uint16_t any : {uint16_t(1), uint16_t(77)})
        if (s == 0) universe.insert({b, any});
    }
  // Every group is tried against every pair, so the check covers pairs a group must refuse as well
  // as those it must accept.
  for (const auto& [group, members] : expected)
    for (const auto& [b, s] : universe) {
      bool member = false;
      // For example, (9,77) is in group 12 through (9,0) but in neither group 13 nor 14. (9,1) is
      // in both 12 and 13.
      for (const auto& [mb, ms] : members) member = member || (mb == b && (ms == 0 || ms == s));
      std::unique_ptr<TFB> fb(new TAny(b, s));
      EXPECT_EQ(FBInGroup(fb.get(), group), member) << "group " << group << ", " << b << "." << s;
      // The filter (20, n) of a reference or conversion rule matches the members of group n.
      EXPECT_EQ(FBMatchesFilter(fb.get(), catGroup, group), member)
          << "group " << group << ", " << b << "." << s;
    }
}

// Each family's function is wrapped in a probe that counts its calls, checks what already exists
// at that moment, and records the range of catalogue rows its Register call appended.
TEST_F(CatalogueTest, EveryFamilyOnceAfterTheCategoriesWithItsOwnRows) {
  std::map<std::string, int> calls;
  // The pair is a half-open [from, to) range of indices into FBTypeCatalogue.
  std::map<std::string, std::pair<size_t, size_t>> slices;  // rows each family added
  std::vector<blocks::CatalogueFunction> probes;
  // f is copied into each lambda. calls and slices are captured by reference, which holds only
  // while they outlive the probes; they do, because the probes run inside RegisterCatalogue below.
  for (const blocks::CatalogueFunction& f : blocks::CatalogueFamilies())
    probes.push_back({f.Family, [&, f] {
                        ++calls[f.Family];
                        // The categories, the map and the groups are all there when a family registers.
                        EXPECT_GE(PaletteCategories().size(), 27u) << f.Family;
                        EXPECT_EQ(PaletteCategoryOf(TFBTypeEntry{}), blocks::kPaletteOther) << f.Family;
                        // (18,27) is one of group 20's members in the BlockGroups table, so a true
                        // answer shows the groups are filled before this family runs.
                        std::unique_ptr<TFB> procedure(new TAny(18, 27));
                        EXPECT_TRUE(FBInGroup(procedure.get(), 20)) << f.Family;
                        // The sizes are measured around f.Register(), so the range covers only
                        // rows this family appended at the end.
                        const size_t from = FBTypeCatalogue().size();
                        f.Register();
                        slices[f.Family] = {from, FBTypeCatalogue().size()};
                      }});
  // The probes replace the default family list, so each real Register runs only through a probe.
  blocks::RegisterCatalogue(probes);
  EXPECT_TRUE(shown.empty()) << shown.front();
  for (const char* family :
       {"kernel", "calc", "control", "ports", "monitor", "datalink", "data", "io", "opc", "plant"})
    EXPECT_EQ(calls[family], 1) << family;
  // Ten entries means no family outside the expected list was called.
  EXPECT_EQ(calls.size(), 10u);

  using Row = std::tuple<uint16_t, uint16_t, std::string, std::string, std::string, uint8_t, uint8_t, uint8_t,
                         int32_t>;
  // Builds one tuple per row, holding every compared field except FormClass. Tuples compare field
  // by field, so EXPECT_EQ on the vectors also checks row order.
  auto rows = [](size_t from, size_t to) {
    std::vector<Row> out;
    for (size_t k = from; k < to; ++k) {
      const TFBTypeEntry* e = FBTypeCatalogue()[k];
      out.emplace_back(e->BaseType, e->SubType, e->TypeName, e->Caption, e->Targets, e->RefMode,
                       e->RefEditCount, e->MayRunOnNU, e->Category);
    }
    return out;
  };
  const auto [from, to] = slices["ports"];
  const std::vector<Row> viaCatalogue = rows(from, to);
  // After emptying, the port family registers alone. Its rows must match the ones it produced
  // among the others, so they must not depend on anything the other families registered.
  Empty();
  blocks::RegisterPortCatalogue();
  EXPECT_EQ(viaCatalogue, rows(0, FBTypeCatalogue().size()));
  // Two empty slices would compare equal, so a lower bound on the count is required as well.
  EXPECT_GT(viaCatalogue.size(), 20u);
}

TEST_F(CatalogueTest, PlantRowsStandInTheirPaletteOrder) {
  blocks::RegisterCatalogue();
  EXPECT_TRUE(shown.empty()) << shown.front();
  EXPECT_EQ(PathOf(blocks::kPaletteNorrat), "&Специальные\\&Норрат");
  struct Row {
    const char *type, *caption, *targets;
  };
  const Row expected[] = {
      {"PFBLabX", "Спектрометр", "QVFBLabX"},
      {"PRawSilo", "Сырьевой бассейн", "RawSilo"},
      {"PRawSilo2", "Сырьевой бассейн2", "RawSilo2"},
      {"PBCTechCard", "Технологическая карта комплекса бассейнов", "BasComplexTechCard"},
      {"PMechSt", "Механизм с контролируемым статусом работы", "MechSt"},
  };
  // PaletteEntries returns the rows in palette order. The five plant rows must come in exactly
  // this order, with nothing before or after them.
  const std::vector<TFBTypeEntry*> entries = PaletteEntries(blocks::kPaletteNorrat);
  // ASSERT stops the test before the loop could index past expected.
  ASSERT_EQ(entries.size(), std::size(expected));
  for (size_t k = 0; k < entries.size(); ++k) {
    const TFBTypeEntry& e = *entries[k];
    EXPECT_EQ(e.TypeName, expected[k].type);
    EXPECT_EQ(e.Caption, expected[k].caption);
    EXPECT_EQ(e.Targets, expected[k].targets);
    EXPECT_EQ(e.RefMode, 0);
    EXPECT_EQ(e.RefEditCount, 0);
    EXPECT_EQ(e.MayRunOnNU, 0);
    EXPECT_EQ(e.FormClass, nullptr);
  }
}

TEST_F(CatalogueTest, AFaultyRowIsRefusedAndTheNextRegistered) {
  blocks::RegisterCatalogue({{"stub", [] {
                                // Flag bit 4 (efficient lower-to-middle link) needs A = 1.
                                RegisterFBType(&CreateFbOf<TStub<14, 940, fbComplex>>, "PComplex", "Связь",
                                               "S", 0, nullptr, 0, 0, -1);
                                RegisterFBType(&CreateFbOf<TStub<14, 941>>, "PNext", "Следующий", "S", 0,
                                               nullptr, 0, 1, -1);
                              }}});
  // Exactly one text is shown, for the refused row. Registration goes on after it, so a faulty row
  // does not stop the rest of its family.
  ASSERT_EQ(shown.size(), 1u);
  EXPECT_EQ(FindFBTypeEntryByKey(14, 940, 0), nullptr);
  ASSERT_NE(FindFBTypeEntryByKey(14, 941, 0), nullptr);
  // PNext is base 14 with category -1, so it resolves by kind to the same path PSQLWriter gets.
  EXPECT_EQ(PathOfType("PNext"), "&Cредний уровень");
}

// No family registers (14,942). The lookups then fall back to reference mode 2 and the type name
// "PFB".
TEST_F(CatalogueTest, UnregisteredTypeHasNoEditableReferences) {
  blocks::RegisterCatalogue();
  std::unique_ptr<TFB> fb(new TAny(14, 942));
  EXPECT_EQ(GetFBTypeRefMode(fb.get()), 2);
  EXPECT_EQ(GetFBTypeName(fb.get()), "PFB");
}

// The stub family is listed first, so PLate is registered into 0x6A before any of that set's own
// types. It still appears after them.
TEST_F(CatalogueTest, PaletteSetsListTheirTypesFirst) {
  // A further type of the Micro-PC set registered before the set's own follows them.
  std::vector<blocks::CatalogueFunction> families = {
      {"stub",
       [] { RegisterFBType(&CreateFbOf<TStub<14, 943>>, "PLate", "Поздний", "S", 0, nullptr, 0, 1, 0x6A); }}};
  // The real families are appended after the stub, which keeps PLate's registration earlier than
  // theirs.
  for (const blocks::CatalogueFunction& f : blocks::CatalogueFamilies()) families.push_back(f);
  blocks::RegisterCatalogue(families);
  EXPECT_TRUE(shown.empty()) << shown.front();
  using Names_ = std::vector<std::string>;
  // No IPX port row: it leaves no gap. The ACL-7122 dispatcher, registered last of them, moves up.
  EXPECT_EQ(Names(PaletteEntries(0x6A)),
            (Names_{"PSavePort", "PFBDispA821", "PFBDispP48D", "PFBDisp7122", "PFBDispDO32", "PFBDispDI32",
                    "PFBDispU96", "PFBDispAI16", "PLate"}));
  EXPECT_EQ(Names(PaletteEntries(0x6B)),
            (Names_{"PFBPortMonitor", "PFBSettingsLink", "PIPodd", "PFBIs7188"}));
  EXPECT_EQ(Names(PaletteEntries(0x6C)), (Names_{"PDCV", "PACV", "PSCV", "PFBCtrlTimer", "PFBCopy",
                                                 "PFBICopy", "PTableAgr", "PFBTabStr"}));
  EXPECT_EQ(Names(PaletteEntries(0x6D)),
            (Names_{"PPKN", "PPKN1", "PSAPoint", "PIAOut", "PAIntegr", "PDerAP", "PASCV", "PFBArchNoLow",
                    "PModBusPort", "PFilePort", "PCrossPort"}));
  // A category without a set keeps registration order.
  const Names_ debug = Names(PaletteEntries(19));
  // Checked first, so begin() + 4 cannot pass the end.
  ASSERT_GE(debug.size(), 4u);
  EXPECT_EQ(Names_(debug.begin(), debug.begin() + 4),
            (Names_{"PFBEcho", "PFBPing", "PFBEchoTest", "PSpeedMeter"}));
}

TEST_F(CatalogueTest, ACategoryRegisteredFirstTakesItsPlaceInTheMenu) {
  // SetUp has already emptied the catalogue, so this category survives and is registered before
  // every other one.
  RegisterPaletteCategory(111, "&Семейство");
  blocks::RegisterCatalogue();
  ASSERT_EQ(PaletteCategories().front().Number, 111);
  std::vector<int32_t> menu;
  for (const TPaletteCategory& c : MenuPaletteCategories()) menu.push_back(c.Number);
  // 31 is the 30 numbers from CategoriesInRegistrationAndMenuOrder plus 111, which sorts between
  // 110 and 9999 in the menu.
  ASSERT_EQ(menu.size(), 31u);
  EXPECT_EQ(std::vector<int32_t>(menu.end() - 3, menu.end()), (std::vector<int32_t>{110, 111, 9999}));
  EXPECT_EQ(menu.front(), 1);
}

}  // namespace
