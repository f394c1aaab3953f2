// The project lock: one re-entrant lock for the whole process over block data. The scan holds it
// around each scan; any other thread that reads or writes block fields takes it first, and shows no
// dialog and waits on no user interface while it holds it.
#pragma once

namespace kolt {

void LockProject();
// Raises EZulG when the calling thread does not hold the lock.
void UnlockProject();
// Whether the calling thread holds the lock (any number of times).
bool ProjectLockHeld();

class ProjectLockGuard {
public:
  ProjectLockGuard() { LockProject(); }
  ~ProjectLockGuard() { UnlockProject(); }
  ProjectLockGuard(const ProjectLockGuard&) = delete;
  ProjectLockGuard& operator=(const ProjectLockGuard&) = delete;
};

}  // namespace kolt
