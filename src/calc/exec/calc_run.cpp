// The calculator record's link and run: linking its compiled code for execution, deciding how the
// image runs, and running it natively or in the emulated CPU.
#include <memory>

#include "calc/codegen/link.h"
#include "calc/exec/exec.h"
#include "calc/exec/native_exec.h"
#include "calc/front/calc.h"
#include "kolt/base/qvbputil.h"
#include "kolt/block/fberror.h"
#include "kolt/block/fbtypes.h"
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
