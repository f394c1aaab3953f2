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

private:
  bool started_ = false;
  bool enabled_ = true;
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
