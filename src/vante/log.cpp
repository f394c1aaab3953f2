/*
 * Routes messages to the system log (or the event hook), the debug output, the log hook, the
 * console (or the error hook) and a text log file. Log filters by MinLogLevel. ShowAppError runs
 * four independent steps, each in its own try, so that one failing step does not skip the rest.
 * All state sits in one heap object that is never destroyed: hooks are guarded by hookLock, and
 * the console and file by consoleLock. The file opens lazily on the first ShowAppError after
 * StartLogging. After FinishLogging, each later line reopens the file, writes, and closes it
 * again.
 */
#include "vante/log.h"

#include <cinttypes>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <mutex>

#include "platform/console.h"
#include "platform/fileio.h"
#include "platform/syslog.h"
#include "platform/userdirs.h"
#include "vante/cash.h"
#include "vante/codepage.h"
#include "vante/datetime.h"
#include "vante/exceptions.h"

namespace vante {

// 0 lets every level through.
uint8_t MinLogLevel = 0;

namespace {

// System log entries and console lines carry at most this many characters.
constexpr size_t kMaxEntryChars = 5120;

// Maps categories 1..5 to their priorities; any other value, 0 included, becomes Critical.
platform::SyslogPriority SyslogPriorityOf(int priority) {
  switch (priority) {
    case kPriorityDebug: return platform::SyslogPriority::Debug;
    case kPriorityInfo: return platform::SyslogPriority::Info;
    case kPriorityWarning: return platform::SyslogPriority::Warning;
    case kPriorityError: return platform::SyslogPriority::Error;
    default: return platform::SyslogPriority::Critical;
  }
}

class RealSinks : public LogSinks {
public:
  // The category argument is not used by the real sink.
  void Event(int priority, int, std::string_view text) override {
    platform::SyslogWrite(SyslogPriorityOf(priority), text);
  }
  // Without a user interface the program has a console: error lines go to standard error.
  void Console(std::string_view line) override { platform::WriteStderrLine(line); }
  void Debug(std::string_view text) override { platform::WriteStderrLine(text); }
};

// The unit's state lives on the heap and is never destroyed, so that lines written while the
// program's static objects go away still find it.
struct State {
  RealSinks real;
  // Atomic so SetLogSinks can swap sinks without a lock; it starts at the real sinks.
  std::atomic<LogSinks*> sinks{&real};
  std::atomic<int> debugOutput{-1};  // -1: not yet read from the environment

  std::mutex hookLock;
  LogHookFn logHook;
  EventLogHookFn eventLogHook;
  ErrorHookFn errorHook;

  TLock consoleLock;  // console lines and the text log file
  // enabled: between StartLogging and StopLogging; open: the file is open; written: a line was
  // written since opening; shutdown: FinishLogging ran while logging was enabled.
  bool enabled = false, open = false, written = false, shutdown = false;
  platform::File file;
  bool pathsSet = false;
  std::string primary, fallback;
};

State& S() {
  static State* s = new State;
  return *s;
}

// Holds the console lock for a scope.
class ConsoleLocked {
public:
  ConsoleLocked() { S().consoleLock.Acquire(); }
  ~ConsoleLocked() { S().consoleLock.Release(); }
  ConsoleLocked(const ConsoleLocked&) = delete;
  ConsoleLocked& operator=(const ConsoleLocked&) = delete;
};

// The unit's finalization at program exit.
struct Finalizer {
  // Runs during static destruction; because S() lives on the heap, the state is still there
  // whatever the destruction order.
  ~Finalizer() { FinishLogging(); }
} gFinalizer;

LogSinks& Sinks() { return *S().sinks.load(); }

bool DebugOutputOn() {
  int on = S().debugOutput.load();
  if (on < 0) {
    const char* env = std::getenv("KEST_DEBUG_OUTPUT");
    // Only exactly "1" turns the output on. The answer is cached, so the environment is read once
    // unless SetDebugOutput overrides it.
    on = env != nullptr && std::strcmp(env, "1") == 0;
    S().debugOutput = on;
  }
  return on != 0;
}

// Clamps to 1..5: level 0 gives 1, level 7 gives 5.
int CategoryOf(int level) { return level < 1 ? 1 : level > 5 ? 5 : level; }

EventType TypeOfLevel(int level) {
  // Levels up to 2 are Information, 3 is Warning, and 4 or more is Error.
  return level <= 2 ? EventType::Information : level == 3 ? EventType::Warning : EventType::Error;
}

void WriteEvent(std::string_view text, EventType type, int category) {
  const std::string cut = Utf8Prefix(text, kMaxEntryChars);
  EventLogHookFn hook;
  {
    std::lock_guard<std::mutex> g(S().hookLock);
    hook = S().eventLogHook;
  }
  if (hook) {
    hook(cut, type, category);
    return;
  }
  // The category doubles as the priority, so category 4 reaches the system log as Error.
  Sinks().Event(category, category, cut);
}

LogHookFn CurrentLogHook() {
  std::lock_guard<std::mutex> g(S().hookLock);
  return S().logHook;
}

void ConsoleLine(std::string_view text) {
  const std::string cut = Utf8Prefix(text, kMaxEntryChars);
  // The console lock also orders console lines against file writes.
  ConsoleLocked held;
  Sinks().Console(cut);
}

void DefaultPaths(State& s) {
  // Paths named by SetLogFilePaths are kept. An empty fallback (StateDir failed) makes the second
  // open attempt return a closed file.
  if (s.pathsSet) return;
  const std::string name = platform::ProgramName() + ".LOG";
  s.primary = platform::ProgramFolder() + "/" + name;
  try {
    s.fallback = platform::StateDir() + "/" + name;
  } catch (const std::exception&) {
    s.fallback.clear();
  }
  s.pathsSet = true;
}

platform::File OpenLogFile(const std::string& path) {
  // An empty path yields a file that is not open, which the caller treats as a failed open.
  if (path.empty()) return {};
  return platform::File::Open(
      path, platform::kFileRead | platform::kFileWrite | platform::kFileCreate | platform::kFileNoFollow,
      0644);
}

// A file closed by the end of a run ends in CR LF CR LF: the closing empty line. A line written
// after that replaces the empty line. Any other ending (a crash, a new file) is appended to as is.
void PositionForLateLine(platform::File& f) {
  // Example: a 100-byte file ending in CR LF CR LF is cut to 98 bytes. The new line follows the
  // last real line, and closing again restores the empty line.
  const int64_t size = f.Size();
  if (size >= 4) {
    char tail[4];
    if (f.Seek(size - 4, platform::FileSeek::Begin) == size - 4 && f.Read(tail, 4) == 4 &&
        std::memcmp(tail, "\r\n\r\n", 4) == 0 && f.Truncate(size - 2)) {
      f.Seek(0, platform::FileSeek::End);
      return;
    }
  }
  f.Seek(0, platform::FileSeek::End);
}

void StopLoggingLocked(State& s) {
  if (s.enabled) {
    // The closing empty line is written only when something was written since opening.
    if (s.written && s.open) s.file.Write("\r\n", 2);
    s.file.Close();
  }
  // shutdown is left as it is, so later late lines keep working after FinishLogging.
  s.enabled = s.open = s.written = false;
}

void AppendToLogFile(std::string_view text) {
  if (text.empty()) return;
  State& s = S();
  ConsoleLocked held;
  bool late = false;
  // Before StartLogging or after StopLogging, the line is dropped unless FinishLogging set
  // shutdown.
  if (!s.enabled) {
    if (!s.shutdown) return;
    s.enabled = true;
    late = true;
  }
  if (!s.open) {
    DefaultPaths(s);
    platform::File f = OpenLogFile(s.primary);
    // If both opens fail, open stays false and the next call tries again.
    if (!f.IsOpen()) f = OpenLogFile(s.fallback);
    if (f.IsOpen()) {
      if (late)
        PositionForLateLine(f);
      else
        f.Seek(0, platform::FileSeek::End);
      s.file = std::move(f);
      s.open = true;
    }
  }
  if (s.open) {
    const std::string line = FormatLogLine(Now(), text) + "\r\n";
    if (s.file.Write(line.data(), line.size())) s.written = true;
  }
  // A late line closes the file at once, which writes its closing empty line.
  if (late) StopLoggingLocked(s);
}

}  // namespace

void Log(std::string_view text, int level) {
  try {
    // Debug output gets every message, whatever MinLogLevel is.
    if (DebugOutputOn()) Sinks().Debug(text);
    if (level >= MinLogLevel) {
      ZUL_ASSERT(level >= 0 && level <= 5);
      WriteEvent(text, TypeOfLevel(level), CategoryOf(level));
      // Level 0 reaches the system log but never the log hook.
      if (level != 0) {
        const LogHookFn hook = CurrentLogHook();
        if (hook) hook(text, level);
      }
    }
  } catch (...) {
    // Logging must never be the reason a program stops.
  }
}

void LogFmt(int level, const char* format, ...) {
  va_list ap;
  va_start(ap, format);
  va_list copy;
  va_copy(copy, ap);
  // The first call only measures the length. It uses a copy because a va_list is consumed by use.
  // An n of 0 or less (empty result or format error) logs empty text.
  const int n = std::vsnprintf(nullptr, 0, format, copy);
  va_end(copy);
  std::string text;
  if (n > 0) {
    // One extra byte for the terminator that vsnprintf writes, dropped again afterwards.
    text.resize(static_cast<size_t>(n) + 1);
    std::vsnprintf(text.data(), text.size(), format, ap);
    text.resize(static_cast<size_t>(n));
  }
  va_end(ap);
  Log(text, level);
}

void ShowAppError(std::string_view text, int level) {
  try {
    WriteEvent(text, EventType::Error, CategoryOf(level));
  } catch (...) {}
  try {
    ErrorHookFn hook;
    {
      std::lock_guard<std::mutex> g(S().hookLock);
      hook = S().errorHook;
    }
    // With no hook, or a hook returning false, the text becomes a console line.
    if (!hook || !hook(text)) ConsoleLine(text);
  } catch (...) {}
  try {
    AppendToLogFile(text);
  } catch (...) {}
  try {
    const LogHookFn hook = CurrentLogHook();
    if (hook) hook(text, level);
  } catch (...) {}
}

void StartLogging() {
  State& s = S();
  // The system log connection is opened only while the real sinks are in place.
  if (s.sinks.load() == &s.real) platform::SyslogOpen(platform::ProgramName());
  ConsoleLocked held;
  s.enabled = true;
  // Clearing shutdown returns a restart after FinishLogging to normal file handling.
  s.shutdown = false;
}

void StopLogging() {
  {
    ConsoleLocked held;
    StopLoggingLocked(S());
  }
  platform::SyslogClose();
}

void FinishLogging() {
  {
    ConsoleLocked held;
    // shutdown becomes true only if logging was enabled, so a program that never started logging
    // writes no late lines.
    S().shutdown = S().enabled;
  }
  StopLogging();
}

void LogExceptionAndAbort(std::string_view routine) {
  // C++ exceptions carry no address of their origin; the call site of the handler stands in.
  const void* where = __builtin_return_address(0);
  const std::exception_ptr current = std::current_exception();
  if (current) {
    try {
      // EAbort is swallowed and re-raised as a fresh EAbort without a line. A non-std exception
      // matches neither handler and leaves here unchanged.
      std::rethrow_exception(current);
    } catch (const EAbort&) {
    } catch (const std::exception& e) {
      LogFmt(4, "%.*s - %s  (at %.8" PRIXPTR ")", static_cast<int>(routine.size()), routine.data(), e.what(),
             reinterpret_cast<uintptr_t>(where));
    }
  }
  throw EAbort();
}

void SetLogHook(LogHookFn hook) {
  std::lock_guard<std::mutex> g(S().hookLock);
  S().logHook = std::move(hook);
}

void SetEventLogHook(EventLogHookFn hook) {
  std::lock_guard<std::mutex> g(S().hookLock);
  S().eventLogHook = std::move(hook);
}

void SetErrorHook(ErrorHookFn hook) {
  std::lock_guard<std::mutex> g(S().hookLock);
  S().errorHook = std::move(hook);
}

LogSinks* SetLogSinks(LogSinks* sinks) {
  State& s = S();
  // A null argument restores the real sinks. The real sinks are answered as nullptr, so callers
  // never hold the internal object.
  LogSinks* old = s.sinks.exchange(sinks != nullptr ? sinks : &s.real);
  return old == &s.real ? nullptr : old;
}

void SetDebugOutput(bool on) { S().debugOutput = on ? 1 : 0; }

void SetLogFilePaths(std::string primary, std::string fallback) {
  State& s = S();
  // Taken because AppendToLogFile reads the paths under the same lock. pathsSet keeps DefaultPaths
  // from replacing them.
  ConsoleLocked held;
  s.primary = std::move(primary);
  s.fallback = std::move(fallback);
  s.pathsSet = true;
}

int SystemLogLevel(int priority) { return platform::SyslogLevel(SyslogPriorityOf(priority)); }

std::string FormatLogLine(double now, std::string_view text) {
  const std::string date = FixedFormat::Date(now);
  const std::string time = FixedFormat::Time(now);
  char head[64];
  // Date and time are each right-aligned in at least 8 characters and followed by a space; the
  // 64-byte head truncates anything longer.
  std::snprintf(head, sizeof head, "%8s %8s ", date.c_str(), time.c_str());
  std::string line(head);
  line.append(text);
  return line;
}

}  // namespace vante
