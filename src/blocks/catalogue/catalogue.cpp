#include "blocks/catalogue/catalogue.h"
#include "calc/exec/calc_registration.h"

#include "blocks/control/control_registration.h"
#include "blocks/data/data_registration.h"
#include "blocks/datalink/datalink_registration.h"
#include "blocks/io/io_registration.h"
#include "blocks/monitor/monitor_registration.h"
#include "blocks/opc/opc_registration.h"
#include "blocks/plant/plant_registration.h"
#include "blocks/ports/ports_registration.h"
#include "kolt/block/fbtypes.h"
#include "kolt/block/qvfbutil.h"
#include "kolt/names/kernel_catalogue.h"
#include "kolt/names/qvprjreg.h"

namespace blocks {

using kolt::TFBTypeKey;

namespace {

struct Category {
  int32_t number;
  const char* path;
};

// In the order they are registered (8 before 7); the menu orders them by number.
const Category kCategories[] = {
    {1, "&УЛУ"},
    {2, "&Дискретные"},
    {3, "&Аналоговые"},
    {4, "&Калькуляторы"},
    {5, "&Калькуляторы\\&ТЭП"},
    {6, "&Калькуляторы\\&Расширители"},
    {8, "&Калькуляторы\\&Калькуляторы"},
    {7, "&Архитектура"},
    {9, "&Архитектура\\&Мониторы"},
    {10, "&Архитектура\\&SFC"},
    {11, "&Архитектура\\&Контроллеры"},
    {12, "&Архитектура\\&Агрегаты"},
    {13, "&Архитектура\\&Контейнеры данных"},
    {14, "&Архитектура\\&DataLink"},
    {15, "&УСО"},
    {16, "&УСО\\&Порты"},
    {17, "&УСО\\&Диспетчеры"},
    {18, "&УСО\\&УСО"},
    {19, "&УСО\\&Отладка"},
    {20, "&Cредний уровень"},  // the C is Latin
    {21, "&Интерфейсы ВУ"},
    {22, "&Специальные"},
    {kPaletteOther, "&Прочие"},
};

// Block category (kind) -> palette category, in the order asked; kind 0 answers every other kind.
const std::pair<uint16_t, int32_t> kKindMap[] = {
    {1, 1},   {2, 2},   {3, 3},   {4, 4},   {18, 6},
    {5, 8},   {6, 12},  {8, 10},  {7, 11},  {19, 11},
    {11, 9},  {9, 18},  {10, 17}, {12, 11}, {13, 16},
    {14, 20}, {16, 21}, {21, 13}, {17, 22}, {0, kPaletteOther},
};

struct PaletteSet {
  int32_t number;
  const char* path;
  std::vector<TFBTypeKey> order;
};

const PaletteSet& Set(int k) {
  static const PaletteSet sets[] = {
      {kPaletteSetMicroPC,
       "&Специальные\\&Micro-PC",
       {
           {13, 6, 0},  // IPX port
           {13, 7, 0},  // transport channel
           {10, 2, 0},  // dispatchers: A821
           {10, 3, 0},  // PET-nnDIO
           {10, 8, 0},  // ACL-7122
           {10, 4, 0},  // DO32-5
           {10, 5, 0},  // DI32-5 D00
           {10, 6, 0},  // UNIO96-1
           {10, 7, 0},  // AI16-5A
       }},
      {kPaletteSetMasterSlave,
       "&Специальные\\Master-&Slave для НУ",
       {
           {14, 22, 0},  // port activity monitor
           {14, 25, 0},  // settings link
           {14, 23, 0},  // IP parity
           {14, 24, 0},  // 7188/8000 detector
       }},
      {kPaletteSetOutdated,
       "&Специальные\\&Устаревшие",
       {
           {5, 1, 0},    // logical calculator
           {5, 2, 0},    // analogue calculator
           {5, 8, 0},    // multi-line calculator
           {14, 21, 0},  // controller timer
           {14, 6, 0},   // value copier
           {14, 7, 0},   // conditional value copier
           {6, 256, 0},  // table aggregate
           {18, 2, 0},   // table row
       }},
      {kPaletteSetUnused,
       "&Специальные\\&Неиспользуемые",
       {
           {1, 8, 0},   // chamber pump supervisor
           {1, 12, 0},  // single-chamber pump
           {3, 9, 0},   // composite analogue point
           {3, 11, 0},  // composite analogue output
           {3, 7, 0},   // integrator
           {3, 10, 0},  // derivative
           {19, 3, 0},  // architecture calculator
           {19, 1, 0},  // architecture without a lower level
           {19, 2, 0},  // many-channel architecture
           {13, 9, 0},  // ModBus RTU port
           {13, 3, 0},  // file port
           {13, 5, 0},  // null port
       }},
  };
  return sets[k];
}

struct GroupRow {
  uint16_t group;
  std::vector<std::pair<uint16_t, uint16_t>> members;  // (category, subtype); category 20 copies a group
};

// In the order they are registered: a copied group must be complete before it is copied.
const std::vector<GroupRow>& Groups() {
  static const std::vector<GroupRow> rows = {
      {1, {{3, 1}, {5, 2}, {3, 6}, {3, 7}, {3, 9}}},
      {2, {{1, 1}, {1, 2}, {1, 9}, {1, 10}, {1, 11}, {1, 13}, {1, 16}, {1, 17}}},
      {17, {{kolt::catGroup, 2}, {5, 6}}},
      {18, {{kolt::catGroup, 2}, {2, 3}}},
      {3, {{7, 0}, {6, 0}}},
      {4, {{3, 1}, {3, 6}, {3, 9}}},
      {5, {{8, 2}, {6, 2}, {1, 13}}},
      {7, {{3, 1}, {5, 2}, {16, 4}, {3, 6}, {3, 7}, {3, 9}}},
      {8, {{18, 17}, {18, 22}, {18, 16}, {18, 18}}},
      {9, {{18, 14}, {18, 15}, {18, 19}}},
      {10, {{12, 1}, {13, 0}}},
      {11, {{6, 256}}},
      {19, {{18, 20}, {18, 23}, {18, 27}, {18, 28}, {18, 29}, {18, 30}, {18, 22}, {18, 18}, {18, 19}}},
      {12, {{9, 0}, {kolt::catGroup, 19}}},
      {13, {{9, 1}, {kolt::catGroup, 19}}},
      {14, {{9, 2}, {kolt::catGroup, 19}}},
      {15, {{9, 3}, {kolt::catGroup, 19}}},
      {16, {{9, 4}, {kolt::catGroup, 19}}},
      {21, {{9, 5}, {kolt::catGroup, 19}}},
      {22, {{9, 6}, {kolt::catGroup, 19}}},
      {20, {{5, 0}, {18, 23}, {18, 27}, {18, 28}, {18, 29}, {18, 30}}},
  };
  return rows;
}

}  // namespace

void RegisterPaletteCategories() {
  for (const Category& c : kCategories) kolt::RegisterPaletteCategory(c.number, c.path);
  for (int k = 0; k < 4; ++k) {
    kolt::RegisterPaletteCategory(Set(k).number, Set(k).path);
    kolt::SetPaletteOrder(Set(k).number, Set(k).order);
  }
  for (const auto& [kind, category] : kKindMap) kolt::MapGroupToCategory(category, kind);
}

void RegisterBlockGroups() {
  for (const GroupRow& g : Groups())
    for (const auto& [category, subtype] : g.members) kolt::RegisterFBGroup(category, subtype, g.group);
}

const std::vector<CatalogueFunction>& CatalogueFamilies() {
  static const std::vector<CatalogueFunction> families = {
      {"kernel", kolt::RegisterKernelCatalogue},
      {"calc", calc::RegisterCalcCatalogue},
      {"control", RegisterControlCatalogue},
      {"ports", RegisterPortCatalogue},  // with the link family
      {"monitor", RegisterMonitorCatalogue},
      {"datalink", RegisterDataLinkCatalogue},
      {"data", RegisterDataCatalogue},
      {"io", RegisterIOCatalogue},
      {"opc", RegisterOpcCatalogue},
      {"plant", RegisterPlantCatalogue},
  };
  return families;
}

void RegisterCatalogue(const std::vector<CatalogueFunction>& families) {
  RegisterPaletteCategories();
  RegisterBlockGroups();
  for (const CatalogueFunction& f : families) f.Register();
}

void RegisterCatalogue() { RegisterCatalogue(CatalogueFamilies()); }

}  // namespace blocks
