// TPortCommutator, the port switch: passes every port operation to one of two ports and switches
// between them when UsePort1 or UsePort2 is raised, for redundant lines.
#pragma once

#include <cstdint>
#include <string>

#include "kolt/ports/qvfbport.h"

namespace blocks {

constexpr uint16_t kPortCommutatorSub = 17;

class TPortCommutator : public kolt::TFBPort {
public:
  TPortCommutator(uint8_t agr, uint16_t pos);

  uint8_t IsPort2 = 0;   // 6: the port that works
  uint8_t UsePort1 = 0;  // 7: raised: switch to Port1
  uint8_t UsePort2 = 0;  // 8: raised: switch to Port2

  kolt::TFBPort* Current() const { return current_; }

  void* FieldByIndex(int i) override;
  kolt::TFieldInfoFull* FieldInfoByIndex(int i) override;
  std::string FieldValueText(int i, const void* value) override;
  void InitRefsPtr(kolt::TDevice* dev) override;
  int RefCount() override { return 2; }
  kolt::TRefInfo* RefInfoByIndex(int r) override;
  void Initialize() override;
  void PreServe() override;

  void Close() override;
  uint16_t Write(const void* buf, uint16_t len) override;
  uint16_t Read(void* buf, uint16_t cap) override;
  void Open() override;

protected:
  void ContinueConnecting() override;

private:
  void SwitchTo(bool port2);

  kolt::TFBPort* port1_ = nullptr;
  kolt::TFBPort* port2_ = nullptr;
  kolt::TFBPort* current_ = nullptr;
  uint8_t lastUse1_ = 0;
  uint8_t lastUse2_ = 0;
};

}  // namespace blocks
