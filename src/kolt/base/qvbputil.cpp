/*
 * Holds the kernel's shared routines: the hook table and flags, error display, block-memory
 * arrays, text and hex helpers and the seconds-since-1980 stamp. ShowError picks its destination
 * in order: the thread's sink if a scope set one, then the installed hook unless this thread is
 * already inside it, then the program's fallback output. The thread-local busy flag and sink
 * pointer keep that choice per thread, so one thread collecting texts never diverts another's.
 */
#include "kolt/base/qvbputil.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "kolt/time/qvtimer.h"
#include "platform/blockmem.h"
#include "vante/codepage.h"
#include "vante/datetime.h"
#include "vante/exceptions.h"
#include "vante/log.h"
#include "vante/scope_exit.h"

namespace kolt {

// Built on first use and shared by the whole process; installers fill its members directly.
KernelHooks& Hooks() {
  static KernelHooks hooks;
  return hooks;
}

std::atomic<uint8_t> StopOnEachError{1};
std::atomic<uint8_t> HideStopOnEachError{1};
std::atomic<uint8_t> ProjectRunning{0};
std::atomic<uint8_t> InScanStep{0};
std::atomic<uint8_t> ImitationPairing{0};
std::atomic<uint8_t> ImitAddrOption{0};
std::atomic<float> AvgScanInterval{0.0f};
// Plain pointers, not atomic like the flags around them; ClearImitPair resets both together with
// the all-on-SU flag.
TProject* ImitPairA = nullptr;
TProject* ImitPairB = nullptr;
std::atomic<uint8_t> ImitPairAllOnSU{0};

void ClearImitPair() {
  ImitPairA = nullptr;
  ImitPairB = nullptr;
  ImitPairAllOnSU = 0;
}

const char kHexDigits[17] = "0123456789ABCDEF";

namespace {
// Per thread, so a hook showing an error on one thread does not send another thread's errors to
// the fallback.
thread_local bool tShowErrorBusy = false;
thread_local const ErrorSink* tErrorSink = nullptr;
}  // namespace

bool ShowErrorBusy() { return tShowErrorBusy; }

// The previous sink is saved, so nested scopes restore the outer one in turn.
ThreadErrorSinkScope::ThreadErrorSinkScope(const ErrorSink& sink) : saved_(tErrorSink) { tErrorSink = &sink; }
ThreadErrorSinkScope::~ThreadErrorSinkScope() { tErrorSink = saved_; }

void ShowError(const std::string& text) {
  if (tErrorSink && *tErrorSink) {
    (*tErrorSink)(text);
    return;
  }
  auto& hook = Hooks().OnShowError;
  if (hook && !tShowErrorBusy) {
    tShowErrorBusy = true;
    // Cleared by the scope guard even when the hook throws, or every later error on this thread
    // would skip the hook.
    const vante::ScopeExit done([] { tShowErrorBusy = false; });
    hook(text);
    return;
  }
  // No hook, or an error while the hook shows one: the program's own error output (the system log,
  // then a box or a console line).
  vante::ShowAppError(text);
}

void ShowErrorPlain(const std::string& text) {
  // exchange clears each flag and returns its old value, which the guard writes back even if
  // ShowError throws.
  const uint8_t stop = StopOnEachError.exchange(0);
  const uint8_t hide = HideStopOnEachError.exchange(0);
  const vante::ScopeExit restore([stop, hide] {
    StopOnEachError = stop;
    HideStopOnEachError = hide;
  });
  ShowError(text);
}

// Equal counts with a non-null block keep it untouched. Otherwise the old block is freed, after
// checking the pointer agrees with oldCount, and a new one is made when newCount is not 0.
// Example: old 0, new 5, elemSize 4 gives a fresh 20-byte block.
void AllocArray(uint16_t oldCount, uint16_t newCount, void*& p, uint16_t elemSize) {
  if (oldCount != newCount) {
    if (oldCount != 0) {
      ZUL_ASSERT(p != nullptr);
    } else {
      ZUL_ASSERT(p == nullptr);
    }
    platform::BlockFree(p);
    p = nullptr;
  }
  if (newCount != 0 && (oldCount != newCount || p == nullptr))
    p = platform::BlockAlloc(size_t(newCount) * elemSize);
}

void ReallocArray(uint16_t oldCount, uint16_t newCount, void*& p, uint16_t elemSize) {
  const size_t oldSize = size_t(oldCount) * elemSize, newSize = size_t(newCount) * elemSize;
  // Both byte sizes are checked before anything changes, so a range error leaves the old block in
  // place. Example: 1,000 elements of 70 bytes is 70,000 bytes and throws.
  if (oldSize > 65535 || newSize > 65535) throw vante::ERangeError();
  if (oldCount == newCount && p != nullptr) return;
  if (oldCount == 0) ZUL_ASSERT(p == nullptr);
  void* q = nullptr;
  if (newCount != 0) {
    q = platform::BlockAlloc(newSize);
    // Copies the smaller size: shrinking 4 elements of 8 bytes to 2 keeps the first 16 bytes.
    if (p) std::memcpy(q, p, std::min(oldSize, newSize));
  }
  platform::BlockFree(p);
  p = q;
}

std::string NumToStr(int64_t v) { return std::to_string(v); }

std::string FormatText(const char* format, ...) {
  va_list ap;
  va_start(ap, format);
  va_list ap2;
  // The first vsnprintf consumes ap, so the second pass needs its own copy.
  va_copy(ap2, ap);
  const int n = std::vsnprintf(nullptr, 0, format, ap);
  va_end(ap);
  std::string out(size_t(n > 0 ? n : 0), '\0');
  // The size passed counts the terminator, which std::string keeps beyond size(); a negative
  // length from a format error leaves the text empty.
  if (n > 0) std::vsnprintf(out.data(), out.size() + 1, format, ap2);
  va_end(ap2);
  return out;
}

void SanitizeIdent(std::string& text) {
  std::string out;
  out.reserve(text.size());
  size_t i = 0;
  while (i < text.size()) {
    // Advances i by a whole code point, so a two-byte letter yields one "_": "a-б" becomes "a__".
    const char32_t c = vante::NextCodePoint(text, i);
    const bool ok = (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_';
    out.push_back(ok ? static_cast<char>(c) : '_');
  }
  text = std::move(out);
}

std::string JoinLines(const std::string& a, const std::string& b) {
  if (a.empty()) return b;
  if (b.empty()) return a;
  // The CRLF goes in only between two non-empty texts.
  return a + "\r\n" + b;
}

// Masks to the low four bits, so callers may pass shifted values unmasked.
char HexDigit(unsigned nibble) { return kHexDigits[nibble & 15]; }

std::string ByteToHex(uint8_t b) { return {HexDigit(b >> 4), HexDigit(b)}; }

void WordToHexDigits(uint16_t w, char* buf4) {
  buf4[0] = HexDigit(w >> 12);
  buf4[1] = HexDigit(w >> 8);
  buf4[2] = HexDigit(w >> 4);
  buf4[3] = HexDigit(w);
}

std::string WordToHexStr(uint16_t w) {
  char b[4];
  WordToHexDigits(w, b);
  return std::string(b, 4);
}

// Compares against upper-case digits only: "ab" does not match 0xAB.
bool HexByteEquals(uint8_t b, const char* two) { return two[0] == HexDigit(b >> 4) && two[1] == HexDigit(b); }

uint16_t DaysSince1980(int year, int month, int day) {
  // The +1 makes 1 January 1980 day 1; 31 December 1979 gives 0, and earlier dates are a range
  // error.
  const double d = vante::EncodeDate(year, month, day) - vante::EncodeDate(1980, 1, 1) + 1;
  if (d < 0 || d > 65535) throw vante::ERangeError();
  return static_cast<uint16_t>(d);
}

uint32_t SecondsSince1980() {
  const vante::DateParts p = vante::DecodeDateTime(GetUtcDateTime());
  const uint64_t s =
      uint64_t(DaysSince1980(p.year, p.month, p.day)) * 86400 + p.hour * 3600 + p.minute * 60 + p.second;
  return static_cast<uint32_t>(s & 0x7FFFFFFF);
}

}  // namespace kolt
