/*
 * Reads the machine's POSIX clocks for monotonic time, a thread's own CPU time and local wall
 * time, and sleeps against a monotonic deadline. LocalTimeNow and LocalTimeOf both go through
 * Convert, which turns the C library's broken-down time into a full year and a month counted from
 * 1.
 */
#include "platform/clock.h"

#include <pthread.h>
#include <sched.h>
#include <time.h>

#include <cerrno>

namespace platform {

int64_t MonotonicNs() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  // The seconds are widened to int64_t before the multiply, so large values do not overflow; 2 s
  // and 5 ns give 2000000005.
  return static_cast<int64_t>(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

ThreadCpuClockId ThisThreadCpuClock() {
  clockid_t id{};
  // Without a CPU clock of its own the thread is timed by the wall clock: a loop must still stop.
  if (pthread_getcpuclockid(pthread_self(), &id) != 0) return CLOCK_MONOTONIC;
  return static_cast<ThreadCpuClockId>(id);
}

int64_t ThreadCpuNs(ThreadCpuClockId clock) {
  timespec ts{};
  // Once the clock's thread has ended, clock_gettime fails, and -1 tells the caller.
  if (clock_gettime(static_cast<clockid_t>(clock), &ts) != 0) return -1;
  return static_cast<int64_t>(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

namespace {
bool Convert(time_t t, int msec, LocalTime& out) {
  tm lt{};
  if (localtime_r(&t, &lt) == nullptr) return false;
  out = LocalTime{lt.tm_year + 1900,
                  lt.tm_mon + 1,
                  lt.tm_mday,
                  lt.tm_hour,
                  lt.tm_min,
                  lt.tm_sec > 59 ? 59 : lt.tm_sec,
                  msec};
  return true;
}
}  // namespace

LocalTime LocalTimeNow() {
  timespec ts{};
  clock_gettime(CLOCK_REALTIME, &ts);
  LocalTime out;
  // tv_nsec is below 10^9, so msec is 0-999. If the conversion fails, out keeps its zero defaults.
  Convert(ts.tv_sec, static_cast<int>(ts.tv_nsec / 1000000), out);
  return out;
}

bool LocalTimeOf(int64_t unixSeconds, LocalTime& out) {
  return Convert(static_cast<time_t>(unixSeconds), 0, out);
}

void SleepNs(int64_t ns) {
  if (ns <= 0) {
    sched_yield();
    return;
  }
  // A running deadline, so that interrupted sleeps do not stretch the wait.
  timespec deadline{};
  clock_gettime(CLOCK_MONOTONIC, &deadline);
  // Example: now 10 s 900000000 ns and ns 200000000 give end 11100000000, so the deadline is 11 s
  // 100000000 ns.
  const int64_t end = static_cast<int64_t>(deadline.tv_sec) * 1000000000 + deadline.tv_nsec + ns;
  deadline.tv_sec = static_cast<time_t>(end / 1000000000);
  deadline.tv_nsec = static_cast<long>(end % 1000000000);
  // clock_nanosleep returns the error number itself rather than setting errno. Because the
  // deadline is absolute, a retry after EINTR still ends at the same moment.
  while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &deadline, nullptr) == EINTR) {}
}

}  // namespace platform
