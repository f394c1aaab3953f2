// Blocks that own a group of controlled mechanisms (the group-mode block): each owner type registers, by
// its type triple, a function that answers its members in reference order with the state each member
// is needed in. Routines walk a group through it without knowing the owner's C++ type.
#pragma once

#include <cstdint>
#include <vector>

namespace kolt {
class TFB;
}

namespace calc {

struct GroupMember {
  kolt::TFB* Block = nullptr;  // nil for a reference that does not resolve
  bool Needed = false;         // the needed state (the reference's Inv flag)
};
using GroupMembersFn = std::vector<GroupMember> (*)(kolt::TFB* owner);

// Once per type at start-up; a triple registered twice is an assertion.
void RegisterGroupOwner(uint16_t baseType, uint16_t subType, uint16_t modifier, GroupMembersFn members);
// The members function of the block's type; nil when the type owns no group.
GroupMembersFn GroupOwnerOf(const kolt::TFB* fb);
// A group owner's field that says every member is on.
constexpr int kGroupOnStateField = 12;

}  // namespace calc
