// The timer library: a Long variable holding a kernel timer word, started, stopped, cleared and read
// by the routines 34-38.
#include <cstdint>
#include <limits>

#include "calc/exec/routine_stubs.h"
#include "calc/routines/routine_support.h"
#include "kolt/block/fbtypes.h"
#include "kolt/procs/qvstproc.h"
#include "kolt/procs/qvstreg.h"
#include "kolt/time/qvtimer.h"

namespace calc::routines {

namespace {

// Module name under which every function of this file is registered by name.
const char* const kModule = "QVSTTmr";

// The timer word is the call's first argument, reached in place through the pointer Ptr(1) gives;
// the routines keep no state of their own, so each call works on whatever word the caller passes.
kolt::TTickTimer& Timer() { return *static_cast<kolt::TTickTimer*>(CurrentRoutineCall().Ptr(1)); }

void Start(platform::Cpu&) { kolt::StartTimer(Timer()); }
void Stop(platform::Cpu&) { kolt::StopTimer(Timer()); }
void Clear(platform::Cpu&) { kolt::ResetTimer(Timer()); }

void Get(platform::Cpu&) {
  // A word whose top bit is set reads as a negative Long, so it is reported as 2147483647 instead;
  // for example, 0x80000005 gives 2147483647, while 1000 gives 1000.
  const uint32_t elapsed = kolt::TimerElapsed(Timer());
  // 31-bit ticks never give a negative count; the clamp stays for a word written by other code.
  CurrentRoutineCall().SetResult(int32_t(elapsed) < 0 ? uint32_t(std::numeric_limits<int32_t>::max())
                                                      : elapsed);
}

// The Boolean result goes back as 1 or 0.
void IsStarted(platform::Cpu&) { CurrentRoutineCall().SetResult(kolt::TimerRunning(Timer()) ? 1 : 0); }

// Parameter entry shared by all five functions: each one's name signature is its own entry
// followed by this one.
const kolt::TRefInfo kTmr{10, "Tmr", "Таймер", 0, 0, 0, nullptr};
const kolt::TRefInfo kStart{0, "StartTimer", "Запустить таймер", 0, 0, 0, nullptr};
const kolt::TRefInfo kStop{0, "StopTimer", "Остановить таймер, не сбрасывая его показания", 0, 0, 0, nullptr};
const kolt::TRefInfo kClear{0, "ClearTimer", "Cбросить таймер", 0, 0, 0, nullptr};
const kolt::TRefInfo kGet{9, "GetTimer", "Получить отсчёт таймера", 0, 0, 0, nullptr};
const kolt::TRefInfo kIsStarted{6, "IsTimerStarted", "TRUE, если таймер запущен и не остановлен", 0, 0,
                                0, nullptr};

}  // namespace

void RegisterTimerRoutines() {
  // One row per routine: the executor, its routine number and its own name entry.
  const struct {
    kolt::TSTProcExec exec;
    int number;
    const kolt::TRefInfo* self;
  } routines[] = {{Start, 34, &kStart},
                  {Stop, 35, &kStop},
                  {Clear, 36, &kClear},
                  {Get, 37, &kGet},
                  {IsStarted, 38, &kIsStarted}};
  // Each routine is registered twice: under its number, then under its name in kModule with the
  // argument list {its entry, kTmr}.
  for (const auto& r : routines) kolt::RegisterSTProc(r.exec, r.number);
  for (const auto& r : routines) kolt::RegisterSTFunction(r.exec, kModule, {r.self, &kTmr});
}

}  // namespace calc::routines
