/*
 * Resolves references with a type check. RefFieldType finds the target block through the device
 * and reads the data type of the designated field. The address helpers hand out an address only
 * when that type is among the accepted ones.
 */
#include "blocks/control/ref_guard.h"

#include <algorithm>

#include "kolt/block/fb.h"
#include "kolt/block/fbtypes.h"
#include "kolt/io/qvfbio.h"
#include "kolt/project/device.h"

namespace blocks {

using namespace kolt;

uint8_t RefFieldType(TDevice* dev, uint32_t ref) {
  if (!dev || RefField(ref) == 0) return 0;
  TFB* target = dev->GetFBByRef(ref);
  if (!target) return 0;
  const int field = RefField(ref);
  if (target->BaseType == catIoBoard) {
    auto* board = dynamic_cast<TFBIOBoard*>(target);
    // Only the lower seven bits of a board's channel type are compared.
    if (board && board->IsChannelField(field)) return uint8_t(board->FieldType(field) & 0x7F);
  }
  const TFieldInfoFull* d = target->FieldInfoByIndex(field);
  return d ? d->DataType : 0;
}

void* TypedRefFieldAddr(TFB* fb, TDevice* dev, uint32_t ref, std::initializer_list<uint8_t> types) {
  const uint8_t type = RefFieldType(dev, ref);
  if (type == 0 || std::find(types.begin(), types.end(), type) == types.end()) return nullptr;
  return fb->GetRefFieldAddr(dev, ref);
}

const void* TypedRefValueAddr(TFB* fb, TDevice* dev, int r, std::initializer_list<uint8_t> types) {
  // References up to 16 with a nonzero mode take the mode's address without a type check; every
  // other reference needs a field of an accepted type.
  if (r <= 16 && fb->GetRefMode(r) != 0) return fb->GetRefValueAddr(r, dev);
  return TypedRefFieldAddr(fb, dev, fb->Ref(r), types);
}

float* RealRef(TFB* fb, TDevice* dev, int r) {
  return static_cast<float*>(TypedRefFieldAddr(fb, dev, fb->Ref(r), {dtReal}));
}

const float* RealValueRef(TFB* fb, TDevice* dev, int r) {
  // The kernel's constant 1 is a byte: read as a single it would be a denormal, not 1.0.
  switch (r <= 16 ? fb->GetRefMode(r) : 0) {
    case 1: return nullptr;
    case 2: return reinterpret_cast<const float*>(ConstZeroDword());
    case 3: return ConstOneReal();
    default: return RealRef(fb, dev, r);
  }
}

}  // namespace blocks
