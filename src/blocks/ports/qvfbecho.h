// TFBEcho, the echo plug for testing a line: what arrives on its port goes back, losing about one
// packet in NoErrCount when that is set.
#pragma once

#include <cstdint>
#include <vector>

#include "kolt/block/fb.h"

namespace kolt {
class TFBPort;
}

namespace blocks {

constexpr uint16_t kEchoSub = 3;  // category 14

class TFBEcho : public kolt::TFB {
public:
  TFBEcho(uint8_t agr, uint16_t pos);

  uint16_t BufSize = 4096;      // 1: the longest packet
  uint16_t NoErrCount = 0;      // 2: about one packet in this many is dropped; 0 none
  uint8_t OnePacketOnScan = 0;  // 3

  void* FieldByIndex(int i) override;
  kolt::TFieldInfoFull* FieldInfoByIndex(int i) override;
  void InitRefsPtr(kolt::TDevice* dev) override;
  int RefCount() override { return 1; }
  kolt::TRefInfo* RefInfoByIndex(int r) override;
  void Serve() override;

  uint32_t Echoed() const { return echoed_; }
  uint32_t Dropped() const { return dropped_; }

private:
  kolt::TFBPort* port_ = nullptr;
  std::vector<uint8_t> buf_;
  uint32_t echoed_ = 0, dropped_ = 0;
};

}  // namespace blocks
