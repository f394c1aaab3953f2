// TFBPing, the ping meter: toggles its discrete output whenever the discrete input it watches changes,
// counting the round trips (pings) and its own scans, and reports both every 30 seconds.
#pragma once

#include <cstdint>

#include "kolt/block/fb.h"
#include "kolt/time/qvtimer.h"

namespace blocks {

constexpr uint16_t kPingSub = 4;  // category 14

class TFBPing : public kolt::TFB {
public:
  TFBPing(uint8_t agr, uint16_t pos);

  uint16_t Count = 0;       // 1
  uint16_t Count30sec = 0;  // 2
  uint16_t Loops = 0;       // 3
  uint16_t Loops30sec = 0;  // 4

  void* FieldByIndex(int i) override;
  kolt::TFieldInfoFull* FieldInfoByIndex(int i) override;
  void InitRefsPtr(kolt::TDevice* dev) override;
  int RefCount() override { return 2; }
  kolt::TRefInfo* RefInfoByIndex(int r) override;
  void Serve() override;

private:
  void Toggle();

  const uint8_t* di_ = nullptr;
  uint8_t* do_ = nullptr;
  uint8_t lastDI_ = 0;
  uint8_t lastDO_ = 0;
  kolt::TTickTimer period_ = 0;
};

}  // namespace blocks
