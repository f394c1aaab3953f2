/*
 * Applies the programs' priority scale to one thread, by kernel id. A raised priority first asks
 * for SCHED_FIFO and stops there if granted. Otherwise, and for 0 or less after a return to
 * SCHED_OTHER, the thread's nice value is set.
 */
#include "platform/priority.h"

#include <sched.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace platform {

int CurrentThreadId() { return static_cast<int>(::syscall(SYS_gettid)); }

bool SetThreadPriority(int threadId, int priority) {
  if (priority > 0) {
    sched_param sp{};
    // 1 gives FIFO level 10, 2 gives 20, and 15 or more gives 50.
    sp.sched_priority = priority >= 15 ? 50 : 10 * priority;
    if (::sched_setscheduler(threadId, SCHED_FIFO, &sp) == 0) return true;
  } else {
    sched_param sp{};
    ::sched_setscheduler(threadId, SCHED_OTHER, &sp);
  }
  // Nice values: 15 -> -15, 2 -> -10, 1 -> -5, 0 -> 0, -1 -> 5, -2 -> 10, idle -> 19.
  int nice;
  if (priority >= 15)
    nice = -15;
  else if (priority > 0)
    nice = -5 * priority;
  else if (priority <= -15)
    nice = 19;
  else
    nice = -5 * priority;
  return ::setpriority(PRIO_PROCESS, static_cast<id_t>(threadId), nice) == 0;
}

void RunAtNormalPriority() { SetThreadPriority(CurrentThreadId(), 0); }

}  // namespace platform
