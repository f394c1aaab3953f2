/*
 * Keeps one process-wide factory that CreateDeviceSim consults: an installed non-empty one builds
 * each controller's simulation object, otherwise a TDeviceSimulation is made.
 */
#include "kolt/project/qvddev.h"

#include "kolt/project/device_sim.h"

namespace kolt {

namespace {

DeviceSimFactory& Factory() {
  static DeviceSimFactory f;
  return f;
}

}  // namespace

void SetDeviceSimFactory(DeviceSimFactory f) { Factory() = std::move(f); }

std::unique_ptr<TDeviceSim> CreateDeviceSim(TDevice* dev) {
  if (Factory()) return Factory()(dev);
  return std::make_unique<TDeviceSimulation>(dev);
}

}  // namespace kolt
