// The block-type self-check over every type the control, port and data families register, after the kernel's
// start-up, in a process that runs the real registrations only; and the port and data families' catalogues.
#include <gtest/gtest.h>

#include <memory>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "blocks/control/control_registration.h"
#include "blocks/data/data_registration.h"
#include "blocks/ports/ports_registration.h"
#include "kolt/base/qvbputil.h"
#include "kolt/block/fb.h"
#include "kolt/block/qvfbutil.h"
#include "kolt/names/kernel_registration.h"
#include "kolt/names/qvprjcheckimpl.h"
#include "kolt/names/qvprjreg.h"
#include "vante/exceptions.h"

namespace {

TEST(RegisteredTypes, EveryControlTypePassesTheSelfCheck) {
  kolt::StartKernel();
  blocks::RegisterControlBlocks();
  blocks::RegisterPortBlocks();
  blocks::RegisterDataBlocks();
  std::set<std::string> triples;
  kolt::ForEachFbClass([&](const kolt::TFbClassRec& rec) {
    const std::string triple = kolt::FBTypeToText(rec.BaseType, rec.SubType, rec.Modifier);
    triples.insert(triple);
    SCOPED_TRACE(triple);
    std::unique_ptr<kolt::TFB> fb(rec.CreateProc(0));
    ASSERT_NE(fb, nullptr);
    try {
      kolt::CheckFBType(fb.get(), triple);
    } catch (const vante::EAssertionFailed& e) {
      ADD_FAILURE() << e.Text();
    }
  });
  kolt::FreeCheckDevice();
  for (int sub : {1, 2, 10, 11, 19})
    EXPECT_TRUE(triples.count(kolt::FBTypeToText(1, uint16_t(sub), 0))) << "1." << sub << " not registered";
  for (auto [base, sub] :
       {std::pair{2, 3}, {16, 0}, {1, 3}, {1, 15}, {1, 7}, {1, 18}, {21, 5}, {1, 17}, {1, 9}})
    EXPECT_TRUE(triples.count(kolt::FBTypeToText(uint16_t(base), uint16_t(sub), 0)))
        << base << "." << sub << " not registered";
  for (auto [base, sub] : {std::pair{13, 7},
                           {13, 9},
                           {13, 3},
                           {13, 5},
                           {13, 8},
                           {13, 20},
                           {13, 17},
                           {14, 22},
                           {14, 3},
                           {14, 4},
                           {14, 8},
                           {14, 10},
                           {22, 1},
                           {21, 1},
                           {21, 3},
                           {21, 4},
                           {14, 9},
                           {14, 29}})
    EXPECT_TRUE(triples.count(kolt::FBTypeToText(uint16_t(base), uint16_t(sub), 0)))
        << base << "." << sub << " not registered";

  // The designer's catalogue: every entry passes the registration's own check (a failure would be
  // shown and leave the entry out).
  std::vector<std::string> shown;
  kolt::Hooks().OnShowError = [&](const std::string& t) { shown.push_back(t); };
  blocks::RegisterPortCatalogue();
  blocks::RegisterDataCatalogue();
  kolt::Hooks().OnShowError = nullptr;
  EXPECT_TRUE(shown.empty()) << shown.front();
  struct Entry {
    uint16_t base, sub;
    const char *type, *caption, *targets;
    uint8_t mayRunOnNU;
    int32_t category;
  };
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
      {21, 1, "PFBUniVector", "Универсальный вектор", "QVFBUnVc", 1, -1},
      {21, 3, "PFBRefVector", "Универсальный вектор-коммутатор", "QVFBRfVc", 1, -1},
      {21, 4, "PFBVSet", "Вектор множеств", "QVFBVSet", 1, -1},
      {14, 9, "PSQLWriter", "Упаковщик данных в SQL-базу", "SQLWriter", 0, -1},
      {14, 29, "PFBSimulator", "Имитация данных из файла", "QVFBSIM", 0, 13},
  };
  for (const Entry& e : entries) {
    SCOPED_TRACE(e.caption);
    const kolt::TFBTypeEntry* found = kolt::FindFBTypeEntryByKey(e.base, e.sub, 0);
    ASSERT_NE(found, nullptr);
    EXPECT_EQ(found->TypeName, e.type);
    EXPECT_EQ(found->Caption, e.caption);
    EXPECT_EQ(found->Targets, e.targets);
    EXPECT_EQ(found->MayRunOnNU, e.mayRunOnNU);
    EXPECT_EQ(found->Category, e.category);
    EXPECT_EQ(found->FormClass, nullptr);
  }
  kolt::FreeCheckDevice();
}

}  // namespace
