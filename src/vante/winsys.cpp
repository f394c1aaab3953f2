/*
 * Provides process-wide timing, thread and conversion services. Time stamps come from a
 * replaceable clock function, or from the platform's monotonic clock when none is set. TThread
 * reports its start and its end through one mutex and condition variable, so Start returns only
 * after the new thread has recorded its kernel id. The window thread, the pump hook and the post
 * hook are globals. Waits pump only on the marked thread, and posted calls are queued until a post
 * hook is installed.
 */
#include "vante/winsys.h"

#include <chrono>
#include <climits>
#include <vector>

#include "platform/clock.h"
#include "platform/fileio.h"
#include "platform/lockfile.h"
#include "platform/priority.h"
#include "platform/userdirs.h"
#include "vante/codepage.h"
#include "vante/exceptions.h"
#include "vante/log.h"

namespace vante {

// ---- time stamps

namespace {
// Null selects the platform clock. The pointer is atomic so that tests can swap it while other
// threads read stamps.
std::atomic<TimeStampSource> gTimeSource{nullptr};
}

TimeStamp GetTimeStamp() {
  const TimeStampSource src = gTimeSource.load();
  return src != nullptr ? src() : platform::MonotonicNs();
}

void SetTimeStampSource(TimeStampSource source) { gTimeSource.store(source); }

// Division truncates toward zero: a gap of 1,500,000 ns gives 1 and a gap of -1,500,000 ns gives
// -1. A gap of 3e18 ns is 3e12 ms, which clamps to INT32_MAX.
int32_t TimeStampDiffMs(TimeStamp a, TimeStamp b) {
  // 128 bits, so that no pair of stamps can overflow before the clamp.
  const __int128 ms = (static_cast<__int128>(a) - b) / 1000000;
  if (ms > INT32_MAX) return INT32_MAX;
  if (ms < INT32_MIN) return INT32_MIN;
  return static_cast<int32_t>(ms);
}

int32_t ElapsedMsSince(TimeStamp stamp) { return TimeStampDiffMs(GetTimeStamp(), stamp); }

// ---- threads

TThread::~TThread() { Join(); }

void TThread::Start() {
  ZUL_ASSERT(!thread_.joinable());
  {
    std::lock_guard<std::mutex> g(doneLock_);
    // The flags are reset before the launch, so a restart waits for the new thread's id rather
    // than reading the previous run's flags.
    done_ = false;
    started_ = false;
  }
  thread_ = std::thread([this] {
    {
      std::lock_guard<std::mutex> g(doneLock_);
      threadId_ = platform::CurrentThreadId();
      started_ = true;
    }
    doneSignal_.notify_all();
    // Any exception from Execute is logged at level 4 and swallowed. done_ is still set
    // afterwards, so waiters wake.
    try {
      Execute();
    } catch (const std::exception& e) {
      Log(std::string("Unhandled exception in a thread: ") + e.what(), 4);
    } catch (...) {
      Log("Unhandled exception in a thread", 4);
    }
    std::lock_guard<std::mutex> g(doneLock_);
    done_ = true;
    doneSignal_.notify_all();
  });
  // The kernel id is known when Start returns, so that the caller can set the thread's priority.
  std::unique_lock<std::mutex> g(doneLock_);
  doneSignal_.wait(g, [this] { return started_; });
}

bool TThread::Finished() const {
  std::lock_guard<std::mutex> g(doneLock_);
  return done_;
}

bool TThread::WaitFinished(int ms) {
  std::unique_lock<std::mutex> g(doneLock_);
  if (!thread_.joinable() && !done_) return true;  // never started
  if (ms < 0) {
    doneSignal_.wait(g, [this] { return done_; });
    return true;
  }
  // wait_for with a predicate returns the predicate's value, so an end that coincides with the
  // timeout still reports true.
  return doneSignal_.wait_for(g, std::chrono::milliseconds(ms), [this] { return done_; });
}

void TThread::Join() {
  // Joining from the thread itself is skipped, because std::thread::join fails when called on the
  // calling thread.
  if (thread_.joinable() && thread_.get_id() != std::this_thread::get_id()) thread_.join();
}

namespace {

// A default id matches no thread, so IsWindowThread answers false until MarkWindowThread runs.
std::atomic<std::thread::id> gWindowThread{};
std::mutex gPumpLock;
PumpHook gPump;

constexpr int kPumpSliceMs = 10;

// A copy is returned so that the pump runs without gPumpLock held and the hook can be replaced
// meanwhile.
PumpHook CurrentPump() {
  std::lock_guard<std::mutex> g(gPumpLock);
  return gPump;
}

}  // namespace

void MarkWindowThread() { gWindowThread = std::this_thread::get_id(); }
bool IsWindowThread() { return gWindowThread.load() == std::this_thread::get_id(); }

void SetPumpHook(PumpHook hook) {
  std::lock_guard<std::mutex> g(gPumpLock);
  gPump = std::move(hook);
}

namespace {
std::recursive_mutex gPostLock;  // a hook that runs a call at once may post again
PostHook gPost;
std::vector<std::function<void()>> gPending;
}  // namespace

// Installing a hook drains the kept calls into it in posting order. An empty hook leaves gPending
// as it is, and later posts pile up there.
void SetPostHook(PostHook hook) {
  std::vector<std::function<void()>> kept;
  {
    std::lock_guard<std::recursive_mutex> g(gPostLock);
    gPost = std::move(hook);
    if (gPost) kept.swap(gPending);
    // Handed over under the lock, so that a call posted meanwhile cannot overtake the kept ones.
    for (auto& call : kept) gPost(std::move(call));
  }
}

void PostToWindowThread(std::function<void()> call) {
  // An empty callable is dropped, never kept or posted.
  if (!call) return;
  std::lock_guard<std::recursive_mutex> g(gPostLock);
  if (gPost)
    gPost(std::move(call));
  else
    gPending.push_back(std::move(call));
}

size_t PendingWindowCalls() {
  std::lock_guard<std::recursive_mutex> g(gPostLock);
  return gPending.size();
}

bool PostHookInstalled() {
  std::lock_guard<std::recursive_mutex> g(gPostLock);
  return static_cast<bool>(gPost);
}

int WaitForThread(TThread* thread) {
  ZUL_ASSERT(thread != nullptr);
  // Only the marked thread pumps. Any other thread blocks with no time limit.
  const PumpHook pump = IsWindowThread() ? CurrentPump() : PumpHook();
  if (pump) {
    while (!thread->WaitFinished(kPumpSliceMs)) pump();
  } else {
    thread->WaitFinished(-1);
  }
  return thread->ReturnValue();
}

void SleepPumping(int ms) {
  if (ms < 0) ms = 0;
  const PumpHook pump = IsWindowThread() ? CurrentPump() : PumpHook();
  if (!pump) {
    platform::SleepNs(static_cast<int64_t>(ms) * 1000000);
    return;
  }
  // The deadline is fixed before the first pump, so pump time counts against ms, and the pump runs
  // at least once even for 0. For ms=25 with instant pumps the sequence is: pump, sleep 10, pump,
  // sleep 10, pump, sleep 5, pump, then stop.
  const int64_t end = platform::MonotonicNs() + static_cast<int64_t>(ms) * 1000000;
  while (true) {
    pump();
    const int64_t left = end - platform::MonotonicNs();
    if (left <= 0) break;
    platform::SleepNs(std::min<int64_t>(left, kPumpSliceMs * 1000000LL));
  }
}

bool SetThreadPriorityOf(const TThread& thread, int priority) {
  // Only the first failure in the process is logged. A thread that has not started has id 0, which
  // counts as a failure.
  static std::atomic<bool> warned{false};
  const int tid = thread.ThreadId();
  if (tid != 0 && platform::SetThreadPriority(tid, priority)) return true;
  if (!warned.exchange(true))
    LogFmt(3, "Thread priority %d could not be set; the thread runs at the normal priority", priority);
  return false;
}

// ---- the lock

void TThreadClass::Lock() {
  mutex_.lock();
  // Owner and count are written only once the mutex is held. The recursive mutex lets the holder
  // lock again, which raises count_.
  owner_ = std::this_thread::get_id();
  ++count_;
}

void TThreadClass::Unlock() {
  // Only the holder may unlock: another thread would release a mutex it does not own.
  if (count_.load() == 0 || owner_.load() != std::this_thread::get_id())
    throw EZulG("Call to Unlock without previous Lock");
  // The owner is cleared at the last matching Unlock, before the mutex is released.
  if (--count_ == 0) owner_ = std::thread::id();
  mutex_.unlock();
}

// ---- single instance

class TSingleInstanceEvent {
public:
  platform::LockFile lock;
};

void SingleInstanceDeleter::operator()(TSingleInstanceEvent* event) const { delete event; }

// Example: the name "my app:1" with runtime dir R gives R/my_app_1.lock. The state dir is used
// when the runtime dir is empty.
std::string SingleInstanceLockPath(std::string_view name) {
  std::string file(name);
  for (char& c : file)
    if (c == '/' || c == ':' || c == '\\' || c == ' ') c = '_';
  std::string dir = platform::RuntimeDir();
  if (dir.empty()) dir = platform::StateDir();
  return dir + "/" + file + ".lock";
}

bool CreateSingleInstanceEvent(std::string_view name, SingleInstanceHandle& event) {
  // The handle is cleared first, so every false return, including one caused by an exception,
  // leaves it empty.
  event.reset();
  try {
    SingleInstanceHandle e(new TSingleInstanceEvent);
    if (!e->lock.TryAcquire(SingleInstanceLockPath(name))) return false;
    event = std::move(e);
    return true;
  } catch (const std::exception&) {
    return false;
  }
}

void FreeSingleInstanceEvent(SingleInstanceHandle& event) { event.reset(); }

// ---- files

platform::File CreateFileForWrite(const std::string& name, bool& ok) {
  platform::File f = platform::File::Open(name, platform::kFileWrite | platform::kFileCreate |
                                                    platform::kFileTruncate | platform::kFileSequential);
  ok = f.IsOpen();
  return f;
}

platform::File OpenFileReadWrite(const std::string& name, bool& ok) {
  platform::File f = platform::File::Open(
      name, platform::kFileRead | platform::kFileWrite | platform::kFileCreate | platform::kFileSequential);
  ok = f.IsOpen();
  return f;
}

void SetProtect(const void* address, size_t, int) { ZUL_ASSERT(address != nullptr); }

namespace {
std::atomic<int> gTimerRequests{0};
}

void SetTimerAccuracy() { ++gTimerRequests; }

void ClearTimerAccuracy() {
  // Compare-exchange loop: the count is decremented only while it is above zero, so an unmatched
  // Clear cannot make it negative. A failed exchange reloads n and retries.
  int n = gTimerRequests.load();
  while (n > 0 && !gTimerRequests.compare_exchange_weak(n, n - 1)) {}
}

int TimerAccuracyRequests() { return gTimerRequests.load(); }

bool IsDevEnvRunning() { return false; }

// ---- code pages

std::string OemToAnsiStr(std::string_view text) {
  std::string s(text);
  OemToAnsiBuf(s.data(), s.size());
  return s;
}

std::string AnsiToOemStr(std::string_view text) {
  std::string s(text);
  AnsiToOemBuf(s.data(), s.size());
  return s;
}

void OemToAnsiBuf(char* buf, size_t length) {
  if (length > 0) Recode(buf, length, CodePage::Cp866, CodePage::Cp1251);
}

void AnsiToOemBuf(char* buf, size_t length) {
  if (length > 0) Recode(buf, length, CodePage::Cp1251, CodePage::Cp866);
}

}  // namespace vante
