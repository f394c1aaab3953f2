// The calculator's start-up, which every program calls once after the kernel's (StartKernel), around
// its own registrations, in the order they need:
//   1. RegisterCalcTypes: the calling convention's check of routine registrations (installed before any
//      routine registers), the run-time string routines, the calculator block types, the project
//      compiler;
//   2. the program's own registrations (`registerLibraries`): block families and routine libraries;
//   3. the trap stubs and native thunks of every routine registered by then;
//   4. the settings of execution, read from the program settings: the watchdog's limit on one run and
//      whether calculators run as native code (the environment variable KEST_CALC_EMULATED=1 also
//      forces the emulated CPU).
#pragma once

#include <cstdint>
#include <functional>

namespace calc {

// Local machine, under the programs' settings key.
extern const char* const kCalcSettingsKey;  // "SOFTWARE\Harnit\Kest\Calculator"
extern const char* const kTimeLimitValue;   // "TimeLimitMs": dword, milliseconds of CPU time per run
extern const char* const kEmulatedValue;    // "EmulatedCode": dword, 1 runs every calculator emulated

struct CalcSettings {
  uint32_t timeLimitMs = 100;
  bool emulated = false;
};

// The settings as the registry holds them now (defaults for what is missing or unreadable).
CalcSettings ReadCalcSettings();
// Puts them in force: the watchdog's limit now, the native switch from the next link.
void ApplyCalcSettings(const CalcSettings& settings);

void StartCalculators(const std::function<void()>& registerLibraries);

}  // namespace calc
