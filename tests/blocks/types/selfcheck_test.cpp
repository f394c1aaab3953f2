// The block-type self-check over every type the control, port and data families register, after the
// kernel's start-up, in a process that runs the real registrations only; and the three families' catalogues.
#include <gtest/gtest.h>

#include <memory>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "blocks/control/control_registration.h"
#include "blocks/data/data_registration.h"
#include "blocks/datalink/datalink_registration.h"
#include "blocks/io/io_registration.h"
#include "blocks/opc/opc_registration.h"
#include "blocks/plant/plant_registration.h"
#include "blocks/ports/ports_registration.h"
#include "kolt/base/qvbputil.h"
#include "kolt/block/fb.h"
#include "kolt/block/qvfbutil.h"
#include "kolt/names/kernel_registration.h"
#include "kolt/names/qvprjcheckimpl.h"
#include "kolt/names/qvprjreg.h"
#include "vante/exceptions.h"

namespace {

// Kernel first, then each family's registrations; every registered class is created with
// CreateProc(0) and checked under its type text, and assertion failures become test failures so
// the other types are still checked.
TEST(RegisteredTypes, EveryControlTypePassesTheSelfCheck) {
  kolt::StartKernel();
  blocks::RegisterControlBlocks();
  blocks::RegisterPortBlocks();
  blocks::RegisterDataLinkBlocks();
  blocks::RegisterDataBlocks();
  blocks::RegisterIOBlocks();
  blocks::RegisterOpcBlocks();
  blocks::RegisterPlantBlocks();
  std::set<std::string> triples;
  kolt::ForEachFbClass([&](const kolt::TFbClassRec& rec) {
    // Every registered type's text is kept so the loops below can check that given base.sub pairs
    // with modifier 0 exist.
    const std::string triple = kolt::FBTypeToText(rec.BaseType, rec.SubType, rec.Modifier);
    triples.insert(triple);
    SCOPED_TRACE(triple);
    // unique_ptr deletes each instance once its check is done.
    std::unique_ptr<kolt::TFB> fb(rec.CreateProc(0));
    ASSERT_NE(fb, nullptr);
    try {
      kolt::CheckFBType(fb.get(), triple);
    } catch (const vante::EAssertionFailed& e) {
      ADD_FAILURE() << e.Text();
    }
  });
  // Released after the self-check; it is called again at the end, after the catalogue checks.
  kolt::FreeCheckDevice();
  // Each loop asserts its pairs are among the registered classes; the message names a missing
  // pair.
  for (int sub : {1, 2, 10, 11, 19})
    EXPECT_TRUE(triples.count(kolt::FBTypeToText(1, uint16_t(sub), 0))) << "1." << sub << " not registered";
  for (auto [base, sub] :
       {std::pair{2, 3}, {16, 0}, {1, 3}, {1, 15}, {1, 7}, {1, 18}, {21, 5}, {1, 17}, {1, 9}})
    EXPECT_TRUE(triples.count(kolt::FBTypeToText(uint16_t(base), uint16_t(sub), 0)))
        << base << "." << sub << " not registered";
  // Points, operator interface, logic, vectors, counters, aggregates, architecture and the SFC block.
  for (auto [base, sub] :
       {std::pair{3, 6}, {3, 12},  {3, 9},   {3, 11},  {2, 1},   {16, 1},  {16, 2},  {16, 3},
        {16, 4},         {16, 5},  {16, 6},  {16, 7},  {16, 8},  {16, 9},  {5, 3},   {5, 4},
        {5, 6},          {18, 4},  {18, 5},  {18, 6},  {18, 7},  {18, 8},  {18, 9},  {18, 10},
        {18, 11},        {18, 12}, {18, 13}, {18, 21}, {18, 25}, {18, 26}, {14, 21}, {6, 256},
        {6, 3},          {6, 12},  {6, 13},  {19, 1},  {8, 2}})
    EXPECT_TRUE(triples.count(kolt::FBTypeToText(uint16_t(base), uint16_t(sub), 0)))
        << base << "." << sub << " not registered";
  for (auto [base, sub] :
       {std::pair{13, 7}, {13, 9}, {13, 3},  {13, 5},  {13, 8},  {13, 20}, {13, 17}, {14, 22}, {14, 3},
        {14, 4},          {14, 8}, {14, 10}, {14, 19}, {18, 16}, {18, 17}, {18, 18}, {18, 22}, {18, 2},
        {18, 20},         {22, 1}, {21, 1},  {21, 3},  {21, 4},  {14, 9},  {14, 29}})
    EXPECT_TRUE(triples.count(kolt::FBTypeToText(uint16_t(base), uint16_t(sub), 0)))
        << base << "." << sub << " not registered";

  // Pneumatic pumps, cement grade, value copiers and the integrator.
  for (auto [base, sub] : {std::pair{1, 8}, {1, 12}, {17, 2}, {14, 6}, {14, 7}, {3, 7}})
    EXPECT_TRUE(triples.count(kolt::FBTypeToText(uint16_t(base), uint16_t(sub), 0)))
        << base << "." << sub << " not registered";

  for (auto [base, sub] : {std::pair{14, 27}, {18, 14}, {18, 15}, {18, 19}})
    EXPECT_TRUE(triples.count(kolt::FBTypeToText(uint16_t(base), uint16_t(sub), 0)))
        << base << "." << sub << " not registered";

  for (int sub : {1, 2, 3, 4, 5, 6, 7, 8, 10, 11, 12, 13})
    EXPECT_TRUE(triples.count(kolt::FBTypeToText(10, uint16_t(sub), 0))) << "10." << sub << " not registered";
  // Work shifts, route table, setpoint generator, output setter, derivative.
  for (auto [base, sub] : {std::pair{14, 13}, {1, 14}, {3, 4}, {2, 6}, {3, 10}})
    EXPECT_TRUE(triples.count(kolt::FBTypeToText(uint16_t(base), uint16_t(sub), 0)))
        << base << "." << sub << " not registered";

  // The raw-slurry basin complex's types.
  for (auto [base, sub] : {std::pair{17, 4}, {17, 20}, {17, 5}, {2, 4}})
    EXPECT_TRUE(triples.count(kolt::FBTypeToText(uint16_t(base), uint16_t(sub), 0)))
        << base << "." << sub << " not registered";

  // The designer's catalogue: every entry passes the registration's own check (a failure would be
  // shown and leave the entry out).
  std::vector<std::string> shown;
  // Registration errors are collected instead of shown, and the hook is cleared before shown goes
  // out of scope; shown.front() is streamed only when the check fails, so it never reads an empty
  // vector.
  kolt::Hooks().OnShowError = [&](const std::string& t) { shown.push_back(t); };
  blocks::RegisterPortCatalogue();
  blocks::RegisterControlCatalogue();
  blocks::RegisterDataLinkCatalogue();
  blocks::RegisterDataCatalogue();
  blocks::RegisterIOCatalogue();
  blocks::RegisterOpcCatalogue();
  blocks::RegisterPlantCatalogue();
  kolt::Hooks().OnShowError = nullptr;
  EXPECT_TRUE(shown.empty()) << shown.front();
  struct Entry {
    uint16_t base, sub;
    const char *type, *caption, *targets;
    uint8_t mayRunOnNU;
    int32_t category;
    // A value of -1 skips that comparison; rows giving only seven values take 0 for both, so those
    // are compared as 0.
    int refMode = 0, refEditCount = 0;  // -1: checked below, not here
  };
  // Each row: base, sub, type name, caption, targets, may-run-on-NU flag, category, reference mode
  // and reference-edit count, all looked up with modifier 0.
  const Entry entries[] = {
      {13, 7, "PSavePort", "Транспортный канал", "QVSVPort", 1, 0x6A},
      {14, 22, "PFBPortMonitor", "Монитор активности порта", "QVFBPMon", 1, 0x6B},
      {13, 9, "PModBusPort", "ModBus RTU порт", "QVFBMBus", 1, 0x6D},
      {13, 3, "PFilePort", "Эмуляция порта через файлы", "QVFBFile", 0, 0x6D},
      {13, 5, "PCrossPort", "Нуль-порт для связи агрегатов", "QVFBCros", 1, 0x6D},
      {22, 1, "PASBus", "ModBus_", "ASBus", 1, 22},
      {13, 8, "PErrPort", "Порт для имитации ошибок", "QVFBErrP", 1, -1},
      {13, 20, "PImitPort", "Порт-имитатор", "QVFBIPrt", 1, -1},
      {13, 17, "PPortCommutator", "Порт-коммутатор", "QVFBPCom", 1, -1},
      {14, 3, "PFBEcho", "Эхо-заглушка для порта", "QVFBEcho", 1, 19},
      {14, 4, "PFBPing", "Измеритель Ping", "QVFBPing", 1, 19},
      {14, 8, "PFBEchoTest", "Эхо-тест порта", "QVFBETst", 1, 19},
      {14, 10, "PSpeedMeter", "Измеритель скорости системы", "SpeedMeter", 0, 19},
      {14, 19, "PFBDataConf", "Конфигуратор Data Link", "QVFBDCnf", 1, 14, 1, 2},
      {18, 17, "PFBDataLinkRead", "Читатель DataLink", "QVFBDLnk", 1, 14, 0, 0},
      {18, 22, "PFBDataLinkRefRead", "Читатель DataLink по ссылке", "QVFBDLnk", 1, 14, 1, 2},
      {18, 16, "PFBDataLinkWrite", "Писатель DataLink", "QVFBDLnk", 1, 14, 0, 0},
      {18, 18, "PFBDataLinkRefWrite", "Писатель DataLink по ссылкам", "QVFBDLnk", 1, 14, 1, 2},
      {18, 2, "PFBTabStr", "Строка таблицы", "QVFBTabStr", 1, 108, 0, 0},
      {18, 20, "PFBDataRef", "Коммутатор данных", "QVFBDRef", 1, 13, 1, 0},
      {21, 1, "PFBUniVector", "Универсальный вектор", "QVFBUnVc", 1, -1},
      {21, 3, "PFBRefVector", "Универсальный вектор-коммутатор", "QVFBRfVc", 1, -1},
      {21, 4, "PFBVSet", "Вектор множеств", "QVFBVSet", 1, -1},
      {14, 9, "PSQLWriter", "Упаковщик данных в SQL-базу", "SQLWriter", 0, -1, 2, 0},
      {14, 29, "PFBSimulator", "Имитация данных из файла", "QVFBSIM", 0, 13},
      // the input/output dispatchers
      {10, 1, "PFBDisp7188", "Диспетчер 70xx и 870xx", "QVIO7188", 1, -1},
      {10, 2, "PFBDispA821", "Диспетчер A821", "QVIOA821", 1, 0x6A},
      {10, 3, "PFBDispP48D", "Диспетчер PET-nnDIO", "QVIOP48D", 1, 0x6A},
      {10, 4, "PFBDispDO32", "Диспетчер DO32-5", "QVIODO32", 1, 0x6A},
      {10, 5, "PFBDispDI32", "Диспетчер DI32-5 D00", "QVIODI32", 1, 0x6A},
      {10, 6, "PFBDispU96", "Диспетчер UNIO96-1", "QVIOU96", 1, 0x6A},
      {10, 7, "PFBDispAI16", "Диспетчер AI16-5A", "QVIOAI16", 1, 0x6A},
      {10, 8, "PFBDisp7122", "Диспетчер ACL-7122", "QVIO712n", 1, 0x6A},
      {10, 10, "PFBDisp8000", "Диспетчер 80xx DIO", "QVIO8000//QVIO8000", 1, -1},
      {10, 11, "PFBDisp8024", "Диспетчер 8024", "QVIO8024//QVIO8024", 1, -1},
      {10, 12, "PFBDisp8017", "Диспетчер 8017", "QVIO8017//QVIO8017", 1, -1},
      {10, 13, "PFBDispImit", "Диспетчер-имитатор", "QVIOImit", 1, 19},
      // The control family.
      {2, 3, "PPls", "Генератор импульсов", "Pls", 1, -1, -1, -1},
      {16, 1, "PFBBtn", "Кнопка", "Btn", 1, -1, -1, -1},
      {16, 2, "PFBMenuSt", "Статическое меню", "MenuSt", 0, -1, -1, -1},
      {16, 3, "PFBMenuDin", "Динамическое меню", "MenuDin", 0, -1, -1, -1},
      {16, 7, "PFBStrMenu", "Строковое меню", "StrMenu", 0, -1, -1, -1},
      {16, 4, "PFBInpFP", "Ввод вещественных величин", "InpFP", 1, -1, -1, -1},
      {16, 5, "PFBInpInt", "Ввод целых величин", "InpInt", 1, -1, -1, -1},
      {16, 6, "PFBInpStr", "Ввод строковых величин", "InpStr", 0, -1, -1, -1},
      {16, 8, "PFBDataInp", "Ввод данных", "DataInp", 1, -1, -1, -1},
      {16, 9, "PCommonMenu", "Общее меню", "CommonMenu", 0, 21, -1, -1},
      {2, 1, "PDPoint", "Дискретная точка", "DPoint", 1, -1, -1, -1},
      {5, 3, "POR", "OR", "QVFBOR", 1, -1, -1, -1},
      {5, 4, "PAND", "AND", "QVFBAND", 1, -1, -1, -1},
      {5, 6, "PGroupMode", "Group Mode", "QVFBILOR", 1, -1, -1, -1},
      {8, 2, "PFBSFCBlk", "SFC менеджер", "QVFBSFCB", 1, -1, -1, -1},
      {6, 12, "PIOAgr", "Агрегат-корзина", "QVFBIAgr", 1, -1, -1, -1},
      {6, 3, "PUluAgr", "Технологический агрегат", "QVFBUAgr", 1, -1, -1, -1},
      {6, 13, "PDesignAgr", "Проектируемый агрегат", "QVFBDAgr", 1, -1, -1, -1},
      {3, 6, "PIAPoint", "Аналоговая точка для НУ", "IAPoint", 1, -1, -1, -1},
      {3, 12, "PSimAP", "Имитатор аналогового датчика", "QVFBSimA", 1, -1, -1, -1},
      {18, 4, "PTOn", "Измеритель длины импульса", "QVFBTOn", 1, -1, -1, -1},
      {18, 5, "POnTime", "Наработка", "QVFBOnTime", 0, 5, -1, -1},
      {18, 6, "PSOnTime", "Выработка за смену", "QVFBSOnTime", 0, 5, -1, -1},
      {18, 7, "PLCnt", "Хитрый счётчик переключений", "QVFBLCnt", 0, 5, -1, -1},
      {18, 8, "PCnt2", "Счетчики включений и выключений", "QVFBCnt2", 1, -1, -1, -1},
      {18, 9, "PInvE", "Инверсия", "QVFBInvE", 1, -1, -1, -1},
      {18, 10, "PEnumOR", "Из Enum в Bool (OR)", "QVFBEOR", 1, -1, -1, -1},
      {18, 11, "PSetOR", "Из Set в Bool (OR)", "QVFBSOR", 1, -1, -1, -1},
      {18, 12, "PSetAND", "Из Set в Bool (AND)", "QVFBSAND", 1, -1, -1, -1},
      {18, 21, "PFltr", "Фильтр включений и выключений", "QVFBFltr", 1, -1, -1, -1},
      {18, 25, "PI2W", "Из Integer в Word", "QVFBI2W", 1, -1, -1, -1},
      {18, 26, "PW2I", "Из Word в Integer", "QVFBW2I", 1, -1, -1, -1},
      {18, 13, "PMinMax", "Дополнительные границы", "MinMax", 1, -1, -1, -1},
      {14, 21, "PFBCtrlTimer", "Контроллерный таймер", "QVFBBHKt", 1, 0x6C, -1, -1},
      {6, 256, "PTableAgr", "Агрегат-таблица", "TableAgr", 0, 0x6C, -1, -1},
      {3, 9, "PSAPoint", "Составная аналоговая точка", "QVFBSAPT", 1, 0x6D, -1, -1},
      {3, 11, "PIAOut", "Составной аналоговый выход", "QVFBIOut", 1, 0x6D, -1, -1},
      {19, 1, "PFBArchNoLow", "Архитектура без НУ", "QVFBArch", 0, 0x6D, -1, -1},
      {1, 8, "PPKN", "Пневмокамерный насос", "PKN", 0, 0x6D, 0, 0},
      {1, 12, "PPKN1", "Однокамерный ПКН", "PKN1", 0, 0x6D, 0, 0},
      {17, 2, "PMark", "Марка цемента", "Mark", 0, 22, 0, 0},
      {14, 6, "PFBCopy", "Копировщик значений", "QVFBCopy", 1, 0x6C, 2, 0},
      {14, 7, "PFBICopy", "Копировщик значений по условию", "QVFBICopy", 0, 0x6C, 2, 0},
      {3, 7, "PAIntegr", "Интегратор аналоговой величины", "AIntegr", 0, 0x6D, 0, 0},
      // The OPC family.
      {14, 27, "PFBOPCparam", "Блок параметров OPC", "QVFBOPC", 0, 104, 2, 0},
      {18, 14, "PFBOPCread", "Чтение из OPC", "QVFBOPC", 0, 104, 1, 1},
      {18, 15, "PFBOPCwrite", "Запись в OPC", "QVFBOPC", 0, 104, 1, 1},
      {18, 19, "PFBOPCRefWrite", "Запись в OPC по ссылке", "QVFBOPC", 0, 104, 1, 1},
      {14, 13, "PShift", "Рабочие смены", "QVFBShift", 0, 11, 0, 0},
      {3, 4, "PAsp", "Аналоговый задатчик", "Asp", 1, -1, 0, 0},
      {2, 6, "PSetD", "Установка дискретных выходов", "SetD", 1, -1, 0, 0},
      {3, 10, "PDerAP", "Расчет производной", "DerAP", 0, 109, 0, 0},
      {1, 15, "PPIDLow", "Двухуровневый ПИД регулятор ", "PIDLow", 0, 110, 0, 0},
      {1, 14, "PMarshTab", "Таблица маршрутов", "QVFBMarshTab", 1, -1, 2, 0},
      {1, 10, "PMtr2", "Mtr2", "QVMtr2", 1, -1, 0, 0},
      {1, 11, "PMtr3", "Mtr3", "QVMtr3", 1, -1, 0, 0},
      {1, 3, "PPID", "ПИД регулятор", "Pid", 0, -1, 1, 14},
      {1, 7, "PIServo", "Следящая система", "QVFBISrv", 1, -1, 0, 0},
      {1, 13, "PSfcUlu", "SFC УЛУ", "QVFBSfcU", 1, -1, 0, 0},
      {1, 16, "PCalcUlu", "Calc УЛУ", "QVFBUSCV", 1, -1, 2, 0},
      {1, 1, "PMotor", "Мотор", "Motor", 1, -1, 0, 0},
      {1, 2, "PVLV2", "Задвижка", "Vlv2", 1, -1, 0, 0},
      {1, 9, "PABP", "АВР", "QVFBABP", 1, -1, 0, 0},
      {1, 17, "PIVC", "Регулирующий клапан", "QVFBIVC", 1, -1, 0, 0},
      {1, 18, "PIvcI", "Имитатор клапана", "QVFBIVCI", 1, -1, 0, 0},
      {21, 5, "PIvcLim", "Границы диагностики IVC", "QVFBIVCl", 0, 1, 0, 0},
  };
  // Every row must be found, match each given field, and have no FormClass.
  for (const Entry& e : entries) {
    SCOPED_TRACE(e.caption);
    const kolt::TFBTypeEntry* found = kolt::FindFBTypeEntryByKey(e.base, e.sub, 0);
    ASSERT_NE(found, nullptr);
    EXPECT_EQ(found->TypeName, e.type);
    EXPECT_EQ(found->Caption, e.caption);
    EXPECT_EQ(found->Targets, e.targets);
    EXPECT_EQ(found->MayRunOnNU, e.mayRunOnNU);
    EXPECT_EQ(found->Category, e.category);
    if (e.refMode >= 0) {
      EXPECT_EQ(found->RefMode, e.refMode);
    }
    if (e.refEditCount >= 0) {
      EXPECT_EQ(found->RefEditCount, e.refEditCount);
    }
    EXPECT_EQ(found->FormClass, nullptr);
  }
  // Each type once; the reference-edit modes of the control rows.
  for (const kolt::TFBTypeEntry* e : kolt::FBTypeCatalogue()) {
    int same = 0;
    for (const kolt::TFBTypeEntry* o : kolt::FBTypeCatalogue())
      same += o->BaseType == e->BaseType && o->SubType == e->SubType && o->Modifier == e->Modifier;
    EXPECT_EQ(same, 1) << e->TypeName;
  }
  // RefMode 2 for these rows and 0 for 3.6; their table rows give -1, so the mode is checked only
  // here.
  for (auto [base, sub] : {std::pair{5, 3}, {5, 4}, {5, 6}, {6, 13}, {18, 5}, {18, 9}, {18, 26}})
    EXPECT_EQ(kolt::FindFBTypeEntryByKey(uint16_t(base), uint16_t(sub), 0)->RefMode, 2) << base << "." << sub;
  EXPECT_EQ(kolt::FindFBTypeEntryByKey(3, 6, 0)->RefMode, 0);
  // Category 104 must exist with the OPC path, the category the OPC rows in the table use.
  bool opcPalette = false;
  for (const kolt::TPaletteCategory& c : kolt::PaletteCategories())
    opcPalette = opcPalette || (c.Number == 104 && c.Path == "&Специальные\\&OPC");
  EXPECT_TRUE(opcPalette);
  // The set of unfinished blocks: its category, then its four rows in palette order.
  int unfinished = 0;
  // Category 110, the one PPIDLow's row uses, must appear exactly once with its path.
  for (const kolt::TPaletteCategory& c : kolt::PaletteCategories())
    if (c.Number == 110) {
      EXPECT_EQ(c.Path, "&Специальные\\Не&Доделанные");
      ++unfinished;
    }
  EXPECT_EQ(unfinished, 1);
  std::vector<std::string> order;
  // The outer loop walks the catalogue, so order lists the four names as the catalogue holds them;
  // equality means they appear in this order.
  for (const kolt::TFBTypeEntry* e : kolt::FBTypeCatalogue())
    for (const char* type : {"PPIDLow", "PMarshTab", "PMtr2", "PMtr3"})
      if (e->TypeName == type) order.push_back(type);
  EXPECT_EQ(order, (std::vector<std::string>{"PPIDLow", "PMarshTab", "PMtr2", "PMtr3"}));
  // Released again after the catalogue checks, as after the self-check.
  kolt::FreeCheckDevice();
}

}  // namespace
