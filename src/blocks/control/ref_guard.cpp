#include "blocks/control/ref_guard.h"

#include <algorithm>

#include "kolt/block/fb.h"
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
  if (r <= 16 && fb->GetRefMode(r) != 0) return static_cast<const float*>(fb->GetRefValueAddr(r, dev));
  return RealRef(fb, dev, r);
}

}  // namespace blocks
