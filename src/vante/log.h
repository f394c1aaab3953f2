// Logging: every message goes to syslog (and the debugger output when asked) by level: 0 and 1 debug,
// 2 information, 3 warning, 4 error, 5 fatal.
#pragma once

#include <string>
#include <string_view>

namespace vante {

void Log(std::string_view text, int level);
// printf-style formatting of the text, then Log.
void LogFmt(int level, const char* format, ...) __attribute__((format(printf, 2, 3)));

// Errors the user must see: log an error, then a console line or a box, then the text log file.
void ShowAppError(std::string_view text);

}  // namespace vante
