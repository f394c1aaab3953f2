#include "blocks/ports/qvfbmbus.h"

#include <algorithm>
#include <cstring>

#include "blocks/ports/modbus_crc.h"
#include "kolt/block/fbtypes.h"

namespace blocks {

using namespace kolt;

namespace {

TFieldInfoFull gCrcErr{"Al_CrcErr", "Был принят ответ с ошибкой CRC", 6, 17, dtBoolean};
// Reads that discard a stale reply before a request, at most.
constexpr int kMaxDrainReads = 64;
constexpr uint32_t kQuietTicks = 2;

}  // namespace

TModBusPort::TModBusPort(uint8_t agr, uint16_t pos) : TRefPort(agr, pos) {
  SubType = kModBusPortSub;
  NFields = 6;
}

void* TModBusPort::FieldByIndex(int i) { return i == 6 ? &Al_CrcErr : TRefPort::FieldByIndex(i); }

TFieldInfoFull* TModBusPort::FieldInfoByIndex(int i) {
  return i == 6 ? &gCrcErr : TRefPort::FieldInfoByIndex(i);
}

void TModBusPort::Initialize() {
  Al_CrcErr = 0;
  fill_ = 0;
  Ready = 1;
}

void TModBusPort::Serve() {
  TRefPort::Serve();
  if (!target_ || Connected != psConnected || fill_ >= kRtuFrameSize) return;
  const uint16_t got = LowerRead(target_, frame_ + fill_, uint16_t(kRtuFrameSize - fill_));
  if (got == 0) return;
  fill_ = uint16_t(fill_ + std::min<uint16_t>(got, uint16_t(kRtuFrameSize - fill_)));
  StartTimer(lastBytes_);
}

uint16_t TModBusPort::Write(const void* buf, uint16_t len) {
  // The consumer learns of a length no frame can carry from the count, as of any refused write.
  if (len < 1 || len > kRtuMaxData) return 0;
  Al_CrcErr = 0;
  fill_ = 0;
  if (!target_) return 0;
  // A reply that came too late for its request must not be taken for the answer to this one.
  uint8_t scrap[kRtuFrameSize];
  for (int k = 0; k < kMaxDrainReads && LowerRead(target_, scrap, kRtuFrameSize) > 0; ++k) {}
  uint8_t out[kRtuFrameSize];
  std::memcpy(out, buf, len);
  const uint16_t crc = ModBusCrc16(out, len);
  out[len] = uint8_t(crc);
  out[len + 1] = uint8_t(crc >> 8);
  const uint16_t taken = LowerWrite(target_, out, uint16_t(len + 2));
  return taken < 3 ? 0 : uint16_t(taken - 2);
}

uint16_t TModBusPort::Read(void* buf, uint16_t cap) {
  if (!target_ || fill_ < 3 || TimerElapsed(lastBytes_) < kQuietTicks) return 0;
  const uint16_t data = uint16_t(fill_ - 2);
  Al_CrcErr = ModBusFrameValid(frame_, fill_) ? 0 : 1;
  fill_ = 0;
  if (Al_CrcErr) return 0;
  const uint16_t n = std::min(cap, data);
  std::memcpy(buf, frame_, n);
  return n;
}

}  // namespace blocks
