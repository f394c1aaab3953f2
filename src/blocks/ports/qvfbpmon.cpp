/*
 * Watches a port for traffic. Each scan it drains whatever the port holds, discarding the bytes
 * and adding their number to a running count. IOPresent becomes true as soon as MinIOCount bytes
 * have arrived in the current window, or false once Interval ticks pass without that many, and
 * either outcome starts a new window. A zero condition value forces IOPresent false and skips
 * reading. While Ready is clear, the window restarts with IOPresent true.
 */
#include "blocks/ports/qvfbpmon.h"

#include <algorithm>

#include "blocks/ports/ref_port.h"
#include "kolt/block/fbtypes.h"
#include "kolt/ports/qvfbport.h"

namespace blocks {

using namespace kolt;

namespace {

TFieldInfoFull gFields[] = {
    {},
    {"Interval", "Интервал, за который должна произойти активность порта", 1, 16, dtInteger},
    {"MinIOCount", "Минимальное число байт, означающее активность порта", 2, 5, dtWord},
    {"IOPresent", "TRUE - интервал между приёмом MinIOCount байт меньше Interval", 3, 14, dtBoolean},
};

TRefInfo gRefs[] = {
    {},
    {1, "Port", "Порт ввода-вывода", catPort, 0, 0, nullptr},
    {6, "Cond", "Флаг выполнения", 0, 0, 0, nullptr},
};

constexpr uint16_t kPiece = 2048;
// Caps the reads done in one scan, so a port that always has data cannot hold up the scan.
constexpr int kMaxReads = 64;

}  // namespace

TFBPortMonitor::TFBPortMonitor(uint8_t agr, uint16_t pos) : TFB(agr, pos) {
  BaseType = catMiddleLevel;
  SubType = kPortMonitorSub;
  NFields = 3;
}

void* TFBPortMonitor::FieldByIndex(int i) {
  switch (i) {
    case 1: return &Interval;
    case 2: return &MinIOCount;
    case 3: return &IOPresent;
    default: return TFB::FieldByIndex(i);
  }
}

TFieldInfoFull* TFBPortMonitor::FieldInfoByIndex(int i) {
  if (i >= 1 && i <= 3) return &gFields[i];
  return TFB::FieldInfoByIndex(i);
}

TRefInfo* TFBPortMonitor::RefInfoByIndex(int r) { return r == 1 || r == 2 ? &gRefs[r] : nullptr; }

void TFBPortMonitor::InitRefsPtr(TDevice* dev) {
  port_ = ResolvePortRef(this, dev, 1);
  cond_ = static_cast<const uint8_t*>(GetRefValueAddr(2, dev));
}

void TFBPortMonitor::Serve() {
  if (!Ready) {
    StartTimer(timer_);
    IOPresent = 1;
    count_ = 0;
    Ready = 1;
  }
  // A null condition reference means the port is always watched. While the condition is off, the
  // window's timer and count keep their values.
  if (cond_ && *cond_ == 0) {
    IOPresent = 0;
    return;
  }
  if (port_ && EnsureConnected(port_)) {
    // The scrap buffer is allocated only on first use, and only once the port is connected.
    if (scrap_.empty()) scrap_.resize(kPiece);
    for (int k = 0; k < kMaxReads; ++k) {
      const uint16_t n = port_->Read(scrap_.data(), kPiece);
      if (n == 0) break;
      count_ += n;
    }
  }
  // Example: MinIOCount is 10 and Interval is 500. If 4 bytes arrive in one scan and 7 in a later
  // one, the count reaches 11, so IOPresent becomes 1 and a new window starts. If 500 ticks pass
  // with fewer than 10 bytes, IOPresent becomes 0.
  if (count_ >= MinIOCount) {
    IOPresent = 1;
  } else if (TimerElapsed(timer_) <= uint32_t(std::max<int32_t>(Interval, 0))) {
    return;
  } else {
    IOPresent = 0;
  }
  StartTimer(timer_);
  count_ = 0;
}

}  // namespace blocks
