// The simulation object a controller owns under external simulation: created, started and stepped by
// the controller's pre-serve; while Step answers false the controller waits in state 2. The concrete
// object (device_sim.h) exchanges the controller's board images with its imitation partner over data
// links; tests install their own through the factory.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>

namespace kolt {

class TDevice;
class TFB;
class TFBIODisp;

class TDeviceSim {
public:
  virtual ~TDeviceSim() = default;
  // Called when the controller creates the object with CanImit set and from its Initialize: the
  // next step starts anew, without a message.
  virtual void Start() = 0;
  // The controller stops: the exchange ends and the dispatchers go back to the controller.
  virtual void Stop() = 0;
  // One scan of the exchange; true when the controller may run.
  virtual bool Step() = 0;
  // CanImit as last applied: SetEnabled resumes (true) or stops (false) the simulation with a message.
  virtual bool Enabled() const = 0;
  virtual void SetEnabled(bool on) = 0;
  // Link state n (0-3) as a state byte: 0 the main reader, 1 the partner's main reception, 2 the back
  // reader (or what the partner reports of it), 3 the partner's back reception.
  virtual const uint8_t* LinkState(int n) = 0;
  // For the dispatcher step: whether the reader of the dispatcher's level applied data in this scan,
  // and the report that the dispatcher handed outputs over.
  virtual bool InputsArrived(TFBIODisp* disp) = 0;
  virtual void OutputsChanged(TFBIODisp* disp) = 0;
  // The same report from a block that is no dispatcher but whose field a writer sends (the imitation
  // port's Send). Nothing by default.
  virtual void OutputsChangedBy(TFB* block) { (void)block; }
  // The exchange works.
  virtual bool Active() const = 0;
  // The dispatcher step may hand outputs over.
  virtual bool OutputsEnabled() const = 0;
};

using DeviceSimFactory = std::function<std::unique_ptr<TDeviceSim>(TDevice*)>;
// Replaces the object controllers create (nullptr: the data-link simulation); tests install fakes.
void SetDeviceSimFactory(DeviceSimFactory f);
std::unique_ptr<TDeviceSim> CreateDeviceSim(TDevice* dev);

}  // namespace kolt
