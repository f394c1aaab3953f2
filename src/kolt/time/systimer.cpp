/*
 * Supplies real ticks from the monotonic clock in hundredths of a second and asserts until the
 * installed init hook has run.
 */
#include "kolt/time/systimer.h"

#include <atomic>
#include <cmath>

#include "kolt/time/qvtimer.h"
#include "platform/clock.h"
#include "vante/exceptions.h"

namespace kolt {

namespace {
std::atomic<bool> gInited{false};
void SystemInit() { gInited = true; }
}  // namespace

uint32_t SystemTicks() {
  ZUL_ASSERT_MSG(gInited.load(std::memory_order_relaxed), "Не вызван InitTimerSystem");
  const int64_t ns = platform::MonotonicNs();
  // 1,234,567,890 ns / 10^7 = 123.46, rounded to 123 ticks, then masked to 31 bits.
  return static_cast<uint32_t>(std::llround(double(ns) / 1e7)) & kTickMask;
}

void InstallSystemTimer() { SetTickSource(&SystemTicks, &SystemInit); }

}  // namespace kolt
