// Calculators compiled by the real front end and generator, linked and run by TCalc on this thread --
// natively or in the emulated CPU -- with the string routines and a few test routines behind real trap
// stubs and native thunks.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "calc/exec/native_exec.h"
#include "calc/fake_events.h"
#include "calc/front/calc.h"

namespace calc::testing {

// The two ways a linked calculator runs; execution tests run on both.
enum class ExecPath { Native, Emulated };
inline std::string PathName(const ::testing::TestParamInfo<ExecPath>& info) {
  return info.param == ExecPath::Native ? "Native" : "Emulated";
}
#define KEST_ON_BOTH_PATHS(fixture)                                                              \
  INSTANTIATE_TEST_SUITE_P(                                                                      \
      Paths, fixture,                                                                            \
      ::testing::Values(::calc::testing::ExecPath::Native, ::calc::testing::ExecPath::Emulated), \
      ::calc::testing::PathName)

// A fixture run once per path: calculators that link while it runs take that path.
template <class Base>
class OnBothPaths : public Base, public ::testing::WithParamInterface<ExecPath> {
protected:
  void SetUp() override {
    SetNativeExecution(Native());
    Base::SetUp();
  }
  void TearDown() override {
    Base::TearDown();
    SetNativeExecution(true);
  }
  bool Native() const { return this->GetParam() == ExecPath::Native; }
};

// Test routine numbers (compiler descriptors in FakeEvents, executors in the routine table), in slots
// the routine libraries leave free.
constexpr int kNestProc = 25;   // Nest(n): runs nested calculator n
constexpr int kScaleProc = 41;  // Scale(v in ST(0), k): Float v * k
constexpr int kRepProc = 26;    // Rep(s, n): String s repeated n times
constexpr int kAddToProc = 27;  // AddTo(var x, a, b, c, d): x := x + a - b + c * d
constexpr int kHalfProc = 28;   // Half(v on the stack, k): Float v / 2 + k
// Registered in the kernel's registry alone (for the project compiler), with a lower-level module:
constexpr int kLogProc = 24;   // LogN(n): appends n to gLog
constexpr int kBumpProc = 30;  // BumpInt(var Int x): x := x + 1

// The kernel's and the calculator library's registrations, the test types, the test routines and
// their stubs, once per process.
void EnsureCalcRuntime();
// Calculators that Nest(n) runs.
extern TCalc* gNested[4];
// What LogN was called with.
extern std::vector<int> gLog;

class ExecTest : public ::testing::Test {
protected:
  void SetUp() override;
  void TearDown() override;

  // Parameter numbers as FakeEvents names them, plus t (29, String), h (30, Float) and the reference
  // vectors rvi, rvb, rvs (31-33).
  void* Field(int p) { return fields_ + 8 * p; }
  int32_t& L(int p) { return *static_cast<int32_t*>(Field(p)); }
  int16_t& I(int p) { return *static_cast<int16_t*>(Field(p)); }
  float& F(int p) { return *static_cast<float*>(Field(p)); }
  uint32_t& S(int p) { return *static_cast<uint32_t*>(Field(p)); }

  // A calculator with its parameter table pointing at the fields.
  std::unique_ptr<TCalc> NewCalc();
  // Compiles into the record (its Code32/Links32), as the designer's apply step does.
  void Compile(TCalc& c, const std::string& text, int mode = 3, bool shared = false);
  // Compiled and linked; on the native path it must run natively.
  std::unique_ptr<TCalc> Linked(const std::string& text, int mode = 3, bool shared = false);

  static constexpr int kParams = 33;
  FakeEvents ev_;
  uint8_t* fields_ = nullptr;
  std::vector<std::string> shown_;  // ShowError texts
};

}  // namespace calc::testing
