// The self-check of block types: run on a test instance of every type the catalogue registers, and on
// every block of the open project by the designer's project check. Each finding is an assertion
// failure naming the block; the first one ends the check.
#pragma once

#include <functional>
#include <string>

namespace kolt {

class TFB;

void CheckFBType(TFB* fb, const std::string& description);
// With the description "ФБ типа \"caption\"".
void CheckFBTypeNamed(TFB* fb, const std::string& caption);
// The instance rules of a project block, then CheckFBType with DescribeFB.
void CheckFBInstance(TFB* fb);
// Every controller, aggregate and block of the current project.
void CheckAllDevices();

// The extender check of a block of an extender type; installed by the extender unit.
std::function<void(TFB*)>& ExtenderCheckHook();
// Frees the test controller (program end, tests).
void FreeCheckDevice();

}  // namespace kolt
