// Adding controllers, aggregates and blocks to the current project from the catalogue: the limits, the
// insertion after a target with its name and numbering, and which Add menu entries and popup items a
// shown block offers. The tree follows in the main window.
#pragma once

#include <string>

namespace kolt {
class TFB;
class TProject;
struct TFBTypeEntry;
}  // namespace kolt

namespace designer {

class TLowLevelSnapshot;

constexpr int kMaxProjectDevices = 15;
constexpr int kMaxDeviceAgrs = 63;
constexpr int kMaxAgrBlocks = 1023;

struct InsertOutcome {
  kolt::TFB* Block = nullptr;  // the new object, nil when refused
  std::string Refusal;         // the warning that refused it
};

// A new object of the entry after target: a controller after target's controller, an aggregate after
// the target aggregate (number 1 when the target is the controller), a block after the target block
// (position 1 when the target is its aggregate). Refused with the limit's text; nothing changes then.
// A new controller opens an empty entry of the lower-level snapshots at its number.
InsertOutcome InsertNewFB(kolt::TProject& prj, const kolt::TFBTypeEntry& entry, kolt::TFB* target,
                          TLowLevelSnapshot* snapshots);

// The Add command's check of the selected block: empty when the entry may go after it, else the text.
std::string AddRefusal(kolt::TProject& prj, const kolt::TFBTypeEntry& entry, kolt::TFB* selected);

// With a block shown, an entry of the Add menu is offered unless the block is a controller and the
// entry makes neither an aggregate nor a controller.
bool AddEntryOffered(const kolt::TFBTypeEntry& entry, const kolt::TFB* shown);

// The tree popup's items by what is shown (nil: nothing).
struct PopupItems {
  bool controllerItems = false;  // save for the lower level, append aggregates, use modules, replace
  bool aggregateItems = false;   // add from library, save as library, clear aggregate
  bool moveFrom = false;
  bool blockItems = false;  // Add, take settings, block menu
  bool rebuild = false;
};
PopupItems TreePopupItems(kolt::TFB* shown);

}  // namespace designer
