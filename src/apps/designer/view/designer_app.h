// The designer program: its start-up in the order the libraries need, the main window, the event loop.
#pragma once

#include <string>

namespace designer {

// The shipped data folder: KEST_DATA_DIR, a "data" folder beside the program, or the source tree's.
std::string DataFolder();
// Everything before the main window, once per process (the application object must exist).
void StartDesignerServices();
int RunDesigner(int argc, char** argv);

}  // namespace designer
