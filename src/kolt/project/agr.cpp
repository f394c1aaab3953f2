/*
 * Implements the aggregate block, which owns an ordered list of blocks kept in 1-based positions.
 * It is gated by one condition reference and by the ClearCond field (field 2). Serve reads the
 * resolved condition cell, clears it when ClearCond is set, and then serves each occupied position
 * in order. It skips blocks by their level flags and reports an exception thrown by one block
 * without stopping the rest. PutFB, TakeFB and FreeFBs move ownership of blocks in and out of
 * positions. CreateAgr builds the block from a packed number and registers its reference array.
 */
#include "kolt/project/agr.h"

#include "kolt/block/fberror.h"
#include "kolt/block/qvfbutil.h"
#include "kolt/project/device.h"
#include "kolt/project/qvproject.h"
#include "vante/exceptions.h"
#include "vante/textcase.h"

namespace kolt {

namespace {
// Descriptor handed out by FieldInfoByIndex for field 2 (ClearCond); every other field index goes
// to TFBCmd.
TFieldInfoFull gClearCondInfo{"ClearCond", "Сбрасывать флаг выполнения агрегата", 2, 1, dtBoolean};
}

TAgr::TAgr(uint8_t agr, uint16_t pos) : TFBCmd(agr, pos) {
  BaseType = catAggregate;
  SubType = 1;
  NFields = 2;
  // Reference 1 (the condition) is described by condInfo_; its ReqKind is set again on each
  // RefInfoByIndex call.
  condInfo_.Kind = 6;
  condInfo_.Name = "Cond";
  condInfo_.Comment = "Флаг выполнения агрегата";
  // A block created while a device is being built takes that device's GlobalId as its master.
  if (TDevice* dev = CreatingDevice()) MasterAgr = dev->GlobalId;
}

TAgr::~TAgr() {
  // Contained blocks go first. SetParent(0) then takes this aggregate out of its master's Children
  // list; its exceptions are swallowed because this is a destructor.
  FreeFBs();
  try {
    SetParent(0);
  } catch (...) {}
}

void* TAgr::FieldByIndex(int i) { return i == 2 ? &ClearCond : TFBCmd::FieldByIndex(i); }
TFieldInfoFull* TAgr::FieldInfoByIndex(int i) {
  return i == 2 ? &gClearCondInfo : TFBCmd::FieldInfoByIndex(i);
}

void TAgr::InitRefsPtr(TDevice* dev) {
  ZUL_ASSERT(dev != nullptr);
  Cond = static_cast<uint8_t*>(dev->ResolveRef(Ref(1)));
}

void TAgr::UnpackCommand(int i) { ZUL_ASSERT(i == 1); }

// All blocks above FixedCount are destroyed and every new position starts empty. Example:
// FixedCount 0, three blocks, n = 5 gives the three blocks deleted and five empty positions.
void TAgr::SetNRefs(int n) {
  if (n < FixedCount()) n = FixedCount();
  // Only an unchanged, non-empty size is a no-op; a request below FixedCount is raised to it
  // first.
  if (n == Count() && !positions_.empty()) return;
  std::vector<TFB*> fresh(size_t(n), nullptr);
  const int fixed = FixedCount();
  for (int p = 1; p <= fixed && p <= Count(); ++p) fresh[size_t(p - 1)] = positions_[size_t(p - 1)];
  for (int p = Count(); p > fixed; --p) {
    TFB* fb = positions_[size_t(p - 1)];
    positions_[size_t(p - 1)] = nullptr;
    try {
      delete fb;
    } catch (...) {}
  }
  positions_.swap(fresh);
}

void TAgr::Initialize() {
  TFBCmd::Initialize();
  // One block that cannot prepare its run is reported; the others, and the run, go on.
  for (TFB* fb : positions_) {
    if (!fb) continue;
    try {
      fb->Initialize();
    } catch (...) {
      ReportFbException("TFB.Initialize", fb);
    }
  }
}

void TAgr::Serve() {
  if (Cond) {
    if (*Cond == 0) return;
    // Clearing happens before the blocks run, so a block that sets the flag again during this scan
    // leaves it set for the next one.
    if (ClearCond) *Cond = 0;
  }
  const bool onSU = AllOnSU();
  for (TFB* fb : positions_) {
    if (!fb) continue;
    // A block flagged both NU-only and SU-only is never served here.
    if ((fb->Flags & (fbOnlyNU | fbOnlySU)) == (fbOnlyNU | fbOnlySU)) continue;
    // An NU-only block that is not complex runs here only when everything runs on SU.
    if ((fb->Flags & fbOnlyNU) && !(fb->Flags & fbComplex) && !onSU) continue;
    try {
      fb->Serve();
    } catch (...) {
      ReportFbException("TFb.Serve", fb);
    }
    // Profiling is recorded even when the block's Serve raised.
    if (ProfilingOn) ProfileFB(fb->GlobalId);
  }
}

TRefInfo* TAgr::RefInfoByIndex(int r) {
  if (r != 1) return nullptr;
  // ReqKind follows ClearCond (6 while the aggregate clears the flag, else 0), so parameter checks
  // see the current setting.
  condInfo_.ReqKind = ClearCond ? 6 : 0;
  return &condInfo_;
}

TFB* TAgr::FBAt(int pos) const {
  if (pos < 1 || pos > Count()) return nullptr;
  return positions_[size_t(pos - 1)];
}

void TAgr::PutFB(TFB* fb) {
  ZUL_ASSERT(fb != nullptr);
  const int p = fb->FBIndex;
  // The position must exist, be empty and belong to this aggregate's number; the device index is
  // copied onto the block.
  ZUL_ASSERT(p >= 1 && p <= Count() && positions_[size_t(p - 1)] == nullptr);
  ZUL_ASSERT(fb->AgrIndex == AgrIndex);
  positions_[size_t(p - 1)] = fb;
  fb->DevIndex = DevIndex;
}

TFB* TAgr::TakeFB(int pos) {
  TFB* fb = FBAt(pos);
  // The slot is emptied but the position stays, so Count is unchanged.
  if (fb) positions_[size_t(pos - 1)] = nullptr;
  return fb;
}

TFB* TAgr::FindFBByName(std::string_view name) const {
  const int p = IndexOfFBName(name);
  return p ? positions_[size_t(p - 1)] : nullptr;
}

int TAgr::IndexOfFBName(std::string_view name) const {
  for (int p = 1; p <= Count(); ++p)
    if (TFB* fb = positions_[size_t(p - 1)]; fb && vante::SameText(fb->Name, name)) return p;
  return 0;
}

void TAgr::FreeFBs() {
  // Slots are emptied from the last position down, each before its block is deleted, and
  // exceptions from destructors are ignored.
  for (int p = Count(); p >= 1; --p) {
    TFB* fb = positions_[size_t(p - 1)];
    positions_[size_t(p - 1)] = nullptr;
    try {
      delete fb;
    } catch (...) {}
  }
  positions_.clear();
}

TFB* CreateAgr(int32_t packed) {
  // The low byte is the aggregate number and the next 16 bits the position. Example: 0x0203 gives
  // aggregate 3 at position 2.
  auto* agr = new TAgr(uint8_t(packed & 0xFF), uint16_t((uint32_t(packed) >> 8) & 0xFFFF));
  agr->InitRefArray();
  return agr;
}

void RegisterAgr() {
  // Static, so the record the registry is given outlives start-up.
  static TFbClassRec rec{CreateAgr, catAggregate, 1, 0, 0, nullptr};
  RegisterFbClass(rec);
}

}  // namespace kolt
