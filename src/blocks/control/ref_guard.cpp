#include "blocks/control/ref_guard.h"

#include <algorithm>

#include "kolt/block/fb.h"
#include "kolt/block/fbtypes.h"
#include "kolt/project/device.h"

namespace blocks {

using namespace kolt;

void* TypedRefFieldAddr(TFB* fb, TDevice* dev, uint32_t ref, std::initializer_list<uint8_t> types) {
  if (!dev || RefField(ref) == 0) return nullptr;
  const TFieldInfoFull* d = dev->GetRefFieldInfo(ref);
  if (!d || std::find(types.begin(), types.end(), d->DataType) == types.end()) return nullptr;
  return fb->GetRefFieldAddr(dev, ref);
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
