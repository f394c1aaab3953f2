// The two checksums the designer keeps per controller: the structure checksum (which fields a
// controller saves), compared by the settings file, and the settings checksum (what its lower-level
// file would hold), compared by the lower-level snapshot list.
#pragma once

#include <cstdint>

namespace kolt {
class TProject;
class TDevice;
class TQVMemStream;
}  // namespace kolt

namespace designer {

// StructCrc := kolt::DeviceStructureChecksum of every controller of the project / of one controller.
void UpdateStructureChecksums(kolt::TProject& prj);
void UpdateStructureChecksum(kolt::TDevice* dev);

// The settings checksum of one controller written in the design-data kind through `work` (rewound, and
// reused by the caller for every controller): QvcCrc32, then the sizing pass sets QvcMaxFBSize and
// QvcMaxOnlineData. A controller flagged only on the middle level gets 0. Raises what the writing raises.
uint32_t ComputeDeviceChecksum(kolt::TDevice* dev, kolt::TQVMemStream& work);

// Every controller of the project in number order; a failure is shown (kolt::ShowError), leaves that
// controller's checksum 0 and the next one goes on.
void ComputeDeviceChecksums(kolt::TProject& prj);

}  // namespace designer
