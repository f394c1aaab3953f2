// TErrPort, the error-injection port: passes every packet through to another port, losing and
// damaging some on their way with the chances its four fields give (1 in N; 0 never). Damage is done
// to a copy: the consumer's buffer stays as it was handed over.
#pragma once

#include <cstdint>
#include <vector>

#include "blocks/ports/ref_port.h"

namespace blocks {

constexpr uint16_t kErrPortSub = 8;

// A draw from the kernel's random source that hits with a chance of 1 in n (n > 0): floor(u * n) = 0.
bool OneIn(uint16_t n);
// A uniform index below n (n > 0).
uint16_t RandomIndex(uint32_t n);

class TErrPort : public TRefPort {
public:
  TErrPort(uint8_t agr, uint16_t pos);

  uint16_t SendLostPkt = 100;  // 6
  uint16_t RecvLostPkt = 100;  // 7
  uint16_t SendErrByte = 0;    // 8
  uint16_t RecvErrByte = 0;    // 9

  void* FieldByIndex(int i) override;
  kolt::TFieldInfoFull* FieldInfoByIndex(int i) override;
  uint16_t Write(const void* buf, uint16_t len) override;
  uint16_t Read(void* buf, uint16_t cap) override;
  bool SettingsChanged() override;
  void ApplySettings() override;

private:
  uint16_t applied_[4] = {};
  std::vector<uint8_t> copy_;
};

}  // namespace blocks
