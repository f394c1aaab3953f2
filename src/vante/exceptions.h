// The base library's exception family. Every error of the system descends from EZul.
#pragma once

#include <stdexcept>
#include <string>

namespace vante {

class EZul : public std::runtime_error {
public:
  explicit EZul(const std::string& msg) : std::runtime_error(msg) {}
};

// General misuse (an unlock without a lock, a registry section that cannot be opened).
class EZulG : public EZul {
public:
  using EZul::EZul;
};

// A failed invariant: carries the source file and line; it is reported, never swallowed.
class EAssertionFailed : public EZul {
public:
  EAssertionFailed(const std::string& msg, const char* file, int line);
  const std::string& Text() const { return text_; }
  const char* File() const { return file_; }
  int Line() const { return line_; }

private:
  std::string text_;
  const char* file_;
  int line_;
};

// Cancels a user action silently: never shown, never logged as an error.
class EAbort : public EZul {
public:
  EAbort() : EZul("Operation aborted") {}
  explicit EAbort(const std::string& msg) : EZul(msg) {}
};

class ERangeError : public EZul {
public:
  ERangeError() : EZul("Range check error") {}
  explicit ERangeError(const std::string& msg) : EZul(msg) {}
};

class EIntOverflow : public EZul {
public:
  EIntOverflow() : EZul("Integer overflow") {}
};

class EInOutError : public EZul {
public:
  explicit EInOutError(const std::string& msg, int code = 0) : EZul(msg), code_(code) {}
  int Code() const { return code_; }

private:
  int code_;
};

// A text that is not a number of the expected kind ("'12a' is not a valid integer value").
class EConvertError : public EZul {
public:
  using EZul::EZul;
};

// Misuse of a list's count, capacity or index ("List index out of bounds (5)").
class EListError : public EZul {
public:
  using EZul::EZul;
};

[[noreturn]] void AssertFailed(const char* text, const char* file, int line);

// Raises the silent abort.
[[noreturn]] void Abort();

}  // namespace vante

// Checks an invariant; the message is the condition's text unless one is given.
#define ZUL_ASSERT(cond) ((cond) ? (void)0 : ::vante::AssertFailed(#cond, __FILE__, __LINE__))
#define ZUL_ASSERT_MSG(cond, msg) ((cond) ? (void)0 : ::vante::AssertFailed((msg), __FILE__, __LINE__))
