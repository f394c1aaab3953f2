// The monotonic clock of the machine, in nanoseconds; unaffected by changes of the wall-clock time.
#pragma once

#include <cstdint>

namespace platform {

int64_t MonotonicNs();

// Sleeps the calling thread; 0 or less only yields.
void SleepNs(int64_t ns);

}  // namespace platform
