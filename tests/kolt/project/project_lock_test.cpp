/*
 * Tests the project lock, which is reentrant within a thread and counted, so another thread gets
 * in only after the last unlock. ProjectLockGuard and LockProject/UnlockProject work on the same
 * lock and can be mixed in one thread.
 */
#include "kolt/project/project_lock.h"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <thread>

#include "vante/exceptions.h"

namespace {

using namespace kolt;

TEST(ProjectLock, ReentersAndKnowsItsHolder) {
  EXPECT_FALSE(ProjectLockHeld());
  {
    ProjectLockGuard outer;
    // Locking again while the guard holds re-enters, and the matching unlock drops only that
    // level.
    LockProject();
    EXPECT_TRUE(ProjectLockHeld());
    UnlockProject();
    EXPECT_TRUE(ProjectLockHeld());
    // Another thread does not hold it while this one does.
    bool other = true;
    std::thread([&] { other = ProjectLockHeld(); }).join();
    EXPECT_FALSE(other);
  }
  EXPECT_FALSE(ProjectLockHeld());
}

TEST(ProjectLock, ASecondThreadWaitsForTheLastUnlock) {
  LockProject();
  LockProject();
  std::atomic<bool> released{false};
  std::atomic<bool> entered{false};
  bool enteredEarly = false;
  std::promise<void> trying;
  std::thread t([&] {
    trying.set_value();
    ProjectLockGuard g;
    enteredEarly = !released.load();
    entered = true;
  });
  // The promise only shows the thread is about to take the guard, so enteredEarly still catches
  // any entry before the final unlock.
  trying.get_future().wait();
  UnlockProject();
  // Two locks and one unlock leave a count of one.
  EXPECT_FALSE(entered.load());  // still held once
  released = true;
  UnlockProject();
  t.join();
  EXPECT_TRUE(entered.load());
  EXPECT_FALSE(enteredEarly);
}

TEST(ProjectLock, UnlockByANonHolderRaises) {
  // With no holder at all, an unlock raises EZulG too.
  EXPECT_THROW(UnlockProject(), vante::EZulG);
  LockProject();
  bool raised = false;
  std::thread([&] {
    try {
      UnlockProject();
    } catch (const vante::EZulG&) {
      raised = true;
    }
  }).join();
  EXPECT_TRUE(raised);
  // The refused unlock from the other thread leaves this thread's hold intact.
  EXPECT_TRUE(ProjectLockHeld());
  UnlockProject();
  EXPECT_FALSE(ProjectLockHeld());
}

}  // namespace
