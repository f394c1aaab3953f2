// The monotonic clock of the machine, in nanoseconds; unaffected by changes of the wall-clock time.
#pragma once

#include <cstdint>

namespace platform {

int64_t MonotonicNs();

// A moment of the wall clock in the machine's local time zone.
struct LocalTime {
  int year = 0, month = 0, day = 0;                // month and day from 1
  int hour = 0, minute = 0, second = 0, msec = 0;  // second 0-59 (a leap second reads as 59)
};
LocalTime LocalTimeNow();
// Seconds since 1970-01-01 UTC to local time; false when the system cannot convert them.
bool LocalTimeOf(int64_t unixSeconds, LocalTime& out);

// The CPU time one thread has used, readable from any thread while that thread lives: the id is taken
// on the thread itself. A thread that waits or is not scheduled uses none.
using ThreadCpuClockId = int;
ThreadCpuClockId ThisThreadCpuClock();
// Nanoseconds; -1 when the clock cannot be read (its thread has ended).
int64_t ThreadCpuNs(ThreadCpuClockId clock);

// Sleeps the calling thread; 0 or less only yields.
void SleepNs(int64_t ns);

}  // namespace platform
