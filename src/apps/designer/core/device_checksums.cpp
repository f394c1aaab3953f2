#include "apps/designer/core/device_checksums.h"

#include <exception>

#include "kolt/base/qvbputil.h"
#include "kolt/block/fb.h"
#include "kolt/files/qvfile.h"
#include "kolt/files/qvprjfile.h"
#include "kolt/project/device.h"
#include "kolt/project/qvproject.h"

namespace designer {

void UpdateStructureChecksum(kolt::TDevice* dev) {
  if (dev) dev->StructCrc = kolt::DeviceStructureChecksum(dev);
}

void UpdateStructureChecksums(kolt::TProject& prj) {
  for (int n = 1; n <= kolt::kMaxDevices; ++n) UpdateStructureChecksum(prj.Devices[n]);
}

uint32_t ComputeDeviceChecksum(kolt::TDevice* dev, kolt::TQVMemStream& work) {
  if (dev->Flags & kolt::fbOnlySU) {
    dev->QvcCrc32 = 0;
    return 0;
  }
  // The checksum field and the two sizing words are written with the controller: fixed values while
  // the design data is written make the checksum depend on the settings alone.
  work.SeekStart();
  work.Truncate();
  dev->QvcCrc32 = 0;
  dev->QvcMaxFBSize = 0;
  dev->QvcMaxOnlineData = 0xFB00;
  kolt::SaveToStream(dev, work, kolt::skDesignData);
  const uint32_t crc = work.Crc();
  dev->QvcCrc32 = int32_t(crc);
  work.SeekStart();
  work.Truncate();
  kolt::SaveToStream(dev, work, kolt::skSizing);
  return crc;
}

void ComputeDeviceChecksums(kolt::TProject& prj) {
  kolt::TQVMemStream work;
  for (int n = 1; n <= kolt::kMaxDevices; ++n) {
    kolt::TDevice* dev = prj.Devices[n];
    if (!dev) continue;
    try {
      ComputeDeviceChecksum(dev, work);
    } catch (const std::exception& e) {
      dev->QvcCrc32 = 0;
      kolt::ShowError(e.what());
    }
  }
}

}  // namespace designer
