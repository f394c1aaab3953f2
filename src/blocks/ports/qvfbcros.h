// TCrossPort, the null port: two of them that name each other as partners form a line in memory
// between two aggregates. A Write stores into the port's own ring (as much as fits); a Read takes from
// the partner's ring.
#pragma once

#include <cstdint>

#include "blocks/ports/ring_buffer.h"
#include "kolt/ports/qvfbport.h"

namespace blocks {

constexpr uint16_t kCrossPortSub = 5;

class TCrossPort : public kolt::TFBPort {
public:
  TCrossPort(uint8_t agr, uint16_t pos);

  uint16_t BufSize = 1024;  // 6: the ring holds one byte less

  TCrossPort* Partner() const { return partner_; }
  uint16_t Waiting() const { return ring_.Count(); }

  void* FieldByIndex(int i) override;
  kolt::TFieldInfoFull* FieldInfoByIndex(int i) override;
  void InitRefsPtr(kolt::TDevice* dev) override;
  int RefCount() override { return 1; }
  kolt::TRefInfo* RefInfoByIndex(int r) override;
  void Initialize() override;

  void Close() override;
  uint16_t Write(const void* buf, uint16_t len) override;
  uint16_t Read(void* buf, uint16_t cap) override;
  void Open() override;

private:
  TRingBuffer ring_;
  TCrossPort* partner_ = nullptr;
};

}  // namespace blocks
