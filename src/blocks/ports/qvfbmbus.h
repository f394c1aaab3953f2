// TModBusPort, the ModBus RTU port: frames ModBus RTU messages over another port. A Write goes out as
// one frame with the CRC-16 appended; a Read gives one whole received frame, checked and stripped of
// its CRC, once the line has been quiet for two ticks. Received bytes are gathered in the port's Serve.
#pragma once

#include <cstdint>

#include "blocks/ports/ref_port.h"
#include "kolt/time/qvtimer.h"

namespace blocks {

constexpr uint16_t kModBusPortSub = 9;
constexpr uint16_t kRtuFrameSize = 522;  // the longest frame, CRC included
constexpr uint16_t kRtuMaxData = 520;

class TModBusPort : public TRefPort {
public:
  TModBusPort(uint8_t agr, uint16_t pos);

  uint8_t Al_CrcErr = 0;  // 6: the last frame failed its CRC

  void* FieldByIndex(int i) override;
  kolt::TFieldInfoFull* FieldInfoByIndex(int i) override;
  void Initialize() override;
  void Serve() override;
  // len must be 1-520; other lengths take nothing.
  uint16_t Write(const void* buf, uint16_t len) override;
  uint16_t Read(void* buf, uint16_t cap) override;

  uint16_t Buffered() const { return fill_; }

private:
  uint8_t frame_[kRtuFrameSize] = {};
  uint16_t fill_ = 0;
  kolt::TTickTimer lastBytes_ = 0;
};

}  // namespace blocks
