// Test-only stand-ins of the block types the SFC steps and the alarm modifiers work with, which come
// with later families: the SFC manager block (8.2) and a block of alarm fields (14.203); the universal
// vector (21.1) is the shared one of test_types.h. Registered once per process with the calculator test
// binary's own types.
#pragma once

#include <cstdint>
#include <string>

#include "calc/blocks/sfc_manager.h"
#include "calc/test_types.h"
#include "kolt/block/fb.h"

namespace calc::testing {

// 8.2: the record's state as fields 2-5 (Step, AgrIL, Active, Debug), references 1-3 the record's.
class TTestSfcManager : public kolt::TFBCmd {
public:
  static constexpr uint16_t kSub = 2;
  TTestSfcManager(uint8_t agr, uint16_t pos);
  TSFCManager Mgr;

  void* FieldByIndex(int i) override;
  kolt::TFieldInfoFull* FieldInfoByIndex(int i) override;
  void InitRefsPtr(kolt::TDevice* dev) override { Mgr.InitRefsPtr(dev); }
  void UnpackCommand(int i) override;
  int RefCount() override { return 3; }
  void Initialize() override { Mgr.Initialize(); }
  void Serve() override { Mgr.Serve(); }
  void CheckSettings(std::string& text) override;
  kolt::TRefInfo* RefInfoByIndex(int r) override { return TSFCManager::RefInfo(r); }
};

// 14.203: alarm fields, with texts of their own for State.
class TAlarmBank : public kolt::TFB {
public:
  static constexpr uint16_t kSub = 203;
  enum Field : int { fState = 1, fFlag, fWord, kFieldCount = fWord };
  TAlarmBank(uint8_t agr, uint16_t pos);
  uint8_t State = 0, Flag = 0;
  uint16_t Word = 0;

  void* FieldByIndex(int i) override;
  kolt::TFieldInfoFull* FieldInfoByIndex(int i) override;
  void InitRefsPtr(kolt::TDevice*) override {}
  // State: "Состояние <n>"; command texts "S<n>".
  std::string FieldValueText(int i, const void* value) override;
  std::string FieldCommandText(int i, const void* value) override;
};

void RegisterSequenceTestTypes();

}  // namespace calc::testing
