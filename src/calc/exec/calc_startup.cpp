/*
 * Reads the execution settings from the local-machine registry, keeping the defaults for whatever
 * is missing or bad, and applies them. StartCalculators registers the types, then the program's
 * libraries, then the stubs, then applies the settings.
 */
#include "calc/exec/calc_startup.h"

#include <string>

#include "calc/exec/calc_registration.h"
#include "calc/exec/native_exec.h"
#include "calc/exec/routine_stubs.h"
#include "platform/cpu.h"
#include "platform/registry.h"
#include "platform/runwatch.h"
#include "vante/log.h"

namespace calc {

const char* const kCalcSettingsKey = "SOFTWARE\\Harnit\\Kest\\Calculator";
const char* const kTimeLimitValue = "TimeLimitMs";
const char* const kEmulatedValue = "EmulatedCode";

namespace {

constexpr uint32_t kMinTimeLimitMs = 1, kMaxTimeLimitMs = 60000;

}  // namespace

CalcSettings ReadCalcSettings() {
  CalcSettings s;
  try {
    const auto key = platform::RegistryKey::Open(platform::Hive::LocalMachine, kCalcSettingsKey);
    // A missing key returns the defaults (100 ms, not emulated) without logging.
    if (!key) return s;
    const uint32_t limit = key->ReadDword(kTimeLimitValue, s.timeLimitMs);
    // For example, 0 or 90000 keeps 100 ms and logs a warning.
    if (limit >= kMinTimeLimitMs && limit <= kMaxTimeLimitMs) {
      s.timeLimitMs = limit;
    } else {
      vante::Log("Calculator: TimeLimitMs " + std::to_string(limit) + " is outside 1-60000, 100 ms apply", 3);
    }
    // Only exactly 1 selects emulation.
    s.emulated = key->ReadDword(kEmulatedValue, 0) == 1;
  } catch (const platform::RegistryError& e) {
    vante::Log(std::string("Calculator: the settings cannot be read, the defaults apply: ") + e.what(), 3);
  }
  return s;
}

void ApplyCalcSettings(const CalcSettings& settings) {
  platform::SetCpuTimeLimit(settings.timeLimitMs);
  SetNativeExecution(!settings.emulated);
}

void StartCalculators(const std::function<void()>& registerLibraries) {
  RegisterCalcTypes();
  if (registerLibraries) registerLibraries();
  // Comes after the program's libraries, so their routines get stubs too.
  AttachRoutineStubs();
  ApplyCalcSettings(ReadCalcSettings());
}

}  // namespace calc
