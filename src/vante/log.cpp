// Minimal sinks until the full logger lands: standard error only.
#include "vante/log.h"

#include <cstdarg>
#include <cstdio>
#include <string>

namespace vante {

void Log(std::string_view text, int level) {
  std::fprintf(stderr, "[%d] %.*s\n", level, static_cast<int>(text.size()), text.data());
}

void LogFmt(int level, const char* format, ...) {
  va_list ap;
  va_start(ap, format);
  char buf[4096];
  std::vsnprintf(buf, sizeof buf, format, ap);
  va_end(ap);
  Log(buf, level);
}

void ShowAppError(std::string_view text) { Log(text, 4); }

}  // namespace vante
