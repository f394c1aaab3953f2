// TInterf: the base of the operator-interface blocks and of the PID controller. It turns a written
// command field into an input event, shows the event for one scan in Edited, ORs the block's receipt
// bit SelfBit into a receipt word that another block reads and clears, and refuses entries while the
// interlock Ilock is set. Registered as a type of its own (16.0) without a catalogue entry.
#pragma once

#include <cstdint>
#include <string>

#include "kolt/block/fb.h"

namespace blocks {

constexpr uint16_t kInterfSub = 0;  // category 16 (operator interface)

class TInterf : public kolt::TFBCmd {
public:
  TInterf(uint8_t agr, uint16_t pos);

  uint8_t Edited = 0;   // 2
  uint8_t Ilock = 1;    // 3
  int32_t SelfBit = 0;  // 4
  uint32_t* InpQuits = nullptr;
  const uint8_t* ILock = nullptr;
  uint8_t Pending = 0;  // an input event waits for the next Serve

  void* FieldByIndex(int i) override;
  kolt::TFieldInfoFull* FieldInfoByIndex(int i) override;
  void InitRefsPtr(kolt::TDevice* dev) override;
  void UnpackCommand(int i) override;
  int RefCount() override { return 2; }
  kolt::TRefInfo* RefInfoByIndex(int r) override;
  void Initialize() override;
  void Serve() override;
  void CheckSettings(std::string& text) override;
  void SetFieldValue(int i, const void* value) override;

protected:
  static constexpr int kInterfFieldCount = 4;
};

}  // namespace blocks
