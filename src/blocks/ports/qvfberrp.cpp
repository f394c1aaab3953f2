/*
 * An error port on top of another port: data passes down and up, but whole packets can be lost, or
 * one random byte increased by one, at rates given as one in N, where 0 turns that effect off.
 * Applied copies of the four rates are added to the base's change tracking. OneIn and RandomIndex
 * are also used by the echo block.
 */
#include "blocks/ports/qvfberrp.h"

#include <cstring>

#include "kolt/block/fbtypes.h"
#include "kolt/time/random_source.h"

namespace blocks {

using namespace kolt;

namespace {

TFieldInfoFull gFields[] = {
    {"SendLostPkt", "1/вероятность потери посылаемого пакета", 6, 5, dtWord},
    {"RecvLostPkt", "1/вероятность потери принимаемого пакета", 7, 5, dtWord},
    {"SendErrByte", "1/вероятность искажения одного байта в посылаемом пакете", 8, 5, dtWord},
    {"RecvErrByte", "1/вероятность искажения одного байта в принимаемом пакете", 9, 5, dtWord},
};

}  // namespace

// True when RandomUniform() * n truncates to 0; with n of 5, only products below 1 qualify. An n
// of 0 always gives true, so the callers test for 0 first.
bool OneIn(uint16_t n) { return uint32_t(RandomUniform() * n) == 0; }

uint16_t RandomIndex(uint32_t n) {
  const auto k = uint32_t(RandomUniform() * n);
  // The clamp keeps the index below n if the product reaches n. Callers pass a positive count.
  return uint16_t(k < n ? k : n - 1);
}

TErrPort::TErrPort(uint8_t agr, uint16_t pos) : TRefPort(agr, pos) {
  SubType = kErrPortSub;
  NFields = 9;
}

void* TErrPort::FieldByIndex(int i) {
  switch (i) {
    case 6: return &SendLostPkt;
    case 7: return &RecvLostPkt;
    case 8: return &SendErrByte;
    case 9: return &RecvErrByte;
    default: return TRefPort::FieldByIndex(i);
  }
}

TFieldInfoFull* TErrPort::FieldInfoByIndex(int i) {
  if (i >= 6 && i <= 9) return &gFields[i - 6];
  return TRefPort::FieldInfoByIndex(i);
}

bool TErrPort::SettingsChanged() {
  return TRefPort::SettingsChanged() || applied_[0] != SendLostPkt || applied_[1] != RecvLostPkt ||
         applied_[2] != SendErrByte || applied_[3] != RecvErrByte;
}

void TErrPort::ApplySettings() {
  TRefPort::ApplySettings();
  applied_[0] = SendLostPkt;
  applied_[1] = RecvLostPkt;
  applied_[2] = SendErrByte;
  applied_[3] = RecvErrByte;
}

uint16_t TErrPort::Write(const void* buf, uint16_t len) {
  // With no target, writes are reported as done and reads return nothing.
  if (!target_) return len;
  // A lost send still returns len, so the sender sees a complete write.
  if (SendLostPkt != 0 && OneIn(SendLostPkt)) return len;
  if (SendErrByte != 0 && len > 0 && OneIn(SendErrByte)) {
    // The byte is changed in copy_, so the caller's buffer is left as it was; copy_ is reused
    // across calls.
    copy_.assign(static_cast<const uint8_t*>(buf), static_cast<const uint8_t*>(buf) + len);
    ++copy_[RandomIndex(len)];
    return LowerWrite(target_, copy_.data(), len);
  }
  return LowerWrite(target_, buf, len);
}

uint16_t TErrPort::Read(void* buf, uint16_t cap) {
  if (!target_) return 0;
  const uint16_t n = LowerRead(target_, buf, cap);
  if (n == 0) return 0;
  // A lost packet discards bytes already taken from the lower port; a received packet is changed
  // in place in the caller's buffer.
  if (RecvLostPkt != 0 && OneIn(RecvLostPkt)) return 0;
  if (RecvErrByte != 0 && OneIn(RecvErrByte)) ++static_cast<uint8_t*>(buf)[RandomIndex(n)];
  return n;
}

}  // namespace blocks
