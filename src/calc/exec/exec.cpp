// How a failure of a run becomes the calculator's error.
#include "calc/exec/exec.h"

#include <exception>

#include "calc/codegen/codegen386.h"
#include "kolt/block/fberror.h"
#include "platform/cpu.h"

namespace calc {

const char* const kCalcTimeoutText = "Превышено время выполнения калькулятора";
const char* const kIndexFaultText = "индекс вне диапазона";
const char* const kDivideText = "Division by zero";
const char* const kFloatInvalidText = "Invalid floating point operation";
const char* const kFloatZeroDivideText = "Floating point division by zero";
const char* const kFloatOverflowText = "Floating point overflow";
const char* const kAccessText = "Access violation";
const char* const kPrivilegedText = "Privileged instruction";
const char* const kInvalidInstructionText = "Invalid instruction";
const char* const kNoRoutineText = "Call of an address without a routine";
const char* const kNestingText = "Stack overflow";

// Rethrowing the stored exception picks a handler by its type. The first clause that matches wins,
// so the CpuError clause must stay last, after the more specific ones. An exception that is not a
// CpuError passes out of the function unchanged.
[[noreturn]] void RaiseCalcError(std::exception_ptr error, uint32_t image) {
  try {
    std::rethrow_exception(error);
  } catch (const platform::CpuTimeout& e) {
    throw kolt::EGuestFault(kCalcTimeoutText, e.Eip());
  } catch (const platform::CpuDivideError& e) {
    throw kolt::EGuestFault(kDivideText, e.Eip());
  } catch (const platform::CpuFault& e) {
    switch (e.Kind()) {
      case platform::CpuFaultKind::Memory: throw kolt::EGuestFault(kAccessText, e.Eip());
      case platform::CpuFaultKind::Privileged: throw kolt::EGuestFault(kPrivilegedText, e.Eip());
      case platform::CpuFaultKind::InvalidInstruction:
        throw kolt::EGuestFault(kInvalidInstructionText, e.Eip());
      case platform::CpuFaultKind::NoRoutine: throw kolt::EGuestFault(kNoRoutineText, e.Eip());
      // An interrupt kind leaves the switch and is then decided by its vector below.
      case platform::CpuFaultKind::Interrupt: break;
    }
    // Generated checks end in an interrupt whose EIP is past it: report the check's own address.
    const uint32_t at = e.Eip() - platform::kTrapSize;
    switch (e.Interrupt()) {
      case kIndexFaultVector: throw kolt::EGuestFault(kIndexFaultText, at);
      case kFloatFaultVector: throw kolt::EGuestFault(kFloatInvalidText, at);
      // Any vector that has no text of its own is reported as a privileged instruction.
      default: throw kolt::EGuestFault(kPrivilegedText, at);
    }
  } catch (const platform::CpuFloatError& e) {
    // When several status bits are set, invalid outranks zero divide. A status with neither bit
    // set is reported as an overflow.
    const char* text = (e.Status() & platform::kFpuInvalid)      ? kFloatInvalidText
                       : (e.Status() & platform::kFpuZeroDivide) ? kFloatZeroDivideText
                                                                 : kFloatOverflowText;
    // The x87 status gives no instruction address here, so the error names the start of the image
    // that ran.
    throw kolt::EGuestFault(text, image);
  } catch (const platform::CpuNestingError& e) {
    throw kolt::EGuestFault(kNestingText, e.Eip());
  } catch (const platform::CpuError& e) {
    // Any other CpuError keeps its own text and address.
    throw kolt::EGuestFault(e.what(), e.Eip());
  }
}

}  // namespace calc
