// TFBPortMonitor, the port activity monitor: reads a port and reports whether at least MinIOCount
// bytes arrive within each Interval; a false condition reference stops the watch and reports no
// activity.
#pragma once

#include <cstdint>
#include <vector>

#include "kolt/block/fb.h"
#include "kolt/time/qvtimer.h"

namespace kolt {
class TFBPort;
}

namespace blocks {

constexpr uint16_t kPortMonitorSub = 22;  // category 14

class TFBPortMonitor : public kolt::TFB {
public:
  TFBPortMonitor(uint8_t agr, uint16_t pos);

  int32_t Interval = 500;   // 1: ticks
  uint16_t MinIOCount = 1;  // 2: bytes that count as activity
  uint8_t IOPresent = 1;    // 3

  void* FieldByIndex(int i) override;
  kolt::TFieldInfoFull* FieldInfoByIndex(int i) override;
  void InitRefsPtr(kolt::TDevice* dev) override;
  int RefCount() override { return 2; }
  kolt::TRefInfo* RefInfoByIndex(int r) override;
  void Serve() override;

private:
  kolt::TFBPort* port_ = nullptr;
  const uint8_t* cond_ = nullptr;
  kolt::TTickTimer timer_ = 0;
  uint32_t count_ = 0;
  std::vector<uint8_t> scrap_;
};

}  // namespace blocks
