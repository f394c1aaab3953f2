// Linking a calculator for execution and running its image in the emulated CPU.
#include <exception>

#include "calc/calc.h"
#include "calc/codegen386.h"
#include "calc/exec.h"
#include "calc/link.h"
#include "kolt/base/qvbputil.h"
#include "kolt/block/fberror.h"
#include "kolt/block/fbtypes.h"
#include "platform/blockmem.h"
#include "platform/cpu.h"
#include "vante/exceptions.h"
#include "vante/scope_exit.h"

namespace calc {

namespace {

constexpr uint8_t kDesignerProgram = 1;  // a kolt::ProgramKind

bool NoProjectRunning() { return kolt::ProjectRunning.load() == 0; }

}  // namespace

const char* const kCalcTimeoutText = "Превышено время выполнения калькулятора";
const char* const kIndexFaultText = "индекс вне диапазона";
const char* const kDivideText = "Division by zero";
const char* const kFloatInvalidText = "Invalid floating point operation";
const char* const kFloatZeroDivideText = "Floating point division by zero";
const char* const kFloatOverflowText = "Floating point overflow";
const char* const kAccessText = "Access violation";
const char* const kPrivilegedText = "Privileged instruction";
const char* const kNestingText = "Stack overflow";

[[noreturn]] void RaiseCalcError(std::exception_ptr error, platform::Cpu& cpu) {
  // Where the guest stopped; the engine keeps the registers of a failed run until its next one.
  const uint32_t eip = cpu.Reg(platform::CpuReg::Eip);
  try {
    std::rethrow_exception(error);
  } catch (const platform::CpuTimeout&) {
    throw kolt::EGuestFault(kCalcTimeoutText, eip);
  } catch (const platform::CpuDivideError& e) {
    throw kolt::EGuestFault(kDivideText, e.Eip());
  } catch (const platform::CpuFault& e) {
    // Generated checks end in an interrupt whose EIP is past it: report the check's own address.
    switch (e.Interrupt()) {
      case kIndexFaultVector: throw kolt::EGuestFault(kIndexFaultText, e.Eip() - platform::kTrapSize);
      case kFloatFaultVector: throw kolt::EGuestFault(kFloatInvalidText, e.Eip() - platform::kTrapSize);
      case -1: throw kolt::EGuestFault(kAccessText, e.Eip());
      default: throw kolt::EGuestFault(kPrivilegedText, e.Eip() - platform::kTrapSize);
    }
  } catch (const platform::CpuFloatError& e) {
    const char* text = (e.Status() & platform::kFpuInvalid)      ? kFloatInvalidText
                       : (e.Status() & platform::kFpuZeroDivide) ? kFloatZeroDivideText
                                                                 : kFloatOverflowText;
    throw kolt::EGuestFault(text, eip);
  } catch (const platform::CpuNestingError&) {
    throw kolt::EGuestFault(kNestingText, eip);
  } catch (const platform::CpuError& e) {
    throw kolt::EGuestFault(e.what(), eip);
  }
}

void TCalc::Link() {
  LinkTried = 1;
  if (Mode != 0) {
    try {
      LinkCalcCode(*this);
    } catch (const vante::EZul& e) {
      if (!(kolt::ProgramKind.load() == kDesignerProgram && NoProjectRunning())) kolt::ShowError(e.what());
      Mode = 0;
      // Validation fails before the first byte changes: the new code holds no strings and is dropped
      // without unpatching a list that cannot be trusted.
      if (Code32.Ptr != CodeInUse.Ptr) FreeBlock(Code32, true);
      if (Links32.Ptr != LinksInUse.Ptr) FreeBlock(Links32, false);
    }
  }
  if (Mode != 0) {
    if (CodeInUse.Ptr != Code32.Ptr) ReleaseInUse();
    LinksInUse = Links32;
    CodeInUse = Code32;
    ModeInUse = Mode;
    ParamsInUse = CodeParams;
    return;
  }
  ClearCompiled();
  if (NoProjectRunning()) {
    ModeInUse = 0;
    ReleaseInUse();
  }
}

void TCalc::Execute() { ExecuteWith(Params, ParamCount); }

void TCalc::ExecuteWith(const uint32_t* table, int count) {
  if ((Flags & cfNoServeExec) || LinkTried == 0) return;
  // A failed link or run switches the calculator off.
  vante::ScopeExit switchOff([this] {
    Mode = 0;
    ModeInUse = 0;
  });
  if (Code32.Ptr != CodeInUse.Ptr && Mode != 0) Link();
  if (ModeInUse != 0 && !CodeInUse.Empty()) {
    // Shared code reads the table by its own parameter numbers: a shorter table would be read past.
    if ((Flags & cfSharedCode) && count < ParamsInUse)
      throw vante::EZul(kolt::FormatText("Таблица параметров (%d) короче, чем нужно коду калькулятора (%d)",
                                         count, int(ParamsInUse)));
    platform::Cpu& cpu = platform::Cpu::ForThisThread();
    try {
      cpu.Run(platform::ToGuest(CodeInUse.Ptr), table ? platform::ToGuest(table) : 0);
    } catch (const platform::CpuError&) {
      RaiseCalcError(std::current_exception(), cpu);
    }
  }
  switchOff.Release();
}

}  // namespace calc
