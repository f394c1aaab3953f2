// Running calculator code: how a failure of the emulated CPU becomes the calculator's error. Every fault
// inside generated code is raised as kolt::EGuestFault carrying the guest address, so the owning block's
// error report names it; the watchdog's stop and the generated index check have texts of their own.
#pragma once

#include <exception>

namespace platform {
class Cpu;
}

namespace calc {

extern const char* const kCalcTimeoutText;   // the watchdog stopped the run
extern const char* const kIndexFaultText;    // a bit, element or character index out of range
extern const char* const kDivideText;        // integer division by zero or INT_MIN / -1
extern const char* const kFloatInvalidText;  // a comparison with a NaN, an invalid operation
extern const char* const kFloatZeroDivideText;
extern const char* const kFloatOverflowText;
extern const char* const kAccessText;      // a memory access outside what the guest may touch
extern const char* const kPrivilegedText;  // any other interrupt
extern const char* const kNestingText;     // calculators nested too deep

// Rethrows a platform::CpuError of a run on `cpu` as kolt::EGuestFault with its text and address.
[[noreturn]] void RaiseCalcError(std::exception_ptr error, platform::Cpu& cpu);

}  // namespace calc
