// The design-time check of a project or of one block: eight passes over the objects (GlobalIds, names,
// references, input/output channels, modifiers and execution levels, archive and send-up flags, values,
// and each block's own check), each finding one line of the result. The check changes no block; while
// it runs, error texts the kernel shows on the checking thread become findings too, while other threads
// keep reaching the program's error display.
//
// Runs on the window thread under the project lock; the caller shows the result after releasing it.
// One check at a time.
#pragma once

#include <string>
#include <vector>

namespace kolt {
class TFB;
}

namespace props {

// The current project; true when nothing was found (the result then holds the one line saying so).
bool CheckProject(std::vector<std::string>& result);
// One block; true when nothing was found.
bool CheckFB(kolt::TFB* fb, std::vector<std::string>& result);
// Where ShowError's texts go while a check runs: the checking thread's into the result, other threads'
// on to the program's error display.
void CheckErrorHook(const std::string& text);

}  // namespace props
