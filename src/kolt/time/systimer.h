// The real tick source: the monotonic clock in 1/100 s.
#pragma once

#include <cstdint>

namespace kolt {

// Installs the monotonic source as GetTicks/InitTimerSystem. A tick read before InitTimerSystem is the
// assertion failure "Не вызван InitTimerSystem".
void InstallSystemTimer();
uint32_t SystemTicks();

}  // namespace kolt
