// TGroupMode: the summary of a group of ULUs and of other group-mode blocks: whether any member is not
// ready, local, in alarm or interlocked, the group's combined mode, and whether every member is in auto
// or on. Each summary has the mask of the members that cause it. Its conditions are references to
// blocks; a condition's Inv is the member's needed state.
#pragma once

#include <cstdint>
#include <string>

#include "blocks/control/buzz.h"

namespace blocks {

constexpr uint16_t kGroupModeSub = 6;  // category 5

class TGroupMode : public TFBBuzz {
public:
  TGroupMode(uint8_t agr, uint16_t pos);

  // 1 ILstate and 2 ILbitStates are TFBBuzz's State and BitStates.
  uint8_t NRstate = 0;        // 3
  int32_t NRbitStates = 0;    // 4
  uint8_t LocState = 0;       // 5
  int32_t LocBitStates = 0;   // 6
  uint8_t AlmState = 0;       // 7
  int32_t AlmBitStates = 0;   // 8
  uint8_t Mode = 0;           // 9
  uint8_t AutoState = 0;      // 10
  int32_t AutoBitStates = 0;  // 11
  uint8_t OnState = 0;        // 12
  int32_t OnBitStates = 0;    // 13

  void* FieldByIndex(int i) override;
  kolt::TFieldInfoFull* FieldInfoByIndex(int i) override;
  // A member is a ULU or a group-mode block designated without a field; another block stays nil.
  void InitRefsPtr(kolt::TDevice* dev) override;
  void Serve() override;
  void CheckSettings(std::string& text) override;
  std::string FieldValueText(int i, const void* value) override;
  kolt::TRefInfo* RefInfoByIndex(int r) override;
};

// Makes the group-mode block known to the calculator's group routines: its members in condition order,
// each with its needed state. Once per process; later calls do nothing.
void RegisterGroupModeOwner();

}  // namespace blocks
