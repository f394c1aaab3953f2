// Hour arithmetic on date-time values (days since 30.12.1899, the fraction being the time of day),
// file and path helpers, and the text splitter.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace vante {

// The start of the hour that contains x.
double GetHourFromTime(double x);
// The start of the hour before the one that contains x.
double SubtractHourFromDateTime(double x);
bool TimeInSameHour(double a, double b);

bool IsDirectory(const std::string& path);
// Replaces every oldChar in the zero-terminated text; a nil text is left alone.
void ReplaceChar(char* text, char oldChar, char newChar);
// Every ":", "/" and "\" becomes "_".
std::string PathToObjectName(std::string_view text);
bool DeleteFileForced(const std::string& fileName);
// The path relative to the current folder; a path on another root or already relative as it is.
std::string RelativeToCurrentDir(const std::string& path);
// The date of the program's own file as dd.mm.yyyy, or "" when it cannot be read.
std::string ProgramFileDateText();

// Parts between separators, empty ones kept, except an empty last part.
void SplitText(std::string_view text, std::vector<std::string>& list, char separator);

}  // namespace vante
