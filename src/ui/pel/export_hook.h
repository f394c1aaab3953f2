// The program-wide hook that copies a grid to Excel: empty until the export registers itself.
#pragma once

#include <functional>
#include <string>

namespace pel {

class TListGrid;

using ExportGridHook = std::function<void(TListGrid& grid, const std::string& templateName)>;
// Set and read on the GUI thread only.
ExportGridHook& ExportGridToExcel();

}  // namespace pel
