/*
 * Builds the runtime and the fixture for execution tests. EnsureCalcRuntime registers, once per
 * process, the kernel and calculator types and seven test routines, then attaches the routine
 * stubs. Each routine is registered twice: by number in the routine table, and by name and
 * argument list in the kernel's function registry. Each ExecTest resets the kernel, points the
 * linker at the real routine table, gives parameters 0 to 33 an 8-byte field each, and describes
 * five of the routines to its FakeEvents. NewCalc, Compile and Linked then build calculators on
 * those fields, and Nest and LogN reach tests through gNested and gLog.
 */
#include "calc/exec_fixture.h"

#include <cstring>
#include <mutex>

#include "calc/codegen/codegen386.h"
#include "calc/codegen/link.h"
#include "calc/exec/calc_registration.h"
#include "calc/exec/native_exec.h"
#include "calc/exec/routine_stubs.h"
#include "calc/front/program_text.h"
#include "calc/front/qvcomp.h"
#include "calc/test_types.h"
#include "kolt/base/qvbputil.h"
#include "kolt/block/fbstring.h"
#include "kolt/block/fbtypes.h"
#include "kolt/block/qvfbprvc.h"
#include "kolt/names/kernel_registration.h"
#include "kolt/procs/qvstproc.h"
#include "kolt/procs/qvstreg.h"
#include "platform/blockmem.h"
#include "platform/cpu.h"

namespace calc::testing {

// Indexed by Nest's argument; TearDown nulls every entry so that no pointer set by one test is run
// by the next.
TCalc* gNested[4] = {};
// LogN appends to this; the fixture never clears it.
std::vector<int> gLog;

namespace {

using kolt::TRefInfo;

// Runs the nested calculator on the current thread, inside the caller's own run. An index outside
// 0..3 or an unset entry fails the test, and the function returns before Execute.
void Nest(platform::Cpu&) {
  const int n = CurrentRoutineCall().Int(1);
  ASSERT_TRUE(n >= 0 && n < 4 && gNested[n]);
  gNested[n]->Execute();
}

// Multiplies the Float argument by the Int argument, e.g. v = 1.5 and k = 3 give 4.5.
void Scale(platform::Cpu&) {
  RoutineCall& c = CurrentRoutineCall();
  c.SetFloatResult(c.Float(1) * c.Int(2));
}

// Builds the repeated text in a std::string, so a count of zero or less yields an empty string.
// The reference that StrNew hands back is released once the result has been set.
void Rep(platform::Cpu&) {
  RoutineCall& c = CurrentRoutineCall();
  std::string out;
  for (int i = 0; i < c.Int(2); ++i) out += kolt::StrView(c.Str(1));
  const uint32_t h = kolt::StrNew(out);
  c.SetStringResult(h);
  kolt::StrRelease(h);
}

// Argument 1 is the address of a 32-bit field, e.g. x = 10 with 2, 3, 4, 5 becomes 10 + 2 - 3 + 4
// * 5 = 29.
void AddTo(platform::Cpu&) {
  RoutineCall& c = CurrentRoutineCall();
  auto* x = static_cast<int32_t*>(c.Ptr(1));
  *x += c.Int(2) - c.Int(3) + c.Int(4) * c.Int(5);
}

void LogN(platform::Cpu&) { gLog.push_back(CurrentRoutineCall().Int(1)); }

// The referenced field is read and written as 16 bits.
void BumpInt(platform::Cpu&) { ++*static_cast<int16_t*>(CurrentRoutineCall().Ptr(1)); }

// For example, v = 3.0 and k = 1 give 2.5.
void Half(platform::Cpu&) {
  RoutineCall& c = CurrentRoutineCall();
  c.SetFloatResult(c.Float(1) / 2 + c.Int(2));
}

// Argument lists for the function registry: the routine's own entry comes first, then one entry
// per argument. The first and last numbers of each entry match the STParamDesc pairs that SetUp
// gives FakeEvents, e.g. Nest is 0/0 then 9/1.
const TRefInfo kNest{0, "Nest", "", 0, 0, 0, nullptr};
const TRefInfo kN{9, "n", "", 0, 0, 1, nullptr};
const TRefInfo kScale{11, "Scale", "", 0, 0, 0, nullptr};
// kVFpu and kVStack differ only in that last number (4 against 1), just as Scale's and Half's
// second descriptors do.
const TRefInfo kVFpu{11, "v", "", 0, 0, 4, nullptr};
const TRefInfo kK{9, "k", "", 0, 0, 1, nullptr};
const TRefInfo kRep{12, "Rep", "", 0, 0, 0, nullptr};
const TRefInfo kSVal{12, "s", "", 0, 0, 1, nullptr};
const TRefInfo kAddTo{0, "AddTo", "", 0, 0, 0, nullptr};
const TRefInfo kXRef{10, "x", "", 0, 0, 0, nullptr};
const TRefInfo kHalf{11, "Half", "", 0, 0, 0, nullptr};
const TRefInfo kVStack{11, "v", "", 0, 0, 1, nullptr};
// LogN and BumpInt have no FakeEvents descriptor and are registered under module M/QVLow.
const TRefInfo kLogN{0, "LogN", "", 0, 0, 0, nullptr};
const TRefInfo kBumpInt{0, "BumpInt", "", 0, 0, 0, nullptr};
const TRefInfo kIntRef{9, "x", "", 0, 0, 0, nullptr};

}  // namespace

// call_once limits the registrations to one per process, although SetUp calls this for every test.
// ResetKernelState between tests leaves them in place.
void EnsureCalcRuntime() {
  static std::once_flag once;
  std::call_once(once, [] {
    // The thread's CPU is set up before anything is registered.
    platform::Cpu::ForThisThread();
    // The programs' registrations in their order, then this binary's test types and routines.
    kolt::RegisterKernelTypes();
    RegisterCalcTypes();
    RegisterCalcTestTypes();
    // Each routine goes in twice: the executor under its number, and its name, module and argument
    // list for the function registry.
    kolt::RegisterSTProc(Nest, kNestProc);
    kolt::RegisterSTFunction(Nest, "M/", {&kNest, &kN});
    kolt::RegisterSTProc(Scale, kScaleProc);
    kolt::RegisterSTFunction(Scale, "M/", {&kScale, &kVFpu, &kK});
    kolt::RegisterSTProc(Rep, kRepProc);
    kolt::RegisterSTFunction(Rep, "M/", {&kRep, &kSVal, &kK});
    kolt::RegisterSTProc(AddTo, kAddToProc);
    kolt::RegisterSTFunction(AddTo, "M/", {&kAddTo, &kXRef, &kN, &kN, &kN, &kN});
    kolt::RegisterSTProc(Half, kHalfProc);
    kolt::RegisterSTFunction(Half, "M/", {&kHalf, &kVStack, &kK});
    kolt::RegisterSTProc(LogN, kLogProc);
    kolt::RegisterSTFunction(LogN, "M/QVLow", {&kLogN, &kN});
    kolt::RegisterSTProc(BumpInt, kBumpProc);
    kolt::RegisterSTFunction(BumpInt, "M/QVLow", {&kBumpInt, &kIntRef});
    // Stubs are attached only after every routine number above is registered.
    AttachRoutineStubs();
  });
}

void ExecTest::SetUp() {
  kolt::ResetKernelState();
  EnsureCalcRuntime();
  // Precondition for linking: the routine table's vector storage entry must carry the kernel's
  // vector storage offset.
  ASSERT_EQ(kolt::STProcLinkValue(kolt::kSTVectorStorageEntry), kolt::VectStorageOffset());
  // Record tests install lookups of their own: the linker reads the real routine table here.
  SetRoutineLookup(kolt::STProcLinkValue);
  // Allocates 8 bytes per parameter for numbers 0 through kParams, which is 34 fields and 272
  // bytes; Field(p) is fields_ + 8 * p.
  fields_ = static_cast<uint8_t*>(platform::BlockAlloc(8 * (kParams + 1)));
  auto add = [&](const char* name, int type) {
    FakeParam p;
    p.name = name;
    p.type = type;
    ev_.params.push_back(p);
  };
  // These are appended after FakeEvents' parameters 0 to 28, so each index stays equal to its
  // parameter number.
  add("t", 8);  // 29
  add("h", 1);  // 30
  // References to vectors of Int, Boolean and String elements (rv, 17, refers to Float vectors).
  add("rvi", 19);  // 31
  add("rvb", 20);  // 32
  add("rvs", 21);  // 33
  // Every test routine is described under module M/. AddProc keys by the folded name, so a second
  // entry with the same name would replace the first.
  auto proc = [&](const char* name, int number, std::vector<STParamDesc> params) {
    STProcDesc d;
    d.number = number;
    d.module = "M/";
    d.params = std::move(params);
    ev_.AddProc(name, d);
  };
  // The numbers come from the header constants, so the compiler's descriptors and the routine
  // table agree.
  proc("Nest", kNestProc, {{0, 0, {}}, {9, 1, {}}});
  proc("Scale", kScaleProc, {{11, 0, {}}, {11, 4, {}}, {9, 1, {}}});
  proc("Rep", kRepProc, {{12, 0, {}}, {12, 1, {}}, {9, 1, {}}});
  proc("AddTo", kAddToProc, {{0, 0, {}}, {10, 0, {}}, {9, 1, {}}, {9, 1, {}}, {9, 1, {}}, {9, 1, {}}});
  proc("Half", kHalfProc, {{11, 0, {}}, {11, 1, {}}, {9, 1, {}}});
  kolt::ProgramKind = 2;
  // ShowError texts are collected in shown_ for the tests to check.
  kolt::Hooks().OnShowError = [this](const std::string& text) { shown_.push_back(text); };
}

// Resets first; then the strings in the String fields s (9) and t (29) are cleared before their
// storage is freed.
void ExecTest::TearDown() {
  kolt::ResetKernelState();  // the routines registered once per process stay
  for (int p = 0; p <= kParams; ++p)
    if (p == 9 || p == 29) kolt::StrClear(S(p));
  platform::BlockFree(fields_);
  for (TCalc*& c : gNested) c = nullptr;
}

// Every entry from 0 through kParams, the result included, gets the guest address of its own
// field.
std::unique_ptr<TCalc> ExecTest::NewCalc() {
  auto c = std::make_unique<TCalc>();
  c->SetParamCount(kParams);
  for (int p = 0; p <= kParams; ++p) c->Params[p] = platform::ToGuest(Field(p));
  return c;
}

void ExecTest::Compile(TCalc& c, const std::string& text, int mode, bool shared) {
  TQVComp comp(&ev_);
  comp.Targets = 1;
  comp.SharedCode = shared;
  TQVComp32 gen;
  // The generator finds a routine's descriptor by a linear scan of ev_.procs for its number; a
  // number with no descriptor gives nullptr.
  gen.SetRoutineDescriptors([this](int n) -> const STProcDesc* {
    for (const auto& [name, d] : ev_.procs)
      if (d.number == n) return &d;
    return nullptr;
  });
  comp.SetGenerators(&gen, nullptr);
  // On failure the test stops here, reporting the source text and the compiler's error.
  ASSERT_TRUE(comp.Compile(CalcText::FromUtf8(text), mode)) << text << ": " << comp.ErrorText;
  comp.StoreResult(c);
  // The shared-code flag is set or cleared to follow the shared argument in either case.
  if (shared)
    c.Flags |= cfSharedCode;
  else
    c.Flags &= uint8_t(~cfSharedCode);
}

std::unique_ptr<TCalc> ExecTest::Linked(const std::string& text, int mode, bool shared) {
  auto c = NewCalc();
  Compile(*c, text, mode, shared);
  c->Link();
  // A ModeInUse of 0 skips the check. Otherwise the native path must run natively, and the plan's
  // reason is reported when it does not.
  if (c->ModeInUse != 0 && NativeExecution()) {
    EXPECT_TRUE(c->RunsNatively()) << text << ": " << c->PlanInUse->why;
  }
  return c;
}

}  // namespace calc::testing
