// The watchdog over calculator runs, for the emulated CPU and for native code alike.
//
// Each thread that runs code has one RunWatch. A top-level run gets a number; runs nested inside it
// (a routine running another calculator) count with it, up to kMaxRunDepth. The watchdog's thread
// looks at every thread on each tick and measures the CPU time that thread has used since it first
// saw the current run (the thread's own CPU clock, not wall time: a thread that waits or is not
// scheduled uses none). A run over the limit is stopped: the low bit of the thread's run state is
// set, which native code polls at every backward jump, and the thread's stop hook runs (the emulator
// interrupts its translation loop). A stop decided for a run that has ended meanwhile lands nowhere.
//
// The running thread reads no clock; a run costs two stores of its state.
#pragma once

#include <atomic>
#include <cstdint>

#include "platform/clock.h"

namespace platform {

// A top-level run and the runs nested in it together.
constexpr unsigned kMaxRunDepth = 16;

// The part of a thread's run state that code reads at fixed offsets.
struct ThreadRun {
  // 0 between runs; during a run its number times 2, plus 1 once the watchdog has stopped it.
  std::atomic<uint64_t> state{0};
  // The native back end's frame for this thread.
  void* user = nullptr;
};

class RunWatch {
public:
  static RunWatch& ForThisThread();

  // Opens a run: the top-level one gets a new number. False beyond kMaxRunDepth (nothing opened).
  // Inline: every calculator run opens one.
  bool Enter() {
    if (depth_ >= kMaxRunDepth) return false;
    if (depth_++ == 0) {
      runId_ = ++counter_;
      run_.state.store(runId_ << 1, std::memory_order_release);
    }
    return true;
  }
  void Leave() noexcept {
    if (depth_ > 0 && --depth_ == 0) run_.state.store(0, std::memory_order_release);
  }
  unsigned Depth() const { return depth_; }
  // The current or last top-level run.
  uint64_t RunId() const { return runId_; }
  // The watchdog stopped the current run.
  bool StopRequested() const { return (run_.state.load(std::memory_order_acquire) & 1) != 0; }
  ThreadRun& Run() { return run_; }

  // Stops run `id` when it is still the thread's current one; answers whether it did. The watchdog's
  // action, callable from any thread while this one lives.
  bool Stop(uint64_t id);
  // What else a stop does for this thread; runs on the stopping thread. nullptr removes it.
  void SetStopHook(void (*hook)(void* ctx), void* ctx);

  RunWatch(const RunWatch&) = delete;
  RunWatch& operator=(const RunWatch&) = delete;
  ~RunWatch();

private:
  RunWatch();
  friend class Watchdog;

  ThreadRun run_;
  unsigned depth_ = 0;
  uint64_t runId_ = 0;
  uint64_t counter_ = 0;
  ThreadCpuClockId clock_;
  // Watchdog's bookkeeping, under its lock.
  void (*hook_)(void*) = nullptr;
  void* hookCtx_ = nullptr;
  uint64_t seenState_ = 0;
  int64_t seenCpu_ = 0;
};

// The limit on the CPU time of one run, nested runs and routines included (default 100 ms).
void SetCpuTimeLimit(uint32_t milliseconds);
uint32_t CpuTimeLimit();
// One pass of the watchdog, as its thread makes on every tick.
void CheckCpuWatchdog();

}  // namespace platform
