/*
 * Runs one watchdog thread per process over the RunWatch of every thread. Each RunWatch registers
 * itself when built and leaves the list when destroyed; the first registration starts the thread.
 * On every tick the thread compares each running thread's CPU clock with the reading it took when
 * it first saw that run. The watch list and the watchdog's fields in RunWatch share one mutex, so
 * a stop from Check and one from RunWatch::Stop never overlap.
 */
#include "platform/runwatch.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace platform {

namespace {

// Milliseconds. SetCpuTimeLimit keeps it at least 1, and Loop and Check read it afresh, so a
// change applies from the next tick.
std::atomic<uint32_t> gLimitMs{100};

}  // namespace

class Watchdog {
public:
  void Add(RunWatch* w) {
    std::lock_guard<std::mutex> g(lock_);
    watches_.push_back(w);
    if (!started_) {
      started_ = true;
      std::thread([this] { Loop(); }).detach();
    }
  }
  void Remove(RunWatch* w) {
    std::lock_guard<std::mutex> g(lock_);
    watches_.erase(std::remove(watches_.begin(), watches_.end(), w), watches_.end());
  }
  void SetHook(RunWatch* w, void (*hook)(void*), void* ctx) {
    std::lock_guard<std::mutex> g(lock_);
    w->hook_ = hook;
    w->hookCtx_ = ctx;
  }
  void Wake() { cv_.notify_all(); }

  bool Stop(RunWatch* w, uint64_t id) {
    std::lock_guard<std::mutex> g(lock_);
    // Shifts the run number into its place in the state. A stale id then fails the compare: id 3
    // gives 6, which no longer matches once the thread is in run 4 (state 8).
    return StopLocked(w, id << 1);
  }

  void Check() {
    std::lock_guard<std::mutex> g(lock_);
    // Milliseconds to nanoseconds, the unit of ThreadCpuNs.
    const int64_t limit = int64_t(gLimitMs.load()) * 1000000;
    for (RunWatch* w : watches_) {
      const uint64_t s = w->run_.state.load(std::memory_order_acquire);
      // Between runs or already stopped: forget the run, so a later run starts a fresh count.
      if (s == 0 || (s & 1)) {
        w->seenState_ = 0;
        continue;
      }
      const int64_t cpu = ThreadCpuNs(w->clock_);
      // A clock that cannot be read skips this thread for this tick only.
      if (cpu < 0) continue;
      if (s != w->seenState_) {
        // First sight of this run: its time counts from here.
        w->seenState_ = s;
        w->seenCpu_ = cpu;
        continue;
      }
      // Passing s rather than a fresh load means a run that ended or was replaced since the load
      // is not stopped.
      if (cpu - w->seenCpu_ > limit) StopLocked(w, s);
    }
  }

private:
  // Sets the stop bit only while `state` is still the thread's run, then lets the thread's hook act.
  static bool StopLocked(RunWatch* w, uint64_t state) {
    // State 0 is no run; Stop(w, 0) lands here.
    if (state == 0) return false;
    uint64_t expected = state;
    if (!w->run_.state.compare_exchange_strong(expected, state | 1, std::memory_order_acq_rel)) return false;
    // The hook runs with lock_ held, so it must not call Add, Remove, SetHook or Stop, which take
    // the same mutex.
    if (w->hook_) w->hook_(w->hookCtx_);
    return true;
  }

  void Loop() {
    for (;;) {
      // The default 100 ms gives a 25 ms tick, 40 ms gives 10, and 2 ms gives 1 (2 / 4 = 0 is
      // raised to 1).
      const uint32_t tick = std::clamp<uint32_t>(gLimitMs.load() / 4, 1, 25);
      {
        std::unique_lock<std::mutex> l(lock_);
        // Wake from SetCpuTimeLimit ends the wait early, so the new tick applies at once; an early
        // wakeup only adds a pass.
        cv_.wait_for(l, std::chrono::milliseconds(tick));
      }
      Check();
    }
  }

  std::mutex lock_;
  std::condition_variable cv_;
  std::vector<RunWatch*> watches_;
  bool started_ = false;
};

namespace {

Watchdog& W() {
  // Never deleted, so thread_local RunWatch destructors running late at exit can still call
  // Remove.
  static Watchdog* w = new Watchdog;  // its thread runs until the process ends
  return *w;
}

// Destroyed when its thread exits, which takes it off the watch list.
thread_local std::unique_ptr<RunWatch> tWatch;

}  // namespace

RunWatch& RunWatch::ForThisThread() {
  // Made on first use, which registers it and may start the watchdog thread.
  if (!tWatch) tWatch.reset(new RunWatch);
  return *tWatch;
}

RunWatch::RunWatch() : clock_(ThisThreadCpuClock()) { W().Add(this); }

RunWatch::~RunWatch() { W().Remove(this); }

bool RunWatch::Stop(uint64_t id) { return W().Stop(this, id); }

void RunWatch::SetStopHook(void (*hook)(void*), void* ctx) { W().SetHook(this, hook, ctx); }

void SetCpuTimeLimit(uint32_t milliseconds) {
  gLimitMs.store(std::max<uint32_t>(milliseconds, 1));
  W().Wake();
}

uint32_t CpuTimeLimit() { return gLimitMs.load(); }

void CheckCpuWatchdog() { W().Check(); }

}  // namespace platform
