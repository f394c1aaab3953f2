#include "kolt/project/project_lock.h"

#include "vante/winsys.h"

namespace kolt {

namespace {

vante::TThreadClass& Lock() {
  static vante::TThreadClass lock;
  return lock;
}

// The lock's own count is that of whichever thread holds it; the calling thread's share is kept here.
thread_local int tHeld = 0;

}  // namespace

void LockProject() {
  Lock().Lock();
  ++tHeld;
}

void UnlockProject() {
  Lock().Unlock();  // raises for a thread that does not hold it
  --tHeld;
}

bool ProjectLockHeld() { return tHeld > 0; }

}  // namespace kolt
