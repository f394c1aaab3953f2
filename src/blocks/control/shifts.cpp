#include "blocks/control/shifts.h"

#include <cstring>
#include <vector>

#include "kolt/block/fbtypes.h"
#include "kolt/files/qvfile.h"
#include "kolt/project/device.h"
#include "kolt/project/qvproject.h"
#include "kolt/time/qvtimer.h"
#include "vante/exceptions.h"

namespace blocks {

using namespace kolt;

const char* const kSecondShiftsBlockText = "В проекте может быть только один ФБ \"Рабочие смены\"";

namespace {

// The live block at the new block's own address, when it is a shifts block holding the project's list:
// the new block is then a working copy of it.
bool CopyOfHolder(TProject* prj, const TFB* fb) {
  if (fb->DevIndex < 1 || fb->DevIndex > kMaxDevices) return false;
  TDevice* dev = prj->Devices[fb->DevIndex];
  if (!dev) return false;
  auto* live = dynamic_cast<TShift*>(dev->GetFBByRef(PackRef(fb->AgrIndex, fb->FBIndex, 0)));
  return live && live != fb && &live->List() == prj->Shifts;
}

}  // namespace

TShift::TShift(uint8_t agr, uint16_t pos) : TFB(agr, pos), list_(std::make_unique<TShiftList>()) {
  BaseType = catMiddleLevel;
  SubType = kShiftSub;
  Flags |= fbOnlySU;
  TProject* prj = CurrentProject();
  if (!prj || (AgrIndex == 0 && FBIndex == 0)) return;
  if (!prj->Shifts) {
    prj->Shifts = list_.get();
    return;
  }
  if (CopyOfHolder(prj, this)) return;
  vante::AssertFailed(kSecondShiftsBlockText, __FILE__, __LINE__);
}

TShift::~TShift() {
  if (TProject* prj = CurrentProject(); prj && prj->Shifts == list_.get()) {
    prj->Shifts = nullptr;
    prj->CurrentShift = nullptr;  // it pointed into this list
  }
}

bool TShift::HoldsProjectPlace() const {
  const TProject* prj = CurrentProject();
  return prj && prj->Shifts == list_.get();
}

void TShift::LoadExtra(TQVStream& s, uint32_t) {
  const uint16_t length = s.ReadWordValue();
  ZUL_ASSERT(length % 16 == 0);
  std::vector<TShiftRec> read(length / 16);
  for (TShiftRec& r : read) {
    s.Read(&r.Start, 8);
    s.Read(&r.End, 8);
  }
  // A block read again (a copy goes through this format) replaces its table instead of adding to it.
  TProject* prj = CurrentProject();
  const bool held = prj && prj->Shifts == list_.get();
  if (held) prj->CurrentShift = nullptr;
  while (list_->Count() > 0) list_->Delete(list_->Count() - 1);
  for (const TShiftRec& r : read) list_->Add(r);
  list_->UpdateCurrent();
  // The scan goes on from the shift in force now, without announcing it as a new one.
  if (held) prj->CurrentShift = list_->FindShift(GetFBDateTime());
}

void TShift::SaveExtra(TQVStream& s, uint32_t) {
  const int n = list_->Count();
  if (n > kMaxShifts)
    throw vante::EZul("Рабочие смены: в файл можно записать не более " + std::to_string(kMaxShifts) +
                      " смен, в таблице " + std::to_string(n));
  s.WriteWord(uint16_t(n * 16));
  for (int i = 0; i < n; ++i) {
    TShiftRec r;
    list_->Get(i, r);
    s.Write(&r.Start, 8);
    s.Write(&r.End, 8);
  }
}

}  // namespace blocks
