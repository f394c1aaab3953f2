// Scheduling of one thread by the priority scale the programs use (-15 idle ... 0 normal ... 2
// highest, 15 time critical): real-time FIFO for the raised ones where the system allows it, nice
// values otherwise.
#pragma once

namespace platform {

// The kernel id of the calling thread.
int CurrentThreadId();

// Applies the priority to the thread; false when the system refused both ways.
bool SetThreadPriority(int threadId, int priority);

// A new thread here inherits its creator's scheduling (a thread started by the real-time scan thread
// would run at the scan's level, one started by the lowered main thread at the lowest). Helper threads
// call this first, so that they start at normal priority whoever started them.
void RunAtNormalPriority();

}  // namespace platform
