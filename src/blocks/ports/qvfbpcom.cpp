/*
 * Passes every port operation of the block to whichever of its two referenced ports is current,
 * and switches between them when UsePort1 or UsePort2 changes to raised. InitRefsPtr resolves both
 * references and picks the current port from IsPort2, while Initialize resets to Port1. Each scan,
 * PreServe compares the two flags with their values from the last scan, closes the port being left
 * on a switch, and copies the current port's Connected state. Open, ContinueConnecting and Close
 * act on the current port and copy its state back; Write and Read go straight to it.
 */
#include "blocks/ports/qvfbpcom.h"

#include "blocks/ports/ref_port.h"
#include "kolt/block/fbtypes.h"

namespace blocks {

using namespace kolt;

namespace {

// FieldInfoByIndex maps fields 6 to 8 onto entries 0 to 2 of this table, so their order must
// follow the field numbers.
TFieldInfoFull gFields[] = {
    {"IsPort2", "FALSE - работает Port1, TRUE - работает Port2", 6, 14, dtBoolean},
    {"UsePort1", "Использовать Port1", 7, 20, dtBoolean},
    {"UsePort2", "Использовать Port2", 8, 20, dtBoolean},
};

// Entry 0 is left empty so that reference numbers 1 and 2 index the table directly.
TRefInfo gRefs[] = {
    {},
    {1, "Port1", "Порт ввода-вывода номер 1", catPort, 0, 0, nullptr},
    {1, "Port2", "Порт ввода-вывода номер 2", catPort, 0, 0, nullptr},
};

}  // namespace

TPortCommutator::TPortCommutator(uint8_t agr, uint16_t pos) : TFBPort(agr, pos) {
  SubType = kPortCommutatorSub;
  NFields = 8;
}

void* TPortCommutator::FieldByIndex(int i) {
  switch (i) {
    case 6: return &IsPort2;
    case 7: return &UsePort1;
    case 8: return &UsePort2;
    default: return TFBPort::FieldByIndex(i);
  }
}

TFieldInfoFull* TPortCommutator::FieldInfoByIndex(int i) {
  if (i >= 6 && i <= 8) return &gFields[i - 6];
  return TFBPort::FieldInfoByIndex(i);
}

std::string TPortCommutator::FieldValueText(int i, const void* value) {
  // Field 6 is shown as the name of the working port rather than as a boolean; a null value falls
  // through to the base text.
  if (i == 6 && value) return *static_cast<const uint8_t*>(value) ? "Порт2" : "Порт1";
  return TFBPort::FieldValueText(i, value);
}

TRefInfo* TPortCommutator::RefInfoByIndex(int r) { return r == 1 || r == 2 ? &gRefs[r] : nullptr; }

void TPortCommutator::InitRefsPtr(TDevice* dev) {
  port1_ = ResolvePortRef(this, dev, 1);
  port2_ = ResolvePortRef(this, dev, 2);
  // The current port follows IsPort2 as it stands when the references are resolved.
  current_ = IsPort2 ? port2_ : port1_;
}

void TPortCommutator::Initialize() {
  IsPort2 = 0;
  lastUse1_ = lastUse2_ = 0;
  current_ = port1_;
  Ready = 1;
}

// The port being left is closed, but the new one is not opened here; the next Open or
// ContinueConnecting on the commutator reaches it.
void TPortCommutator::SwitchTo(bool port2) {
  if (current_) current_->Close();
  current_ = port2 ? port2_ : port1_;
  IsPort2 = port2 ? 1 : 0;
}

void TPortCommutator::PreServe() {
  Ready = 1;
  // A flag that stays raised switches only once, because a switch needs a change from the last
  // scan. Example: UsePort2 goes from 0 to 1 while IsPort2 is 0, so the block switches to Port2;
  // if UsePort2 is still 1 on the next scan, nothing happens. Lowering a flag only updates the
  // remembered value.
  if (UsePort2 != lastUse2_) {
    lastUse2_ = UsePort2;
    // Raising both in one scan switches to Port2 only: UsePort1 counts again when it changes again.
    lastUse1_ = UsePort1;
    if (UsePort2 && !IsPort2) SwitchTo(true);
  } else if (UsePort1 != lastUse1_) {
    lastUse1_ = UsePort1;
    if (UsePort1 && IsPort2) SwitchTo(false);
  }
  // With no current port the commutator reports itself failed.
  Connected = current_ ? current_->Connected : uint8_t(psFailed);
}

void TPortCommutator::Open() {
  if (!current_) {
    Connected = psFailed;
    return;
  }
  // The commutator's own Speed is given to the current port before it opens.
  current_->Speed = Speed;
  current_->Open();
  Connected = current_->Connected;
}

void TPortCommutator::ContinueConnecting() {
  if (!current_) {
    Connected = psFailed;
    return;
  }
  EnsureConnected(current_);
  Connected = current_->Connected;
}

void TPortCommutator::Close() {
  if (current_) {
    current_->Close();
    Connected = current_->Connected;
  } else {
    Connected = psClosed;
  }
}

uint16_t TPortCommutator::Write(const void* buf, uint16_t len) { return LowerWrite(current_, buf, len); }

uint16_t TPortCommutator::Read(void* buf, uint16_t cap) { return LowerRead(current_, buf, cap); }

}  // namespace blocks
