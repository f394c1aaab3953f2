// Making one block, aggregate or controller take over the settings of another of the same category,
// and appending every aggregate of one controller to another. The copy goes through the project file's
// record writer and reader over a memory stream, so each block type copies exactly what it stores;
// references are then fixed for their new place and extender memberships rebuilt.
#pragma once

#include <cstdint>

namespace kolt {
class TDevice;
class TFB;
}  // namespace kolt
namespace pel {
class UiServices;
}

namespace designer {

// The stream flags of a copy, and of a single block copied with its identity (references into its own
// aggregate keep their number).
constexpr uint32_t kCopyStreamFlags = 0x1532A3;
constexpr uint32_t kCopyIdentityStreamFlags = 0x15B2A3;

// Target takes source's settings (same category). With identity it also takes name, comment and
// GlobalId, and blocks made for an aggregate take their sources' GlobalIds. An exception while one block
// of an aggregate is made again is shown through `ui` and the copy goes on.
void CopyFBSettings(kolt::TFB* source, kolt::TFB* target, kolt::TDevice* sourceDev, kolt::TDevice* targetDev,
                    bool identity, pel::UiServices& ui);

// Appends every aggregate of source behind target's last one; refused with a message (and nothing
// changed) when they would not fit in 63. False when refused.
bool AppendDeviceAggregates(kolt::TDevice* source, kolt::TDevice* target, pel::UiServices& ui);

// How a copied block's references are fixed: 0 a copy elsewhere, 1 a copy inside the same aggregate,
// 2 kept as they are.
void FixCopiedRefs(kolt::TFB* source, kolt::TFB* target, kolt::TDevice* sourceDev, kolt::TDevice* targetDev,
                   int mode);

}  // namespace designer
