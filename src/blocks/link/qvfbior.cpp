/*
 * Implements the real-valued points on top of TFBIOBoard. Channel values are floats in values_,
 * and sent_ holds the copy taken at the last CommitImage, so ValuesDiffer compares the two to tell
 * whether an image is due. The input point adds one field, DataArrived, as its last number. The
 * output point decides in Initialize whether it sends through the link, and in Serve marks and
 * commits a changed image.
 */
#include "blocks/link/qvfbior.h"

#include <cstring>

#include "kolt/base/qvbputil.h"
#include "kolt/block/fbtypes.h"
#include "kolt/files/qvfile.h"
#include "kolt/project/device.h"
#include "vante/exceptions.h"

namespace blocks {

using namespace kolt;

namespace {

TFieldInfoFull gDataArrived{"DataArrived", "Пришли новые данные", kRealInpFields, 20, dtBoolean};

}  // namespace

TFBIOReal::TFBIOReal(uint8_t agr, uint16_t pos) : TFBIOBoard(agr, pos) { NFields = kIOBoardFields; }

TFBIOReal::~TFBIOReal() {
  void* v = values_;
  void* s = sent_;
  AllocArray(Channels, 0, v, 4);
  AllocArray(Channels, 0, s, 4);
}

void TFBIOReal::ResizeChannels(int count) {
  void* v = values_;
  void* s = sent_;
  AllocArray(Channels, uint16_t(count), v, 4);
  AllocArray(Channels, uint16_t(count), s, 4);
  values_ = static_cast<float*>(v);
  sent_ = static_cast<float*>(s);
  // Example: count 8 gives two 32-byte arrays, both all zero, so ValuesDiffer is false until a
  // channel is written.
  if (count > 0) {
    std::memset(values_, 0, size_t(count) * 4);
    std::memset(sent_, 0, size_t(count) * 4);
  }
}

int TFBIOReal::FieldType(int i) {
  if (IsChannelField(i)) {
    ZUL_ASSERT_MSG(SubType == ioRealIn || SubType == ioRealOut, "Канал вещественного УСО у ФБ другого типа");
    return dtReal;
  }
  return TFBIOBoard::FieldType(i);
}

void* TFBIOReal::ChannelAddress(int k) {
  ZUL_ASSERT(k >= 1 && k <= Channels);
  return &values_[k - 1];
}

void TFBIOReal::CommitImage() {
  // With 0 channels nothing is copied, and ValuesDiffer stays false.
  if (Channels) std::memcpy(sent_, values_, size_t(Channels) * 4);
}

void TFBIOReal::SaveBoardTypeData(TQVStream& s) { s.WriteWord(0); }

// Skips as many bytes as the stored length word says, so type data written with a nonzero length
// is passed over as well.
void TFBIOReal::LoadBoardTypeData(TQVStream& s) { s.Skip(s.ReadWordValue()); }

bool TFBIOReal::ValuesDiffer() const {
  return Channels && std::memcmp(values_, sent_, size_t(Channels) * 4) != 0;
}

TFBIORealInp::TFBIORealInp(uint8_t agr, uint16_t pos) : TFBIOReal(agr, pos) {
  SubType = ioRealIn;
  NFields = kRealInpFields;
  Prefix = "RI";
}

void* TFBIORealInp::FieldByIndex(int i) {
  if (i == kRealInpFields) return &DataArrived;
  return TFBIOReal::FieldByIndex(i);
}

TFieldInfoFull* TFBIORealInp::FieldInfoByIndex(int i) {
  if (i == kRealInpFields) return &gDataArrived;
  return TFBIOReal::FieldInfoByIndex(i);
}

TFBIORealOut::TFBIORealOut(uint8_t agr, uint16_t pos) : TFBIOReal(agr, pos) {
  SubType = ioRealOut;
  NFields = kRealOutFields;
  Prefix = "RO";
}

void TFBIORealOut::Initialize() {
  TFBIOReal::Initialize();
  // Cleared so that the first ImageChanged after initialization sees permission as newly gained if
  // the device grants it.
  LastPermission = 0;
  // Through the link when the dispatcher runs only below while the point does not, and the controller
  // is not run on the middle level.
  const TFBIODisp* d = Dispatcher;
  Remote = !AllOnSU() && d && (d->Flags & fbOnlyNU) && !(Flags & fbOnlyNU) ? 1 : 0;
}

void TFBIORealOut::Serve() {
  // Only points that send through the link set fbIOChanged, which the link block packs as the
  // point's channels; committing here makes the next comparison start from these values.
  if (Remote && ImageChanged()) {
    Flags |= fbIOChanged;
    CommitImage();
  }
}

bool TFBIORealOut::ImageChanged() {
  TDevice* dev = MyDevice();
  const bool now = dev && (Remote ? dev->CanRemoteOutput : dev->CanLocalOutput);
  if (now != (LastPermission != 0)) {
    LastPermission = now ? 1 : 0;
    return now;
  }
  return now && ValuesDiffer();
}

}  // namespace blocks
