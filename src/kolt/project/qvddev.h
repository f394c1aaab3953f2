// The simulation object a controller owns under external simulation: created, started and stepped by
// the controller's pre-serve; while Step answers false the controller waits in state 2. The exchange
// itself lives with the data links; until a program installs its factory, controllers get a stand-in
// that is always ready.
#pragma once

#include <functional>
#include <memory>

namespace kolt {

class TDevice;

class TDeviceSim {
public:
  virtual ~TDeviceSim() = default;
  virtual void Start() = 0;
  virtual void Stop() = 0;
  // One scan of the exchange; true when the controller may run.
  virtual bool Step() = 0;
  virtual bool Enabled() const = 0;
  virtual void SetEnabled(bool on) = 0;
};

using DeviceSimFactory = std::function<std::unique_ptr<TDeviceSim>(TDevice*)>;
// Installed at start-up, before any project runs.
void SetDeviceSimFactory(DeviceSimFactory f);
std::unique_ptr<TDeviceSim> CreateDeviceSim(TDevice* dev);

}  // namespace kolt
