// What compiling through the project compiler costs on top of the front end alone: the same texts
// compiled by TQVComp with a fixed name table (the baseline) and by the project compiler, which resolves
// every name in a project, keeps the parameter list, generates both targets for a block on the lower
// level and applies the references. The texts: a statement program of 2 KB over 40 fields, and the front
// end's slow Boolean reproducer of 4,097 bytes (tests/data/calc), whose names are compiled again at every
// split point.
#include <benchmark/benchmark.h>

#include <fstream>
#include <iterator>
#include <memory>
#include <string>

#include "calc/blocks/calc_blocks.h"
#include "calc/compiler/project_compiler.h"
#include "calc/compiler/routine_descriptors.h"
#include "calc/exec/calc_registration.h"
#include "calc/front/qvcomp.h"
#include "kolt/block/fb.h"
#include "kolt/block/fbtypes.h"
#include "kolt/block/qvfbutil.h"
#include "kolt/names/kernel_registration.h"
#include "kolt/project/agr.h"
#include "kolt/project/device.h"
#include "kolt/project/qvproject.h"
#include "vante/codepage.h"

namespace {

using namespace kolt;

// The names both sides know: f, g (Float), i (Int), x (Long), then b1..b9, l1..l9, f1..f9, i1..i9.
struct Name {
  std::string text;
  uint8_t type;
};
const std::vector<Name>& Names() {
  static const std::vector<Name> names = [] {
    std::vector<Name> n = {{"f", dtReal}, {"g", dtReal}, {"i", dtSmallint}, {"x", dtInteger}};
    const std::pair<char, uint8_t> kinds[] = {
        {'b', dtBoolean}, {'l', dtInteger}, {'f', dtReal}, {'i', dtSmallint}};
    for (auto [c, t] : kinds)
      for (int k = 1; k <= 9; ++k) n.push_back({std::string(1, c) + std::to_string(k), t});
    return n;
  }();
  return names;
}

int ValueType(uint8_t dataType) {
  switch (dataType) {
    case dtBoolean: return calc::vtBoolean;
    case dtSmallint: return calc::vtInt;
    case dtInteger: return calc::vtLong;
    default: return calc::vtFloat;
  }
}

// The baseline's events: the names above, by a linear search as small tables do.
class TableEvents : public calc::CompilerEvents {
public:
  explicit TableEvents(int resultType) : result_(resultType) {}
  unsigned Provided() const override { return 0xFF; }
  bool OnParamByName(std::string_view name, int& number, bool, std::string&) override {
    for (size_t k = 0; k < Names().size(); ++k)
      if (calc::SameName(Names()[k].text, name)) {
        number = int(k) + 1;
        return true;
      }
    return false;
  }
  std::string OnParamName(int n) override { return n == 0 ? "R" : Names()[size_t(n - 1)].text; }
  int OnParamType(int n) override { return n == 0 ? result_ : ValueType(Names()[size_t(n - 1)].type); }
  const void* OnStPar(int, bool) override { return this; }
  bool OnParamWrite(int, std::string&) override { return true; }
  const void* OnParamConst(int) override { return nullptr; }
  bool OnNamedValue(int, std::string_view, int32_t&, bool) override { return false; }
  const calc::STProcDesc* OnFindSTProc(std::string_view) override { return nullptr; }
  std::string CheckSTParam(const void*, const calc::STParamDesc&) override { return {}; }

private:
  int result_;
};

// A data block whose fields the aggregate's blocks name unqualified: a fixed set of names and types
// beside the real data container (18.1), as a shared data block of another subtype (18.2).
constexpr uint16_t kNamesDataSub = 2;

class TNamesData : public TFB, public TFBSharing {
public:
  TNamesData(uint8_t agr, uint16_t pos) : TFB(agr, pos) {
    BaseType = catData;
    SubType = kNamesDataSub;
    NFields = uint8_t(Names().size());
    SharedInAgr = 1;
    for (size_t k = 0; k < Names().size(); ++k)
      infos_.push_back({Names()[k].text, "", uint8_t(k + 1), 20, Names()[k].type});
  }
  int32_t values[64] = {};
  void* FieldByIndex(int i) override {
    return i >= 1 && i <= NFields ? &values[i - 1] : TFB::FieldByIndex(i);
  }
  TFieldInfoFull* FieldInfoByIndex(int i) override {
    return i >= 1 && i <= NFields ? &infos_[size_t(i - 1)] : TFB::FieldInfoByIndex(i);
  }
  void InitRefsPtr(TDevice*) override {}

private:
  std::vector<TFieldInfoFull> infos_;
};

void Register() {
  static bool registered = [] {
    RegisterKernelTypes();
    calc::RegisterCalcTypes();
    static TFbClassRec names{&CreateFbOf<TNamesData>, catData, kNamesDataSub, 0, 0, nullptr};
    RegisterFbClass(names);
    return true;
  }();
  (void)registered;
}

// Controller K1 (lower level), aggregate A1 with the names block and one calculator of each kind.
struct BenchProject {
  TProject prj;
  std::unique_ptr<ProjectScope> scope;
  calc::TSCV* program = nullptr;
  calc::TDCV* logical = nullptr;

  BenchProject() {
    Register();
    scope = std::make_unique<ProjectScope>(&prj);
    auto* dev = static_cast<TDevice*>(CreateFbByType(nullptr, PackRef(0, 1, 0), catController, 0, 0));
    dev->Name = "K1";
    prj.AddDevice(dev);
    auto* agr = static_cast<TAgr*>(CreateFbByType(dev, PackRef(1, 0, 0), catAggregate, 1, 0));
    agr->Name = "A1";
    agr->SetNRefs(3);
    dev->PutAgr(agr);
    agr->InitFields();
    auto add = [&](int pos, const char* name, uint16_t base, uint16_t sub) {
      TFB* fb = CreateFbByType(dev, PackRef(1, uint32_t(pos), 0), base, sub, 0);
      fb->Name = name;
      agr->PutFB(fb);
      fb->InitFields();
      return fb;
    };
    add(1, "D", catData, kNamesDataSub);
    program = static_cast<calc::TSCV*>(add(2, "S", catCalculator, calc::kMultiLineCalcSub));
    logical = static_cast<calc::TDCV*>(add(3, "L", catCalculator, calc::kLogicalCalcSub));
  }
  ~BenchProject() { prj.Clear(); }
};

std::string Program() {
  std::string text;
  for (int n = 0; text.size() < 2048; ++n) {
    const std::string d = std::to_string(n % 9 + 1);
    switch (n % 4) {
      case 0: text += "f" + d + " := (f1 + l" + d + " * 2.5) / (f2 - 1) + i" + d + ";\r\n"; break;
      case 1:
        text += "IF b" + d + " AND (l1 > l" + d + " + 10) THEN l" + d + " := l" + d + " + 1;\r\n";
        break;
      case 2:
        text += "FOR i" + d + " := 1 TO l2 DO [ l3 := l3 + i" + d + "; IF l3 > 100 THEN BREAK ];\r\n";
        break;
      default: text += "b" + d + " := b1 XOR b2 & (x = $FF) # g > f;\r\n"; break;
    }
  }
  return text;
}

std::string Reproducer() {
  // The reproducer as filed, kept beside the calculator's test data.
  // From the source tree, wherever the benchmark runs (a cached build sees __FILE__ relative).
  const std::string path = std::string(KEST_DATA_DIR) + "/../tests/data/calc/qvcomp-slow-mode2-4097B.txt";
  std::ifstream f(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}

void Baseline(benchmark::State& state, const std::string& text, int mode) {
  if (text.empty()) return state.SkipWithError("no text");
  TableEvents ev(mode == calc::rmBoolean ? calc::vtBoolean : calc::vtBlock);
  calc::TQVComp32 gen32;
  calc::TQVComp16 gen16;
  calc::TQVComp comp(&ev);
  Register();
  calc::RoutineDescriptors routines;  // the run-time routines' names for the 16-bit code
  gen16.SetRoutineDescriptors([&](int n) { return routines.ByNumber(n); });
  comp.SetGenerators(&gen32, &gen16);
  comp.SoftReal = 1;
  const calc::CalcText cp = calc::CalcText::FromBytes(vante::Utf8ToCp1251(text));
  for (auto _ : state) {
    comp.Compile(cp, mode);
    benchmark::DoNotOptimize(comp.ErrorText.data());
  }
  if (mode == calc::rmProgram && !comp.Compiled) state.SkipWithError(comp.ErrorText.c_str());
}

void ThroughProject(benchmark::State& state, const std::string& text, bool logical) {
  if (text.empty()) return state.SkipWithError("no text");
  BenchProject p;
  calc::TFBCalc* fb = logical ? static_cast<calc::TFBCalc*>(p.logical) : p.program;
  fb->Calc.Text = calc::CalcText::FromBytes(vante::Utf8ToCp1251(text));
  fb->Calc.Flags = calc::cfOnlineCompile;  // no stop hook to ask
  for (auto _ : state) {
    calc::ProjectCompiler().CompileFB(fb);
    benchmark::DoNotOptimize(calc::ProjectCompiler().ErrorText().data());
  }
  if (!logical && fb->Calc.Mode == 0) state.SkipWithError(calc::ProjectCompiler().ErrorText().c_str());
}

void BM_ProgramFrontEnd(benchmark::State& state) { Baseline(state, Program(), calc::rmProgram); }
void BM_ProgramProjectCompiler(benchmark::State& state) { ThroughProject(state, Program(), false); }
void BM_SlowReproducerFrontEnd(benchmark::State& state) { Baseline(state, Reproducer(), calc::rmBoolean); }
void BM_SlowReproducerProjectCompiler(benchmark::State& state) { ThroughProject(state, Reproducer(), true); }

BENCHMARK(BM_ProgramFrontEnd)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ProgramProjectCompiler)->Unit(benchmark::kMillisecond);
// Seconds per compile: one each.
BENCHMARK(BM_SlowReproducerFrontEnd)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SlowReproducerProjectCompiler)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
