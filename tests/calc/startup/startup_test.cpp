// A process of its own that starts up as the programs do (the kernel, then the calculator start-up with
// one routine library) and nothing else, then links and runs a calculator using strings and a routine.
#include <gtest/gtest.h>

#include <string>

#include "calc/codegen/codegen386.h"
#include "calc/compiler/routine_descriptors.h"
#include "calc/exec/calc_startup.h"
#include "calc/exec/native_exec.h"
#include "calc/exec/routine_stubs.h"
#include "calc/fake_events.h"
#include "calc/front/calc.h"
#include "calc/front/qvcomp.h"
#include "kolt/block/fbstring.h"
#include "kolt/block/fbtypes.h"
#include "kolt/names/kernel_registration.h"
#include "kolt/procs/qvstproc.h"
#include "kolt/procs/qvstreg.h"
#include "platform/blockmem.h"

namespace {

// The same number ties together three places: the routine registered at start-up, the descriptor
// the compiler sees, and the generator's lookup. All three must agree, or the call compiles
// against one routine and links to another.
constexpr int kTwiceProc = 31;  // a slot the routine libraries leave free

// Reads string argument 1 of the current call and builds a new string of that text written twice.
// It sets that string as the result, then releases the handle StrNew gave it. For example, "ab"
// becomes "abab".
void Twice(platform::Cpu&) {
  calc::RoutineCall& c = calc::CurrentRoutineCall();
  const std::string text(kolt::StrView(c.Str(1)));
  const uint32_t h = kolt::StrNew(text + text);
  c.SetStringResult(h);
  kolt::StrRelease(h);
}

// These describe the function's result and its one parameter to RegisterSTFunction. Their type
// code 12 and the 0 and 1 in the sixth field line up with the two entries of twice.params below.
const kolt::TRefInfo kTwice{12, "Twice", "", 0, 0, 0, nullptr};
const kolt::TRefInfo kText{12, "s", "", 0, 0, 1, nullptr};

TEST(CalcStartUp, AFreshProcessLinksAndRunsACalculatorWithStringsAndARoutine) {
  kolt::StartKernel();
  // The callback runs inside the calculator start-up, so Twice is registered both by number and as
  // a function of module "M/" before any calculator is compiled.
  calc::StartCalculators([] {
    kolt::RegisterSTProc(Twice, kTwiceProc);
    kolt::RegisterSTFunction(Twice, "M/", {&kTwice, &kText});
  });

  // The compiler finds "Twice" by name through these events, with the descriptor numbered
  // kTwiceProc.
  calc::testing::FakeEvents ev;
  calc::STProcDesc twice;
  twice.number = kTwiceProc;
  twice.module = "M/";
  twice.params = {{12, 0, {}}, {12, 1, {}}};
  ev.AddProc("Twice", twice);
  calc::TQVComp comp(&ev);
  comp.Targets = 1;
  calc::TQVComp32 gen;
  // The generator resolves routine numbers to descriptors; every number other than kTwiceProc
  // answers nullptr.
  gen.SetRoutineDescriptors([&](int n) { return n == kTwiceProc ? &twice : nullptr; });
  comp.SetGenerators(&gen, nullptr);
  ASSERT_TRUE(comp.Compile(calc::CalcText::FromUtf8("s := Twice(s + 'b'); x := x + 1"), 3)) << comp.ErrorText;

  // s and x live in the 8-byte cells of parameters 9 and 3. kParams is 9, so indices 0 to 9 need
  // ten cells, 80 bytes.
  constexpr int kX = 3, kS = 9, kParams = 9;
  auto* fields = static_cast<uint8_t*>(platform::BlockAlloc(8 * (kParams + 1)));
  calc::TCalc c;
  c.SetParamCount(kParams);
  // Each parameter slot holds the guest address of its own cell.
  for (int p = 0; p <= kParams; ++p) c.Params[p] = platform::ToGuest(fields + 8 * p);
  comp.StoreResult(c);
  c.Link();
  ASSERT_NE(c.ModeInUse, 0);
  EXPECT_TRUE(c.RunsNatively()) << c.PlanInUse->why;
  auto* s = reinterpret_cast<uint32_t*>(fields + 8 * kS);
  // Two runs from "a": the first gives "ab" doubled, "abab"; the second gives "ababb" doubled,
  // "ababbababb". x := x + 1 runs twice, hence 2.
  kolt::StrSet(*s, "a");
  c.Execute();
  c.Execute();
  EXPECT_EQ(kolt::StrView(*s), "ababbababb");
  EXPECT_EQ(*reinterpret_cast<int32_t*>(fields + 8 * kX), 2);
  // The string is cleared and the code dropped before the cells it points into are freed.
  kolt::StrClear(*s);
  c.ClearCode();

  // The routine libraries registered with the calculator's start-up: a calculator calling a routine
  // of each compiles from their descriptors and links to their stubs.
  calc::testing::FakeEvents lib;
  // Each name must already be registered by the start-up's routine library. ToCompilerDesc turns
  // its runtime descriptor into the compiler's form.
  for (const char* name : {"StartTimer", "Rand", "Enum2Set", "Debug", "Connect", "OnMarsh", "Sum", "Length",
                           "Abs", "Sqrt", "ExecExampleAnyWay", "NRefs", "FormatInt", "CmdOpen", "ExecProc"}) {
    const kolt::TSTProcDesc* d = kolt::FindSTProcByName(name, nullptr);
    ASSERT_NE(d, nullptr) << name;
    lib.AddProc(name, calc::ToCompilerDesc(*d));
  }
  calc::TQVComp libComp(&lib);
  libComp.Targets = 1;
  calc::TQVComp32 libGen;
  // Resolves a routine number by scanning every descriptor in lib.procs; a number not found
  // answers nullptr.
  libGen.SetRoutineDescriptors([&](int n) -> const calc::STProcDesc* {
    for (const auto& [name, d] : lib.procs)
      if (d.number == n) return &d;
    return nullptr;
  });
  libComp.SetGenerators(&libGen, nullptr);
  ASSERT_TRUE(
      libComp.Compile(calc::CalcText::FromUtf8(
                          "StartTimer(x); f := Rand(); Enum2Set(by, x); Debug(i); Connect(Блок); "
                          "OnMarsh(Блок); f := Sum(fv); i := Length(s); f := Abs(f); f := Sqrt(f); "
                          "ExecExampleAnyWay(Блок); i := NRefs(Блок); s := FormatInt(i, s); CmdOpen(Блок); "
                          "ExecProc(Блок)"),
                      3))
      << libComp.ErrorText;
  calc::TCalc all;
  constexpr int kLibParams = 28;
  // kLibParams is 28, so 29 cells of 8 bytes, one for each index 0 to 28.
  auto* cells = static_cast<uint8_t*>(platform::BlockAlloc(8 * (kLibParams + 1)));
  all.SetParamCount(kLibParams);
  for (int p = 0; p <= kLibParams; ++p) all.Params[p] = platform::ToGuest(cells + 8 * p);
  libComp.StoreResult(all);
  all.Link();
  EXPECT_NE(all.ModeInUse, 0) << "every routine has its stub";
  all.ClearCode();
  platform::BlockFree(cells);
  platform::BlockFree(fields);
}

}  // namespace
