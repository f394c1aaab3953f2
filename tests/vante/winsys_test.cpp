/*
 * Checks the winsys helpers on POSIX: nanosecond timestamp differences and a replaceable clock, an
 * owner-checked re-entrant lock, and single-instance lock files shared across processes. Also
 * covers the timer accuracy request count, thread waits that pump a marked window thread, file
 * open modes, and OEM and ANSI byte conversion. The rest covers thread priorities mapped to nice
 * values and calls posted to the window thread through a hook.
 */
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <climits>
#include <cstdlib>
#include <filesystem>
#include <thread>

#include "platform/fileio.h"
#include "test_support.h"
#include "vante/cash.h"
#include "vante/exceptions.h"
#include "vante/winsys.h"

using namespace vante;
using testing_support::TempDir;

namespace {

constexpr int64_t kNsPerDay = 86400LL * 1000000000;

// TimeStampDiffMs returns (a - b) in milliseconds, truncated toward zero and clamped to int32. For
// example, 30 days is 2,592,000,000 ms, past INT32_MAX, and 5,000,000,000 - 2,000,000,000 ns gives
// 3000.
TEST(TimeStamp, DifferencesTruncateAndClamp) {
  const struct {
    int64_t a, b;
    int32_t ms;
  } cases[] = {
      {30 * kNsPerDay, 0, INT32_MAX},
      {0, 30 * kNsPerDay, INT32_MIN},
      {1999999, 0, 1},  // toward zero
      {0, 1999999, -1},
      {INT64_MAX, INT64_MIN, INT32_MAX},  // no overflow before the clamp
      {5000000000, 2000000000, 3000},
  };
  for (const auto& c : cases) EXPECT_EQ(TimeStampDiffMs(c.a, c.b), c.ms) << c.a << " " << c.b;
}

std::atomic<int64_t> gFakeNow{0};
TimeStamp FakeNow() { return gFakeNow.load(); }

TEST(TimeStamp, SourceIsReplaceable) {
  // GetTimeStamp reads the installed source: 1,250,000,000 - 1,000,000,000 ns is 250 ms. Passing
  // null puts the monotonic clock back.
  SetTimeStampSource(&FakeNow);
  gFakeNow = 1000000000;
  const TimeStamp start = GetTimeStamp();
  gFakeNow += 250 * 1000000LL;
  EXPECT_EQ(ElapsedMsSince(start), 250);
  SetTimeStampSource(nullptr);
  const TimeStamp a = GetTimeStamp();
  EXPECT_GE(GetTimeStamp(), a);  // the monotonic clock again
}

// An unmatched Unlock throws at count zero but leaves the lock working, and two Locks by one
// holder need two Unlocks.
TEST(ThreadClass, UnlockWithoutLockRaisesAndLeavesTheLockUsable) {
  TThreadClass t;
  try {
    t.Unlock();
    FAIL() << "no error";
  } catch (const EZulG& e) {
    EXPECT_STREQ(e.what(), "Call to Unlock without previous Lock");
  }
  t.Lock();
  t.Lock();  // re-entrant for the holder
  EXPECT_EQ(t.LockCount(), 2);
  t.Unlock();
  t.Unlock();
  EXPECT_EQ(t.LockCount(), 0);
  EXPECT_THROW(t.Unlock(), EZulG);
}

TEST(ThreadClass, UnlockFromAnotherThreadRaisesAndTheOwnerKeepsTheLock) {
  TLock lock;
  lock.Acquire();
  std::string error;
  std::thread other([&] {
    try {
      lock.Release();
    } catch (const EZulG& e) {
      error = e.what();
    }
  });
  other.join();
  EXPECT_EQ(error, "Call to Unlock without previous Lock");
  EXPECT_EQ(lock.LockCount(), 1);
  EXPECT_NO_THROW(lock.Release());  // still the owner's to release

  std::atomic<bool> gotIt{false};
  // A third thread gets the lock only because the owner's single release freed it fully.
  std::thread third([&] {
    lock.Acquire();
    gotIt = true;
    lock.Release();
  });
  third.join();
  EXPECT_TRUE(gotIt);
}

// Sets an environment variable for the object's lifetime, then restores the earlier value or
// unsets it when destroyed. name_ is kept as a pointer, so the name must outlive the object.
class EnvVar {
public:
  EnvVar(const char* name, const std::string& value) : name_(name) {
    const char* old = std::getenv(name);
    had_ = old != nullptr;
    if (had_) old_ = old;
    ::setenv(name, value.c_str(), 1);
  }
  ~EnvVar() {
    if (had_)
      ::setenv(name_, old_.c_str(), 1);
    else
      ::unsetenv(name_);
  }

private:
  const char* name_;
  bool had_;
  std::string old_;
};

TEST(SingleInstance, SecondHolderIsRefusedInThisAndAnotherProcess) {
  TempDir dir;
  EnvVar runtime("XDG_RUNTIME_DIR", dir.Path());
  // The lock file sits in XDG_RUNTIME_DIR, named after the text with spaces, '/', ':' and '\\'
  // each turned into '_', plus .lock.
  EXPECT_EQ(SingleInstanceLockPath("Kest is started"), dir.File("Kest_is_started.lock"));
  EXPECT_EQ(SingleInstanceLockPath("a/b:c\\d"), dir.File("a_b_c_d.lock"));

  SingleInstanceHandle first, second;
  ASSERT_TRUE(CreateSingleInstanceEvent("Kest is started", first));
  ASSERT_NE(first, nullptr);
  EXPECT_FALSE(CreateSingleInstanceEvent("Kest is started", second));
  EXPECT_EQ(second, nullptr);

  // The forked child exits 0 when refused, so status 0 shows the lock holds across processes.
  // _exit skips the exit handlers copied from the parent.
  const pid_t child = ::fork();
  if (child == 0) {
    SingleInstanceHandle h;
    ::_exit(CreateSingleInstanceEvent("Kest is started", h) ? 1 : 0);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0) << "the child got the lock";

  // Freeing nulls the handle and lets the next request take the lock.
  FreeSingleInstanceEvent(first);
  EXPECT_EQ(first, nullptr);
  EXPECT_TRUE(CreateSingleInstanceEvent("Kest is started", second));
  EXPECT_TRUE(std::filesystem::exists(dir.File("Kest_is_started.lock")));  // never unlinked
}

TEST(TimerAccuracy, ClearWithoutSetDoesNothing) {
  // The count is compared with its value before the test rather than with zero. An unmatched clear
  // never takes it below that start.
  const int before = TimerAccuracyRequests();
  ClearTimerAccuracy();
  EXPECT_EQ(TimerAccuracyRequests(), before);
  SetTimerAccuracy();
  EXPECT_EQ(TimerAccuracyRequests(), before + 1);
  ClearTimerAccuracy();
  ClearTimerAccuracy();
  EXPECT_EQ(TimerAccuracyRequests(), before);
}

TEST(WinSys, SetProtectChecksTheAddressOnly) {
  // Only the null address fails; protection 0 on a stack variable is not rejected.
  EXPECT_THROW(SetProtect(nullptr, 10, 0), EAssertionFailed);
  int x = 0;
  EXPECT_NO_THROW(SetProtect(&x, sizeof x, 0));
  EXPECT_FALSE(IsDevEnvRunning());
}

// A worker that cannot finish until the window thread has served its call.
class CallingWorker : public TThread {
public:
  std::atomic<bool> served{false};
  std::atomic<bool> calling{false};
  ~CallingWorker() override { WaitFinished(-1); }

protected:
  void Execute() override {
    calling = true;
    while (!served) std::this_thread::yield();
    SetReturnValue(7);
  }
};

TEST(Waits, WindowThreadServesCallsWhileWaitingForAThread) {
  // With this thread marked as the window thread, WaitForThread calls the pump hook while it
  // waits. The worker finishes only after a pump sets served.
  MarkWindowThread();
  CallingWorker worker;
  int pumps = 0;
  SetPumpHook([&] {
    ++pumps;
    if (worker.calling) worker.served = true;
  });
  worker.Start();
  EXPECT_EQ(WaitForThread(&worker), 7);
  EXPECT_GT(pumps, 0);
  SetPumpHook(nullptr);
  EXPECT_THROW(WaitForThread(nullptr), EAssertionFailed);
}

class QuickWorker : public TThread {
protected:
  void Execute() override { SetReturnValue(3); }
};

// WaitForThread and SleepPumping on an unmarked thread never call the pump hook, so pumps stays 0.
TEST(Waits, OtherThreadsJoinPlainly) {
  int pumps = 0;
  SetPumpHook([&] { ++pumps; });
  int result = 0;
  std::thread notWindow([&] {
    QuickWorker w;
    w.Start();
    result = WaitForThread(&w);
    SleepPumping(0);
  });
  notWindow.join();
  SetPumpHook(nullptr);
  EXPECT_EQ(result, 3);
  EXPECT_EQ(pumps, 0);
}

// CreateFileForWrite truncates an existing file, while OpenFileReadWrite keeps its bytes. ok
// reports success and turns false when the parent folder is missing.
TEST(WinSysFiles, CreateForWriteTruncatesAndOpenReadWriteKeeps) {
  TempDir dir;
  bool ok = false;
  {
    platform::File f = CreateFileForWrite(dir.File("a.bin"), ok);
    ASSERT_TRUE(ok);
    ASSERT_TRUE(f.Write("hello", 5));
  }
  {
    platform::File f = OpenFileReadWrite(dir.File("a.bin"), ok);
    ASSERT_TRUE(ok);
    EXPECT_EQ(f.Size(), 5);
  }
  {
    platform::File f = CreateFileForWrite(dir.File("a.bin"), ok);
    ASSERT_TRUE(ok);
    EXPECT_EQ(f.Size(), 0);
  }
  platform::File bad = OpenFileReadWrite(dir.File("no/such/a.bin"), ok);
  EXPECT_FALSE(ok);
}

TEST(CodePages, OemAndAnsiConvertInPlace) {
  const std::string ansi = "\xC0\xE1\xB8";  // "Абё" in Windows-1251
  const std::string oem = AnsiToOemStr(ansi);
  EXPECT_EQ(oem, "\x80\xA1\xF1");
  EXPECT_EQ(OemToAnsiStr(oem), ansi);
  char none[1] = {'x'};
  // A zero length leaves the buffer untouched.
  OemToAnsiBuf(none, 0);
  EXPECT_EQ(none[0], 'x');
}

}  // namespace

namespace {

class ParkedWorker : public TThread {
public:
  std::atomic<bool> running{false}, release{false};
  // Setting release first lets Execute return, so the wait that follows can end.
  ~ParkedWorker() override {
    release = true;
    WaitFinished(-1);
  }

protected:
  void Execute() override {
    running = true;
    while (!release) std::this_thread::yield();
  }
};

TEST(Priorities, LoweringARunningThreadIsAllowed) {
  ParkedWorker w;
  EXPECT_FALSE(SetThreadPriorityOf(w, 0));  // not started: no thread to set
  w.Start();
  EXPECT_NE(w.ThreadId(), 0);  // known as soon as Start returns
  while (!w.running) std::this_thread::yield();
  // Raising a thread's nice value back needs a privilege when the tests themselves run niced.
  const int base = ::getpriority(PRIO_PROCESS, 0);
  if (base <= 0) {
    EXPECT_TRUE(SetThreadPriorityOf(w, 0));
  }
  if (base <= 5) {
    // Priority -1 maps to nice 5, read back through the worker's thread id. The guard skips it
    // when the tests already run above nice 5.
    EXPECT_TRUE(SetThreadPriorityOf(w, -1));
    EXPECT_EQ(::getpriority(PRIO_PROCESS, static_cast<id_t>(w.ThreadId())), 5);
  }
  EXPECT_TRUE(SetThreadPriorityOf(w, -15));  // idle: the lowest there is
  EXPECT_EQ(::getpriority(PRIO_PROCESS, static_cast<id_t>(w.ThreadId())), 19);
  w.release = true;
  // Execute sets no return value, so the wait returns 0.
  EXPECT_EQ(WaitForThread(&w), 0);
}

}  // namespace

// Without a hook, posted calls wait in order. Setting a hook hands it the waiting calls first,
// then each new call as it is posted.
TEST(Posting, CallsWaitForTheHookAndKeepTheirOrder) {
  std::vector<int> ran;
  std::vector<std::function<void()>> queue;  // the window thread's queue
  PostToWindowThread([&] { ran.push_back(1); });
  PostToWindowThread([&] { ran.push_back(2); });
  EXPECT_EQ(PendingWindowCalls(), 2u);
  EXPECT_TRUE(ran.empty());

  SetPostHook([&](std::function<void()> call) { queue.push_back(std::move(call)); });
  EXPECT_EQ(PendingWindowCalls(), 0u);
  PostToWindowThread([&] { ran.push_back(3); });
  for (auto& call : queue) call();
  EXPECT_EQ(ran, (std::vector<int>{1, 2, 3}));

  // Without a hook they are kept again; a hook that runs a call at once may post from inside it.
  SetPostHook(nullptr);
  // The outer call posts from inside itself. The immediate-run hook set next runs it, and then
  // runs the inner call it posts.
  PostToWindowThread([&] { PostToWindowThread([&] { ran.push_back(5); }); });
  EXPECT_EQ(PendingWindowCalls(), 1u);
  SetPostHook([](std::function<void()> call) { call(); });
  EXPECT_EQ(ran.back(), 5);
  SetPostHook(nullptr);
}
