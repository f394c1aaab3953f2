// Timing and thread services: millisecond time stamps, waits that keep the window thread serving
// cross-thread calls, the lock object with a lock count, the single-instance lock, file opening with
// access hints, and the in-place code-page conversions of program text.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>

namespace platform {
class File;
}

namespace vante {

// ---- time stamps: nanoseconds of the monotonic clock
using TimeStamp = int64_t;

TimeStamp GetTimeStamp();
// Milliseconds from b to a, truncated toward zero and clamped to the signed 32-bit range.
int32_t TimeStampDiffMs(TimeStamp a, TimeStamp b);
int32_t ElapsedMsSince(TimeStamp stamp);

// Replaces the clock behind GetTimeStamp (tests); nullptr restores the monotonic clock.
using TimeStampSource = TimeStamp (*)();
void SetTimeStampSource(TimeStampSource source);

// ---- threads and waits

// A worker thread with an exit code. Execute runs on the new thread; Terminate only asks. A
// descendant whose Execute uses its own members waits for the thread in its own destructor.
class TThread {
public:
  TThread() = default;
  virtual ~TThread();  // waits for the thread
  TThread(const TThread&) = delete;
  TThread& operator=(const TThread&) = delete;

  void Start();
  void Terminate() { terminated_ = true; }
  bool Terminated() const { return terminated_; }
  bool Finished() const;
  // Waits at most ms (negative: without limit); true when the thread has ended.
  bool WaitFinished(int ms);
  int ReturnValue() const { return returnValue_; }
  int ThreadId() const { return threadId_; }  // kernel id, set when Start returns; 0 before

protected:
  virtual void Execute() = 0;
  void SetReturnValue(int v) { returnValue_ = v; }

private:
  void Join();
  std::thread thread_;
  std::atomic<bool> terminated_{false};
  std::atomic<int> returnValue_{0};
  std::atomic<int> threadId_{0};
  mutable std::mutex doneLock_;
  std::condition_variable doneSignal_;
  bool done_ = false;
  bool started_ = false;  // the thread has recorded its id
};

// The window thread is the one that called MarkWindowThread (a user-interface program's main thread).
void MarkWindowThread();
bool IsWindowThread();
// Serves pending cross-thread calls on the window thread; installed by the user interface.
using PumpHook = std::function<void()>;
void SetPumpHook(PumpHook hook);
// Hands a callable to the window thread without waiting for it. The user interface installs the
// posting hook (a queued call into its event loop); until one is installed, posted callables are kept
// and handed to the hook, in order, when it is installed. Clearing the hook keeps later ones again.
using PostHook = std::function<void(std::function<void()>)>;
void SetPostHook(PostHook hook);
void PostToWindowThread(std::function<void()> call);
// Callables kept while no hook is installed.
size_t PendingWindowCalls();
// Whether a posting hook is installed (a call posted now reaches the window thread rather than waiting).
bool PostHookInstalled();

// Waits until the thread ends and answers its exit code. On the window thread it waits in slices and
// runs the pump hook between them, so workers that call into the window thread make progress.
int WaitForThread(TThread* thread);
// Sleeps ms; on the window thread in slices with the pump hook between them.
void SleepPumping(int ms);
// Priorities: -15 idle, -2 lowest, -1 below normal, 0 normal, 1 above normal, 2 highest,
// 15 time critical. False (and one warning in the log) when the system refuses.
bool SetThreadPriorityOf(const TThread& thread, int priority);

// A lock with a lock count: re-entrant for the thread that holds it. Unlock by a thread that does
// not hold it raises EZulG "Call to Unlock without previous Lock" and leaves the lock as it was.
class TThreadClass {
public:
  TThreadClass() = default;
  virtual ~TThreadClass() = default;
  TThreadClass(const TThreadClass&) = delete;
  TThreadClass& operator=(const TThreadClass&) = delete;

  void Lock();
  void Unlock();
  // Lock calls of the holder not yet matched by Unlock.
  int LockCount() const { return count_.load(); }

private:
  std::recursive_mutex mutex_;
  std::atomic<std::thread::id> owner_{};
  std::atomic<int> count_{0};
};

// ---- single instance: an exclusive lock file named after the event
class TSingleInstanceEvent;
struct SingleInstanceDeleter {
  void operator()(TSingleInstanceEvent* event) const;
};
using SingleInstanceHandle = std::unique_ptr<TSingleInstanceEvent, SingleInstanceDeleter>;

// True and the handle set when no other holder of the name exists (in this or another process);
// otherwise false with the handle cleared.
bool CreateSingleInstanceEvent(std::string_view name, SingleInstanceHandle& event);
void FreeSingleInstanceEvent(SingleInstanceHandle& event);
// The lock file used for a name ("/", ":", "\" and blanks become "_").
std::string SingleInstanceLockPath(std::string_view name);

// ---- files: created or truncated for writing / opened or created for reading and writing, both
// with the sequential-access hint. ok tells whether the file is open.
platform::File CreateFileForWrite(const std::string& name, bool& ok);
platform::File OpenFileReadWrite(const std::string& name, bool& ok);

// Page protection is the emulator's business; kept for callers, checks the address only.
void SetProtect(const void* address, size_t length, int protection);

// Timer resolution requests are counted only; the clock is always fine-grained here.
void SetTimerAccuracy();
void ClearTimerAccuracy();
int TimerAccuracyRequests();

bool IsDevEnvRunning();

// ---- code pages of program text: ANSI is Windows-1251, OEM is 866. Bytes in, bytes out.
std::string OemToAnsiStr(std::string_view text);
std::string AnsiToOemStr(std::string_view text);
void OemToAnsiBuf(char* buf, size_t length);
void AnsiToOemBuf(char* buf, size_t length);

}  // namespace vante
