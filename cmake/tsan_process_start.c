// Linked into every program of the thread-sanitizer build (KEST_TSAN). Qt starts a process with
// clone(CLONE_VM | CLONE_VFORK): the child runs in the parent's memory, on the starting thread's
// ThreadSanitizer state, until it executes the program, and the interceptors it passes on the way
// leave that state broken; every later lock of the starting thread then goes unseen, and correct code
// is reported as racing. Here such a clone becomes a fork, which ThreadSanitizer follows; the process
// started, its pidfd and its exit signal stay as Qt asked.
#define _GNU_SOURCE
#include <dlfcn.h>
#include <sched.h>
#include <stdarg.h>
#include <sys/syscall.h>
#include <sys/types.h>
#include <unistd.h>

typedef int (*CloneFn)(int (*)(void*), void*, int, void*, ...);

int clone(int (*fn)(void*), void* stack, int flags, void* arg, ...) {
  va_list ap;
  va_start(ap, arg);
  pid_t* parentTid = va_arg(ap, pid_t*);
  void* tls = va_arg(ap, void*);
  pid_t* childTid = va_arg(ap, pid_t*);
  va_end(ap);
  if ((flags & CLONE_VM) && (flags & CLONE_VFORK) && !(flags & CLONE_THREAD)) {
    const pid_t pid = fork();
    if (pid == 0) _exit(fn(arg));
    if (pid > 0 && (flags & CLONE_PIDFD)) *(int*)parentTid = (int)syscall(SYS_pidfd_open, pid, 0);
    return pid;
  }
  static CloneFn real;
  if (!real) real = (CloneFn)dlsym(RTLD_NEXT, "clone");
  return real(fn, stack, flags, arg, parentTid, tls, childTid);
}
