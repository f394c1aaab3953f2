// Folder and file names of the hour archive. Under a root folder R (with a trailing "/"): R +
// "Archive" holds "Incarn.dat" and "TempView"; R + "Archive/<year>/<MM-Mon>/" holds one file per hour,
// "<yyyy>-<mm>-<dd>.<hh>.HAR".
#pragma once

#include <string>
#include <string_view>

namespace kest {

extern const char* const kArcMonthFolders[12];  // "01-Jan" .. "12-Dec"

// R + "Archive".
std::string ArcFolder(const std::string& root);
// R + "Archive/<year>/<month folder>/". With create, first makes R + "Archive", its "TempView", the
// year folder and all twelve month folders of the year. Errors are logged, or given in error when the
// caller asks for them (and says them its own way); "".
std::string GetArcPath(const std::string& root, bool create, double time, std::string* error = nullptr);
// The hour file's name of the time; hourEnd (when given) receives the start of the next hour. Errors
// are logged; "".
std::string GetArcName(double time, double* hourEnd = nullptr);
// The start of the hour that the last 17 characters of a name denote; 0 when a part is no number.
double GetArcTime(std::string_view name);

}  // namespace kest
