/*
 * Raises the assertion failure, with its message suffixed by the source location, and the silent
 * abort.
 */
#include "vante/exceptions.h"

namespace vante {

static std::string AssertText(const std::string& msg, const char* file, int line) {
  return msg + " (" + file + ", line " + std::to_string(line) + ")";
}

EAssertionFailed::EAssertionFailed(const std::string& msg, const char* file, int line)
    : EZul(AssertText(msg, file, line)), text_(msg), file_(file), line_(line) {}

void AssertFailed(const char* text, const char* file, int line) { throw EAssertionFailed(text, file, line); }

void Abort() { throw EAbort(); }

}  // namespace vante
