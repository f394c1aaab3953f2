// The project of the project compiler's and the calculator blocks' tests: controller K1 on the lower
// level (6-byte reals for its 16-bit code), aggregate A1 with a bank of every field kind, a middle-only
// and a lower-only bank, vectors of each element kind and references to them, a block of 255 fields and
// one calculator block of each type; aggregate A2 with a second bank.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "calc/blocks/calc_blocks.h"
#include "calc/compiler/project_compiler.h"
#include "calc/test_types.h"
#include "kolt/project/agr.h"
#include "kolt/project/device.h"
#include "kolt/project/qvproject.h"

namespace calc::testing {

class CalcProject : public ::testing::Test {
protected:
  void SetUp() override;
  void TearDown() override;

  // A block of a registered type at a position of an aggregate.
  kolt::TFB* Add(kolt::TAgr* agr, int pos, const char* name, uint16_t base, uint16_t sub);
  template <class T>
  T* Add(kolt::TAgr* agr, int pos, const char* name, uint16_t base, uint16_t sub) {
    return static_cast<T*>(Add(agr, pos, name, base, sub));
  }
  // Sets the calculator's text, flags and area and compiles the block through the project compiler;
  // answers its error text.
  std::string Compile(TFBCalc* fb, const std::string& text, uint8_t flags = 0, uint8_t area = 0);
  // Prepares the run and starts it (a manual tick source), with the controller's first scan.
  void StartRun();
  // One tick and one scan of the project.
  void Scan();

  kolt::TProject prj;
  kolt::TDevice* dev = nullptr;
  kolt::TAgr* a1 = nullptr;
  kolt::TAgr* a2 = nullptr;
  TCalcBank* bank = nullptr;       // A1.B
  TCalcBank* mid = nullptr;        // A1.Mid: only on the middle level
  TCalcBank* low = nullptr;        // A1.Low: only on the lower level
  TCalcBank* bank2 = nullptr;      // A2.B2
  TTestVector* fv = nullptr;       // A1.FV: 3 Floats
  TTestVector* fv2 = nullptr;      // A1.FV2: 2 Floats
  TWideBank* wide = nullptr;       // A1.W
  TDCV* logical = nullptr;         // A1.L
  TACV* analog = nullptr;          // A1.An
  TSCV* program = nullptr;         // A1.S
  std::vector<std::string> shown;  // ShowError texts

private:
  std::unique_ptr<kolt::ProjectScope> scope_;
};

}  // namespace calc::testing
