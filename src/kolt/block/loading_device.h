// The controller whose blocks are being created outside a load (a built-in block rebuilt in place):
// block constructors take its number. Set for the life of a LoadingDeviceScope, put back afterwards.
#pragma once

namespace kolt {

class TDevice;

TDevice* LoadingDevice();

class LoadingDeviceScope {
public:
  explicit LoadingDeviceScope(TDevice* dev);
  ~LoadingDeviceScope();
  LoadingDeviceScope(const LoadingDeviceScope&) = delete;
  LoadingDeviceScope& operator=(const LoadingDeviceScope&) = delete;

private:
  TDevice* saved_;
};

}  // namespace kolt
