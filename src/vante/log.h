// Logging and error reporting. Levels: 0 and 1 debug, 2 information, 3 warning, 4 error, 5 fatal.
// Every message goes to the system log (category = level, level 0 as 1) and, when asked, to the
// debugger output (standard error). Errors a person must see go through ShowAppError: the system
// log, then the error hook or a console line, then the text log file of the program.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

namespace vante {

void Log(std::string_view text, int level);  // never raises
// printf-style formatting of the text, then Log.
void LogFmt(int level, const char* format, ...) __attribute__((format(printf, 2, 3)));

void ShowAppError(std::string_view text, int level = 4);

// Starts the text log file (the server does it first thing) / closes it; StopLogging also ends the
// system log connection.
void StartLogging();
void StopLogging();
// The end of the program's logging: later ShowAppError lines are still appended to the text log,
// which is closed again after each, so that it always ends with one empty line.
void FinishLogging();

// Inside a catch block: logs the exception at level 4 as "<routine> - <message>  (at <address>)"
// and raises the silent abort in its place. An abort is replaced without a log line; anything that
// is not a std::exception is raised again unchanged.
[[noreturn]] void LogExceptionAndAbort(std::string_view routine);

enum class EventType { Information, Warning, Error, Success };

// Extension points, all empty by default.
extern uint8_t MinLogLevel;  // below it messages skip the system log and LogHook
using LogHookFn = std::function<void(std::string_view text, int level)>;
using EventLogHookFn = std::function<void(std::string_view text, EventType type, int category)>;
using ErrorHookFn = std::function<bool(std::string_view text)>;  // true: handled (a box was shown)
void SetLogHook(LogHookFn hook);
void SetEventLogHook(EventLogHookFn hook);  // takes system log entries instead of the system log
void SetErrorHook(ErrorHookFn hook);        // user-interface programs show the box here

// Where the lines end up. The real sinks are the system log, standard error and standard output;
// tests put their own in place.
class LogSinks {
public:
  virtual ~LogSinks() = default;
  // One system log entry; the text is already cut to 5,120 code points.
  virtual void Event(int priority, int category, std::string_view text) = 0;
  // One console line without its line end; already cut to 5,120 code points.
  virtual void Console(std::string_view line) = 0;
  virtual void Debug(std::string_view text) = 0;
};
// Priorities of the system log by category 1..5: debug, info, warning, error, critical.
enum LogPriority { kPriorityDebug = 1, kPriorityInfo, kPriorityWarning, kPriorityError, kPriorityCritical };
// The level number the real system log gets for a priority (LOG_DEBUG ... LOG_CRIT).
int SystemLogLevel(int priority);
// nullptr restores the real sinks. Answers the previous ones.
LogSinks* SetLogSinks(LogSinks* sinks);
// The debugger output, also switched on by KEST_DEBUG_OUTPUT=1 in the environment.
void SetDebugOutput(bool on);

// The text log file: "<program folder>/<program>.LOG", else "<state folder>/<program>.LOG".
// Tests and programs may name both.
void SetLogFilePaths(std::string primary, std::string fallback);
// "dd.mm.yyyy hh:nn:ss text" as written to the file (without the line end); date and time are each
// right-aligned in 8 characters at least.
std::string FormatLogLine(double now, std::string_view text);

}  // namespace vante
