#include "kolt/project/qvddev.h"

namespace kolt {

namespace {

// Without the data links there is nothing to wait for.
class TReadySim : public TDeviceSim {
public:
  void Start() override { started_ = true; }
  void Stop() override { started_ = false; }
  bool Step() override { return true; }
  bool Enabled() const override { return enabled_; }
  void SetEnabled(bool on) override { enabled_ = on; }
  const uint8_t* LinkState(int) override { return &state_; }
  bool InputsArrived(TFBIODisp*) override { return true; }
  void OutputsChanged(TFBIODisp*) override {}
  bool Active() const override { return started_; }
  bool OutputsEnabled() const override { return true; }

private:
  bool started_ = false;
  bool enabled_ = true;
  uint8_t state_ = 5;
};

DeviceSimFactory& Factory() {
  static DeviceSimFactory f;
  return f;
}

}  // namespace

void SetDeviceSimFactory(DeviceSimFactory f) { Factory() = std::move(f); }

std::unique_ptr<TDeviceSim> CreateDeviceSim(TDevice* dev) {
  if (Factory()) return Factory()(dev);
  return std::make_unique<TReadySim>();
}

}  // namespace kolt
