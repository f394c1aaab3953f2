// The SFC tests' project: the calculator project with aggregate A3 for the sequences, a bank SB at its
// last position for the conditions to read, and helpers that place a manager and steps, set conditions,
// compile through the project compiler and run scan by scan on hand-driven ticks.
#pragma once

#include <string>

#include "calc/blocks/sfc_step.h"
#include "calc/calc_project.h"
#include "calc/sequence_types.h"

namespace calc::testing {

class SfcProject : public CalcProject {
protected:
  void SetUp() override;

  // A manager at a position of A3 with its initial step, interlock step and, optionally, SB.BoolVal as
  // its interlock condition.
  TTestSfcManager* Manager(int pos, int start, int ilStep = 0, bool interlock = false,
                           const char* name = "M");
  // A step at a position of A3 with n conditions, joined to a manager when one is given.
  TFBSfc* Step(int pos, const char* name, int conditions, TTestSfcManager* manager = nullptr);
  // Condition k: kind, target position, timeout or delay, suspension, text.
  void SetCond(TFBSfc* s, int k, uint8_t kind, int target, uint32_t timeout, uint8_t goOn,
               const std::string& text);
  // Compiles the step through the project compiler; answers its error text.
  std::string CompileStep(TFBSfc* s, const std::string& action = "");
  // The names of the active steps of A3, in position order, joined by ",".
  std::string ActiveSteps();
  // Moves the ticks on and serves the project once.
  void ScanBy(uint32_t ticks);

  kolt::TAgr* a3 = nullptr;
  TCalcBank* sb = nullptr;  // A3.SB, position 16
};

}  // namespace calc::testing
