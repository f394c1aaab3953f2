// Threads inherit their creator's scheduling here; helpers started by the raised scan thread drop it.
#include "platform/priority.h"

#include <gtest/gtest.h>
#include <sched.h>
#include <sys/resource.h>

#include <thread>

namespace {

struct Seen {
  int policyBefore = -1, policyAfter = -1, niceAfter = -100;
};

TEST(ThreadPriority, AHelperStartedByARaisedThreadRunsAtNormalPriority) {
  Seen seen;
  bool raised = false;
  std::thread scan([&] {
    raised = platform::SetThreadPriority(platform::CurrentThreadId(), 2);
    if (!raised) return;
    std::thread helper([&] {
      seen.policyBefore = sched_getscheduler(0);
      platform::RunAtNormalPriority();
      seen.policyAfter = sched_getscheduler(0);
      seen.niceAfter = getpriority(PRIO_PROCESS, 0);
    });
    helper.join();
  });
  scan.join();
  if (!raised) GTEST_SKIP() << "real-time scheduling is not allowed here";
  EXPECT_EQ(seen.policyBefore, SCHED_FIFO);  // what the helper would have run at
  EXPECT_EQ(seen.policyAfter, SCHED_OTHER);
  EXPECT_EQ(seen.niceAfter, 0);
}

}  // namespace
