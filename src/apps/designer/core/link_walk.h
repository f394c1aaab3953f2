// Linking the calculators of a project around a designer run: before a run every calculator's code is
// patched with the current field addresses, and afterwards the patches are cleared so that the stored
// code keeps no addresses of one run.
#pragma once

#include <functional>

namespace calc {
class TCalc;
}
namespace kolt {
class TFB;
class TProject;
}  // namespace kolt

namespace designer {

// Every calculator with compiled code, controller by controller, aggregate by aggregate, in position
// order: a block's own calculator, or for an SFC step its action and then its conditions in order.
// Instances of templates (code without a text of their own) are skipped.
void ForEachLinkedCalculator(kolt::TProject& prj, const std::function<void(calc::TCalc&, kolt::TFB&)>& fn);
// Links each calculator (one that fails is switched off by the link itself).
void LinkAllCalculators(kolt::TProject& prj);
// Clears the patched slots of each calculator's code.
void UnlinkAllCalculators(kolt::TProject& prj);

}  // namespace designer
