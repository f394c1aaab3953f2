// The rules the reference pages and group tables share: which references of a block the user may
// re-target and whose trust mode and permit may change; the objects of the project, a controller or an
// aggregate as one list, and the block types among them; and the check of the archive and send-up flags
// that the designer set by hand.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace kolt {
class TFB;
class TDevice;
class TAgr;
}  // namespace kolt

namespace pel {
class UiServices;
}

namespace props {

// "сброшен", "установлен" by the new value of a flag; "автоматически", "проектантом был" by whether
// the designer set it.
extern const char* const kFlagStateWords[2];
extern const char* const kFlagOriginWords[2];

// refNo is 1-based throughout. The caller holds the project lock over a live block.
bool RefEditable(kolt::TFB* fb, int refNo);
bool CanEditRefTarget(kolt::TFB* fb, int refNo);
bool CanEditRefTrust(kolt::TFB* fb, int refNo);
bool CanEditRefPermit(kolt::TFB* fb, int refNo);

// With no object: every controller of the current project, each followed by its objects; with a
// controller: its aggregates, each followed by its blocks; with an aggregate: its blocks.
void CollectObjects(kolt::TFB* obj, std::vector<kolt::TFB*>& list);
void AddDeviceObjects(kolt::TDevice* dev, std::vector<kolt::TFB*>& list);
void AddAgrFBs(kolt::TAgr* agr, std::vector<kolt::TFB*>& list);

// One entry per block type among the blocks, "type name  (short name)" with the type as
// (BaseType << 16) | SubType, sorted by text. A non-zero mask lists only types one of whose fields has
// an access kind with a flag of the mask.
using TypeList = std::vector<std::pair<std::string, uint32_t>>;
void ListFBTypes(const std::vector<kolt::TFB*>& fbs, TypeList& types, uint32_t mask);

// Puts archive and send-up flags back to their defaults where the designer did not set them, and,
// after asking, where the designer set them against the block's place of execution; reports what it
// changed. Takes the project lock for reading and writing, never while asking.
void CheckDesignerFlags(pel::UiServices& ui, kolt::TFB* fb);

}  // namespace props
