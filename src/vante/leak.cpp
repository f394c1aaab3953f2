/*
 * Reports how many heap bytes are in use, keeps a running allowance of leak bytes the callers
 * expect, and passes error box text to a replaceable hook. The hook sits behind a mutex and is
 * copied out before it runs, so the lock is never held during the call. With the hook cleared, the
 * text goes to standard error.
 */
#include "vante/leak.h"

#include <malloc.h>
#if defined(__SANITIZE_ADDRESS__)
extern "C" size_t __sanitizer_get_current_allocated_bytes();
#endif

#include <atomic>
#include <mutex>
#include <string>

#include "platform/console.h"
#include "vante/log.h"

namespace vante {

namespace {

// Atomic so that allowances can be added from any thread without a lock.
std::atomic<size_t> gAllowance{0};

struct BoxHook {
  std::mutex lock;
  ErrorBoxFn hook = [](std::string_view text) { ShowAppError(text, 4); };
};

BoxHook& Box() {
  // Allocated once and never destroyed, so the hook stays usable while static objects are
  // destroyed at exit.
  static BoxHook* b = new BoxHook;
  return *b;
}

}  // namespace

size_t GetHeapAllocated() {
#if defined(__SANITIZE_ADDRESS__)
  // The sanitizer's allocator replaces malloc's, whose figures then stay 0.
  return __sanitizer_get_current_allocated_bytes();
#else
  return mallinfo2().uordblks;
#endif
}

void CheckHeap() {}

void AddExpectedLeak(size_t bytes) { gAllowance += bytes; }
size_t ExpectedLeak() { return gAllowance.load(); }

void SetOnErrorBox(ErrorBoxFn hook) {
  std::lock_guard<std::mutex> g(Box().lock);
  Box().hook = std::move(hook);
}

void ShowErrorBox(std::string_view text) {
  ErrorBoxFn hook;
  {
    std::lock_guard<std::mutex> g(Box().lock);
    // Running a copy outside the lock lets a hook call SetOnErrorBox itself without deadlocking.
    hook = Box().hook;
  }
  if (hook) {
    hook(text);
    return;
  }
  platform::WriteStderrLine(text);
}

}  // namespace vante
