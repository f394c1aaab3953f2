// The project compiler's branch for the SFC step: one parameter list for the action and every
// transition condition, which the step's calculators share as one table.
#include <memory>
#include <vector>

#include "calc/blocks/sfc_step.h"
#include "calc/compiler/project_compiler.h"
#include "calc/front/calc.h"
#include "kolt/base/qvbputil.h"
#include "kolt/block/fbtypes.h"
#include "kolt/project/device.h"
#include "kolt/project/qvproject.h"
#include "vante/exceptions.h"

namespace calc {

namespace {

constexpr uint8_t kDesignerProgram = 1;  // a kolt::ProgramKind

bool Blank(const CalcText& text) {
  for (char ch : text.Bytes())
    if (static_cast<unsigned char>(ch) > ' ') return false;
  return true;
}

}  // namespace

// Entry 0 is no result; then the managers (references 1 and 2) and each condition's target in its
// aggregate, so that the fixed references keep their numbers.
void TQVPrjCompiler::BuildStepEntries(kolt::TFB* fb) {
  auto* step = dynamic_cast<TFBSfc*>(fb);
  ZUL_ASSERT(step != nullptr);
  params_.push_back({});
  for (int r = 1; r <= 2; ++r) params_.push_back({{}, r <= step->RefCount() ? step->Ref(r) : 0});
  for (int k = 1; k <= step->CondCount(); ++k) {
    const uint16_t target = step->Cond(k).Step;
    params_.push_back({{}, target != 0 ? kolt::PackRef(step->AgrIndex, target, 0) : 0});
  }
}

void TQVPrjCompiler::CompileStep(kolt::TFB* fb) {
  auto* step = dynamic_cast<TFBSfc*>(fb);
  ZUL_ASSERT(step != nullptr);
  if (tooManyFixed_) return;
  struct Unit {
    TCalc* calc;
    int condition;  // 0: the action
  };
  std::vector<Unit> units{{&step->Action, 0}};
  for (int k = 1; k <= step->CondCount(); ++k) units.push_back({&step->Cond(k).Calc, k});
  // A check compiles copies and leaves the step's records alone.
  std::vector<std::unique_ptr<TCalc>> copies;
  bool failed = false;
  for (Unit& u : units) {
    if (checkOnly_) {
      auto copy = std::make_unique<TCalc>();
      copy->Text = u.calc->Text;
      copy->Flags = uint8_t(u.calc->Flags & ~cfCodeNotOwned);
      copy->RefArea = u.calc->RefArea;
      u.calc = copy.get();
      copies.push_back(std::move(copy));
    }
    TCalc* calc = u.calc;
    calc->ClearCompiled();
    comp_.Targets = lowerLevel_ ? 3 : 1;
    refArea_ = calc->RefArea;
    comp_.SharedCode = (calc->Flags & cfSharedCode) ? 1 : 0;
    const bool compiled = comp_.Compile(calc->Text, u.condition == 0 ? rmProgram : rmBoolean);
    refArea_ = 0;
    if (compiled) {
      comp_.StoreResult(*calc);
      continue;
    }
    errorStart_ = comp_.ErrorStart;
    errorEnd_ = comp_.ErrorEnd;
    const bool blank = Blank(calc->Text);
    failed = failed || !blank;
    if (u.condition == 0) {
      if (!blank) AddError("Действие не скомпилировано из-за ошибки -- " + comp_.ErrorText);
      continue;
    }
    // A rollback or "otherwise" condition without text is decided by its kind and timeout.
    const uint8_t kind = step->Cond(u.condition).Kind;
    if (!(blank && (kind == ckRollback || kind == ckElse)))
      AddError(kolt::FormatText("Условие шага %d не скомпилировано из-за ошибки -- ", u.condition) +
               comp_.ErrorText);
  }
  // While the project runs, a text that did not compile leaves everything as it was: the images in use
  // go on with the references they were linked for, so the new code of the others is dropped too.
  if (checkOnly_) return;
  if (failed && Runs()) {
    for (const Unit& u : units) u.calc->ClearCompiled();
    return;
  }

  // The step's references follow the final parameter list.
  const int count = int(params_.size()) - 1;
  const bool countChanged = count != fb->RefCount();
  if (countChanged) fb->SetRefCount(count);
  const bool designer = kolt::ProgramKind.load() == kDesignerProgram;
  kolt::TProject* prj = kolt::CurrentProject();
  for (int i = 1; i <= count; ++i) {
    uint32_t& entry = fb->Ref(i);
    if (entry == params_[size_t(i)].Ref) continue;
    entry = params_[size_t(i)].Ref;
    if (designer) prj->MarkRefChanged(fb, i);
  }
  for (const Unit& u : units) {
    u.calc->WrittenParams = written_;
    // A calculator left without text stops now: its old image was linked for the old references.
    if (u.calc->Mode == 0) {
      u.calc->ModeInUse = 0;
      u.calc->ReleaseInUse();
    }
  }
  fb->InitRefsPtr(dev_);
  if (designer) {
    dev_->SuPrjChanged = 1;
    if (lowerLevel_) dev_->LowPrjChanged = 1;
    if (countChanged) fb->Flags |= kolt::fbRefsChanged;
  }
}

}  // namespace calc
