// Running calculators: the same formulas as plain C++ over the same fields (BM_Cpp) and through
// TCalc::Execute as native code (/Native) and in the emulated CPU (/Emulated), each reported as calls/s
// and ns/call with the ratio to plain C++ (counter "ratio"); a loop of 100,000 REAL multiply-and-convert
// steps; a call whose routine runs a nested calculator; and scans of 1,000 calculators against the 10 ms
// scan period (counter "of 10 ms").
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "calc/codegen/codegen386.h"
#include "calc/compiler/routine_descriptors.h"
#include "calc/exec/calc_registration.h"
#include "calc/exec/native_exec.h"
#include "calc/exec/routine_stubs.h"
#include "calc/exec/string_routines.h"
#include "calc/front/calc.h"
#include "calc/front/program_text.h"
#include "calc/front/qvcomp.h"
#include "kolt/block/fbstring.h"
#include "kolt/block/fbtypes.h"
#include "kolt/block/qvfbprvc.h"
#include "kolt/block/qvfbutil.h"
#include "kolt/names/kernel_registration.h"
#include "kolt/procs/qvstproc.h"
#include "kolt/procs/qvstreg.h"
#include "kolt/project/agr.h"
#include "kolt/project/device.h"
#include "kolt/project/qvproject.h"
#include "kolt/time/qvtimer.h"
#include "platform/blockmem.h"
#include "platform/cpu.h"
#include "platform/runwatch.h"
#include "vante/textcase.h"

namespace {

// Slots the routine libraries leave free.
constexpr int kTwiceProc = 31;
constexpr int kNestProc = 32;  // Nest(n): runs the nested calculator of the benchmark

// Parameters: a b c d r (Float 1-5), j (Int 6), b1..b10 q (Boolean 11-21), x y (Long 22-23), i (Int 24),
// s1 s2 s3 (String 25-27).
const char* const kNames[] = {"",    "a",  "b",  "c",  "d",  "r",  "j",  "",   "",   "",
                              "",    "b1", "b2", "b3", "b4", "b5", "b6", "b7", "b8", "b9",
                              "b10", "q",  "x",  "y",  "i",  "s1", "s2", "s3"};
constexpr int kParamCount = 27;
// Answers a type code for each parameter number, following the ranges in the comment above (1
// Float, 2 Boolean, 4 Long, 5 Int, 8 String); number 0 and the unnamed slots 7-10 fall through to
// 3.
int TypeOf(int n) {
  if (n >= 1 && n <= 5) return 1;
  if (n >= 11 && n <= 21) return 2;
  if (n == 22 || n == 23) return 4;
  if (n == 24 || n == 6) return 5;
  if (n >= 25) return 8;
  return 3;
}

// Compiler callbacks for the main calculators: parameters are looked up in kNames, every parameter
// can be written, and the only routines known are Twice and Nest.
class Events : public calc::CompilerEvents {
public:
  // The descriptor numbers must match the slots TheFields registers Twice and Nest under, since
  // the code generator's lookup in Make maps those numbers back to these descriptors.
  Events() {
    twice_.number = kTwiceProc;
    twice_.module = "M/";
    twice_.params = {{9, 0, {}}, {9, 1, {}}};
    nest_.number = kNestProc;
    nest_.module = "M/";
    nest_.params = {{0, 0, {}}, {9, 1, {}}};
  }
  unsigned Provided() const override { return 0xFF; }
  // A linear, case-insensitive search from 1 to kParamCount; empty entries are skipped, so slots 0
  // and 7-10 can never be named in a text.
  bool OnParamByName(std::string_view name, int& number, bool, std::string&) override {
    for (int n = 1; n <= kParamCount; ++n)
      if (kNames[n][0] && vante::SameText(kNames[n], name)) {
        number = n;
        return true;
      }
    return false;
  }
  // Numbers outside 0..kParamCount get an empty name.
  std::string OnParamName(int n) override { return n >= 0 && n <= kParamCount ? kNames[n] : ""; }
  int OnParamType(int n) override { return TypeOf(n); }
  const void* OnStPar(int, bool) override { return this; }
  bool OnParamWrite(int, std::string&) override { return true; }
  const void* OnParamConst(int) override { return nullptr; }
  bool OnNamedValue(int, std::string_view, int32_t&, bool) override { return false; }
  const calc::STProcDesc* OnFindSTProc(std::string_view name) override {
    if (vante::SameText(name, "Twice")) return &twice_;
    return vante::SameText(name, "Nest") ? &nest_ : nullptr;
  }
  std::string CheckSTParam(const void*, const calc::STParamDesc&) override { return {}; }
  calc::STProcDesc twice_, nest_;
};

// Reads the routine's first argument as an integer and stores twice it as the result; with y = 21,
// kCall's text gives x = 43.
void Twice(platform::Cpu&) {
  calc::RoutineCall& c = calc::CurrentRoutineCall();
  c.SetResult(uint32_t(2 * c.Int(1)));
}

// Set only while BM_NestedCall times its outer calculator; at every other time it is null and Nest
// does nothing.
calc::TCalc* gNested = nullptr;

void Nest(platform::Cpu&) {
  if (gNested) gNested->Execute();
}

// One block of 8 bytes per parameter number 0..27, field n at offset 8n; each accessor
// reinterprets the start of that slot as its type. The starting values give a, b, c, d = 0.5, 1,
// 1.5, 2, Booleans b1..b10 true except b2, b5 and b8 (numbers divisible by 3), y = 21, and the two
// strings s1 and s2.
struct Fields {
  uint8_t* p;
  Fields() : p(static_cast<uint8_t*>(platform::BlockAlloc(8 * (kParamCount + 1)))) {
    for (int n = 1; n <= 4; ++n) F(n) = 0.5f * float(n);
    for (int n = 11; n <= 20; ++n) B(n) = uint8_t(n % 3 != 0);
    L(23) = 21;
    kolt::StrSet(S(25), "Печь 1: ");
    kolt::StrSet(S(26), "температура");
  }
  float& F(int n) { return *reinterpret_cast<float*>(p + 8 * n); }
  uint8_t& B(int n) { return p[8 * n]; }
  int32_t& L(int n) { return *reinterpret_cast<int32_t*>(p + 8 * n); }
  int16_t& I(int n) { return *reinterpret_cast<int16_t*>(p + 8 * n); }
  uint32_t& S(int n) { return *reinterpret_cast<uint32_t*>(p + 8 * n); }
  uint32_t Guest(int n) { return platform::ToGuest(p + 8 * n); }
};

// Built once on first use, and never freed: each benchmark calls it before compiling, so the CPU
// for this thread, the kernel, the calculator types and both routines are registered before any
// text refers to them.
Fields& TheFields() {
  static Fields* f = [] {
    platform::Cpu::ForThisThread();
    // The programs' start-up: the kernel, then the calculator library with its routine libraries.
    kolt::StartKernel();
    calc::RegisterCalcTypes();
    static const kolt::TRefInfo self{9, "Twice", "", 0, 0, 0, nullptr};
    static const kolt::TRefInfo arg{9, "v", "", 0, 0, 1, nullptr};
    // Each routine is registered twice: as the executor of its slot number and as a function of
    // module "M/" with its result and argument descriptions.
    kolt::RegisterSTProc(Twice, kTwiceProc);
    kolt::RegisterSTFunction(Twice, "M/", {&self, &arg});
    static const kolt::TRefInfo nest{0, "Nest", "", 0, 0, 0, nullptr};
    kolt::RegisterSTProc(Nest, kNestProc);
    kolt::RegisterSTFunction(Nest, "M/", {&nest, &arg});
    // Stubs are attached after Twice and Nest are registered.
    calc::AttachRoutineStubs();
    return new Fields;
  }();
  return *f;
}

enum Path { kNativeCode, kEmulated };

// Compiles a text in the given mode with the shared Events, binds parameter n to the guest address
// of field n, stores the code and links it. Answers null if the text does not compile or if it
// links on the other path; a calculator whose ModeInUse is 0 is still returned, so the callers
// check ModeInUse themselves.
std::unique_ptr<calc::TCalc> Make(const std::string& text, int mode, Path path = kNativeCode) {
  Fields& f = TheFields();
  static Events ev;
  calc::TQVComp comp(&ev);
  comp.Targets = 1;
  calc::TQVComp32 gen;
  // The generator asks for routine descriptors by number; only the two slots of Twice and Nest are
  // answered.
  gen.SetRoutineDescriptors([](int n) -> const calc::STProcDesc* {
    return n == kTwiceProc ? &ev.twice_ : n == kNestProc ? &ev.nest_ : nullptr;
  });
  comp.SetGenerators(&gen, nullptr);
  if (!comp.Compile(calc::CalcText::FromUtf8(text), mode)) return nullptr;
  auto c = std::make_unique<calc::TCalc>();
  c->SetParamCount(kParamCount);
  for (int n = 0; n <= kParamCount; ++n) c->Params[n] = f.Guest(n);
  comp.StoreResult(*c);
  // Link runs with native execution on or off as the path asks; the switch is put back to true
  // right after.
  calc::SetNativeExecution(path == kNativeCode);
  c->Link();
  calc::SetNativeExecution(true);
  // A benchmark of one path must not measure the other.
  if (c->ModeInUse != 0 && c->RunsNatively() != (path == kNativeCode)) return nullptr;
  return c;
}

// A calculator text, the mode it compiles in, and the plain C++ that computes the same fields.
struct Formula {
  const char* text;
  int mode;
  std::function<void(Fields&)> native;
};

// With the starting fields: r = (0.5 + 1) * 1.5 - 2 / 2.5 = 2.25 - 0.8 = 1.45.
const Formula kFloat{"r := (a + b) * c - d / 2.5", 3,
                     [](Fields& f) { f.F(5) = (f.F(1) + f.F(2)) * f.F(3) - f.F(4) / 2.5f; }};
// The C++ reads "*" as AND, "+" as OR and "/" as negation of the next name. With the starting
// Booleans only the last term holds (b8 false, b9 and b10 true), so q ends true.
const Formula kLogic{"-b1*b2+b3*/b4+b5*b6*b7+/b8*b9*b10=q;", 9, [](Fields& f) {
                       f.B(21) = (f.B(11) && f.B(12)) || (f.B(13) && !f.B(14)) ||
                                 (f.B(15) && f.B(16) && f.B(17)) || (!f.B(18) && f.B(19) && f.B(20));
                     }};
// With y = 21, x = 43.
const Formula kCall{"x := Twice(y) + 1", 3, [](Fields& f) { f.L(22) = 2 * f.L(23) + 1; }};
// The loop's fields are volatile here as they are memory to the calculator: otherwise the compiler
// folds the whole loop into one constant.
const Formula kFor{"y := 0; FOR i := 1 TO 100 DO y := y + i", 3, [](Fields& f) {
                     volatile int32_t& y = f.L(23);
                     volatile int16_t& i = f.I(24);
                     y = 0;
                     for (int16_t k = 1; k <= 100; ++k) {
                       i = k;
                       y = y + i;
                     }
                     // Ends with i one past the limit, and y = 1 + 2 + ... + 100 = 5050.
                     i = 101;
                   }};
// Each call builds a std::string from s1 and s2 and stores the join in s3.
const Formula kConcat{"s3 := s1 + s2", 3, [](Fields& f) {
                        std::string joined(kolt::StrView(f.S(25)));
                        joined += kolt::StrView(f.S(26));
                        kolt::StrSet(f.S(27), joined);
                      }};

// Wall time over n calls divided by n; ClobberMemory after each call keeps the stores into the
// fields from being dropped or merged.
double NsPerCall(const std::function<void()>& call, int n) {
  const auto t0 = std::chrono::steady_clock::now();
  for (int i = 0; i < n; ++i) {
    call();
    benchmark::ClobberMemory();
  }
  return std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - t0).count() / n;
}

// A ratio above 1 means the calculator takes longer per call than the plain C++; 50 ns against 10
// ns gives 5.
void Report(benchmark::State& state, double ns, double nativeNs) {
  state.counters["ns/call"] = ns;
  state.counters["calls/s"] = 1e9 / ns;
  state.counters["native ns/call"] = nativeNs;
  state.counters["native calls/s"] = 1e9 / nativeNs;
  state.counters["ratio"] = ns / nativeNs;
}

// Plain C++ alone, as a reference line of its own.
void BM_Cpp(benchmark::State& state, const Formula* formula) {
  Fields& f = TheFields();
  for (auto _ : state) {
    formula->native(f);
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations());
}

// The plain C++ is timed first over 200,000 calls, then the calculator over the benchmark's own
// iterations with a steady clock of its own, so the loop's bookkeeping is included in ns/call.
void BM_Execute(benchmark::State& state, const Formula* formula, Path path) {
  Fields& f = TheFields();
  auto c = Make(formula->text, formula->mode, path);
  // Make's null result and an unused mode both skip the benchmark.
  if (!c || c->ModeInUse == 0) {
    state.SkipWithError("the formula does not compile or link");
    return;
  }
  const double nativeNs = NsPerCall([&] { formula->native(f); }, 200000);
  int64_t n = 0;
  const auto t0 = std::chrono::steady_clock::now();
  for (auto _ : state) {
    c->Execute();
    ++n;
  }
  const double ns =
      std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - t0).count() / double(n);
  state.SetItemsProcessed(state.iterations());
  Report(state, ns, nativeNs);
}

// Each formula is registered three times in a row: plain C++, the native calculator and the
// emulated one.
BENCHMARK_CAPTURE(BM_Cpp, Float4, &kFloat);
BENCHMARK_CAPTURE(BM_Execute, Float4 / Native, &kFloat, kNativeCode);
BENCHMARK_CAPTURE(BM_Execute, Float4 / Emulated, &kFloat, kEmulated);
BENCHMARK_CAPTURE(BM_Cpp, Logic10, &kLogic);
BENCHMARK_CAPTURE(BM_Execute, Logic10 / Native, &kLogic, kNativeCode);
BENCHMARK_CAPTURE(BM_Execute, Logic10 / Emulated, &kLogic, kEmulated);
BENCHMARK_CAPTURE(BM_Cpp, OneRoutineCall, &kCall);
BENCHMARK_CAPTURE(BM_Execute, OneRoutineCall / Native, &kCall, kNativeCode);
BENCHMARK_CAPTURE(BM_Execute, OneRoutineCall / Emulated, &kCall, kEmulated);
BENCHMARK_CAPTURE(BM_Cpp, For100, &kFor);
BENCHMARK_CAPTURE(BM_Execute, For100 / Native, &kFor, kNativeCode);
BENCHMARK_CAPTURE(BM_Execute, For100 / Emulated, &kFor, kEmulated);
BENCHMARK_CAPTURE(BM_Cpp, Concat, &kConcat);
BENCHMARK_CAPTURE(BM_Execute, Concat / Native, &kConcat, kNativeCode);
BENCHMARK_CAPTURE(BM_Execute, Concat / Emulated, &kConcat, kEmulated);

// A routine that runs a nested calculator (saved and restored engine context, a run below the caller's
// stack): the outer calculator against the same two statements in plain C++; "inner alone ns/call" is the
// nested calculator run directly, for the cost of the nesting itself.
void BM_NestedCall(benchmark::State& state, Path path) {
  Fields& f = TheFields();
  auto inner = Make("y := y + 1", 3, path);
  auto outer = Make("Nest(0); x := y", 3, path);
  if (!inner || !outer || inner->ModeInUse == 0 || outer->ModeInUse == 0) {
    state.SkipWithError("the calculators do not compile or link");
    return;
  }
  const double nativeNs = NsPerCall(
      [&] {
        // The increment goes through uint32_t so that wrapping past the Int32 maximum is defined.
        f.L(23) = int32_t(uint32_t(f.L(23)) + 1);
        f.L(22) = f.L(23);
      },
      200000);
  // Timed before gNested is set; these 20,000 runs also raise y.
  const double innerNs = NsPerCall([&] { inner->Execute(); }, 20000);
  // From here on, each run of outer runs inner from within its Nest call.
  gNested = inner.get();
  int64_t n = 0;
  const auto t0 = std::chrono::steady_clock::now();
  for (auto _ : state) {
    outer->Execute();
    ++n;
  }
  const double ns =
      std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - t0).count() / double(n);
  // Cleared right after the timed loop, so a Nest call made later does nothing.
  gNested = nullptr;
  if (f.L(22) != f.L(23)) state.SkipWithError("the nested calculator did not run");
  state.SetItemsProcessed(state.iterations());
  Report(state, ns, nativeNs);
  state.counters["inner alone ns/call"] = innerNs;
}
BENCHMARK_CAPTURE(BM_NestedCall, Native, kNativeCode);
BENCHMARK_CAPTURE(BM_NestedCall, Emulated, kEmulated);

// One scan of 1,000 calculators against the 10 ms scan period: the five formulas in turn ("Mixed"), or
// each with one routine call ("Calls").
void BM_Scan1000(benchmark::State& state, bool calls, Path path) {
  const Formula* formulas[] = {&kFloat, &kLogic, &kCall, &kFor, &kConcat};
  std::vector<std::unique_ptr<calc::TCalc>> calcs;
  for (int i = 0; i < 1000; ++i) {
    const Formula* f = calls ? &kCall : formulas[i % 5];
    calcs.push_back(Make(f->text, f->mode, path));
    // Null here means the text did not compile or linked on the other path.
    if (!calcs.back()) {
      state.SkipWithError("a formula does not compile or does not take its path");
      return;
    }
  }
  int64_t n = 0;
  const auto t0 = std::chrono::steady_clock::now();
  for (auto _ : state) {
    for (auto& c : calcs) c->Execute();
    ++n;
  }
  const double ms =
      std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count() / double(n);
  state.counters["ms/scan"] = ms;
  state.counters["of 10 ms"] = ms / 10;
  state.SetItemsProcessed(state.iterations() * 1000);
}
BENCHMARK_CAPTURE(BM_Scan1000, Mixed / Native, false, kNativeCode)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Scan1000, Mixed / Emulated, false, kEmulated)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Scan1000, Calls / Native, true, kNativeCode)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Scan1000, Calls / Emulated, true, kEmulated)->Unit(benchmark::kMillisecond);

// 100,000 steps of a REAL multiply with an integer converted (1,000 x 100 in two Int loops), the loop
// counters and the result stored to their fields on every step as the calculator does. The C++ loop
// makes the same loads and stores through volatile fields, so it is neither folded away nor kept in
// registers.
constexpr const char* kRealLoop = "r := 0; FOR i := 1 TO 1000 DO FOR j := 1 TO 100 DO r := r * 0.5 + j";
// The volatile references are the same slots the calculator uses: r is 5, i is 24 and j is 6.
void RealLoopCpp(Fields& f) {
  volatile float& r = f.F(5);
  volatile int16_t& i = f.I(24);
  volatile int16_t& j = f.I(6);
  r = 0;
  for (int16_t k = 1; k <= 1000; ++k) {
    i = k;
    for (int16_t m = 1; m <= 100; ++m) {
      j = m;
      r = r * 0.5f + float(j);
    }
    // Mirrors the inner FOR leaving j one past its limit.
    j = 101;
  }
  i = 1001;
}

// The C++ loop runs only 20 times since each call is 100,000 steps. Its result is taken before the
// calculator runs, because both write r in the same slot.
void BM_RealLoop(benchmark::State& state, Path path) {
  Fields& f = TheFields();
  auto c = Make(kRealLoop, 3, path);
  if (!c || c->ModeInUse == 0) {
    state.SkipWithError("the loop does not compile, link or take its path");
    return;
  }
  // The CPU time limit is raised for the long loop and set back to 100 once timing ends.
  platform::SetCpuTimeLimit(60000);
  const double cppNs = NsPerCall([&] { RealLoopCpp(f); }, 20);
  const float cppResult = f.F(5);
  int64_t n = 0;
  const auto t0 = std::chrono::steady_clock::now();
  for (auto _ : state) {
    c->Execute();
    ++n;
  }
  const double ns =
      std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - t0).count() / double(n);
  platform::SetCpuTimeLimit(100);
  // Both reach the fixed point of r = r / 2 + 100 less one step: 198.
  if (f.I(24) != 1001 || f.F(5) != 198.0f || cppResult != 198.0f)
    state.SkipWithError("the loop did not compute its result");
  state.counters["ms/loop"] = ns / 1e6;
  state.counters["C++ ms/loop"] = cppNs / 1e6;
  state.counters["ratio"] = ns / cppNs;
}
BENCHMARK_CAPTURE(BM_RealLoop, Native, kNativeCode)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_RealLoop, Emulated, kEmulated)->Unit(benchmark::kMillisecond);

// --- routine libraries --------------------------------------------------------------------------------
// The executor time beyond the call of four library routines: Sum over 1,000 elements (four calls over
// a vector of 250: a vector has at most 255), Slinp over 255 points (the most a vector has), FormatFlt
// and GetTimer. Each calculator runs natively beside one calling a routine of the same parameter list
// that does nothing; counter "executor ns" is the difference per run, beside plain C++ doing the same
// work (BM_RoutineCpp). The vectors are blocks of a project, as the executors check.

class BenchVector : public kolt::TFBPrimVect {
public:
  BenchVector(uint8_t agr, uint16_t pos) : TFBPrimVect(agr, pos) {
    SubType = 250;
    SetElemType(kolt::dtReal);
  }
  void Resize(int n) { ResizeStorage(n); }
  float* At() { return static_cast<float*>(platform::FromGuest(Storage)); }
};

// Four separate empty functions, one registered for each null routine (numbers 71 to 74).
void NullRoutine(platform::Cpu&) {}
void NullRoutine2(platform::Cpu&) {}
void NullRoutine3(platform::Cpu&) {}
void NullRoutine4(platform::Cpu&) {}

// Parameters: va vx vy (vectors 1-3), x r (Float 4, 5), t i (Long 6, 7), fmt s (String 8, 9).
const char* const kRoutineNames[] = {"", "va", "vx", "vy", "x", "r", "t", "i", "fmt", "s"};
constexpr int kRoutineParams = 9;
// Four Sum calls over 250 elements give the 1,000 elements of "Sum1000".
constexpr int kSumElements = 250, kSumCalls = 4, kPoints = 255;

// Names, types and routines for the routine calculators; the other callbacks come from Events.
// Routines are found by exact, case-sensitive match in procs, unlike Events.
class RoutineEvents : public Events {
public:
  bool OnParamByName(std::string_view name, int& number, bool, std::string&) override {
    for (int n = 1; n <= kRoutineParams; ++n)
      if (vante::SameText(kRoutineNames[n], name)) {
        number = n;
        return true;
      }
    return false;
  }
  std::string OnParamName(int n) override { return n >= 0 && n <= kRoutineParams ? kRoutineNames[n] : ""; }
  int OnParamType(int n) override {
    switch (n) {
      case 1:
      case 2:
      case 3: return 11;  // Float vector
      case 4:
      case 5: return 1;
      case 6:
      case 7: return 4;
      // Every other number, 0 included, is a String.
      default: return 8;
    }
  }
  const calc::STProcDesc* OnFindSTProc(std::string_view name) override {
    auto it = procs.find(std::string(name));
    return it == procs.end() ? nullptr : &it->second;
  }
  // Filled by RoutineBench's constructor with each library routine and its null twin, keyed by
  // name.
  std::map<std::string, calc::STProcDesc> procs;
};

// One controller and one aggregate holding three vectors, plus a cell block laid out as Fields (8
// bytes per parameter number). nullInfos owns the renamed result descriptions that the null
// routines' registrations point at, so it lives as long as the registrations do.
struct RoutineBench {
  kolt::TProject prj;
  std::unique_ptr<kolt::ProjectScope> scope;
  BenchVector *va = nullptr, *vx = nullptr, *vy = nullptr;
  uint8_t* cells = nullptr;
  RoutineEvents ev;
  std::vector<std::unique_ptr<kolt::TRefInfo>> nullInfos;

  float& F(int n) { return *reinterpret_cast<float*>(cells + 8 * n); }
  uint32_t& L(int n) { return *reinterpret_cast<uint32_t*>(cells + 8 * n); }

  RoutineBench() {
    // TheFields comes first so the kernel and calculator types are registered before the vector
    // class and the blocks.
    TheFields();
    scope = std::make_unique<kolt::ProjectScope>(&prj);
    static kolt::TFbClassRec vectorType{&kolt::CreateFbOf<BenchVector>, kolt::catVector, 250, 0, 0, nullptr};
    kolt::RegisterFbClass(vectorType);
    auto* dev = static_cast<kolt::TDevice*>(
        kolt::CreateFbByType(nullptr, kolt::PackRef(0, 1, 0), kolt::catController, 0, 0));
    dev->Name = "K1";
    prj.AddDevice(dev);
    auto* agr =
        static_cast<kolt::TAgr*>(kolt::CreateFbByType(dev, kolt::PackRef(1, 0, 0), kolt::catAggregate, 1, 0));
    agr->SetNRefs(3);
    dev->PutAgr(agr);
    agr->InitFields();
    auto vector = [&](int pos, int n) {
      auto* v = static_cast<BenchVector*>(
          kolt::CreateFbByType(dev, kolt::PackRef(1, uint32_t(pos), 0), kolt::catVector, 250, 0));
      agr->PutFB(v);
      v->InitFields();
      v->Resize(n);
      return v;
    };
    va = vector(1, kSumElements);
    vx = vector(2, kPoints);
    vy = vector(3, kPoints);
    // The four sums add 0.001 * (0 + ... + 249) = 31.125 each, so r = 124.5.
    for (int i = 0; i < kSumElements; ++i) va->At()[i] = 0.001f * float(i);
    // With x = 250.5, the segment found is 250..251 and Slinp's value is 500 + 0.5 * 2 = 501.
    for (int i = 0; i < kPoints; ++i) {
      vx->At()[i] = float(i);
      vy->At()[i] = float(2 * i);
    }
    cells = static_cast<uint8_t*>(platform::BlockAlloc(8 * (kRoutineParams + 1)));
    F(4) = 250.5f;  // near the end of the table: the longest search
    F(5) = 1234.5f;
    // t holds the timer start that GetTimer reads.
    kolt::StartTimer(L(6));
    kolt::StrSet(L(8), "%.2f");
    // Each routine, and a routine of its parameter list that does nothing.
    const struct {
      const char *name, *null;
      int number;
      kolt::TSTProcExec exec;
    } routines[] = {{"Sum", "NullSum", 71, NullRoutine},
                    {"Slinp", "NullSlinp", 72, NullRoutine2},
                    {"FormatFlt", "NullFormat", 73, NullRoutine3},
                    {"GetTimer", "NullTimer", 74, NullRoutine4}};
    // For each library routine: its compiler descriptor is filed under its name, a copy of its
    // parameter list with the first entry renamed becomes the null routine's list, the null
    // routine is registered under its own number, and its descriptor is filed too.
    for (const auto& r : routines) {
      const kolt::TSTProcDesc* d = kolt::FindSTProcByName(r.name, nullptr);
      ev.procs[r.name] = calc::ToCompilerDesc(*d);
      auto self = std::make_unique<kolt::TRefInfo>(*d->Params[0]);
      self->Name = r.null;
      std::vector<const kolt::TRefInfo*> params = d->Params;
      params[0] = self.get();
      nullInfos.push_back(std::move(self));
      kolt::RegisterSTProc(r.exec, r.number);
      kolt::RegisterSTFunction(r.exec, "M/", params);
      ev.procs[r.null] = calc::ToCompilerDesc(*kolt::FindSTProcByName(r.null, nullptr));
    }
    // Attached again after the four null routines are registered.
    calc::AttachRoutineStubs();
  }

  // Always mode 3 and always the native path. Parameter 0 is the cell block, 1-3 are the vector
  // blocks themselves and 4-9 are cells; null unless the calculator runs natively.
  std::unique_ptr<calc::TCalc> Make(const std::string& text) {
    calc::TQVComp comp(&ev);
    comp.Targets = 1;
    calc::TQVComp32 gen;
    // A linear search of procs by routine number.
    gen.SetRoutineDescriptors([this](int n) -> const calc::STProcDesc* {
      for (const auto& [name, d] : ev.procs)
        if (d.number == n) return &d;
      return nullptr;
    });
    comp.SetGenerators(&gen, nullptr);
    if (!comp.Compile(calc::CalcText::FromUtf8(text), 3)) return nullptr;
    auto c = std::make_unique<calc::TCalc>();
    c->SetParamCount(kRoutineParams);
    c->Params[0] = platform::ToGuest(cells);
    c->Params[1] = platform::ToGuest(va);
    c->Params[2] = platform::ToGuest(vx);
    c->Params[3] = platform::ToGuest(vy);
    for (int n = 4; n <= kRoutineParams; ++n) c->Params[n] = platform::ToGuest(cells + 8 * n);
    comp.StoreResult(*c);
    c->Link();
    return c->ModeInUse != 0 && c->RunsNatively() ? std::move(c) : nullptr;
  }
};

RoutineBench& Routines() {
  static RoutineBench* b = new RoutineBench;
  return *b;
}

struct RoutineCase {
  const char* text;
  const char* null;
};
const RoutineCase kSum{"r := Sum(va) + Sum(va) + Sum(va) + Sum(va)",
                       "r := NullSum(va) + NullSum(va) + NullSum(va) + NullSum(va)"};
const RoutineCase kSlinp{"r := Slinp(x, vx, vy)", "r := NullSlinp(x, vx, vy)"};
const RoutineCase kFormat{"s := FormatFlt(r, fmt)", "s := NullFormat(r, fmt)"};
const RoutineCase kTimer{"i := GetTimer(t)", "i := NullTimer(t)"};

// Each iteration times the real calculator and then its null twin back to back. "call ns" is the
// null run's mean, and "executor ns" the mean difference: 300 ns against 120 ns gives 180.
void BM_Routine(benchmark::State& state, const RoutineCase* c) {
  RoutineBench& b = Routines();
  auto real = b.Make(c->text);
  auto null = b.Make(c->null);
  if (!real || !null) {
    state.SkipWithError("the routine's calculators do not run natively");
    return;
  }
  using Clock = std::chrono::steady_clock;
  Clock::duration inReal{}, inNull{};
  for (auto _ : state) {
    const auto t0 = Clock::now();
    real->Execute();
    const auto t1 = Clock::now();
    null->Execute();
    const auto t2 = Clock::now();
    inReal += t1 - t0;
    inNull += t2 - t1;
    benchmark::ClobberMemory();
  }
  const double n = double(state.iterations());
  state.counters["call ns"] = std::chrono::duration<double, std::nano>(inNull).count() / n;
  state.counters["executor ns"] = std::chrono::duration<double, std::nano>(inReal - inNull).count() / n;
  // Clears the string s that the FormatFlt calculators assign.
  kolt::StrClear(b.L(9));
}

// The same work in plain C++.
void BM_RoutineCpp(benchmark::State& state, const RoutineCase* c) {
  RoutineBench& b = Routines();
  std::string out;
  for (auto _ : state) {
    if (c == &kSum) {
      float total = 0;
      const float* a = b.va->At();
      for (int k = 0; k < kSumCalls; ++k) {
        float sum = 0;
        for (int i = 0; i < kSumElements; ++i) sum += a[i];
        total += sum;
      }
      b.F(5) = total;
    } else if (c == &kSlinp) {
      const float x = b.F(4), *a = b.vx->At(), *y = b.vy->At();
      int j = 0;
      while (j + 1 < kPoints && !(a[j] < x && x <= a[j + 1])) ++j;
      b.F(5) = y[j] + (x - a[j]) * (y[j + 1] - y[j]) / (a[j + 1] - a[j]);
    } else if (c == &kFormat) {
      char buf[64];
      // Formats whatever r holds with two decimals, as "%.2f" asks of FormatFlt.
      std::snprintf(buf, sizeof buf, "%.2Lf", static_cast<long double>(b.F(5)));
      out.assign(buf);
      benchmark::DoNotOptimize(out);
    } else {
      // The time elapsed since the start held in t, stored in i.
      b.L(7) = kolt::TimerElapsed(b.L(6));
    }
    benchmark::DoNotOptimize(b.cells);
    benchmark::ClobberMemory();
  }
}

// Each routine is registered as the plain C++ line first, then the calculator line.
BENCHMARK_CAPTURE(BM_RoutineCpp, Sum1000, &kSum);
BENCHMARK_CAPTURE(BM_Routine, Sum1000, &kSum);
BENCHMARK_CAPTURE(BM_RoutineCpp, Slinp255, &kSlinp);
BENCHMARK_CAPTURE(BM_Routine, Slinp255, &kSlinp);
BENCHMARK_CAPTURE(BM_RoutineCpp, FormatFlt, &kFormat);
BENCHMARK_CAPTURE(BM_Routine, FormatFlt, &kFormat);
BENCHMARK_CAPTURE(BM_RoutineCpp, GetTimer, &kTimer);
BENCHMARK_CAPTURE(BM_Routine, GetTimer, &kTimer);

}  // namespace

BENCHMARK_MAIN();
