/*
 * An echo block: each Serve reads packets from the referenced port and writes each one back
 * unchanged, or drops it at random when NoErrCount is set, counting both cases. The buffer is
 * sized from BufSize on the first Serve, while Ready is 0, so a later change to BufSize is not
 * applied while Ready stays set.
 */
#include "blocks/ports/qvfbecho.h"

#include "blocks/ports/qvfberrp.h"
#include "blocks/ports/ref_port.h"
#include "kolt/block/fbtypes.h"
#include "kolt/ports/qvfbport.h"

namespace blocks {

using namespace kolt;

namespace {

TFieldInfoFull gFields[] = {
    {},
    {"BufSize", "Максимальный размер одной посылки", 1, 1, dtWord},
    {"NoErrCount", "В среднем NoErrorCount посылок без сбоя (0- совсем без сбоев)", 2, 10, dtWord},
    {"OnePacketOnScan", "TRUE - эхо одного пакета за скан, FALSE - многих", 3, 10, dtBoolean},
};

TRefInfo gPortRef{1, "Port", "Порт ввода-вывода", catPort, 0, 0, nullptr};

// One Serve handles at most 64 packets, even while the port keeps delivering.
constexpr int kMaxReads = 64;

}  // namespace

TFBEcho::TFBEcho(uint8_t agr, uint16_t pos) : TFB(agr, pos) {
  BaseType = catMiddleLevel;
  SubType = kEchoSub;
  NFields = 3;
}

void* TFBEcho::FieldByIndex(int i) {
  switch (i) {
    case 1: return &BufSize;
    case 2: return &NoErrCount;
    case 3: return &OnePacketOnScan;
    default: return TFB::FieldByIndex(i);
  }
}

TFieldInfoFull* TFBEcho::FieldInfoByIndex(int i) {
  if (i >= 1 && i <= 3) return &gFields[i];
  return TFB::FieldInfoByIndex(i);
}

TRefInfo* TFBEcho::RefInfoByIndex(int r) { return r == 1 ? &gPortRef : nullptr; }

void TFBEcho::InitRefsPtr(TDevice* dev) { port_ = ResolvePortRef(this, dev, 1); }

void TFBEcho::Serve() {
  if (!Ready) {
    buf_.assign(BufSize, 0);
    Ready = 1;
  }
  // A BufSize of 0 leaves the buffer empty, so the block then does nothing.
  if (!port_ || buf_.empty() || !EnsureConnected(port_)) return;
  for (int k = 0; k < kMaxReads; ++k) {
    const uint16_t n = port_->Read(buf_.data(), uint16_t(buf_.size()));
    if (n == 0) break;
    // OneIn(NoErrCount) is true about once in NoErrCount calls, so 10 drops about one packet in
    // ten; the return value of Write is not checked.
    if (NoErrCount != 0 && OneIn(NoErrCount)) {
      ++dropped_;
    } else {
      port_->Write(buf_.data(), n);
      ++echoed_;
    }
    if (OnePacketOnScan) break;
  }
}

}  // namespace blocks
