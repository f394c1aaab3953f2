/*
 * A null port pair: each port writes into its own ring and reads from its partner's ring, so bytes
 * pass between two aggregates in memory. InitRefsPtr resolves the partner reference and asserts
 * that it is a null port. Initialize and Close size the ring from BufSize. Open reports
 * psConnected only when a partner was found.
 */
#include "blocks/ports/qvfbcros.h"

#include "kolt/base/qvbputil.h"
#include "kolt/block/fbtypes.h"
#include "kolt/block/qvfbutil.h"
#include "kolt/project/device.h"
#include "vante/exceptions.h"

namespace blocks {

using namespace kolt;

namespace {

TFieldInfoFull gBufSize{"BufSize", "Размер буфера", 6, 10, dtWord};
TRefInfo gPartnerRef{1, "Partner", "Нуль-порт - партнёр", catPort, kCrossPortSub, 0, nullptr};

}  // namespace

TCrossPort::TCrossPort(uint8_t agr, uint16_t pos) : TFBPort(agr, pos) {
  SubType = kCrossPortSub;
  NFields = 6;
}

void* TCrossPort::FieldByIndex(int i) { return i == 6 ? &BufSize : TFBPort::FieldByIndex(i); }

TFieldInfoFull* TCrossPort::FieldInfoByIndex(int i) {
  return i == 6 ? &gBufSize : TFBPort::FieldInfoByIndex(i);
}

TRefInfo* TCrossPort::RefInfoByIndex(int r) { return r == 1 ? &gPartnerRef : nullptr; }

void TCrossPort::InitRefsPtr(TDevice* dev) {
  partner_ = nullptr;
  const uint32_t ref = Ref(1);
  // With no reference or no device, partner_ stays null, so Open sets psFailed and Read returns 0.
  if (ref == 0 || !dev) return;
  TFB* fb = dev->GetFBByRef(ref);
  if (!fb) return;
  if (fb->BaseType != catPort || fb->SubType != kCrossPortSub)
    vante::AssertFailed(
        kolt::FormatText("Партнёр %s не нуль-порт: %s", DescribeFB(this).c_str(), DescribeFB(fb).c_str())
            .c_str(),
        __FILE__, __LINE__);
  partner_ = static_cast<TCrossPort*>(fb);
}

void TCrossPort::Initialize() {
  ring_.Resize(BufSize);
  Ready = 1;
}

void TCrossPort::Close() {
  // Close sizes the ring from BufSize, as Initialize does, so a changed BufSize takes effect here
  // too.
  ring_.Resize(BufSize);
  Connected = psClosed;
}

void TCrossPort::Open() {
  if (!SettingsChanged()) return;
  ApplySettings();
  Connected = partner_ ? psConnected : psFailed;
}

// Returns the count the ring took, which can be less than len when the ring is nearly full.
uint16_t TCrossPort::Write(const void* buf, uint16_t len) { return ring_.Write(buf, len); }

uint16_t TCrossPort::Read(void* buf, uint16_t cap) { return partner_ ? partner_->ring_.Read(buf, cap) : 0; }

}  // namespace blocks
