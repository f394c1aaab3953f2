// Deleting, moving and rebuilding objects of the current project from the tree: what may be deleted,
// the empty positions and aggregate slots, clearing an aggregate, moving a block or an aggregate behind
// a target in its controller, the drag rules, and the rebuild of a table aggregate's built-in block.
#pragma once

#include <string>

namespace kolt {
class TAgr;
class TDevice;
class TFB;
class TProject;
}  // namespace kolt

namespace designer {

// Empty when the block may be deleted, else the refusal (built-in blocks go only with their aggregate).
std::string DeleteRefusal(kolt::TProject& prj, kolt::TFB* fb, const std::string& caption);
// Deletes an aggregate or a block (a controller goes through the lower-level files' DeleteDevice).
void DeleteObject(kolt::TProject& prj, kolt::TFB* fb);
// An empty position of an aggregate: refused among the built-in blocks.
std::string DeleteEmptyPosition(kolt::TDevice* dev, kolt::TAgr* agr, int pos);
// An empty aggregate slot: the later aggregates and every reference to them move down.
void DeleteEmptyAgrSlot(kolt::TDevice* dev, int n);
// Deletes the blocks after the built-in ones, last first, and forgets the aggregate's libraries.
void ClearAggregate(kolt::TDevice* dev, kolt::TAgr* agr);

// Moves a block or an aggregate behind target in the same controller (a block behind an aggregate goes
// to its first position, an aggregate behind the controller becomes number 1). The object keeps its
// name, comment and GlobalId, every reference follows it, and no GlobalId is used up. Empty when
// moved, else the refusal.
std::string MoveBehind(kolt::TProject& prj, kolt::TFB* source, kolt::TFB* target);

// A drag may start on a block of a stopped project outside the built-in blocks of its aggregate.
bool DragMayStart(kolt::TProject& prj, kolt::TFB* fb);
// A dragged block may be dropped on target: same controller, not a controller itself, not onto itself,
// and behind the built-in blocks of the target's aggregate.
bool DropAccepted(kolt::TProject& prj, kolt::TFB* dragged, kolt::TFB* target);

// Replaces a built-in block by the one a fresh aggregate of the same type makes at its position;
// answers the new block (the old one is freed).
kolt::TFB* RebuildBuiltIn(kolt::TProject& prj, kolt::TFB* fb);

}  // namespace designer
