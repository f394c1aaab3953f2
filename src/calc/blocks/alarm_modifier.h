// Blocks that change how enumerated alarm fields (a byte or Boolean value selecting a message) are shown:
//  - the alarm modifier (5.9), a statement calculator that computes the text, value name or level of the
//    fields it watches whenever somebody asks for them, through three block hooks of the kernel;
//  - the enumerated alarm (14.30), which copies one source field and shows it through a vector of texts
//    and a vector of levels.
// A modifier's watched fields are recorded in the project's hash store, keyed by the watched block's
// GlobalId and field; the hooks find the modifier there.
#pragma once

#include <cstdint>
#include <string>

#include "calc/blocks/calc_blocks.h"

namespace kolt {
class TFBPrimVect;
}

namespace calc {

constexpr uint16_t kAlarmModifierSub = 9;  // 5.9
constexpr uint16_t kEnumAlarmSub = 30;     // 14.30

// What a modifier's calculator is asked for (its field ForLevel).
enum AlarmRequest : uint8_t { arText = 0, arLevel = 1, arValueName = 2 };

class TFBAlm : public TFBCalc {
public:
  TFBAlm(uint8_t agr, uint16_t pos);
  ~TFBAlm() override;

  // Fields 1-9, in order; the strings are handles of cp1251 text.
  uint32_t DefaultText = 0;
  uint32_t DefValName = 0;
  int16_t Index = 0;  // the watched field being asked for, 1-based
  uint8_t ForLevel = arText;
  uint8_t AlmValue = 0;
  uint32_t OldText = 0;
  uint32_t NewText = 0;
  uint8_t OldLevel = 0;
  uint8_t NewLevel = 0;

  int WatchedCount() const { return watched_; }

  void* FieldByIndex(int i) override;
  kolt::TFieldInfoFull* FieldInfoByIndex(int i) override;
  void InitRefsPtr(kolt::TDevice* dev) override;
  int GetNRefs() override { return watched_ + 2; }
  // n: the two vectors and n - 2 watched fields; fewer than 2 raises.
  void SetNRefs(int n) override;
  void Initialize() override;
  void SetRefCount(int n) override;
  std::string FieldValueText(int i, const void* value) override;
  std::string FieldCommandText(int i, const void* value) override;
  kolt::TRefInfo* RefInfoByIndex(int r) override;

  // The hooks' work for watched field `index` holding `value`: the text or value name (`request`
  // arText or arValueName) from the one computed so far, and the level from the status computed so far.
  // A nested request while this modifier runs answers what it was given.
  std::string ModifyText(int index, uint8_t value, AlarmRequest request, const std::string& text);
  uint8_t ModifyLevel(int index, uint8_t value, uint8_t level);

private:
  // Records the watched fields in the project's store, replacing this modifier's earlier records.
  void Register();
  void Unregister();
  // Runs a compiled calculator for a hook; false when it raised (reported, and switched off).
  bool RunForHook();

  kolt::TFBPrimVect* strVect_ = nullptr;
  kolt::TFBPrimVect* levVect_ = nullptr;
  kolt::TProject* registeredIn_ = nullptr;
  uint16_t registeredAs_ = 0;
  int watched_ = 0;
  bool running_ = false;
};

class TEnumAlm : public kolt::TFB {
public:
  TEnumAlm(uint8_t agr, uint16_t pos);

  uint8_t Alm = 0;

  void* FieldByIndex(int i) override;
  kolt::TFieldInfoFull* FieldInfoByIndex(int i) override;
  void InitRefsPtr(kolt::TDevice* dev) override;
  int RefCount() override { return 3; }
  void Serve() override;
  std::string FieldValueText(int i, const void* value) override;
  uint8_t FieldStatus(int i) override;
  void CheckSettings(std::string& text) override;
  kolt::TRefInfo* RefInfoByIndex(int r) override;

private:
  const uint8_t* src_ = nullptr;  // the source value when it is Boolean or byte
  kolt::TFB* srcFb_ = nullptr;
  int srcField_ = 0;
  kolt::TFBPrimVect* levels_ = nullptr;
  kolt::TFBPrimVect* names_ = nullptr;
};

// The three hooks of field texts and statuses; each slot must be empty. RegisterCalcTypes installs them.
void InstallAlarmHooks();
void RemoveAlarmHooks();

}  // namespace calc
