/*
 * An SFC test project built on CalcProject. SetUp adds aggregate A3 with 16 positions and a
 * calculator bank SB at the last one. The helpers place managers and steps in A3 and wire their
 * references as PackRef(3, position, field). SetCond fills one condition of a step, CompileStep
 * compiles a step with its action and returns the compiler's error text, ActiveSteps lists the
 * running steps, and ScanBy drives time. SetUp must run first, since every helper writes into A3.
 */
#include "calc/sfc_fixture.h"

#include "calc/compiler/project_compiler.h"
#include "kolt/block/qvfbutil.h"
#include "kolt/manualtime.h"

namespace calc::testing {

using namespace kolt;

void SfcProject::SetUp() {
  CalcProject::SetUp();
  RegisterSequenceTestTypes();
  a3 = static_cast<TAgr*>(CreateFbByType(dev, PackRef(3, 0, 0), catAggregate, 1, 0));
  a3->Name = "A3";
  a3->SetNRefs(16);
  dev->PutAgr(a3);
  a3->InitFields();
  sb = Add<TCalcBank>(a3, 16, "SB", catMiddleLevel, TCalcBank::kSub);
}

TTestSfcManager* SfcProject::Manager(int pos, int start, int ilStep, bool interlock, const char* name) {
  auto* m = Add<TTestSfcManager>(a3, pos, name, catSfcStep, TTestSfcManager::kSub);
  // A zero argument leaves a reference unset. For example, Manager(5, 6, 0, true, name) sets
  // reference 1 to the block at position 6, leaves reference 2 unset, and points reference 3 at
  // SB's fBool field.
  m->Ref(1) = start ? PackRef(3, uint32_t(start), 0) : 0;
  m->Ref(2) = ilStep ? PackRef(3, uint32_t(ilStep), 0) : 0;
  m->Ref(3) = interlock ? PackRef(3, 16, TCalcBank::fBool) : 0;
  return m;
}

TFBSfc* SfcProject::Step(int pos, const char* name, int conditions, TTestSfcManager* manager) {
  auto* s = Add<TFBSfc>(a3, pos, name, catSfcStep, kSfcStepSub);
  s->SetNRefs(conditions);
  // A step's first reference points at its manager through that block's index in A3.
  if (manager) s->Ref(1) = PackRef(3, manager->FBIndex, 0);
  return s;
}

void SfcProject::SetCond(TFBSfc* s, int k, uint8_t kind, int target, uint32_t timeout, uint8_t goOn,
                         const std::string& text) {
  TSfcCondition& c = s->Cond(k);
  c.Kind = kind;
  c.Step = uint16_t(target);
  c.Timeout = timeout;
  c.GoOn = goOn;
  c.Calc.Text = CalcText::FromUtf8(text);
}

std::string SfcProject::CompileStep(TFBSfc* s, const std::string& action) {
  s->Action.Text = CalcText::FromUtf8(action);
  ProjectCompiler().CompileFB(s);
  return ProjectCompiler().ErrorText();
}

std::string SfcProject::ActiveSteps() {
  std::string out;
  // Names come in position order, joined by commas. The dynamic_cast skips managers, SB and empty
  // positions.
  for (int p = 1; p <= a3->Count(); ++p) {
    auto* s = dynamic_cast<TFBSfc*>(a3->FBAt(p));
    if (!s || !s->Active) continue;
    if (!out.empty()) out += ",";
    out += s->Name;
  }
  return out;
}

void SfcProject::ScanBy(uint32_t ticks) {
  // The manual clock moves first, so the single ServeProject pass sees the elapsed ticks.
  kolt_rec::ManualTime::Advance(ticks);
  prj.ServeProject();
}

}  // namespace calc::testing
