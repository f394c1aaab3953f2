/*
 * Stacked ports use these helpers to find and guard the lower port. InitRefsPtr binds target_ once
 * through ResolvePortRef; after that, Serve and ContinueConnecting copy the lower port's state,
 * and Close closes the lower port and takes its state. Open calls ApplySettings, Close and
 * Initialize only when SettingsChanged reports a change. Every other path just takes the lower
 * port's state.
 */
#include "blocks/ports/ref_port.h"

#include "kolt/base/qvbputil.h"
#include "kolt/block/fbtypes.h"
#include "kolt/block/qvfbutil.h"
#include "kolt/project/device.h"
#include "vante/exceptions.h"

namespace blocks {

using namespace kolt;

namespace {

TRefInfo gPortRef{1, "Port", "Порт ввода-вывода", catPort, 0, 0, nullptr};

}  // namespace

TFBPort* ResolvePortRef(TFB* self, TDevice* dev, int r) {
  const uint32_t ref = self->Ref(r);
  if (ref == 0 || !dev) return nullptr;
  TFB* fb = dev->GetFBByRef(ref);
  if (!fb) return nullptr;
  // A block of port category that does not cast to TFBPort, or any block of another category,
  // leaves port null and falls into the assertion below.
  auto* port = fb->BaseType == catPort ? dynamic_cast<TFBPort*>(fb) : nullptr;
  if (!port)
    vante::AssertFailed(kolt::FormatText("Ссылка %d в %s указывает не на порт: %s", r,
                                         DescribeFB(self).c_str(), DescribeFB(fb).c_str())
                            .c_str(),
                        __FILE__, __LINE__);
  if (fb == self)
    vante::AssertFailed(
        kolt::FormatText("Ссылка %d в %s указывает на сам порт", r, DescribeFB(self).c_str()).c_str(),
        __FILE__, __LINE__);
  return port;
}

uint16_t LowerWrite(TFBPort* port, const void* buf, uint16_t len) {
  if (!port || port->Connected != psConnected || len == 0) return 0;
  return port->Write(buf, len);
}

uint16_t LowerRead(TFBPort* port, void* buf, uint16_t cap) {
  if (!port || port->Connected != psConnected || cap == 0) return 0;
  return port->Read(buf, cap);
}

TRefPort::TRefPort(uint8_t agr, uint16_t pos) : TFBPort(agr, pos) {}

void TRefPort::InitRefsPtr(TDevice* dev) { target_ = ResolvePortRef(this, dev, 1); }

TRefInfo* TRefPort::RefInfoByIndex(int r) { return r == 1 ? &gPortRef : nullptr; }

void TRefPort::Serve() {
  if (target_) Connected = target_->Connected;
}

void TRefPort::Close() {
  if (target_) {
    target_->Close();
    Connected = target_->Connected;
  } else {
    Connected = psClosed;
  }
}

void TRefPort::Open() {
  if (!target_) {
    Connected = psFailed;
    return;
  }
  // ApplySettings runs before Close and Initialize so that a later Open with the same settings
  // skips re-initialising. When ReadyToOpen is false, the lower port is never opened.
  if (SettingsChanged()) {
    ApplySettings();
    Close();
    Initialize();
    if (!ReadyToOpen()) {
      Connected = psFailed;
      return;
    }
    target_->Open();
  }
  Connected = target_->Connected;
}

void TRefPort::ContinueConnecting() {
  if (!target_) {
    Connected = psFailed;
    return;
  }
  EnsureConnected(target_);
  Connected = target_->Connected;
}

}  // namespace blocks
