// Running calculator code: how a failure becomes the calculator's error. Every fault inside generated
// code, on the emulated CPU and natively alike, is raised as kolt::EGuestFault carrying an address in
// the i386 image, so the owning block's error report names it; each cause has its own text.
#pragma once

#include <cstdint>
#include <exception>

namespace calc {

class TCalc;

extern const char* const kCalcTimeoutText;   // the watchdog stopped the run
extern const char* const kIndexFaultText;    // a bit, element or character index out of range
extern const char* const kDivideText;        // integer division by zero or INT_MIN / -1
extern const char* const kFloatInvalidText;  // a comparison with a NaN, an invalid operation
extern const char* const kFloatZeroDivideText;
extern const char* const kFloatOverflowText;
extern const char* const kAccessText;              // a memory access outside what the code may touch
extern const char* const kPrivilegedText;          // a privileged instruction, or another interrupt
extern const char* const kInvalidInstructionText;  // bytes that are no instruction
extern const char* const kNoRoutineText;           // a trap at an address where no routine is attached
extern const char* const kNestingText;             // calculators nested too deep

// Rethrows a platform::CpuError of a run as kolt::EGuestFault with its text and the guest address it
// carries; errors found after the run (the x87 status) name `image`, the image that ran.
[[noreturn]] void RaiseCalcError(std::exception_ptr error, uint32_t image);

// Whether this thread is inside a run of the calculator, or of any code on this parameter table (nested
// runs included): routines that would move a table must not move one in use.
bool OnRunChain(const TCalc* calc, const uint32_t* table);

}  // namespace calc
