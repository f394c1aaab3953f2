/*
 * Decides, from the device's level and the block's fbOnlyNU flag, whether a block runs here.
 */
#include "blocks/control/exec_place.h"

#include "kolt/block/fb.h"
#include "kolt/project/device.h"

namespace blocks {

bool BlockExecutesHere(kolt::TFB* fb) {
  kolt::TDevice* dev = fb->MyDevice();
  return (dev && dev->RunsOnSU()) || !(fb->Flags & kolt::fbOnlyNU);
}

}  // namespace blocks
