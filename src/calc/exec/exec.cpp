// Linking a calculator for execution and running its image, natively or in the emulated CPU.
#include <exception>
#include <memory>

#include "calc/codegen/codegen386.h"
#include "calc/codegen/link.h"
#include "calc/exec/exec.h"
#include "calc/exec/native_exec.h"
#include "calc/front/calc.h"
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

// The runs in progress on this thread, innermost first.
struct RunLink {
  const TCalc* calc;
  const uint32_t* table;
  const RunLink* outer;
};
thread_local const RunLink* tRunChain = nullptr;

}  // namespace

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
      case platform::CpuFaultKind::Interrupt: break;
    }
    // Generated checks end in an interrupt whose EIP is past it: report the check's own address.
    const uint32_t at = e.Eip() - platform::kTrapSize;
    switch (e.Interrupt()) {
      case kIndexFaultVector: throw kolt::EGuestFault(kIndexFaultText, at);
      case kFloatFaultVector: throw kolt::EGuestFault(kFloatInvalidText, at);
      default: throw kolt::EGuestFault(kPrivilegedText, at);
    }
  } catch (const platform::CpuFloatError& e) {
    const char* text = (e.Status() & platform::kFpuInvalid)      ? kFloatInvalidText
                       : (e.Status() & platform::kFpuZeroDivide) ? kFloatZeroDivideText
                                                                 : kFloatOverflowText;
    throw kolt::EGuestFault(text, image);
  } catch (const platform::CpuNestingError& e) {
    throw kolt::EGuestFault(kNestingText, e.Eip());
  } catch (const platform::CpuError& e) {
    throw kolt::EGuestFault(e.what(), e.Eip());
  }
}

void TCalc::Link(kolt::TFB* owner) {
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
    std::shared_ptr<const RunPlan> plan = PlanRun(*this, owner);
    if (CodeInUse.Ptr != Code32.Ptr) ReleaseInUse();
    LinksInUse = Links32;
    CodeInUse = Code32;
    ModeInUse = Mode;
    PlanInUse = std::move(plan);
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
    struct Push {
      RunLink link;
      explicit Push(RunLink l) : link(l) { tRunChain = &link; }
      ~Push() { tRunChain = link.outer; }
    } push(RunLink{this, table, tRunChain});
    RunImage(*this, table);
  }
  switchOff.Release();
}

bool OnRunChain(const TCalc* calc, const uint32_t* table) {
  for (const RunLink* l = tRunChain; l; l = l->outer)
    if (l->calc == calc || (table && l->table == table)) return true;
  return false;
}

bool TCalc::RunsNatively() const { return PlanInUse && PlanInUse->Native(); }

}  // namespace calc
