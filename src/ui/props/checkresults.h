// The check results window's logic: the caption, the text for the clipboard and the text file.
#pragma once

#include <string>
#include <vector>

#include "ui/pel/ui_services.h"

namespace kolt {
class TFB;
}

namespace props {

// "Результаты проверки " and the block, or "Результаты проверки проекта".
std::string CheckResultsCaption(kolt::TFB* fb);
// The lines joined by CR LF, as the clipboard takes them.
std::string CheckResultsText(const std::vector<std::string>& lines);
// Windows-1251 text, CR LF after every line; a failure raises EInOutError naming the file.
void SaveCheckResults(const std::string& path, const std::vector<std::string>& lines);
// The save dialog's filters and default extension.
std::vector<pel::FileFilter> CheckFileFilters();
constexpr const char* kCheckFileExt = "txt";
// Splits a ready-made text at its line breaks (CR LF, LF or CR).
std::vector<std::string> SplitCheckText(const std::string& text);

}  // namespace props
